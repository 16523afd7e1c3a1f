// The existence test for files and the debug line that names the cause
// when a file is not there to be had.
#include "exists.h"

#include "ldbt.h"
#include "platform/platform.h"
#include "tivok.h"

// Probes a path through the DOS layer and, when that fails, hands the run-time error left in
// dos_errno to a switch that words it for the debug output. The result is the same with debugging
// on or off.
uint8_t FileExist(const char *FileName) {
    if (dos_access(FileName) == 0) return 1;
    SystemError(static_cast<int16_t>(dos_errno), FileName);
    return 0;
}

void SystemError(int16_t Error, const char *File) {
    if (!OkDebug) return;
    // A number with no case here prints nothing, so even in debug mode a 0 from FileExist can come
    // without a line.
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
