// The program driver's non-interactive commands, for scripts and cron:
// listing SMW.DAT with each SSM's delivery state, sending an SSM as W does,
// and deleting as D and X do. No terminal is set up and nothing is drawn:
// results go to standard output, errors to standard error as one line
// each, and every run is logged in TIVOK.LOG like a full-screen run.
#include "script.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "follow.h"
#include "groups.h"
#include "ldbt.h"
#include "mine.h"
#include "mine_files.h"
#include "misc.h"
#include "pack.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "run.h"

namespace {

// Exit statuses, beside the full-screen run's 2, 3 and 5; 64 on are the
// usual meanings of sysexits.h where one fits.
constexpr int kDone = kScriptDone;
constexpr int kStopped = kScriptStopped;
constexpr int kNoConfig = kScriptNoConfig;
constexpr int kBadConfig = 3;
constexpr int kNoBoardFile = 5;
constexpr int kRecordChanged = 65;
constexpr int kNotMarked = 66;
constexpr int kNoSuchUser = 67;
constexpr int kNoCopy = 73;
constexpr int kOutputFailed = kScriptOutputFailed;

constexpr size_t kMaxText = sizeof(ShortMsgRec::message) - 1;

// The delivery states, in the words the list prints and --state takes.
enum State { kWaiting, kNotFlagged, kDeletedUser, kNoSuchUserState, kFreeSlot, kRemote };
constexpr std::string_view kStateNames[] = {"waiting",      "not-flagged", "deleted-user",
                                            "no-such-user", "free-slot",   "remote"};
constexpr int kStates = sizeof kStateNames / sizeof kStateNames[0];

// ------------------------------------------------------------ the locale

bool output_utf8 = false; // the run's Request::utf8, for the lines on standard error

// The errno of the first write to standard output that failed, or 0.
int output_error = 0;

void note_output_error() {
    if (!output_error) output_error = errno ? errno : EIO;
}

// A closed pipe: its reader has all it wanted (as `tivok --list | head`
// does), which is no failure.
bool reader_gone() {
    return output_error == EPIPE;
}

// The text of --send in code page 437; false with the reason when it
// cannot be one SSM. No control byte is let in, neither as itself nor as
// the glyph that code page 437 keeps at it (← is ESC, • is BEL, ♥ is the
// colour escape): it would reach every user's terminal as it is. Colours
// go as WWIV 5's pipe codes, which the board turns into its own.
bool to_cp437(const std::string &text, std::string *out, std::string *why) {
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

// ------------------------------------------------------------ messages

// One line on standard error: "tivok: " and the text in the locale's terms.
void error_line(const char *format, ...) TIVOK_PRINTF(1, 2);
void error_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    run_error_vline(output_utf8 ? ErrorText::kCp437Utf8 : ErrorText::kCp437Ascii, format, args);
    va_end(args);
}

// ------------------------------------------------------------ signals

// A signal that would end the process asks the run to end instead, once
// the file operation in hand is finished (a pack, the user being sent to);
// a wait for a node ends at once.
void take_signals() {
    sig_take(nullptr, nullptr);
    dos_stop_requested = sig_stop_requested;
}

// ------------------------------------------------------------ the run

Outcome done(const char *reason) {
    return {kDone, reason};
}

// A failure: its line on standard error and the same words in the log.
Outcome failed(int status, const char *format, ...) TIVOK_PRINTF(2, 3);
Outcome failed(int status, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error_line("%s", text);
    return {status, text};
}

bool following = false; // --follow: its end tells of a stop itself

// A stop from outside, after the work in hand was finished.
Outcome stopped(const char *what) {
    if (following) return {kStopped, what};
    return failed(kStopped, "stopped from outside by %s; %s", sig_name(sig_stop_signal()), what);
}

// ------------------------------------------------------------ records

// What --list shows of one record, and --delete checks.
uint32_t record_hash(const ShortMsgRec &rec) {
    uint32_t h = 2166136261u;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// "<index>:<8 hex digits>" read back; false when it is not one.
bool parse_id(const std::string &id, int64_t *index, uint32_t *hash) {
    size_t colon = id.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 12 || id.size() != colon + 9)
        return false;
    int64_t n = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        n = n * 10 + (id[i] - '0');
    }
    uint32_t h = 0;
    for (size_t i = colon + 1; i < id.size(); ++i) {
        char c = id[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        h = h * 16 + static_cast<uint32_t>(d);
    }
    *index = n;
    *hash = h;
    return true;
}

// A path of the board as the messages name it: from the directory
// --board named, when one was and the path is relative to it.
std::string shown_path(const std::string &path) {
    const std::string &board = run_board();
    if (board.empty() || path.empty() || path[0] == '/') return path;
    return board + (board.back() == '/' ? "" : "/") + path;
}

// SMW.DAT's path as the messages name it: the name as found on disk.
std::string smw_name() {
    return shown_path(dos_resolve(board_path("SMW.DAT").c_str()));
}
std::string users_name() {
    return shown_path(dos_resolve(board_path("USER.LST").c_str()));
}

// Why a board file could not be opened, for the message: a node that held
// it past --wait, or the system's reason.
std::string open_failure() {
    return dos_share_violation() ? "it is in use by another program past --wait" : dos_cause();
}

// True when the failed open met a missing file in a data directory that is there.
bool missing_in_board() {
    if (dos_share_violation() || dos_errno != kDosENOENT) return false;
    std::string dir = board_path("");
    return dos_access(dir.empty() ? "." : dir.c_str()) == 0;
}

// ------------------------------------------------------------ --list
// The list reads the users' names once, then streams SMW.DAT a buffer at a
// time under its lock and builds its output in one buffer that goes out in
// big writes: its memory does not grow with the records. A node waits for
// the lock about as long as the list's own work takes, never for a reader
// that stops: into a file or /dev/null the list writes under the lock;
// into a pipe or a socket only what the output takes at once, and once the
// reader has fallen behind for longer than kReaderWaitUs in all (to a
// terminal, at once) the records not yet read are copied into a file of
// the run's own, SMW.DAT is let go and the rest comes from the copy. What
// is left once every record is read waits for the reader with the lock
// let go, so a list of one buffer never needs the copy.

// Records and users are read through the scratch buffer, a buffer at a
// time; tell_fresh reads up to kListRecords at a time one by one.
constexpr size_t kListRecords = 3072;      // read at a time: 255 KiB
constexpr size_t kListOutput = 256 * 1024; // written once this full
static_assert(kListRecords <= ScratchBuffer::kSSMs);
// A reader that falls behind while SMW.DAT is held is waited for this
// long in all before the copy: a reader as quick as grep or cat lags a
// little now and then and costs no copy, and one that stops holds up a
// node for this and the copy (about 1.2 ms at 32,768 SSMs) at most.
constexpr long kReaderWaitUs = 3000;

// What the list needs of one user: the name and the two bits.
struct KnownUser {
    char name[sizeof(UserRec::name)];
    uint8_t size;
    uint8_t inact;
    bool waiting;
};

void know(const UserRec &u, KnownUser *known) {
    const void *nul = std::memchr(u.name, 0, sizeof u.name - 1);
    known->size = static_cast<uint8_t>(nul ? static_cast<const unsigned char *>(nul) - u.name
                                           : sizeof u.name - 1);
    std::memcpy(known->name, u.name, known->size);
    known->inact = u.inact;
    known->waiting = (u.sysstatus & kSysstatusSmw) != 0;
}

// Every user of the open USER.LST, indexed by number (0 unused); false
// when a read fails.
bool read_known_users(int handle, std::vector<KnownUser> *users) {
    int32_t last = last_user(handle);
    users->assign(static_cast<size_t>(std::max<int32_t>(last, 0)) + 1, KnownUser{});
    RecordCursor records(handle, kUserSize, int64_t{last} + 1);
    for (int32_t u = 1; u <= last; ++u) {
        const unsigned char *bytes = records.at(u);
        if (!bytes) return false;
        UserRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        know(rec, &(*users)[static_cast<size_t>(u)]);
    }
    return true;
}

State state_of(const ShortMsgRec &rec, const std::vector<KnownUser> &users,
               const KnownUser **user) {
    *user = nullptr;
    if (is_free_slot(rec)) return kFreeSlot;
    if (rec.tosys != 0) return kRemote;
    if (rec.touser < 1 || rec.touser >= users.size()) return kNoSuchUserState;
    *user = &users[rec.touser];
    if ((*user)->inact & kInactDeleted) return kDeletedUser;
    return (*user)->waiting ? kWaiting : kNotFlagged;
}

// The list's output: one buffer, with room for a whole record's line
// past kListOutput, written out once that full.
struct ListOut {
    static constexpr size_t kRoom = kListOutput + 4096; // a line is under 1 KiB
    std::string buf = std::string(kRoom, '\0');
    size_t n = 0;

    char *at() { return buf.data() + n; }
    void put(char c) { buf[n++] = c; }
    void put(std::string_view s) {
        std::memcpy(at(), s.data(), s.size());
        n += s.size();
    }
    void number(uint64_t v) {
        char digits[24];
        char *p = digits + sizeof digits;
        do *--p = static_cast<char>('0' + v % 10);
        while (v /= 10);
        put(std::string_view(p, static_cast<size_t>(digits + sizeof digits - p)));
    }
    // "<index>:<8 hex digits>", as --delete takes it back.
    void id(int64_t index, const ShortMsgRec &rec) {
        static const char kHex[] = "0123456789abcdef";
        number(static_cast<uint64_t>(index));
        uint32_t h = record_hash(rec);
        char *p = at();
        p[0] = ':';
        for (int k = 8; k >= 1; --k, h >>= 4) p[k] = kHex[h & 15];
        n += 9;
    }
    void base64(const void *data, size_t size) {
        static const char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const unsigned char *p = static_cast<const unsigned char *>(data);
        char *o = at();
        for (size_t i = 0; i < size; i += 3, o += 4) {
            uint32_t v = static_cast<uint32_t>(p[i]) << 16;
            if (i + 1 < size) v |= static_cast<uint32_t>(p[i + 1]) << 8;
            if (i + 2 < size) v |= p[i + 2];
            o[0] = kDigits[(v >> 18) & 63];
            o[1] = kDigits[(v >> 12) & 63];
            o[2] = i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
            o[3] = i + 2 < size ? kDigits[v & 63] : '=';
        }
        n = static_cast<size_t>(o - buf.data());
    }
    // Code page 437 text in the locale's terms.
    void text(const char *cp437, size_t size, bool utf8) {
        n += cp437_put(at(), cp437, size, utf8);
    }
    // A JSON string of it: in UTF-8, or outside a UTF-8 locale in ASCII
    // with every other character escaped, so that it is still exact.
    void json(const char *cp437, size_t size, bool utf8) {
        put('"');
        n += cp437_put_json(at(), cp437, size, !utf8);
        put('"');
    }
    // A CSV field of it, quoted when it holds a comma or a quote (the
    // glyphs hold no line end).
    void csv(const char *cp437, size_t size, bool utf8) {
        size_t start = n;
        text(cp437, size, utf8);
        size_t length = n - start;
        const char *field = buf.data() + start;
        if (!std::memchr(field, ',', length) && !std::memchr(field, '"', length)) return;
        char copy[3 * sizeof(ShortMsgRec::message)];
        std::memcpy(copy, field, length);
        n = start;
        put('"');
        for (size_t i = 0; i < length; ++i) {
            if (copy[i] == '"') put('"');
            put(copy[i]);
        }
        put('"');
    }
    void write_out() {
        errno = 0;
        if (n && std::fwrite(buf.data(), 1, n, stdout) != n) note_output_error();
        n = 0;
    }
};

void append_listed(ListOut *out, int64_t index, const ShortMsgRec &rec, State state,
                   const KnownUser *user, const Request &r, bool first) {
    ListFormat format = r.format;
    char message[sizeof rec.message];
    std::memcpy(message, rec.message, sizeof message - 1);
    message[sizeof message - 1] = '\0';
    char text[sizeof rec.message];
    size_t text_size = strip_colour_codes(message, text);
    const char *name = user ? user->name : "";
    size_t name_size = user ? user->size : 0;
    std::string_view state_name = kStateNames[state];
    bool utf8 = output_utf8;
    if (format == kListJson) {
        // One array, or with --follow one object a line (JSON lines).
        out->put(r.follow ? "{\"id\": \"" : first ? "\n  {\"id\": \"" : ",\n  {\"id\": \"");
        out->id(index, rec);
        out->put("\", \"index\": ");
        out->number(static_cast<uint64_t>(index));
        out->put(", \"tosys\": ");
        out->number(rec.tosys);
        out->put(", \"touser\": ");
        out->number(rec.touser);
        out->put(", \"name\": ");
        out->json(name, name_size, utf8);
        out->put(", \"state\": \"");
        out->put(state_name);
        out->put("\", \"text\": ");
        out->json(text, text_size, utf8);
        out->put(", \"raw\": \"");
        out->base64(rec.message, sizeof rec.message);
        out->put(r.follow ? "\"}\n" : "\"}");
        return;
    }
    out->id(index, rec);
    if (format == kListCsv) {
        out->put(',');
        out->number(static_cast<uint64_t>(index));
        out->put(',');
        out->number(rec.tosys);
        out->put(',');
        out->number(rec.touser);
        out->put(',');
        out->csv(name, name_size, utf8);
        out->put(',');
        out->put(state_name);
        out->put(',');
        out->csv(text, text_size, utf8);
        out->put(',');
        out->base64(rec.message, sizeof rec.message);
    } else {
        // ID, recipient's number and name, state, text: one tab apart.
        out->put('\t');
        out->number(rec.touser);
        out->put('\t');
        out->text(name, name_size, utf8);
        out->put('\t');
        out->put(state_name);
        out->put('\t');
        out->text(text, text_size, utf8);
    }
    out->put('\n');
}

// TMPDIR as the copy's messages name it.
std::string temp_dir() {
    const char *env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

// The failed read of the run's copy of SMW.DAT; its cause is taken before
// the names are looked up.
Outcome copy_unread() {
    std::string cause = dos_cause();
    return failed(kNoCopy, "cannot read the copy of %s in %s: %s", smw_name().c_str(),
                  temp_dir().c_str(), cause.c_str());
}

// SMW.DAT opened under its lock, or -1: with *missing when there is none
// (an empty board), else with the outcome. With `busy`, a node that held
// it past --wait only sets *busy.
int open_smw(bool *missing, Outcome *why, bool *busy = nullptr) {
    int smw = OpenBoardFile(board_path("SMW.DAT"), kDosRead);
    *missing = smw < 0 && missing_in_board();
    if (smw >= 0 || *missing) return smw;
    if (dos_stopping())
        *why = stopped("nothing more was listed");
    else if (busy && dos_share_violation())
        *busy = true;
    else
        *why =
            failed(kNoBoardFile, "cannot open %s: %s", smw_name().c_str(), open_failure().c_str());
    return -1;
}

// SMW.DAT as it stands, copied under its lock into the run's own file
// `copy`: the lock is held for the copy alone. The records copied, or -1
// with the outcome (or *busy, as open_smw).
int64_t copy_smw(int copy, Outcome *why, bool *busy = nullptr) {
    bool missing = false;
    int smw = open_smw(&missing, why, busy);
    if (smw < 0 && !missing) return -1;
    int64_t bytes = -1;
    if (smw >= 0) {
        int64_t count = std::max<int64_t>(ssm_count(smw), 0);
        bytes = dos_copy(smw, 0, copy, count * kSSMSize);
        dos_close(smw);
    } else if (dos_filelength(copy) == 0 || dos_truncate(copy, 0) == 0) {
        bytes = 0; // no SMW.DAT: an empty copy
    }
    if (bytes >= 0) return bytes / kSSMSize;
    *why = failed(kNoCopy, "cannot copy %s into %s: %s", smw_name().c_str(), temp_dir().c_str(),
                  dos_cause());
    return -1;
}

// USER.LST opened for the list, or -1: with *missing when there is none
// (it then holds no one), else with the outcome.
int open_users(bool *missing, Outcome *why) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    *missing = handle < 0 && missing_in_board();
    if (handle < 0 && !*missing)
        *why = dos_stopping() ? stopped("nothing more was listed")
                              : failed(kNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                                       open_failure().c_str());
    return handle;
}

// The list's opening: CSV's header, JSON's bracket (JSON lines have none).
void list_head(const Request &r, ListOut *out) {
    if (r.format == kListCsv) out->put("id,index,tosys,touser,name,state,text,raw\n");
    if (r.format == kListJson && !r.follow) out->put('[');
}

// Every user's name and bits for a list of `count` records (none for an
// empty one, which needs no USER.LST); false with the outcome.
bool list_users(int64_t count, std::vector<KnownUser> *users, Outcome *why) {
    if (count <= 0) return true;
    bool missing = false;
    int handle = open_users(&missing, why);
    if (handle < 0) return missing;
    bool got = read_known_users(handle, users);
    dos_close(handle);
    if (!got) *why = failed(kNoBoardFile, "cannot read %s: %s", users_name().c_str(), dos_cause());
    return got;
}

// Where the list reads its records: SMW.DAT itself, held, or a copy of
// its records from `base` on.
struct ListFeed {
    int handle = -1;
    int64_t count = 0; // the records listed, from 0
    int64_t base = 0;  // the record at the handle's start
    bool board = false;
    OutputKind kind = OutputKind::kOther;
    long wait_us = kReaderWaitUs; // left for a reader that falls behind
};

// Once the reader is behind: the records from `next` on copied under the
// lock, which then goes; the feed reads the copy from then on.
bool copy_rest(ListFeed *feed, int64_t next, Outcome *why) {
    int copy = dos_open_temp();
    int64_t bytes =
        copy < 0 ? -1
                 : dos_copy(feed->handle, next * kSSMSize, copy, (feed->count - next) * kSSMSize);
    if (bytes < 0)
        *why = failed(
            kNoCopy, copy < 0 ? "cannot make a copy of %s in %s: %s" : "cannot copy %s into %s: %s",
            smw_name().c_str(), temp_dir().c_str(), dos_cause());
    dos_close(feed->handle);
    feed->handle = copy;
    feed->board = false;
    if (bytes < 0) return false;
    feed->base = next;
    feed->count = next + bytes / kSSMSize;
    return true;
}

// The output so far, before the record `next` is read. While SMW.DAT is
// held, only what the output takes at once; what its reader is not ready
// for goes after the copy, with the lock let go.
bool list_write(ListOut *out, ListFeed *feed, int64_t next, Outcome *why) {
    const char *p = out->buf.data();
    size_t left = out->n;
    out->n = 0;
    errno = 0;
    if (feed->board && feed->kind != OutputKind::kFile) {
        while (left > 0) {
            long put = output_write_ready(STDOUT_FILENO, p, left, feed->kind, &feed->wait_us);
            if (put < 0) {
                note_output_error();
                return true;
            }
            if (put == 0) break;
            p += put;
            left -= static_cast<size_t>(put);
        }
        if (left > 0 && !copy_rest(feed, next, why)) return false;
    }
    if (left > 0 && !output_write(STDOUT_FILENO, p, left)) note_output_error();
    return true;
}

// Every record of the feed, as --list prints them.
Outcome list_feed(const Request &r, ListFeed *feed, const std::vector<KnownUser> &users) {
    std::fflush(stdout);
    feed->kind = output_kind(STDOUT_FILENO);
    ListOut out;
    list_head(r, &out);
    ScratchBuffer buffer;
    size_t shown = 0;
    Outcome why;
    bool read_failed = false;
    for (int64_t first = 0; first < feed->count && !dos_stopping() && !output_error;) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(kListRecords), feed->count - first);
        if (read_records(feed->handle, first - feed->base, n, kSSMSize, buffer.bytes()) != n) {
            read_failed = true;
            break;
        }
        for (int64_t k = 0; k < n && !output_error; ++k) {
            ShortMsgRec rec;
            std::memcpy(&rec, buffer.bytes() + k * kSSMSize, sizeof rec);
            const KnownUser *user;
            State state = state_of(rec, users, &user);
            if (r.state >= 0 && state != r.state) continue;
            append_listed(&out, first + k, rec, state, user, r, shown == 0);
            ++shown;
            if (out.n >= kListOutput && !list_write(&out, feed, first + n, &why)) return why;
        }
        first += n;
    }
    if (read_failed && feed->board) {
        std::string cause = dos_cause();
        why = failed(kNoBoardFile, "cannot read %s: %s", smw_name().c_str(), cause.c_str());
    } else if (read_failed) {
        why = copy_unread();
    }
    // Every record is read: what is left waits for the reader with the
    // lock let go.
    if (feed->board) {
        dos_close(feed->handle);
        feed->handle = -1;
        feed->board = false;
    }
    if (!read_failed && r.format == kListJson && !r.follow) out.put(shown ? "\n]\n" : "]\n");
    list_write(&out, feed, feed->count, &why);
    if (read_failed) return why;
    if (dos_stopping()) return stopped("the list is not complete");
    if (reader_gone()) return done("The reader of the list closed the pipe before its end.");
    char reason[120];
    std::snprintf(reason, sizeof reason, "Listed %zu of %lld SSMs for a script.", shown,
                  static_cast<long long>(feed->count));
    return done(reason);
}

// Every record of a copy, as --list prints them.
Outcome list_copy(const Request &r, int copy, int64_t count) {
    std::vector<KnownUser> users;
    Outcome why;
    if (!list_users(count, &users, &why)) return why;
    ListFeed feed;
    feed.handle = copy;
    feed.count = count;
    return list_feed(r, &feed, users);
}

// The list straight from SMW.DAT. The names are read with SMW.DAT let go
// (no board file is waited for while the other is held), once its first
// look has found records to name.
Outcome list_board(const Request &r) {
    Outcome why;
    bool missing = false;
    ListFeed feed;
    std::vector<KnownUser> users;
    for (int look = 0; look < 2; ++look) {
        int smw = open_smw(&missing, &why);
        if (smw < 0 && !missing) return why;
        feed.count = smw < 0 ? 0 : std::max<int64_t>(ssm_count(smw), 0);
        feed.handle = smw;
        feed.board = smw >= 0;
        if (look == 1 || feed.count == 0) break;
        dos_close(smw);
        if (!list_users(feed.count, &users, &why)) return why;
    }
    Outcome o = list_feed(r, &feed, users);
    if (feed.handle >= 0) dos_close(feed.handle);
    return o;
}

// ------------------------------------------------------------ --follow

// Each line goes out at once; true when standard output failed (its
// reader gone included).
bool output_failed() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_output_error();
    return output_error != 0;
}

// The end of a follow whose output failed: a reader that closed the pipe
// has had what it wanted, as with the list.
Outcome output_end() {
    if (reader_gone()) return done("The reader of the followed SSMs closed the pipe.");
    return failed(kOutputFailed, "cannot write the standard output: %s",
                  std::strerror(output_error));
}

// The new records of a look, a buffer at a time: their users read under
// USER.LST's lock alone, then each line written and flushed.
bool tell_fresh(const Request &r, int copy, const std::vector<int64_t> &fresh, size_t *told,
                Outcome *why) {
    std::vector<ShortMsgRec> recs;
    std::vector<KnownUser> users;
    std::vector<uint16_t> wanted;
    ListOut out;
    for (size_t first = 0; first < fresh.size();) {
        size_t n = std::min(fresh.size() - first, kListRecords);
        recs.resize(n);
        wanted.clear();
        for (size_t k = 0; k < n; ++k) {
            if (!read_ssm(copy, fresh[first + k], &recs[k])) {
                *why = copy_unread();
                return false;
            }
            if (recs[k].tosys == 0 && recs[k].touser > 0)
                wanted.push_back(uint16_t{recs[k].touser});
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        users.clear();
        if (!wanted.empty()) {
            bool missing = false;
            int handle = open_users(&missing, why);
            if (handle < 0 && !missing) return false;
            if (handle >= 0) {
                int32_t last = last_user(handle);
                users.assign(static_cast<size_t>(std::max<int32_t>(last, 0)) + 1, KnownUser{});
                for (uint16_t u : wanted) {
                    UserRec rec;
                    if (u <= last && read_user(handle, u, &rec)) know(rec, &users[u]);
                }
                dos_close(handle);
            }
        }
        for (size_t k = 0; k < n; ++k) {
            if (dos_stopping()) return false;
            const KnownUser *user;
            State state = state_of(recs[k], users, &user);
            if (r.state >= 0 && state != r.state) continue;
            append_listed(&out, fresh[first + k], recs[k], state, user, r, *told == 0);
            ++*told;
            out.write_out();
            if (output_failed()) {
                *why = output_end();
                return false;
            }
        }
        first += n;
    }
    return true;
}

// A follow outlasts the run's --wait: each of its looks queues for a held
// file, SMW.DAT or USER.LST, blocked in the kernel, for as long as it takes
// (some 35 years).
constexpr long kFollowWaitMs = 1L << 40;

Outcome follow_records(const Request &r, int copy) {
    Outcome why{kDone, ""};
    size_t told = 0;
    FollowCalls calls;
    BoardWaitFor(kFollowWaitMs);
    calls.open = [&why](bool *missing) { return open_smw(missing, &why); };
    calls.look = [&why](int into) { return copy_smw(into, &why); };
    calls.list = [&](int from, int64_t count) {
        why = list_copy(r, from, count);
        if (why.status == kDone && output_failed()) why = output_end();
        return why.status == kDone && !output_error;
    };
    calls.tell = [&](int from, const std::vector<int64_t> &fresh) {
        return tell_fresh(r, from, fresh, &told, &why);
    };
    following = true;
    FollowEnd end = follow_smw(board_path("SMW.DAT"), copy, calls);
    following = false;
    if (end == FollowEnd::kNoWatch)
        return failed(kNoBoardFile, "cannot watch %s for changes: %s",
                      dos_resolve(board_path("").c_str()).c_str(), dos_cause());
    if (end == FollowEnd::kGone) {
        output_error = EPIPE; // seen before a write met it
        return output_end();
    }
    if (end == FollowEnd::kNoRead) return copy_unread();
    if (end == FollowEnd::kNoCopy) {
        std::string cause = dos_cause();
        return failed(kNoCopy, "cannot copy %s into %s: %s", smw_name().c_str(),
                      temp_dir().c_str(), cause.c_str());
    }
    if (end == FollowEnd::kFailed && !dos_stopping()) return why;
    // The three signals a follow is ended by end it well; any other is a
    // stop from outside as in every command.
    int sig = sig_stop_signal();
    char reason[120];
    std::snprintf(reason, sizeof reason, "Followed the SSMs for a script; %zu new ones told.",
                  told);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) return done(reason);
    return failed(kStopped, "stopped from outside by %s; %zu new SSMs were told", sig_name(sig),
                  told);
}

Outcome list_records(const Request &r) {
    if (!r.follow) return list_board(r);
    int copy = dos_open_temp();
    if (copy < 0)
        return failed(kNoCopy, "cannot make a copy of %s in %s: %s", smw_name().c_str(),
                      temp_dir().c_str(), dos_cause());
    Outcome o = follow_records(r, copy);
    dos_close(copy);
    return o;
}

// ------------------------------------------------------------ users named

// The user a TO or USER operand names: a number as it stands, or a whole
// name in any case. Sets *user, or gives the failure.
bool user_operand(const std::string &operand, bool live_only, int32_t *user, Outcome *why) {
    bool digits = !operand.empty() && operand.size() <= 5 &&
                  operand.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        *user = std::atoi(operand.c_str());
        if (!live_only) {
            // As X does: every SSM to that number goes, whoever it was.
            if (*user > 65535) {
                *why = failed(kNoSuchUser, "no user can have the number %s", operand.c_str());
                return false;
            }
            return true;
        }
        int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
        if (handle < 0) {
            if (missing_in_board()) {
                *why = failed(kNoSuchUser, "no user #%s: there is no %s", operand.c_str(),
                              users_name().c_str());
            } else {
                *why = failed(kNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                              open_failure().c_str());
            }
            return false;
        }
        int32_t last = last_user(handle);
        UserRec rec;
        bool got = *user >= 1 && *user <= last && read_user(handle, *user, &rec);
        dos_close(handle);
        if (!got) {
            *why = failed(kNoSuchUser, "no user #%s: %s holds users 1 to %d", operand.c_str(),
                          users_name().c_str(), static_cast<int>(last));
            return false;
        }
        if (rec.inact & kInactDeleted) {
            *why = failed(kNoSuchUser, "user #%s (%s) has been deleted", operand.c_str(),
                          user_name(rec).c_str());
            return false;
        }
        return true;
    }
    // The operand came from the command line in the locale's characters.
    std::string name;
    std::string cause;
    if (!to_cp437(operand, &name, &cause)) name = operand;
    std::vector<std::string> partial;
    FoundUser found = FindUserByName(name.c_str(), &partial);
    if (found.result == Lookup::kUnreadable) {
        *why = failed(kNoBoardFile, "cannot read %s: %s", users_name().c_str(),
                      open_failure().c_str());
        return false;
    }
    if (found.result == Lookup::kNoOne) {
        std::string names;
        for (size_t i = 0; i < partial.size() && i < 10; ++i) names += (i ? ", " : "") + partial[i];
        if (partial.size() > 10) names += ", and " + std::to_string(partial.size() - 10) + " more";
        if (partial.empty())
            *why = failed(kNoSuchUser, "no user is named %s", name.c_str());
        else
            *why = failed(kNoSuchUser, "no user is named %s in full; names that hold it: %s",
                          name.c_str(), names.c_str());
        return false;
    }
    if (live_only) {
        int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
        UserRec rec;
        bool got = handle >= 0 && read_user(handle, found.user, &rec);
        if (handle >= 0) dos_close(handle);
        if (got && (rec.inact & kInactDeleted)) {
            *why = failed(kNoSuchUser, "%s (#%d) has been deleted", name.c_str(),
                          static_cast<int>(found.user));
            return false;
        }
    }
    *user = found.user;
    return true;
}

// ------------------------------------------------------------ --send

// The users a send to ALL or a group reaches, read under USER.LST's lock
// and let go before anything is printed; false with the outcome.
bool users_reached(const Request &r, std::vector<std::pair<int32_t, KnownUser>> *reached,
                   Outcome *why) {
    bool missing = false;
    int handle = open_users(&missing, why);
    if (handle < 0) {
        if (!missing) return false;
        *why = failed(kNoSuchUser, "no user can be sent to: there is no %s", users_name().c_str());
        return false;
    }
    int32_t last = last_user(handle);
    bool read = true;
    {
        RecordCursor users(handle, kUserSize, int64_t{last} + 1);
        for (int32_t i = 1; i <= last; ++i) {
            const unsigned char *bytes = users.at(i);
            if (!bytes) {
                read = false;
                break;
            }
            UserRec u;
            std::memcpy(&u, bytes, sizeof u);
            if ((u.inact & kInactDeleted) || (r.to_group && !in_group(r.group, u))) continue;
            reached->push_back({i, KnownUser{}});
            know(u, &reached->back().second);
        }
    }
    dos_close(handle);
    if (!read) *why = failed(kNoBoardFile, "cannot read %s: %s", users_name().c_str(), dos_cause());
    return read;
}

Outcome no_one_matches(const Request &r) {
    return failed(kNoSuchUser, "no user matches %s; nothing was sent", r.operands[0].c_str());
}

// --dry-run: who the send would reach, one a line in the list's formats,
// and how many on standard error; nothing is written.
Outcome dry_run(const Request &r) {
    std::vector<std::pair<int32_t, KnownUser>> reached;
    Outcome why{kDone, ""};
    if (r.to_group || upper_text(r.operands[0]) == "ALL") {
        if (!users_reached(r, &reached, &why)) return why;
        if (r.to_group && reached.empty()) return no_one_matches(r);
    } else {
        int32_t user = 0;
        if (!user_operand(r.operands[0], true, &user, &why)) return why;
        std::string name = GetUserName(static_cast<int16_t>(user));
        reached.push_back({user, KnownUser{}});
        KnownUser &k = reached.back().second;
        k.size = static_cast<uint8_t>(std::min(name.size(), sizeof k.name));
        std::memcpy(k.name, name.data(), k.size);
    }
    ListOut out;
    bool utf8 = output_utf8;
    if (r.format == kListCsv) out.put("touser,name\n");
    if (r.format == kListJson) out.put('[');
    for (size_t i = 0; i < reached.size(); ++i) {
        const KnownUser &k = reached[i].second;
        uint64_t number = static_cast<uint64_t>(reached[i].first);
        if (r.format == kListJson) {
            out.put(i ? ",\n  {\"touser\": " : "\n  {\"touser\": ");
            out.number(number);
            out.put(", \"name\": ");
            out.json(k.name, k.size, utf8);
            out.put('}');
        } else {
            out.number(number);
            out.put(r.format == kListCsv ? ',' : '\t');
            if (r.format == kListCsv)
                out.csv(k.name, k.size, utf8);
            else
                out.text(k.name, k.size, utf8);
            out.put('\n');
        }
        if (out.n >= kListOutput) out.write_out();
    }
    if (r.format == kListJson) out.put(reached.empty() ? "]\n" : "\n]\n");
    out.write_out();
    std::fflush(stdout);
    std::fprintf(stderr, "Would send the SSM to %zu user%s.\n", reached.size(),
                 reached.size() == 1 ? "" : "s");
    char line[200];
    std::snprintf(line, sizeof line, "A dry run: the SSM would go to %zu users; nothing was sent.",
                  reached.size());
    return done(line);
}

Outcome send_ssm(const Request &r) {
    if (r.dry_run) return dry_run(r);
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.message, r.text.data(), r.text.size());
    rec.tosys = 0;
    char line[200];
    if (r.to_group || upper_text(r.operands[0]) == "ALL") {
        // A group is sent to as ALL is, to the live users it holds.
        std::function<bool(const UserRec &)> wanted;
        if (r.to_group) wanted = [&r](const UserRec &u) { return in_group(r.group, u); };
        SentToAll sent = SendToAll(rec, wanted);
        if (sent.opened && r.to_group && sent.tried == 0 && !sent.stopped) return no_one_matches(r);
        if (!sent.opened) {
            if (dos_stopping()) return stopped("nothing was sent");
            return failed(kNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                          open_failure().c_str());
        }
        int got = sent.tried - sent.not_sent;
        std::printf("Sent the SSM to %d user%s.\n", got, got == 1 ? "" : "s");
        if (sent.stopped) {
            std::snprintf(line, sizeof line, "the SSM went to %d users before it", got);
            return stopped(line);
        }
        if (sent.not_sent)
            return failed(kNoBoardFile,
                          "%d of %d users did not get the SSM: %s could not be written",
                          sent.not_sent, sent.tried, smw_name().c_str());
        if (sent.not_marked)
            return failed(kNotMarked,
                          "%d of %d users could not be marked as having it waiting in %s",
                          sent.not_marked, sent.tried, users_name().c_str());
        if (r.to_group)
            std::snprintf(line, sizeof line, "Sent an SSM to the %d users of %s for a script.", got,
                          r.operands[0].c_str());
        else
            std::snprintf(line, sizeof line, "Sent an SSM to %d users for a script.", got);
        return done(line);
    }
    int32_t user = 0;
    Outcome why{kDone, ""};
    if (!user_operand(r.operands[0], true, &user, &why)) return why;
    rec.touser = static_cast<uint16_t>(user);
    if (!WriteMessage(&rec, -1)) {
        if (dos_stopping()) return stopped("nothing was sent");
        return failed(kNoBoardFile, "cannot write %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    std::printf("Sent the SSM to 1 user.\n");
    if (!MarkOneWaiting(static_cast<int16_t>(user)))
        return failed(kNotMarked, "the SSM is written, but %s could not be marked for user #%d",
                      users_name().c_str(), static_cast<int>(user));
    std::snprintf(line, sizeof line, "Sent an SSM to user #%d for a script.",
                  static_cast<int>(user));
    if (dos_stopping()) return stopped("the SSM was sent first");
    return done(line);
}

// ------------------------------------------------------------ deleting

// The end of a pack: done, the record changed, or SMW.DAT not packed.
Outcome packed(WriteResult result, const char *reason) {
    if (result == WriteResult::kChangedOnDisk)
        return failed(kRecordChanged, "the SSM changed on the board since it was listed; "
                                      "nothing was deleted");
    if (result == WriteResult::kFailed) {
        if (dos_stopping()) return stopped("nothing was deleted");
        return failed(kNoBoardFile, "cannot pack %s (see TIVOK.LOG)", smw_name().c_str());
    }
    if (dos_stopping()) return stopped("the pack in hand was finished first");
    return done(reason);
}

// The IDs' records are found again and sorted by index, then the pack
// removes them all in one go, checking under its lock that each is still
// those bytes: if one is not, nothing is deleted.
Outcome delete_listed(const Request &r) {
    int smw = OpenBoardFile(board_path("SMW.DAT"), kDosRead);
    if (smw < 0 && !missing_in_board()) {
        if (dos_stopping()) return stopped("nothing was deleted");
        return failed(kNoBoardFile, "cannot open %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    std::vector<ShownAt> listed;
    const std::string *gone = nullptr;
    for (const std::string &id : r.operands) {
        int64_t index = 0;
        uint32_t hash = 0;
        parse_id(id, &index, &hash); // checked with the arguments
        ShownAt at{index, {}};
        if (smw < 0 || !read_ssm(smw, index, &at.rec) || record_hash(at.rec) != hash) {
            gone = &id;
            break;
        }
        listed.push_back(at);
    }
    if (smw >= 0) dos_close(smw);
    if (gone)
        return failed(kRecordChanged,
                      "SSM %s is no longer on the board as it was listed; "
                      "nothing was deleted",
                      gone->c_str());
    auto by_index = [](const ShownAt &a, const ShownAt &b) { return a.index < b.index; };
    std::sort(listed.begin(), listed.end(), by_index);
    // An ID given twice names one record.
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const ShownAt &a, const ShownAt &b) { return a.index == b.index; }),
                 listed.end());
    char reason[80];
    std::snprintf(reason, sizeof reason, "Deleted %zu SSM%s for a script.", listed.size(),
                  listed.size() == 1 ? "" : "s");
    PackSelector sel{-1, 0, false, listed.data(), listed.size()};
    return packed(pack_smw(sel, nullptr), reason);
}

Outcome delete_user(const Request &r) {
    int32_t user = 0;
    Outcome why{kDone, ""};
    if (!user_operand(r.operands[0], false, &user, &why)) return why;
    char reason[80];
    std::snprintf(reason, sizeof reason, "Deleted every SSM to user #%d for a script.",
                  static_cast<int>(user));
    return packed(DeleteSSM(static_cast<int16_t>(user), -1) ? WriteResult::kDone
                                                            : WriteResult::kFailed,
                  reason);
}

} // namespace

Outcome script_list(const Request &r) {
    return list_records(r);
}
Outcome script_send(const Request &r) {
    return send_ssm(r);
}
Outcome script_delete(const Request &r) {
    return delete_listed(r);
}
Outcome script_delete_to(const Request &r) {
    return delete_user(r);
}
Outcome script_purge_free(const Request &) {
    return packed(PurgeFreeSlots() ? WriteResult::kDone : WriteResult::kFailed,
                  "Removed the free slots for a script.");
}

bool script_text(const std::string &text, std::string *cp437, std::string *why) {
    return to_cp437(text, cp437, why);
}

bool script_id(const std::string &id) {
    int64_t index;
    uint32_t hash;
    return parse_id(id, &index, &hash) && index <= INT32_MAX;
}

int script_state(const std::string &name) {
    std::string n = name;
    for (char &c : n) c = (c == ' ' || c == '_') ? '-' : (c >= 'A' && c <= 'Z') ? c + 32 : c;
    for (int s = 0; s < kStates; ++s)
        if (n == kStateNames[s]) return s;
    return -1;
}

std::string script_state_words() {
    std::string out;
    for (int s = 0; s < kStates; ++s) {
        if (s) out += s + 1 == kStates ? " or " : ", ";
        out += kStateNames[s];
    }
    return out;
}

int script_run(const Request &r) {
    output_utf8 = r.utf8;
    output_error = 0;
    if (!run_enter_board(r.has_board ? r.board : "")) return kNoConfig;
    run_reset();
    take_signals();

    Outcome o;
    RunStart start = run_open();
    if (start == kRunNoConfig) {
        o = {kNoConfig, "CONFIG.DAT *NOT* found in " + run_board_place() + "!"};
        if (r.has_board)
            error_line("CONFIG.DAT not found in %s", r.board.c_str());
        else
            error_line("CONFIG.DAT not found in the current directory (give the board's with "
                       "--board DIR)");
    } else if (start == kRunBadConfig) {
        o = {kBadConfig, "Could not read CONFIG.DAT!"};
        error_line("cannot read %s: %s", shown_path("CONFIG.DAT").c_str(), dos_cause());
    } else {
        if (r.debug) {
            OkDebug = 1;
            Log("/DEBUG -- Turning DEBUG information ON.");
        }
        if (r.no_log) {
            Log("/L  -- Turning log file entries OFF.");
            OkLogEntry = 0;
        }
        log_command(r);
        // Another program is waited for silently, up to --wait in all:
        // one deadline for every wait of the run.
        BoardWaitFor(r.wait_ms);
        // A pack a killed run left half done comes first, as at a start;
        // while it cannot be finished nothing changes SMW.DAT, and the list
        // shows the file as it is, with the reason beside it. A dry run
        // changes nothing, a pack left half done included: it reads
        // USER.LST alone.
        std::string refusal;
        bool go = true;
        if (!r.dry_run && !RecoverPack(&refusal)) {
            std::string why = !refusal.empty()
                                  ? refusal
                                  : "the pack an earlier run left in " +
                                        shown_path(dos_resolve(board_path("SMW.TVK").c_str())) +
                                        " cannot be finished (see TIVOK.LOG)";
            go = !dos_stopping() && !r.command->changes;
            if (dos_stopping())
                o = stopped("nothing was done");
            else if (!go)
                o = failed(kNoBoardFile, "%s", why.c_str());
            else
                error_line("warning: %s", why.c_str());
        }
        if (go) o = r.command->run(r);
    }
    output_failed();
    if (output_error && !reader_gone() && o.status == kDone)
        o = failed(kOutputFailed, "cannot write the standard output: %s",
                   std::strerror(output_error));
    run_close(o.status, o.reason.c_str());
    return o.status;
}
