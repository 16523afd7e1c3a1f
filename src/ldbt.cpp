// The activity log TIVOK.LOG with its debug lines, and bye, the one orderly
// way out of every run.
#include "ldbt.h"

#include <cstdarg>
#include <cstdio>

#include "mine.h"
#include "platform/platform.h"
#include "text.h"

uint8_t OkLogEntry = 1;
uint8_t OkDebug = 0;
FILE *LogFile = nullptr;

namespace {

constexpr size_t kEntryRoom = 512; // 511 characters and the terminator
bool shutting_down = false;

} // namespace

void Log(const char *Entry, ...) {
    char text[kEntryRoom + 1];
    va_list args;
    va_start(args, Entry);
    vsnprintf(text, kEntryRoom, Entry, args);
    va_end(args);
    if (!OkLogEntry || !LogFile) return;
    size_t n = 0;
    while (text[n]) ++n;
    text[n] = '\n';
    text[n + 1] = '\0';
    ts_write_text(LogFile, text);
}

void Debug(const char *String, ...) {
    char text[kEntryRoom];
    va_list args;
    va_start(args, String);
    vsnprintf(text, sizeof text, String, args);
    va_end(args);
    uint8_t was = OkLogEntry;
    OkLogEntry = 1;
    Log("DEBUG: %s", text);
    OkLogEntry = was;
}

bool bye_in_progress() {
    return shutting_down;
}

void ldbt_reset() {
    shutting_down = false;
}

void bye(int8_t ErrorNumber, const char *ErrorText, ...) {
    if (shutting_down) { // cannot happen by design; never run the screens twice
        ts_flush_all();
        ts_close_all();
        dos_close_all();
        sys_exit(static_cast<uint8_t>(ErrorNumber));
    }
    shutting_down = true;

    char reason[kEntryRoom];
    va_list args;
    va_start(args, ErrorText);
    vsnprintf(reason, sizeof reason, ErrorText, args);
    va_end(args);

    char now[80];
    sys_format_now(now, sizeof now, "%H:%M.%S");
    Log(">>> Shutting down %s at %s", TIVOK_VERSION, now);
    Log("               Reason: %s", reason);
    Log("                 Code: %d", static_cast<int>(ErrorNumber));

    if (ErrorNumber > 0) {
        DisplayScreen(0);
        print_centred(17,
                      "\x03"
                      "dAn error has occurred with %s!",
                      TIVOK_VERSION);
        print_centred(19,
                      "\x03"
                      "lThe error is\x03"
                      "f: \x03"
                      "o%s",
                      reason);
        print_centred(21, "\x03"
                          "nPress any key!");
        con_getch();
    }

    con_clrscr();
    print_centred(10, "\x03?%s finished run", TIVOK_VERSION);
    Banner("Your board's short messages are in order. Goodbye!", 12);
    con_delay(1000);

    long far_kib, near_kib;
    sys_free_memory(&far_kib, &near_kib);
    if (OkDebug) Debug("Memory left at end: %ldk (FCL) - %ldk (CL)", far_kib, near_kib);

    ts_flush_all();
    ts_close_all();
    LogFile = nullptr;
    dos_close_all();

    con_gotoxy(1, 22);
    con_show_cursor();
    con_textcolor(7);
    sys_exit(static_cast<uint8_t>(ErrorNumber));
}
