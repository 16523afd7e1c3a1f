// What the commands for scripts share. No terminal is set up and nothing
// is drawn: results go to standard output, errors to standard error as one
// line each, a signal asks the run to end once the work in hand is done,
// and a failure's words are also the log's reason.
#include "script.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "records.h"
#include "run.h"

namespace {

constexpr size_t kMaxText = sizeof(ShortMsgRec::message) - 1;

bool output_utf8 = false; // the run's Request::utf8, for the lines on standard error

// The errno of the first write to standard output that failed, or 0.
int output_error = 0;

bool following = false; // --follow: its end tells of a stop itself

} // namespace

void script_start(const Request &r) {
    // A script reaches every user an SSM can be addressed to.
    set_user_reach(kScriptUserReach);
    output_utf8 = r.utf8;
    output_error = 0;
    // A signal that would end the process asks the run to end instead,
    // once the file operation in hand is finished (a pack, the user being
    // sent to); a wait for a node ends at once.
    sig_take(nullptr, nullptr);
    dos_stop_requested = sig_stop_requested;
}

Outcome script_finish(Outcome o) {
    output_failed();
    if (output_error && !reader_gone() && o.status == kScriptDone) return output_failure();
    return o;
}

// ------------------------------------------------------------ output

void script_output(std::string_view bytes) {
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        note_output_error();
}

void note_output_error() {
    if (!output_error) output_error = errno ? errno : EIO;
}

bool output_broken() {
    return output_error != 0;
}

bool reader_gone() {
    return output_error == EPIPE;
}

void note_reader_gone() {
    output_error = EPIPE;
}

bool output_failed() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_output_error();
    return output_error != 0;
}

Outcome output_failure() {
    return failed(kScriptOutputFailed, "cannot write the standard output: %s",
                  std::strerror(output_error));
}

// ------------------------------------------------------------ ends

void error_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    run_error_vline(output_utf8 ? ErrorText::kCp437Utf8 : ErrorText::kCp437Ascii, format, args);
    va_end(args);
}

Outcome done(const std::string &reason) {
    return {kScriptDone, reason};
}

Outcome failed(int status, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error_line("%s", text);
    return {status, text};
}

Outcome stopped(const char *what) {
    if (following) return {kScriptStopped, what};
    return failed(kScriptStopped, "stopped from outside by %s; %s", sig_name(sig_stop_signal()),
                  what);
}

void quiet_stops(bool on) {
    following = on;
}

// ------------------------------------------------------------ the board

std::string shown_path(const std::string &path) {
    const std::string &board = run_board();
    if (board.empty() || path.empty() || path[0] == '/') return path;
    return board + (board.back() == '/' ? "" : "/") + path;
}

std::string smw_name() {
    return shown_path(dos_resolve(board_path("SMW.DAT").c_str()));
}

std::string users_name() {
    return shown_path(dos_resolve(board_path("USER.LST").c_str()));
}

std::string open_failure() {
    return dos_share_violation() ? "it is in use by another program past --wait" : dos_cause();
}

bool missing_in_board() {
    if (dos_share_violation() || dos_errno != kDosENOENT) return false;
    std::string dir = board_path("");
    return dos_access(dir.empty() ? "." : dir.c_str()) == 0;
}

namespace {

int open_read(const char *file, std::string (*name)(), bool *missing, const char *undone,
              Outcome *why) {
    int handle = OpenBoardFile(board_path(file), kDosRead);
    *missing = handle < 0 && missing_in_board();
    if (handle < 0 && !*missing)
        *why = dos_stopping() ? stopped(undone)
                              : failed(kScriptNoBoardFile, "cannot open %s: %s", name().c_str(),
                                       open_failure().c_str());
    return handle;
}

} // namespace

int open_users(bool *missing, Outcome *why) {
    return open_read("USER.LST", users_name, missing, "nothing more was listed", why);
}

int open_smw(bool *missing, const char *undone, Outcome *why) {
    return open_read("SMW.DAT", smw_name, missing, undone, why);
}

bool close_read(int handle, bool read, std::string (*name)(), Outcome *why) {
    std::string cause = read ? "" : dos_cause();
    dos_close(handle);
    if (!read)
        *why = failed(kScriptNoBoardFile, "cannot read %s: %s", name().c_str(), cause.c_str());
    return read;
}

// ------------------------------------------------------------ text

// No control byte is let in, neither as itself nor as the glyph that code
// page 437 keeps at it (← is ESC, • is BEL, ♥ is the colour escape): it
// would reach every user's terminal as it is. Colours go as WWIV 5's pipe
// codes, which the board turns into its own.
bool script_text(const std::string &text, std::string *out, std::string *why) {
    std::vector<uint32_t> points;
    if (!locale_code_points(text, &points)) {
        *why = "the text is not valid in the locale's character set (" + locale_codeset() + ")";
        return false;
    }
    for (uint32_t cp : points) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04lX", static_cast<unsigned long>(cp));
        if (cp < 0x20 || cp == 0x7F) {
            *why = std::string("the text holds the control character ") + hex +
                   "; colours go as pipe codes (|#1, |14)";
            return false;
        }
        int c = cp437_from_unicode(cp);
        if (c < 0) {
            *why = std::string("the text holds ") + hex + ", which code page 437 has no place for";
            return false;
        }
        if (c < 0x20 || c == 0x7F) {
            char byte[16];
            std::snprintf(byte, sizeof byte, "0x%02X", c);
            std::string glyph =
                locale_is_utf8() ? std::string(cp437_utf8(static_cast<uint8_t>(c))) + " " : "";
            *why = "the text holds " + glyph + "(" + hex + "), which is the control byte " + byte +
                   " in code page 437; colours go as pipe codes (|#1, |14)";
            return false;
        }
        *out += static_cast<char>(c);
    }
    if (out->empty()) {
        *why = "the text of an SSM cannot be empty";
        return false;
    }
    if (out->size() > kMaxText) {
        *why = "the text is " + std::to_string(out->size()) +
               " bytes in code page 437; an SSM holds at most 80";
        return false;
    }
    return true;
}
