// The program driver's non-interactive commands, for scripts and cron:
// listing SMW.DAT with each SSM's delivery state, sending an SSM as W does,
// and deleting as D and X do. No terminal is set up and nothing is drawn:
// results go to standard output, errors to standard error as one line
// each, and every run is logged in TIVOK.LOG like a full-screen run.
#include "script.h"

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "ldbt.h"
#include "mine.h"
#include "mine_files.h"
#include "misc.h"
#include "platform/platform.h"
#include "platform/term_codec.h"

namespace {

// Exit statuses, beside the full-screen run's 2, 3 and 5; 64 on are the
// usual meanings of sysexits.h where one fits.
constexpr int kDone = 0;
constexpr int kStopped = 1;
constexpr int kNoConfig = 2;
constexpr int kBadConfig = 3;
constexpr int kNoBoardFile = 5;
constexpr int kUsage = 64;
constexpr int kRecordChanged = 65;
constexpr int kNotMarked = 66;
constexpr int kNoSuchUser = 67;
constexpr int kOutputFailed = 74;

constexpr long kDefaultWaitMs = 30000;
constexpr size_t kMaxText = sizeof(ShortMsgRec::message) - 1;

enum Command { kNoCommand, kList, kSend, kDelete, kDeleteTo, kPurgeFree };
enum Format { kLines, kJson, kCsv };

// The delivery states, in the words the list prints and --state takes.
enum State { kWaiting, kNotFlagged, kDeletedUser, kNoSuchUserState, kFreeSlot, kRemote };
const char *const kStateNames[] = {"waiting",      "not-flagged", "deleted-user",
                                   "no-such-user", "free-slot",   "remote"};
constexpr int kStates = sizeof kStateNames / sizeof kStateNames[0];

struct Request {
    Command command = kNoCommand;
    std::string to, id, user; // the operands of --send, --delete, --delete-to
    std::string text;         // --send's text, in code page 437
    std::string board;
    bool has_board = false;
    long wait_ms = kDefaultWaitMs;
    int state = -1; // -1: every state
    Format format = kLines;
    bool format_given = false;
    bool debug = false, no_log = false;
};

// ------------------------------------------------------------ the locale

bool output_utf8 = false; // the locale is UTF-8; otherwise ASCII is written

// The locale's character set, asked once; the program itself stays in
// the C locale, as the file formats want.
std::string locale_codeset() {
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    return codeset;
}

// One code point from the front of UTF-8 text; -1 for a malformed one.
long next_utf8(const unsigned char *&p, const unsigned char *end) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0 || end - p < more) return -1;
    long cp = c & (0x3F >> more);
    for (int k = 0; k < more; ++k, ++p) {
        if ((*p & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (*p & 0x3F);
    }
    static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return -1;
    return cp;
}

// The code points of text in the locale's encoding. A C or POSIX locale
// is read as UTF-8, of which its ASCII is a part: cron runs in it, and a
// crontab is written in UTF-8 today. False for text the locale cannot read.
bool code_points(const std::string &text, const std::string &codeset, std::vector<long> *out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") {
        while (p < end) {
            long cp = next_utf8(p, end);
            if (cp < 0) return false;
            out->push_back(cp);
        }
        return true;
    }
    std::mbstate_t state{};
    while (p < end) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, reinterpret_cast<const char *>(p),
                                static_cast<size_t>(end - p), &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
        if (n == 0) n = 1;
        out->push_back(static_cast<long>(wc));
        p += n;
    }
    return true;
}

// The text of --send in code page 437; false with the reason when it
// cannot be one SSM. The colour escape 0x03 is the one control allowed.
bool to_cp437(const std::string &text, const std::string &codeset, std::string *out,
              std::string *why) {
    std::vector<long> points;
    if (!code_points(text, codeset, &points)) {
        *why = "the text is not valid in the locale's character set (" + codeset + ")";
        return false;
    }
    for (long cp : points) {
        int c = cp == 0x03 ? 0x03 : cp < 0x20 ? -1 : cp437_from_unicode(static_cast<uint32_t>(cp));
        if (c < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04lX", cp);
            *why = std::string("the text holds ") + hex + ", which code page 437 has no place for";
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
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = "tivok: " + cp437_text(text, output_utf8) + "\n";
    std::fputs(line.c_str(), stderr);
}

// ------------------------------------------------------------ signals

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    if (!stop_signal) stop_signal = sig;
}

bool stop_asked() {
    return stop_signal != 0;
}

// A signal that would end the process asks the run to end instead, once
// the file operation in hand is finished (a pack, the user being sent to).
// No SA_RESTART: a wait for a node ends at once.
void take_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        sigaction(sig, &sa, nullptr);
    // A closed pipe or a file size limit shows as a failed write instead.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    dos_stop_requested = stop_asked;
}

const char *signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    default: return "a signal";
    }
}

// ------------------------------------------------------------ the run

// How the run ends: the status and the reason for the log's shutdown entry.
struct Outcome {
    int status;
    std::string reason;
};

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

// A stop from outside, after the work in hand was finished.
Outcome stopped(const char *what) {
    return failed(kStopped, "stopped from outside by %s; %s", signal_name(stop_signal), what);
}

// The log's closing lines, as bye writes them, without any screen.
void shut_down(const Outcome &o) {
    LogShutdown(o.status, o.reason.c_str());
    CloseRunFiles();
}

// ------------------------------------------------------------ the arguments

struct Word {
    const char *word;
    Command command; // kNoCommand for an option
};
constexpr Word kWords[] = {
    {"--list", kList},
    {"--send", kSend},
    {"--delete", kDelete},
    {"--delete-to", kDeleteTo},
    {"--purge-free", kPurgeFree},
    {"--board", kNoCommand},
    {"--wait", kNoCommand},
    {"--state", kNoCommand},
    {"--json", kNoCommand},
    {"--csv", kNoCommand},
};

// The option word of an argument, "--wait=5" giving "--wait".
std::string word_of(const char *arg) {
    const char *eq = std::strchr(arg, '=');
    return eq && std::strncmp(arg, "--", 2) == 0 ? std::string(arg, eq) : std::string(arg);
}

const Word *find_word(const char *arg) {
    std::string w = word_of(arg);
    for (const Word &k : kWords)
        if (w == k.word) return &k;
    return nullptr;
}

int state_named(const std::string &name) {
    std::string n = name;
    for (char &c : n) c = (c == ' ' || c == '_') ? '-' : (c >= 'A' && c <= 'Z') ? c + 32 : c;
    for (int s = 0; s < kStates; ++s)
        if (n == kStateNames[s]) return s;
    return -1;
}

// A whole number of seconds, or with a fraction; -1 when it is none.
long wait_ms_of(const char *text) {
    char *end = nullptr;
    errno = 0;
    double seconds = std::strtod(text, &end);
    if (!*text || *end || errno || !(seconds >= 0) || seconds > 86400) return -1;
    return static_cast<long>(seconds * 1000 + 0.5);
}

bool parse_id(const std::string &id, int64_t *index, uint32_t *hash);

// A usage error's line; false.
bool usage(const char *format, ...) TIVOK_PRINTF(1, 2);
bool usage(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The arguments are already in the locale's characters.
    std::fprintf(stderr, "tivok: %s\n", text);
    return false;
}

// Reads the arguments; false after the usage error's line.
bool parse(int argc, char **argv, Request *r) {
    std::string codeset = locale_codeset();
    output_utf8 = codeset == "UTF-8";
    for (int a = 1; a < argc; ++a) {
        const char *arg = argv[a];
        if (arg[0] == '/') {
            std::string s = upper_text(arg);
            if (s == "/DEBUG")
                r->debug = true;
            else if (s.compare(0, 2, "/L") == 0)
                r->no_log = true;
            else
                return usage("%s is not a switch of a script's run (only /DEBUG and /L are)", arg);
            continue;
        }
        const Word *w = find_word(arg);
        if (!w) return usage("unknown argument %s (see man tivok, \"Scripts and cron\")", arg);
        const char *eq = std::strchr(arg, '=');
        // The value of an option: after "=", or the next argument.
        auto value = [&](const char **out) {
            if (eq) {
                *out = eq + 1;
                return true;
            }
            if (a + 1 >= argc) return false;
            *out = argv[++a];
            return true;
        };
        if (w->command != kNoCommand) {
            if (r->command != kNoCommand)
                return usage("one command at a time: %s comes after another", w->word);
            if (eq) return usage("%s takes its operands as separate arguments", w->word);
            r->command = w->command;
            int needs = w->command == kSend                                 ? 2
                        : (w->command == kList || w->command == kPurgeFree) ? 0
                                                                            : 1;
            if (a + needs >= argc)
                return usage("%s needs %s", w->word,
                             w->command == kSend     ? "TO and TEXT"
                             : w->command == kDelete ? "the ID that --list printed"
                                                     : "a user number or name");
            if (w->command == kSend) {
                r->to = argv[++a];
                std::string why;
                if (!to_cp437(argv[++a], codeset, &r->text, &why))
                    return usage("--send: %s", why.c_str());
            } else if (w->command == kDelete) {
                r->id = argv[++a];
                int64_t index;
                uint32_t hash;
                if (!parse_id(r->id, &index, &hash) || index > INT32_MAX)
                    return usage("--delete takes an ID as --list prints it (like 12:0a1b2c3d), "
                                 "not %s",
                                 r->id.c_str());
            } else if (w->command == kDeleteTo) {
                r->user = argv[++a];
            }
            continue;
        }
        std::string name = w->word;
        if (name == "--json" || name == "--csv") {
            if (eq) return usage("%s takes no value", w->word);
            if (r->format_given) return usage("%s: give one of --json and --csv", w->word);
            r->format = name == "--json" ? kJson : kCsv;
            r->format_given = true;
            continue;
        }
        const char *v = nullptr;
        if (!value(&v)) return usage("%s needs a value", w->word);
        if (name == "--board") {
            r->board = v;
            r->has_board = true;
        } else if (name == "--wait") {
            r->wait_ms = wait_ms_of(v);
            if (r->wait_ms < 0) return usage("--wait takes a number of seconds, not %s", v);
        } else {
            r->state = state_named(v);
            if (r->state < 0)
                return usage("no state is called %s: waiting, not-flagged, deleted-user, "
                             "no-such-user, free-slot or remote",
                             v);
        }
    }
    if (r->command == kNoCommand)
        return usage("%s", "a command is missing: --list, --send, --delete, --delete-to or "
                           "--purge-free");
    if (r->command != kList && (r->format_given || r->state >= 0))
        return usage("%s", "--state, --json and --csv go with --list");
    std::setlocale(LC_CTYPE, "C");
    return true;
}

// ------------------------------------------------------------ records

// What --list shows of one record, and --delete checks.
uint32_t record_hash(const ShortMsgRec &rec) {
    uint32_t h = 2166136261u;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

std::string record_id(int64_t index, const ShortMsgRec &rec) {
    char id[40];
    std::snprintf(id, sizeof id, "%lld:%08x", static_cast<long long>(index), record_hash(rec));
    return id;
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

// SMW.DAT's path as the messages name it: the name as found on disk.
std::string smw_name() {
    return dos_resolve(board_path("SMW.DAT").c_str());
}
std::string users_name() {
    return dos_resolve(board_path("USER.LST").c_str());
}

// Why a board file could not be opened, for the message: a node that held
// it past --wait, or the system's reason.
std::string open_failure() {
    return dos_share_violation() ? "it is in use by the board past --wait" : dos_cause();
}

// True when the failed open met a missing file in a data directory that is there.
bool missing_in_board() {
    if (dos_share_violation() || dos_errno != kDosENOENT) return false;
    std::string dir = board_path("");
    return dos_access(dir.empty() ? "." : dir.c_str()) == 0;
}

// ------------------------------------------------------------ --list

std::string base64(const void *data, size_t size) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < size) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < size) v |= p[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[v & 63] : '=';
    }
    return out;
}

// A JSON string of UTF-8 text; outside a UTF-8 locale every character
// beyond ASCII is escaped, so that the output is ASCII and still exact.
std::string json_string(const std::string &utf8, bool ascii) {
    std::string out = "\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const unsigned char *end = p + utf8.size();
    while (p < end) {
        const unsigned char *at = p;
        long cp = next_utf8(p, end);
        char esc[24];
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0 && cp < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04lx", cp);
            out += esc;
        } else if (cp >= 0x80 && ascii) {
            std::snprintf(esc, sizeof esc, "\\u%04lx", cp); // code page 437 is all in the BMP
            out += esc;
        } else {
            out.append(reinterpret_cast<const char *>(at), static_cast<size_t>(p - at));
        }
    }
    return out + "\"";
}

std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

struct Listed {
    int64_t index;
    ShortMsgRec rec;
    State state = kFreeSlot; // decided once the users are read
    std::string name;        // code page 437
};

// The users the records name, read once each from the open list.
class UserCache {
  public:
    explicit UserCache(int handle) : handle_(handle), last_(handle >= 0 ? last_user(handle) : 0) {}
    // The user's record, or null when the list has no such user.
    const UserRec *find(uint16_t user) {
        if (user < 1 || user > last_) return nullptr;
        auto it = users_.find(user);
        if (it == users_.end()) {
            Entry e;
            e.found = read_user(handle_, user, &e.rec);
            it = users_.emplace(user, e).first;
        }
        return it->second.found ? &it->second.rec : nullptr;
    }

  private:
    struct Entry {
        bool found;
        UserRec rec;
    };
    int handle_;
    int32_t last_;
    std::map<uint16_t, Entry> users_;
};

State state_of(const ShortMsgRec &rec, UserCache &users, std::string *name) {
    name->clear();
    if (is_free_slot(rec)) return kFreeSlot;
    if (rec.tosys != 0) return kRemote;
    const UserRec *u = users.find(rec.touser);
    if (!u) return kNoSuchUserState;
    *name = user_name(*u);
    if (u->inact & kInactDeleted) return kDeletedUser;
    return (u->sysstatus & kSysstatusSmw) ? kWaiting : kNotFlagged;
}

void print_listed(const Listed &l, Format format, bool first) {
    std::string text = strip_colour_codes(ssm_text(l.rec));
    std::string id = record_id(l.index, l.rec);
    const char *state = kStateNames[l.state];
    std::string out;
    if (format == kJson) {
        char head[160];
        std::snprintf(head, sizeof head,
                      "%s\n  {\"id\": \"%s\", \"index\": %lld, \"tosys\": %u, \"touser\": %u, ",
                      first ? "" : ",", id.c_str(), static_cast<long long>(l.index), l.rec.tosys,
                      l.rec.touser);
        out = head;
        out += "\"name\": " + json_string(cp437_text(l.name, true), !output_utf8);
        out += std::string(", \"state\": \"") + state + "\"";
        out += ", \"text\": " + json_string(cp437_text(text, true), !output_utf8);
        out += ", \"raw\": \"" + base64(l.rec.message, sizeof l.rec.message) + "\"}";
    } else {
        std::string fields[] = {id,
                                std::to_string(l.index),
                                std::to_string(l.rec.tosys),
                                std::to_string(l.rec.touser),
                                cp437_text(l.name, output_utf8),
                                state,
                                cp437_text(text, output_utf8),
                                base64(l.rec.message, sizeof l.rec.message)};
        if (format == kCsv) {
            for (size_t f = 0; f < sizeof fields / sizeof fields[0]; ++f) {
                if (f) out += ',';
                out += csv_field(fields[f]);
            }
        } else {
            // ID, recipient's number and name, state, text: one tab apart.
            out = fields[0] + "\t" + fields[3] + "\t" + fields[4] + "\t" + fields[5] + "\t" +
                  fields[6];
        }
        out += "\n";
    }
    std::fputs(out.c_str(), stdout);
}

Outcome list(const Request &r) {
    std::vector<Listed> records;
    int smw = OpenBoardFile(board_path("SMW.DAT"), kDosRead);
    if (smw < 0) {
        if (stop_asked()) return stopped("nothing was listed");
        if (!missing_in_board())
            return failed(kNoBoardFile, "cannot open %s: %s", smw_name().c_str(),
                          open_failure().c_str());
    } else {
        int64_t count = std::max<int64_t>(ssm_count(smw), 0);
        std::vector<ShortMsgRec> read(static_cast<size_t>(count));
        bool got = read_ssm_run(smw, 0, count, read.data());
        dos_close(smw);
        if (!got)
            return failed(kNoBoardFile, "cannot read %s: %s", smw_name().c_str(), dos_cause());
        records.resize(read.size());
        for (size_t i = 0; i < read.size(); ++i) {
            records[i].index = static_cast<int64_t>(i);
            records[i].rec = read[i];
        }
    }
    // A missing USER.LST holds no one: every SSM to a user is then to no such user.
    int handle = records.empty() ? -1 : OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (!records.empty() && handle < 0) {
        if (stop_asked()) return stopped("nothing was listed");
        if (!missing_in_board())
            return failed(kNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                          open_failure().c_str());
    }
    UserCache users(handle);
    for (Listed &l : records) l.state = state_of(l.rec, users, &l.name);
    if (handle >= 0) dos_close(handle);

    if (r.format == kCsv) std::fputs("id,index,tosys,touser,name,state,text,raw\n", stdout);
    if (r.format == kJson) std::fputs("[", stdout);
    size_t shown = 0;
    for (const Listed &l : records) {
        if (stop_asked()) break;
        if (r.state >= 0 && l.state != r.state) continue;
        print_listed(l, r.format, shown == 0);
        ++shown;
    }
    if (r.format == kJson) std::fputs(shown ? "\n]\n" : "]\n", stdout);
    if (stop_asked()) return stopped("the list is not complete");
    char reason[120];
    std::snprintf(reason, sizeof reason, "Listed %zu of %zu SSMs for a script.", shown,
                  records.size());
    return done(reason);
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
    if (!to_cp437(operand, locale_codeset(), &name, &cause)) name = operand;
    std::setlocale(LC_CTYPE, "C");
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

Outcome send(const Request &r) {
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.message, r.text.data(), r.text.size());
    rec.tosys = 0;
    char line[200];
    if (upper_text(r.to) == "ALL") {
        SentToAll sent = SendToAll(rec);
        if (!sent.opened) {
            if (stop_asked()) return stopped("nothing was sent");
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
        std::snprintf(line, sizeof line, "Sent an SSM to %d users for a script.", got);
        return done(line);
    }
    int32_t user = 0;
    Outcome why{kDone, ""};
    if (!user_operand(r.to, true, &user, &why)) return why;
    rec.touser = static_cast<uint16_t>(user);
    if (!WriteMessage(&rec, -1)) {
        if (stop_asked()) return stopped("nothing was sent");
        return failed(kNoBoardFile, "cannot write %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    std::printf("Sent the SSM to 1 user.\n");
    if (!MarkOneWaiting(static_cast<int16_t>(user)))
        return failed(kNotMarked, "the SSM is written, but %s could not be marked for user #%d",
                      users_name().c_str(), static_cast<int>(user));
    std::snprintf(line, sizeof line, "Sent an SSM to user #%d for a script.",
                  static_cast<int>(user));
    if (stop_asked()) return stopped("the SSM was sent first");
    return done(line);
}

// ------------------------------------------------------------ deleting

// The end of a pack: done, the record changed, or SMW.DAT not packed.
Outcome packed(WriteResult result, const char *reason) {
    if (result == WriteResult::kChangedOnDisk)
        return failed(kRecordChanged, "the SSM changed on the board since it was listed; "
                                      "nothing was deleted");
    if (result == WriteResult::kFailed) {
        if (stop_asked()) return stopped("nothing was deleted");
        return failed(kNoBoardFile, "cannot pack %s (see TIVOK.LOG)", smw_name().c_str());
    }
    if (stop_asked()) return stopped("the pack in hand was finished first");
    return done(reason);
}

Outcome delete_one(const Request &r) {
    int64_t index = 0;
    uint32_t hash = 0;
    parse_id(r.id, &index, &hash); // checked with the arguments
    // The record listed is found again, then the pack checks under its lock
    // that it is still those bytes.
    ShortMsgRec rec;
    int smw = OpenBoardFile(board_path("SMW.DAT"), kDosRead);
    if (smw < 0 && !missing_in_board()) {
        if (stop_asked()) return stopped("nothing was deleted");
        return failed(kNoBoardFile, "cannot open %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    bool same = smw >= 0 && read_ssm(smw, index, &rec) && record_hash(rec) == hash;
    if (smw >= 0) dos_close(smw);
    if (!same)
        return failed(kRecordChanged,
                      "SSM %s is no longer on the board as it was listed; "
                      "nothing was deleted",
                      r.id.c_str());
    return packed(DeleteShownSSM(static_cast<int32_t>(index), rec),
                  "Deleted one SSM for a script.");
}

Outcome delete_to(const Request &r) {
    int32_t user = 0;
    Outcome why{kDone, ""};
    if (!user_operand(r.user, false, &user, &why)) return why;
    char reason[80];
    std::snprintf(reason, sizeof reason, "Deleted every SSM to user #%d for a script.",
                  static_cast<int>(user));
    return packed(DeleteSSM(static_cast<int16_t>(user), -1) ? WriteResult::kDone
                                                            : WriteResult::kFailed,
                  reason);
}

Outcome run(const Request &r) {
    switch (r.command) {
    case kList: return list(r);
    case kSend: return send(r);
    case kDelete: return delete_one(r);
    case kDeleteTo: return delete_to(r);
    case kPurgeFree:
        return packed(PurgeFreeSlots() ? WriteResult::kDone : WriteResult::kFailed,
                      "Removed the free slots for a script.");
    default: return failed(kUsage, "%s", "no command");
    }
}

// The run as the log names it.
void log_command(const Request &r) {
    switch (r.command) {
    case kList: Log("--list  -- Listing the SSMs for a script."); break;
    case kSend: Log("--send  -- Sending an SSM to %s for a script.", r.to.c_str()); break;
    case kDelete: Log("--delete  -- Deleting SSM %s for a script.", r.id.c_str()); break;
    case kDeleteTo:
        Log("--delete-to  -- Deleting every SSM to %s for a script.", r.user.c_str());
        break;
    default: Log("--purge-free  -- Removing the free slots for a script."); break;
    }
}

} // namespace

int script_main(int argc, char **argv) {
    Request r;
    if (!parse(argc, argv, &r)) return kUsage;
    if (r.has_board && chdir(r.board.c_str()) != 0) {
        usage("cannot change to the board's directory %s: %s", r.board.c_str(),
              std::strerror(errno));
        return kNoConfig;
    }
    take_signals();

    OkLogEntry = 1;
    OkDebug = 0;
    std::memset(&syscfg, 0, sizeof syscfg);
    LogFile = ts_open_append("TIVOK.LOG");
    if (!LogFile) OkLogEntry = 0;
    char date[80];
    sys_format_now(date, sizeof date, "%B %d, %Y at %H:%M.%S");
    Log("\n\n[%s log opened: %s]", TIVOK_VERSION, date);

    Outcome o;
    if (!FileExist("CONFIG.DAT")) {
        o = {kNoConfig, "CONFIG.DAT *NOT* found in the current directory!"};
        error_line("CONFIG.DAT not found in the current directory (give the board's with --board "
                   "DIR)");
    } else if (!ReadConfigDat()) {
        o = {kBadConfig, "Could not read CONFIG.DAT!"};
        error_line("cannot read CONFIG.DAT: %s", dos_cause());
    } else {
        SetBoardCase();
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
        // A pack a killed run left half done comes first, as at a start.
        if (!RecoverPack())
            o = stop_asked() ? stopped("nothing was done")
                             : failed(kNoBoardFile,
                                      "the pack an earlier run left in %s cannot be finished "
                                      "(see TIVOK.LOG)",
                                      dos_resolve(board_path("SMW.TVK").c_str()).c_str());
        else
            o = run(r);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (o.status == kDone)
            o = failed(kOutputFailed, "cannot write the standard output: %s", std::strerror(errno));
    }
    shut_down(o);
    return o.status;
}
