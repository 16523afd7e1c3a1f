// The existence test for files, its debug messages by error number, and
// the CONFIG.DAT loader: mine's services that touch no screen.
#include "mine_files.h"

#include <cstring>
#include <string>

#include "board.h"
#include "ldbt.h"
#include "platform/platform.h"
#include "tivok.h"

ConfigRec syscfg;

uint8_t FileExist(const char *FileName) {
    if (dos_access(FileName) == 0) return 1;
    SystemError(static_cast<int16_t>(dos_errno), FileName);
    return 0;
}

void SystemError(int16_t Error, const char *File) {
    if (!OkDebug) return;
    switch (Error) {
    case kDosENOENT: Debug("ERR: Tivok could not locate %s!", File); break;
    case kDosEMFILE:
        Debug("ERR: Too many files open. Increase FILES= setting in CONFIG.SYS!");
        break;
    case kDosEACCES: Debug("ERR: Permission to access %s denied!", File); break;
    case kDosEBADF: Debug("ERR: Tivok error (BADF). Please notify Orvane"); break;
    case kDosENOMEM: Debug("ERR: %s requires more memory to run!", File); break;
    case kDosEINVACC: Debug("ERR: Tivok error (INVACC). Please notify Orvane!"); break;
    case kDosEINVAL: Debug("ERR: Tivok error (INVAL). Please notify Orvane"); break;
    case kDosE2BIG: Debug("ERR: Tivok error (2BIG). Please notify Orvane!"); break;
    case kDosENOEXEC: Debug("ERR: Tivok error (NOEXEC). Please notify Orvane!"); break;
    default: break;
    }
}

uint8_t ReadConfigDat() {
    const char *name = "CONFIG.DAT";
    int handle = dos_open(name, kDosRead, kShareDenyRW);
    if (handle < 0) {
        Log("Unknown error opening %s!", name);
        return 0;
    }
    if (dos_read(handle, &syscfg, sizeof syscfg) < 0) {
        Log("Unknown error reading %s!", name);
        dos_close(handle);
        return 0;
    }
    dos_close(handle);

    // Texts that fill their whole field are taken as their first n-1
    // characters, so that nothing reads past a field.
    syscfg.datadir[sizeof syscfg.datadir - 1] = '\0';
    syscfg.sysopname[sizeof syscfg.sysopname - 1] = '\0';
    // Today's boards keep datadir without a trailing separator ("data");
    // it is added where the field has room for it, so that the log names
    // the files as they are opened.
    std::string dir = with_separator(syscfg.datadir);
    if (dir.size() < sizeof syscfg.datadir)
        std::memcpy(syscfg.datadir, dir.c_str(), dir.size() + 1);
    return 1;
}
