// CONFIG.DAT read into syscfg, its texts kept inside their fields and the
// data directory given its separator.
#include "config.h"

#include <cstring>
#include <string>

#include "board.h"
#include "ldbt.h"
#include "platform/platform.h"
#include "tivok.h"

ConfigRec syscfg;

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
