// The activity log TIVOK.LOG with its debug lines, and bye, the one orderly
// way out of every run.
#include "ldbt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mine.h"
#include "platform/platform.h"
#include "text.h"

uint8_t OkLogEntry = 1;
uint8_t OkDebug = 0;
FILE *LogFile = nullptr;

namespace {

constexpr size_t kEntryRoom = 512; // 511 characters and the terminator
bool shutting_down = false;
char cause[128] = ""; // see bye_cause
// "The error is: " and the reason fill at most this much of a row.
constexpr size_t kReasonRoom = 78;

// Formats one entry and, when `on` and the log is open, writes it with its
// line end. Debug lines pass `on` whatever /L said.
void write_entry(bool on, const char *format, va_list args) TIVOK_PRINTF(2, 0);
void write_entry(bool on, const char *format, va_list args) {
    char text[kEntryRoom + 1];
    vsnprintf(text, kEntryRoom, format, args);
    if (!on || !LogFile) return;
    size_t n = 0;
    while (text[n]) ++n;
    text[n] = '\n';
    text[n + 1] = '\0';
    ts_write_text(LogFile, text);
}

void debug_entry(const char *format, ...) TIVOK_PRINTF(1, 2);
void debug_entry(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_entry(true, format, args);
    va_end(args);
}

} // namespace

void Log(const char *Entry, ...) {
    va_list args;
    va_start(args, Entry);
    write_entry(OkLogEntry != 0, Entry, args);
    va_end(args);
}

// The debug text is formatted into its own room first, as an argument of
// the entry's format, so that both are cut at 511 characters.
void Debug(const char *String, ...) {
    char text[kEntryRoom];
    va_list args;
    va_start(args, String);
    vsnprintf(text, sizeof text, String, args);
    va_end(args);
    debug_entry("DEBUG: %s", text);
}

void bye_cause(const char *Cause) {
    std::snprintf(cause, sizeof cause, "%s", Cause ? Cause : "");
}

bool bye_in_progress() {
    return shutting_down;
}

void ldbt_reset() {
    shutting_down = false;
    cause[0] = '\0';
}

void LogShutdown(int ErrorNumber, const char *Reason) {
    char now[80];
    sys_format_now(now, sizeof now, "%H:%M.%S");
    Log(">>> Shutting down %s at %s", TIVOK_VERSION, now);
    Log("               Reason: %s", Reason);
    Log("                 Code: %d", ErrorNumber);
}

void CloseRunFiles() {
    long far_kib, near_kib;
    sys_free_memory(&far_kib, &near_kib);
    if (OkDebug) Debug("Memory left at end: %ldk (FCL) - %ldk (CL)", far_kib, near_kib);
    ts_flush_all();
    ts_close_all();
    LogFile = nullptr;
    dos_close_all();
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

    LogShutdown(ErrorNumber, reason);

    if (ErrorNumber > 0) {
        DisplayScreen(0);
        print_centred(17,
                      "\x03"
                      "dAn error has occurred with %s!",
                      TIVOK_VERSION);
        bool room = cause[0] && 14 + std::strlen(reason) + 3 + std::strlen(cause) <= kReasonRoom;
        print_centred(19,
                      "\x03"
                      "lThe error is\x03"
                      "f: \x03"
                      "o%s%s%s%s",
                      reason, room ? " (" : "", room ? cause : "", room ? ")" : "");
        print_centred(21, "\x03"
                          "nPress any key!");
        con_getch();
    }

    con_clrscr();
    print_centred(10, "\x03?%s finished run", TIVOK_VERSION);
    Banner(ErrorNumber > 0 ? "Tivok ended with an error. See TIVOK.LOG."
                           : "Your board's short messages are in order. Goodbye!",
           12);
    con_delay(1000);

    CloseRunFiles();

    // Scripts and the sysop see why a run failed once the terminal is back.
    if (ErrorNumber > 0) {
        char line[kEntryRoom + 32];
        std::snprintf(line, sizeof line, "tivok: %s (status %d)", reason,
                      static_cast<int>(ErrorNumber));
        sys_exit_note(line);
    }

    con_gotoxy(1, 22);
    con_show_cursor();
    con_textcolor(7);
    sys_exit(static_cast<uint8_t>(ErrorNumber));
}
