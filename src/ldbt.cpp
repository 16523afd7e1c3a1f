// The activity log TIVOK.LOG with its debug lines, and bye, the one orderly
// way out of every run.
#include "ldbt.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "mine.h"
#include "platform/platform.h"
#include "text.h"

uint8_t OkLogEntry = 1;
uint8_t OkDebug = 0;
FILE *LogFile = nullptr;

namespace {

constexpr size_t kEntryRoom = 512; // 511 characters and the terminator
bool shutting_down = false;
char cause[128] = "";  // see bye_cause
char advice[128] = ""; // see bye_advice
// "The error is: " and the reason fill at most this much of a row, on the
// rows from 19 down to the one above "Press any key!", which moves down
// below a reason of more than two rows.
constexpr uint8_t kReasonRoom = 78;
constexpr int kReasonRows = 5;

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

void bye_advice(const char *Advice) {
    std::snprintf(advice, sizeof advice, "%s", Advice ? Advice : "");
}

bool bye_in_progress() {
    return shutting_down;
}

void ldbt_reset() {
    shutting_down = false;
    cause[0] = '\0';
    advice[0] = '\0';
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
        std::string line = "\x03"
                           "lThe error is\x03"
                           "f: \x03"
                           "o";
        line += reason;
        if (cause[0]) line = line + " (" + cause + ")";
        int rows = print_centred_wrapped(19, kReasonRoom, kReasonRows, line);
        print_centred(static_cast<uint8_t>(rows > 2 ? 19 + rows : 21), "\x03"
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

    // Scripts and the sysop see why a run failed once the terminal is back:
    // the reason and its cause as the error screen showed them, and what to
    // do where a run can say it.
    if (ErrorNumber > 0) {
        char line[kEntryRoom + sizeof cause + sizeof advice + 32];
        std::snprintf(line, sizeof line, "tivok: %s%s%s%s (status %d)%s%s", reason,
                      cause[0] ? " (" : "", cause, cause[0] ? ")" : "",
                      static_cast<int>(ErrorNumber), advice[0] ? "; " : "", advice);
        sys_exit_note(line);
    }

    con_gotoxy(1, 22);
    con_show_cursor();
    con_textcolor(7);
    sys_exit(static_cast<uint8_t>(ErrorNumber));
}
