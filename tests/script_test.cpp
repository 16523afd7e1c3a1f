// The commands for scripts and cron, run as the real program on a board
// laid out as WWIV 5 on Linux keeps it (config.dat naming "data",
// data/user.lst, data/smw.dat), with no terminal: what they print, their
// exit statuses, the log, the waits for a node that holds a file, a node
// working beside them, and kills in the middle followed by a run that puts
// SMW.DAT right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "harness.h"
#include "records.h"
#include "sample_board.h"
#include "script_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using script_run::fields_of;

constexpr const char *kSmw = "data/smw.dat";
constexpr const char *kUsers = "data/user.lst";

ShortMsgRec ssm(const std::string &text, uint16_t touser, uint16_t tosys = 0) {
    ShortMsgRec r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.message, text.data(), std::min<size_t>(text.size(), 80));
    r.tosys = tosys;
    r.touser = touser;
    return r;
}

// ------------------------------------------------------------ runs

struct Ran {
    int status = -1; // the exit status, or 128 + the signal
    std::string out, err;
    double seconds = 0;
};

// The user the runs are made as, when not -1: root's tests drop to
// nobody where permissions must bind.
uid_t run_as = static_cast<uid_t>(-1);

// The program where any account can run it: the build may sit below a
// folder only its owner may enter (as mktemp -d makes one), so a copy in a
// folder of its own that anyone may enter, made once and removed at exit.
const char *program_for_anyone() {
    static struct Copy {
        std::string dir, path;
        Copy() {
            char tmpl[] = "/tmp/tivok-program-XXXXXX";
            if (!mkdtemp(tmpl)) return;
            dir = tmpl;
            std::error_code ec;
            std::filesystem::copy_file(TIVOK_BINARY, dir + "/tivok", ec);
            if (!ec && chmod(dir.c_str(), 0755) == 0 && chmod((dir + "/tivok").c_str(), 0755) == 0)
                path = dir + "/tivok";
        }
        ~Copy() {
            std::error_code ec;
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        }
    } copy;
    return copy.path.empty() ? TIVOK_BINARY : copy.path.c_str();
}

// The program started with these arguments in the current directory,
// standard input from /dev/null, the outputs into files.
// `closed`: a mask of the standard descriptors (1 << fd) it starts without.
pid_t spawn(const std::vector<std::string> &args, const char *lang = "C.UTF-8", int closed = 0) {
    const char *program = run_as != static_cast<uid_t>(-1) ? program_for_anyone() : TIVOK_BINARY;
    pid_t pid = fork();
    if (pid == 0) {
        if (run_as != static_cast<uid_t>(-1) && (setgid(run_as) != 0 || setuid(run_as) != 0))
            _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open("script.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("script.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        for (int fd = 0; fd <= 2; ++fd)
            if (closed & (1 << fd)) close(fd);
        setenv("LC_ALL", lang, 1);
        script_run::exec_tivok(args, program);
    }
    return pid;
}

// Waits for a spawned run, for a minute at most.
Ran finish(pid_t pid, Clock::time_point started = Clock::now()) {
    Ran r;
    bool late = false;
    r.status = script_run::reap(pid, 60, &late);
    if (late) ADD_FAILURE() << "the run did not end within a minute";
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.out = read_file("script.out");
    r.err = read_file("script.err");
    return r;
}

Ran tivok(const std::vector<std::string> &args, const char *lang = "C.UTF-8") {
    auto started = Clock::now();
    return finish(spawn(args, lang), started);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// A failure is one line on standard error, and nothing on standard output.
void expect_one_error(const Ran &r, const std::string &words) {
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("tivok: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
}

// The ID that --list prints for the record at `index`.
std::string listed_id(int index) {
    Ran r = tivok({"--list"});
    std::vector<std::string> lines = lines_of(r.out);
    if (index >= static_cast<int>(lines.size())) return "";
    return fields_of(lines[index])[0];
}

// ------------------------------------------------------------ --list

// One record of each delivery state, with colour codes of both kinds, a
// code page 437 letter, and a comma and quotes for the CSV.
struct StatesBoard : LowerCaseBoard {
    static std::vector<UserRec> users() {
        std::vector<UserRec> u = sample_users();
        u[2].sysstatus |= kSysstatusSmw;
        return u;
    }
    static std::vector<ShortMsgRec> records() {
        return {ssm("\x03"
                    "2Waiting |#3for |12you|17!|x|24|#",
                    2),
                ssm("Not flagged \xE1", 3),
                ssm("To a \"deleted\", user", 5),
                ssm("Beyond the list", 99),
                ssm("", 0),
                ssm("For another system", 2, 7)};
    }
    StatesBoard() : LowerCaseBoard(records(), users()) {}
};

struct Expected {
    int index;
    int tosys, touser;
    const char *name, *state, *text;
};
const Expected kStates[] = {
    {0, 0, 2, "ALLEN WRENCH", "waiting", "Waiting for you!|x|24|#"},
    {1, 0, 3, "BETTY BOOP", "not-flagged", "Not flagged \xC3\x9F"},
    {2, 0, 5, "DARK AVENGER", "deleted-user", "To a \"deleted\", user"},
    {3, 0, 99, "", "no-such-user", "Beyond the list"},
    {4, 0, 0, "", "free-slot", ""},
    {5, 7, 2, "", "remote", "For another system"},
};

// The users at both ends of USER.LST, and the number just past the last,
// which no one holds.
TEST(ScriptList, FirstAndLastUserAndTheOnePast) {
    std::vector<UserRec> users = sample_users();
    users[1].sysstatus |= kSysstatusSmw;
    LowerCaseBoard board({ssm("To the first", 1), ssm("To the last", 12), ssm("Just past", 13)},
                         users);
    Ran r = tivok({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::vector<std::vector<std::string>> want = {{"1", "ORVANE", "waiting"},
                                                        {"12", "KILOBYTE KATE", "not-flagged"},
                                                        {"13", "", "no-such-user"}};
    for (size_t i = 0; i < want.size(); ++i) {
        std::vector<std::string> f = fields_of(lines[i]);
        ASSERT_EQ(f.size(), 5u) << lines[i];
        EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.begin() + 4), want[i]) << lines[i];
    }
}

TEST(ScriptList, EveryStateWithItsTextWithoutColourCodes) {
    StatesBoard board;
    Ran r = tivok({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (const Expected &e : kStates) {
        std::vector<std::string> f = fields_of(lines[e.index]);
        ASSERT_EQ(f.size(), 5u) << lines[e.index];
        EXPECT_EQ(f[0].substr(0, f[0].find(':')), std::to_string(e.index));
        EXPECT_EQ(f[0].size() - f[0].find(':'), 9u) << f[0]; // ":" and 8 hex digits
        EXPECT_EQ(f[1], std::to_string(e.touser));
        EXPECT_EQ(f[2], e.name);
        EXPECT_EQ(f[3], e.state);
        EXPECT_EQ(f[4], e.text);
        // Each state, in either spelling, picks its record alone.
        std::string spaced = e.state;
        std::replace(spaced.begin(), spaced.end(), '-', ' ');
        for (const std::string &name : {std::string(e.state), spaced}) {
            Ran only = tivok({"--list", "--state", name});
            EXPECT_EQ(only.status, 0) << only.err;
            EXPECT_EQ(only.out, lines[e.index] + "\n") << name;
        }
    }
    // Outside a UTF-8 locale the text is ASCII.
    Ran ascii = tivok({"--list", "--state=NOT_FLAGGED"}, "C");
    EXPECT_EQ(fields_of(lines_of(ascii.out).at(0)).at(4), "Not flagged B");
    // Listing changes nothing.
    EXPECT_TRUE(same(read_ssms(kSmw), StatesBoard::records()));
}

// What Python's own json and csv modules read, one line per record:
// index|tosys|touser|name|state|text|raw message bytes in hex.
std::string python_reads(const char *format, const std::string &path) {
    std::string script =
        std::string("import sys, json, csv, base64\n") +
        "f = open(sys.argv[1], encoding='utf-8', newline='')\n"
        "rows = json.load(f) if sys.argv[2] == 'json' else list(csv.DictReader(f))\n"
        "for o in rows:\n"
        "    assert o['id'].split(':')[0] == str(o['index'])\n"
        "    print('|'.join(str(o[k]) for k in "
        "('index', 'tosys', 'touser', 'name', 'state', 'text')) + '|' + "
        "base64.b64decode(o['raw']).hex())\n";
    write_file("read.py", script);
    std::string cmd =
        "PYTHONIOENCODING=utf-8 python3 read.py " + path + " " + format + " > python.out 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << read_file("python.out");
    return read_file("python.out");
}

std::string hex_of(const void *data, size_t size) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char *>(data)[i]);
        out += two;
    }
    return out;
}

TEST(ScriptList, JsonAndCsvReadByPython) {
    StatesBoard board;
    std::vector<ShortMsgRec> recs = StatesBoard::records();
    std::string want;
    for (const Expected &e : kStates)
        want += std::to_string(e.index) + "|" + std::to_string(e.tosys) + "|" +
                std::to_string(e.touser) + "|" + e.name + "|" + e.state + "|" + e.text + "|" +
                hex_of(recs[e.index].message, sizeof recs[e.index].message) + "\n";
    struct Case {
        const char *format, *lang;
    };
    for (Case c : {Case{"json", "C.UTF-8"}, Case{"json", "C"}, Case{"csv", "C.UTF-8"}}) {
        Ran r = tivok({"--list", std::string("--") + c.format}, c.lang);
        ASSERT_EQ(r.status, 0) << r.err;
        write_file("list.txt", r.out);
        EXPECT_EQ(python_reads(c.format, "list.txt"), want) << c.format << " in " << c.lang;
    }
    // An empty selection is still a document of its kind.
    Ran none = tivok({"--list", "--json", "--state", "free-slot"});
    EXPECT_NE(none.out.find("\"free-slot\""), std::string::npos);
    std::remove(kSmw);
    Ran empty = tivok({"--list", "--json"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    write_file("list.txt", empty.out);
    EXPECT_EQ(python_reads("json", "list.txt"), "");
    EXPECT_FALSE(file_exists(kSmw)) << "a list made SMW.DAT";
}

// ------------------------------------------------------------ --send

struct SendCase {
    const char *to;
    std::string text;
    int status;
    std::vector<uint16_t> users; // who got it
    std::string stored;          // the message bytes written
    const char *words;           // in the error line
};

TEST(ScriptSend, ToNumbersNamesAndAllAsW) {
    std::string eighty(80, 'x'), sharp80;
    for (int i = 0; i < 80; ++i) sharp80 += "\xC3\x9F";
    const SendCase cases[] = {
        {"6", "Hi |#2there", 0, {6}, "Hi |#2there", ""},
        {"elvira", "|#3Colour", 0, {6}, "|#3Colour", ""},
        // The raw colour escape is the byte the glyph ♥ stands for: a
        // script gives colour through the pipe codes.
        {"elvira",
         "\x03"
         "3Colour",
         64,
         {},
         "",
         "U+0003"},
        {"Hacker Jack",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         0,
         {9},
         "Gr\x81\xE1"
         "e",
         ""},
        {"ALL", "Down at 2:00", 0, kLive, "Down at 2:00", ""},
        {"all", eighty, 0, kLive, eighty, ""},
        {"3", sharp80, 0, {3}, std::string(80, '\xE1'), ""},
        {"EL", "x", 67, {}, "", "ELVIRA"},
        {"5", "x", 67, {}, "", "deleted"},
        {"dark avenger", "x", 67, {}, "", "deleted"},
        {"13", "x", 67, {}, "", "no user #13"},
        {"NOBODY", "x", 67, {}, "", "NOBODY"},
        {"3", eighty + "y", 64, {}, "", "81 bytes"},
        {"3", "\xE2\x82\xAC", 64, {}, "", "U+20AC"},
        // "A" written long in two and in three bytes: no letter of UTF-8.
        {"3", "\xC1\x81", 64, {}, "", "not valid"},
        {"3", "\xE0\x81\x81", 64, {}, "", "not valid"},
        {"3", "", 64, {}, "", "empty"},
    };
    // For another system: no local user's flag goes with it.
    std::vector<ShortMsgRec> before = {ssm("Old", 2, 7)};
    for (const SendCase &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + c.text);
        LowerCaseBoard board(before);
        Ran r = tivok({"--send", c.to, c.text});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<ShortMsgRec> want = before;
        for (uint16_t u : c.users) want.push_back(ssm(c.stored, u));
        EXPECT_TRUE(same(read_ssms(kSmw), want));
        for (int u = 1; u <= 12; ++u) {
            bool got = std::find(c.users.begin(), c.users.end(), u) != c.users.end();
            EXPECT_EQ((sysstatus_of(kUsers, u) & kSysstatusSmw) != 0, got) << "user " << u;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.out, "Sent the SSM to " + std::to_string(c.users.size()) +
                                 (c.users.size() == 1 ? " user.\n" : " users.\n"));
            EXPECT_TRUE(r.err.empty()) << r.err;
        } else {
            expect_one_error(r, c.words);
        }
    }
}

TEST(ScriptSend, UsersThatCannotBeMarked) {
    LowerCaseBoard board;
    chmod(kUsers, 0444);
    struct AsNobody {
        AsNobody() {
            if (geteuid() != 0) return;
            chmod(".", 0777), chmod("data", 0777);
            run_as = 65534;
        }
        ~AsNobody() { run_as = static_cast<uid_t>(-1); }
    } nobody;
    Ran all = tivok({"--send", "ALL", "Notice"});
    if (all.status == 126 || all.status == 127) GTEST_SKIP() << "nobody cannot run the program";
    EXPECT_EQ(all.status, 66);
    EXPECT_EQ(read_ssms(kSmw).size(), kLive.size());
    EXPECT_EQ(all.out, "Sent the SSM to 11 users.\n");
    EXPECT_NE(all.err.find("11 of 11 users could not be marked"), std::string::npos) << all.err;
    Ran one = tivok({"--send", "2", "Notice"});
    EXPECT_EQ(one.status, 66);
    EXPECT_EQ(read_ssms(kSmw).size(), kLive.size() + 1);
}

// ------------------------------------------------------------ the words

// The command line read as GNU programs read theirs: the options before
// or after the command and its operands, a word that begins with a dash
// never an operand but after "--", a slash word a switch. No option is
// ever sent as a TEXT, and a dry run never sends.
TEST(ScriptWords, OptionsStandAnywhereAndNeverBecomeOperands) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *sent;  // the text SMW.DAT gains, or null for none
        const char *words; // on standard output (status 0) or error
    };
    const Case cases[] = {
        // The README's own: a dry run of a group, with no TEXT.
        {{"--send", "sl<=255", "--dry-run"}, 0, nullptr, "12\tKILOBYTE KATE\n"},
        {{"--send", "ALL", "--dry-run"}, 0, nullptr, "1\tORVANE\n"},
        {{"--send", "ALL", "--dry-run", "x"}, 0, nullptr, "1\tORVANE\n"},
        {{"--send", "2", "x", "--dry-run", "--json"}, 0, nullptr, "\"ALLEN WRENCH\""},
        {{"--json", "--send", "2", "--dry-run"}, 0, nullptr, "\"ALLEN WRENCH\""},
        {{"--send", "2", "--list"}, 64, nullptr, "one command at a time"},
        {{"--send", "2", "Hi", "--wait", "1"}, 0, "Hi", "Sent the SSM to 1 user."},
        {{"--send", "2", "--board", ".", "Hi"}, 0, "Hi", "Sent the SSM to 1 user."},
        {{"--send", "2", "--", "-5 points for you"}, 0, "-5 points for you", "Sent the SSM"},
        {{"--send", "--", "2", "--dry-run"}, 0, "--dry-run", "Sent the SSM"},
        {{"--send", "2", "--", "/ME waves"}, 0, "/ME waves", "Sent the SSM"},
        {{"--send", "2", "-5 points for you"}, 64, nullptr, "unknown option -5 points for you"},
        {{"--send", "2", "-x"}, 64, nullptr, "goes after --"},
        {{"--send", "2", "/ME waves"}, 64, nullptr, "/ME waves is not a switch"},
        {{"--send", "2", "x", "--", "--dry-run"}, 64, nullptr, "--dry-run is one too many"},
        {{"--send", "2", "Hello", "world"}, 64, nullptr, "world is one too many"},
        {{"--send", "2"}, 64, nullptr, "--send needs TO and TEXT"},
        {{"--send=2", "x"}, 64, nullptr, "separate arguments"},
        {{"2", "--send", "x"}, 64, nullptr, "unknown argument 2"},
        {{"--", "--list"}, 64, nullptr, "-- goes after a command"},
        {{"--list", "-x"}, 64, nullptr, "unknown option -x"},
        {{"--list", "--follow", "--follow", "--state", "free-slot", "--dry-run"},
         64,
         nullptr,
         "--dry-run goes with --send"},
        {{"--state", "remote", "--list"}, 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        LowerCaseBoard board({ssm("Old", 2)});
        std::remove("TIVOK.LOG");
        Ran r = tivok(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<ShortMsgRec> want = {ssm("Old", 2)};
        if (c.sent) want.push_back(ssm(c.sent, 2));
        EXPECT_TRUE(same(read_ssms(kSmw), want));
        if (c.status == 0)
            EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
        else
            expect_one_error(r, c.words);
        // A usage error is no run.
        EXPECT_EQ(file_exists("TIVOK.LOG"), c.status == 0);
    }
}

// ------------------------------------------------------------ every user

// USER.LST as long as touser reaches: the sample users, four past the
// full screen's 32,767 (two with a security level of 200), and every other
// record a deleted user's.
void write_users_to_65535(const char *path) {
    std::string bytes(size_t{65536} * kUserSize, '\0');
    UserRec gone = make_user("", true);
    for (size_t u = 13; u < 65536; ++u) std::memcpy(&bytes[u * kUserSize], &gone, sizeof gone);
    std::vector<UserRec> sample = sample_users();
    for (size_t u = 0; u < sample.size(); ++u)
        std::memcpy(&bytes[u * kUserSize], &sample[u], sizeof sample[u]);
    struct Far {
        size_t number;
        const char *name;
        uint8_t sl;
    };
    for (Far f : {Far{32767, "THE LAST SIGNED", 10}, Far{32768, "PAST SIXTEEN BITS", 200},
                  Far{40000, "FORTY THOUSAND", 10}, Far{65535, "THE VERY LAST", 200}}) {
        UserRec u = make_user(f.name);
        u.sl = f.sl;
        std::memcpy(&bytes[f.number * kUserSize], &u, sizeof u);
    }
    write_file(path, bytes);
}

// Users past 32,767 are users: listed with their names, sent to by
// number, name, ALL and group, and their SSMs deleted.
TEST(ScriptUsers, EveryNumberTouserHolds) {
    LowerCaseBoard board({ssm("To 32768", 32768), ssm("To 40000", 40000), ssm("Remote", 40000, 3),
                          ssm("To 65535", 65535)});
    write_users_to_65535(kUsers);
    Ran list = tivok({"--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> lines = lines_of(list.out);
    ASSERT_EQ(lines.size(), 4u) << list.out;
    const char *names[] = {"PAST SIXTEEN BITS", "FORTY THOUSAND", "", "THE VERY LAST"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fields_of(lines[i]).at(2), names[i]) << lines[i];
        EXPECT_EQ(fields_of(lines[i]).at(3), i == 2 ? "remote" : "not-flagged") << lines[i];
    }

    struct Send {
        std::vector<std::string> args;
        std::vector<int> users; // who get it, in order
    };
    const std::vector<int> all = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 32767, 32768, 40000, 65535};
    const Send sends[] = {
        {{"--send", "40000", "By number"}, {40000}},
        {{"--send", "the very last", "By name"}, {65535}},
        {{"--send", "sl>=200", "To a group"}, {32768, 65535}},
        {{"--send", "ALL", "To all"}, all},
    };
    std::vector<ShortMsgRec> want = read_ssms(kSmw);
    for (const Send &c : sends) {
        SCOPED_TRACE(c.args[1]);
        Ran r = tivok(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Sent the SSM to " + std::to_string(c.users.size()) +
                             (c.users.size() == 1 ? " user.\n" : " users.\n"));
        std::string users = read_file(kUsers);
        for (int u : c.users) {
            want.push_back(ssm(c.args[2], static_cast<uint16_t>(u)));
            EXPECT_TRUE(sysstatus_in(users, u) & kSysstatusSmw) << "user " << u;
        }
        EXPECT_TRUE(same(read_ssms(kSmw), want));
    }
    Ran dry = tivok({"--send", "ALL", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(lines_of(dry.out).size(), all.size());
    EXPECT_EQ(lines_of(dry.out).back(), "65535\tTHE VERY LAST");

    // Its own three (the first, the send by number and ALL's), not another system's.
    Ran gone = tivok({"--delete-to", "40000"});
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "Deleted 3 SSMs to FORTY THOUSAND.\n");
    std::vector<ShortMsgRec> left;
    for (const ShortMsgRec &r : want)
        if (r.touser != 40000 || r.tosys != 0) left.push_back(r);
    EXPECT_TRUE(same(read_ssms(kSmw), left));
    Ran none = tivok({"--send", "65536", "x"});
    EXPECT_EQ(none.status, 67);
    expect_one_error(none, "no user can have the number 65536");
    // A record past 65,535 is no user an SSM can reach, which a send says.
    UserRec past = make_user("PAST ALL REACH");
    past.sl = 200;
    write_file(kUsers,
               read_file(kUsers) + std::string(reinterpret_cast<char *>(&past), sizeof past));
    Ran group = tivok({"--send", "sl>=200", "Past"});
    EXPECT_EQ(group.status, 0) << group.err;
    EXPECT_EQ(group.out, "Sent the SSM to 2 users.\n");
    EXPECT_NE(group.err.find("goes on past user #65535, whom no SSM can be addressed to"),
              std::string::npos)
        << group.err;
}

// ------------------------------------------------------------ deleting

TEST(ScriptDelete, ByListedIdOnlyWhileTheRecordIsUnchanged) {
    std::vector<ShortMsgRec> recs = {ssm("A", 2), ssm("B", 3), ssm("C", 4), ssm("D", 6)};
    LowerCaseBoard board(recs);
    std::string id = listed_id(2);
    Ran r = tivok({"--delete", id});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Deleted 1 SSM.\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[0], recs[1], recs[3]}));
    EXPECT_FALSE(file_exists("data/smw.tvk"));
    // The same ID again: its index now holds D.
    Ran again = tivok({"--delete", id});
    EXPECT_EQ(again.status, 65);
    expect_one_error(again, "no longer");

    // The board changed the record, or shifted it, between list and delete.
    write_ssms(kSmw, recs);
    std::string of_c = listed_id(2), of_d = listed_id(3);
    ShortMsgRec changed = ssm("C", 4);
    changed.message[2] = 'x'; // a byte after the NUL counts too
    write_ssms(kSmw, {recs[0], recs[1], changed, recs[3]});
    EXPECT_EQ(tivok({"--delete", of_c}).status, 65);
    write_ssms(kSmw, {recs[1], recs[2], recs[3]});
    EXPECT_EQ(tivok({"--delete", of_d}).status, 65);
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[1], recs[2], recs[3]}));

    for (const char *bad :
         {"2", "x:0a1b2c3d", "2:0a1b2c3", "2:0a1b2c3g", ":0a1b2c3d", "1:0a1b2c3d4"}) {
        Ran b = tivok({"--delete", bad});
        EXPECT_EQ(b.status, 64) << bad;
        expect_one_error(b, "--delete");
    }
}

// Several IDs from one listing, in the order listed: each names its
// record as listed, although the pack moves the later ones; one that no
// longer does keeps every record on the board.
TEST(ScriptDelete, SeveralIdsInOnePack) {
    std::vector<ShortMsgRec> recs = {ssm("A", 2), ssm("B", 3), ssm("C", 4),
                                     ssm("D", 6), ssm("E", 7), ssm("F", 8)};
    LowerCaseBoard board(recs);
    std::vector<std::string> ids = {listed_id(1), listed_id(3), listed_id(4)};
    Ran r = tivok({"--delete", ids[0], ids[1], ids[2], "/DEBUG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Deleted 3 SSMs.\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[0], recs[2], recs[5]}));
    EXPECT_FALSE(file_exists("data/smw.tvk"));
    std::string log = log_text();
    EXPECT_NE(log.find("Reason: Deleted 3 SSMs for a script."), std::string::npos) << log;
    size_t packs = 0;
    for (size_t at = 0; (at = log.find("(output, temp.) open ok!", at)) != std::string::npos; ++at)
        ++packs;
    EXPECT_EQ(packs, 1u) << log;

    // The board changed the second of them: nothing goes.
    write_ssms(kSmw, recs);
    ids = {listed_id(0), listed_id(2), listed_id(5)};
    ShortMsgRec changed = recs[2];
    changed.touser = 9;
    write_ssms(kSmw, {recs[0], recs[1], changed, recs[3], recs[4], recs[5]});
    Ran stale = tivok({"--delete", ids[0], ids[1], ids[2]});
    EXPECT_EQ(stale.status, 65);
    expect_one_error(stale, ids[1]);
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[0], recs[1], changed, recs[3], recs[4], recs[5]}));

    // An ID twice is one record; a malformed one among them is a usage error.
    write_ssms(kSmw, recs);
    Ran twice = tivok({"--delete", ids[2], ids[0], ids[2]});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, "Deleted 2 SSMs.\n");
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[1], recs[2], recs[3], recs[4]}));
    EXPECT_NE(log_text().find("Reason: Deleted 2 SSMs for a script."), std::string::npos);
    std::string first = listed_id(0);
    Ran one = tivok({"--delete", first, first});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "Deleted 1 SSM.\n");
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[2], recs[3], recs[4]}));
    EXPECT_NE(log_text().find("Reason: Deleted 1 SSM for a script."), std::string::npos);
    write_ssms(kSmw, {recs[1], recs[2], recs[3], recs[4]});
    Ran bad = tivok({"--delete", listed_id(0), "x:0a1b2c3d"});
    EXPECT_EQ(bad.status, 64);
    expect_one_error(bad, "x:0a1b2c3d");
    EXPECT_TRUE(same(read_ssms(kSmw), {recs[1], recs[2], recs[3], recs[4]}));
}

// Each says what went, and a second run that the first left nothing to
// that nothing did. The SSM to user 3 of another system is another's.
TEST(ScriptDelete, ToAUserAndTheFreeSlots) {
    std::vector<ShortMsgRec> recs = {ssm("A", 3), ssm("", 0),     ssm("B", 5),  ssm("C", 3),
                                     ssm("", 0),  ssm("R", 0, 9), ssm("D", 99), ssm("S", 3, 4)};
    struct Case {
        std::vector<std::string> args;
        std::vector<int> kept;
        const char *out, *again;
    };
    const Case cases[] = {
        {{"--delete-to", "betty boop"},
         {1, 2, 4, 5, 6, 7},
         "Deleted 2 SSMs to BETTY BOOP.",
         "No SSM to BETTY BOOP."},
        {{"--delete-to", "3"}, {1, 2, 4, 5, 6, 7}, "Deleted 2 SSMs to BETTY BOOP.", nullptr},
        // A deleted user's, by number and by name.
        {{"--delete-to", "5"}, {0, 1, 3, 4, 5, 6, 7}, "Deleted 1 SSM to DARK AVENGER.", nullptr},
        {{"--delete-to", "DARK AVENGER"},
         {0, 1, 3, 4, 5, 6, 7},
         "Deleted 1 SSM to DARK AVENGER.",
         "No SSM to DARK AVENGER."},
        // Beyond the list: no name to give.
        {{"--delete-to", "99"},
         {0, 1, 2, 3, 4, 5, 7},
         "Deleted 1 SSM to user #99.",
         "No SSM to user #99."},
        {{"--delete-to", "12"}, {0, 1, 2, 3, 4, 5, 6, 7}, "No SSM to KILOBYTE KATE.", nullptr},
        // A remote one stays.
        {{"--purge-free"}, {0, 2, 3, 5, 6, 7}, "Removed 2 free slots.", "No free slot to remove."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        LowerCaseBoard board(recs);
        std::vector<ShortMsgRec> want;
        for (int k : c.kept) want.push_back(recs[k]);
        for (int run = 0; run < (c.again ? 2 : 1); ++run) {
            Ran r = tivok(c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, std::string(run ? c.again : c.out) + "\n");
            EXPECT_TRUE(r.err.empty()) << r.err;
            EXPECT_TRUE(same(read_ssms(kSmw), want));
        }
    }
    LowerCaseBoard board(recs);
    for (const char *partial : {"BETTY", "sl>=10"}) {
        Ran r = tivok({"--delete-to", partial});
        EXPECT_EQ(r.status, std::string(partial) == "BETTY" ? 67 : 64);
        expect_one_error(r,
                         std::string(partial) == "BETTY" ? "BETTY BOOP" : "not the group sl>=10");
        EXPECT_TRUE(same(read_ssms(kSmw), recs));
    }
    // One removed free slot is one.
    write_ssms(kSmw, {ssm("A", 3), ssm("", 0)});
    EXPECT_EQ(tivok({"--purge-free"}).out, "Removed 1 free slot.\n");
}

// ------------------------------------------------------------ failures

TEST(ScriptRun, StatusesErrorsAndTheLog) {
    {
        LowerCaseBoard board({ssm("A", 2)});
        Ran r = tivok({"--list"});
        ASSERT_EQ(r.status, 0);
        std::string log = log_text();
        for (const char *line : {"[Tivok v10\xE1"
                                 "1 log opened: ",
                                 "\n--list  -- Listing the SSMs for a script.\n",
                                 "\n>>> Shutting down Tivok v10\xE1"
                                 "1 at ",
                                 "\n               Reason: Listed 1 of 1 SSMs for a script.\n",
                                 "\n                 Code: 0\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
        // A usage error does nothing at all, not even a log entry.
        std::remove("TIVOK.LOG");
        const std::vector<std::vector<std::string>> usage = {
            {"--json"},
            {"--list", "--send", "1", "x"},
            {"--list", "--state", "bogus"},
            {"--wait", "soon", "--list"},
            {"--send", "1"},
            {"--list", "/X"},
            {"--list", "extra"},
            {"--csv", "--json", "--list"},
            {"--list", "--lsit"},
            {"--lsit", "--list"},
            {"--wait", "5"},
            {"--wait", "86400.5", "--list"},
        };
        for (const auto &args : usage) {
            Ran u = tivok(args);
            EXPECT_EQ(u.status, 64) << args[0];
            expect_one_error(u, "");
        }
        EXPECT_FALSE(file_exists("TIVOK.LOG"));
        // Another directory's board.
        mkdir("elsewhere", 0755);
        ASSERT_EQ(chdir("elsewhere"), 0);
        Ran there = tivok({"--board", "..", "--list"});
        EXPECT_EQ(there.status, 0) << there.err;
        EXPECT_EQ(lines_of(there.out).size(), 1u);
        EXPECT_FALSE(file_exists("TIVOK.LOG"));
        ASSERT_EQ(chdir(".."), 0);
        EXPECT_TRUE(file_exists("TIVOK.LOG"));
        // The longest wait is a day, that day included.
        Ran day = tivok({"--wait", "86400", "--list"});
        EXPECT_EQ(day.status, 0) << day.err;
        EXPECT_EQ(lines_of(day.out).size(), 1u);
    }
    struct Case {
        const char *setup;
        std::vector<std::string> args;
        int status;
        const char *words, *code;
    };
    const Case cases[] = {
        {"no config", {"--list"}, 2, "CONFIG.DAT", "Code: 2"},
        {"config dir", {"--list"}, 3, "CONFIG.DAT", "Code: 3"},
        {"no data", {"--list"}, 5, "smw.dat", "Code: 5"},
        {"no data", {"--send", "2", "x"}, 5, "user.lst", "Code: 5"},
        {"no data", {"--purge-free"}, 5, "smw.dat", "Code: 5"},
        {"", {"--board", "/nonexistent/board", "--list"}, 2, "/nonexistent/board", nullptr},
        // With --board the messages name the board's directory.
        {"no config", {"--board", ".", "--list"}, 2, "CONFIG.DAT not found in .", "found in .!"},
        {"no data", {"--board", ".", "--list"}, 5, "./data/smw.dat", "Code: 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        LowerCaseBoard board({ssm("A", 2)});
        std::string setup = c.setup;
        if (setup == "no config") std::remove("config.dat");
        if (setup == "config dir") std::remove("config.dat"), mkdir("config.dat", 0755);
        if (setup == "no data") std::system("rm -rf data");
        Ran r = tivok(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        expect_one_error(r, c.words);
        if (c.code) {
            EXPECT_NE(log_text().find(c.code), std::string::npos) << log_text();
        }
    }
}

// ------------------------------------------------------------ a node beside

// A node holding SMW.DAT is waited for, up to --wait, then the run fails.
TEST(ScriptBoard, WaitsForANodeThatHoldsTheFile) {
    std::vector<ShortMsgRec> recs = {ssm("A", 2), ssm("B", 3)};
    LowerCaseBoard board(recs);
    std::string id = listed_id(0);
    struct Case {
        std::vector<std::string> args;
        size_t records_after;
    };
    for (const Case &c : {Case{{"--send", "3", "New"}, 3}, Case{{"--delete", id}, 2}}) {
        auto held = std::make_unique<LockHolder>(kSmw);
        auto started = Clock::now();
        pid_t pid = spawn(c.args);
        usleep(1500 * 1000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << c.args[0] << " did not wait";
        held->release();
        Ran r = finish(pid, started);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_GE(r.seconds, 1.4);
        EXPECT_EQ(read_ssms(kSmw).size(), c.records_after) << c.args[0];
    }
    std::vector<ShortMsgRec> now = read_ssms(kSmw);
    std::string first = listed_id(0);
    LockHolder held(kSmw);
    for (const auto &args : {std::vector<std::string>{"--wait", "1", "--send", "3", "x"},
                             std::vector<std::string>{"--wait=1", "--delete", first},
                             std::vector<std::string>{"--wait", "0.5", "--list"}}) {
        Ran r = tivok(args);
        EXPECT_EQ(r.status, 5) << args.back() << ": " << r.err;
        expect_one_error(r, "in use by another program");
        EXPECT_LT(r.seconds, 10.0);
    }
    held.release();
    EXPECT_TRUE(same(read_ssms(kSmw), now));
}

// The board's own code as a node: open by name, a blocking lock, the length
// from the name, the SSM at the first free slot after the last one in use,
// then the user's whole record written back with the waiting bit. Its
// SSMs carry their numbers from 1000 in tosys.
pid_t start_wwiv_node(long sends) {
    pid_t pid = fork();
    if (pid == 0) {
        Wwiv5Options o;
        o.board = {kSmw, kUsers};
        o.users = {1, 2, 3};
        o.sends = sends;
        o.pause_ms = 3; // a second or more: every command below meets it
        _exit(w5_run(o) == sends ? 0 : 1);
    }
    return pid;
}

std::vector<ShortMsgRec> big_file(int records) {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < records; ++i)
        out.push_back(i % 3 == 1 ? ssm("", 0) : ssm("SSM " + std::to_string(i), 1 + i % 12));
    return out;
}

TEST(ScriptBoard, BesideALiveNodeNothingIsLost) {
    std::vector<ShortMsgRec> recs = big_file(6000);
    LowerCaseBoard board(recs);
    constexpr int kNodeRecords = 300;
    pid_t node = start_wwiv_node(kNodeRecords);
    Ran purge = tivok({"--purge-free"});
    EXPECT_EQ(purge.status, 0) << purge.err;
    // One line says what went; the pack's progress never reaches the output.
    EXPECT_EQ(purge.out, "Removed 2000 free slots.\n");
    EXPECT_EQ(tivok({"--delete-to", "7"}).status, 0);
    EXPECT_EQ(tivok({"--send", "ALL", "Notice"}).status, 0);
    EXPECT_EQ(tivok({"--delete", listed_id(0)}).status, 0);
    int status = 0;
    waitpid(node, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the node failed";

    std::vector<ShortMsgRec> now = read_ssms(kSmw);
    std::vector<ShortMsgRec> kept; // the board's own, in order
    std::map<uint16_t, int> node_seen;
    int notices = 0;
    for (const ShortMsgRec &r : now) {
        std::string text = ssm_text(r);
        if (r.tosys >= 1000)
            ++node_seen[uint16_t{r.tosys}];
        else if (text == "Notice")
            ++notices;
        else
            kept.push_back(r);
    }
    std::vector<ShortMsgRec> want;
    for (const ShortMsgRec &r : recs)
        if (!is_free_slot(r) && r.touser != 7) want.push_back(r);
    want.erase(want.begin()); // the first, by its ID
    EXPECT_TRUE(same(kept, want)) << kept.size() << " kept, " << want.size() << " wanted";
    EXPECT_EQ(notices, static_cast<int>(kLive.size()));
    EXPECT_EQ(node_seen.size(), static_cast<size_t>(kNodeRecords));
    for (const auto &[id, n] : node_seen) EXPECT_EQ(n, 1) << "node SSM " << id;
    for (uint16_t u : kLive) EXPECT_TRUE(sysstatus_of(kUsers, u) & kSysstatusSmw) << "user " << u;
}

// ------------------------------------------------------------ kills

// Kills a run at moments spread over how long a whole one takes; after
// each, a node appends one record and a --list run puts SMW.DAT right:
// it is then the file before or after the command, with the node's record.
TEST(ScriptCrash, KilledPackIsBeforeOrAfterOnceTheNextRunRecovers) {
    std::vector<ShortMsgRec> recs = big_file(30000);
    std::vector<ShortMsgRec> purged, deleted_to;
    for (const ShortMsgRec &r : recs) {
        if (!is_free_slot(r)) purged.push_back(r);
        if (r.touser != 4) deleted_to.push_back(r);
    }
    struct Case {
        std::vector<std::string> args;
        const std::vector<ShortMsgRec> *after;
    };
    std::vector<ShortMsgRec> first_gone(recs.begin() + 1, recs.end());
    LowerCaseBoard board(recs);
    std::string first = listed_id(0);
    const Case cases[] = {{{"--purge-free"}, &purged},
                          {{"--delete-to", "4"}, &deleted_to},
                          {{"--delete", first}, &first_gone}};
    ShortMsgRec late = ssm("Appended after the kill", 2);
    int caught_midway = 0;
    for (const Case &c : cases) {
        write_ssms(kSmw, recs);
        double whole = tivok(c.args).seconds;
        for (int k = 0; k <= 12; ++k) {
            SCOPED_TRACE(c.args[0] + " killed at step " + std::to_string(k));
            write_ssms(kSmw, recs);
            pid_t pid = spawn(c.args);
            usleep(static_cast<useconds_t>(whole * 1e6 * k / 10));
            kill(pid, SIGKILL);
            Ran killed = finish(pid);
            if (killed.status == 128 + SIGKILL && file_exists("data/smw.tvk")) ++caught_midway;
            std::string bytes = read_file(kSmw);
            bytes.resize(bytes.size() / 85 * 85);
            bytes.append(reinterpret_cast<const char *>(&late), sizeof late);
            write_file(kSmw, bytes);
            Ran next = tivok({"--list", "--state", "remote"});
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_FALSE(file_exists("data/smw.tvk"));
            std::vector<ShortMsgRec> now = read_ssms(kSmw), before = recs, after = *c.after;
            before.push_back(late);
            after.push_back(late);
            EXPECT_TRUE(same(now, before) || same(now, after)) << now.size() << " records";
        }
    }
    // Not a condition of the test, whose every kill is checked; it tells
    // whether the kills met a pack at work at all on this machine.
    std::printf("kills during a pack with its journal: %d\n", caught_midway);
}

// A send to all killed: each user's SSM is whole, they went in the order
// of the list; the users marked waiting are the first of them, and only
// once every SSM is written.
//
// The kernel checks for a kill between the pages of a write, so the one
// record that crosses a page's end can be cut there: the file then ends at
// that page's end in a part of the next record, which no one counts as a
// record and the next append writes over.
TEST(ScriptCrash, KilledSendToAllLeavesWholeRecordsInOrder) {
    std::vector<UserRec> users = {make_user("")};
    for (int u = 1; u <= 3000; ++u)
        users.push_back(make_user(("USER " + std::to_string(u)).c_str(), u % 10 == 0));
    LowerCaseBoard board({ssm("Old", 2, 7)}, users);
    double whole = tivok({"--send", "ALL", "first"}).seconds;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE("killed at step " + std::to_string(k));
        write_ssms(kSmw, {ssm("Old", 2, 7)});
        write_users(kUsers, users);
        pid_t pid = spawn({"--send", "ALL", "Notice"});
        usleep(static_cast<useconds_t>(whole * 1e6 * k / 10));
        kill(pid, SIGKILL);
        finish(pid);
        std::string bytes = read_file(kSmw);
        std::vector<ShortMsgRec> now = read_ssms(kSmw);
        std::string list = read_file(kUsers);
        ASSERT_GE(now.size(), 1u);
        EXPECT_TRUE(same(now[0], ssm("Old", 2, 7)));
        uint16_t next = 1;
        for (size_t i = 1; i < now.size(); ++i, ++next) {
            while (next % 10 == 0) ++next;
            EXPECT_TRUE(same(now[i], ssm("Notice", next))) << "record " << i;
        }
        bool marking = true; // the marked users come first
        for (int u = 1; u <= 3000; ++u) {
            if (u % 10 == 0) continue;
            bool marked = sysstatus_in(list, u) & kSysstatusSmw;
            if (marked && (!marking || now.size() < 1 + 2700))
                ADD_FAILURE() << "user " << u << " marked";
            marking = marking && marked;
        }
        if (size_t part = bytes.size() % 85) {
            EXPECT_EQ(bytes.size() % 4096, 0u) << "a record torn inside a page";
            while (next % 10 == 0) ++next;
            ShortMsgRec torn = ssm("Notice", next);
            EXPECT_EQ(bytes.substr(bytes.size() - part),
                      std::string(reinterpret_cast<const char *>(&torn), part))
                << "not the start of the next user's SSM";
            Ran after = tivok({"--send", "2", "After"});
            EXPECT_EQ(after.status, 0) << after.err;
            now.push_back(ssm("After", 2));
            EXPECT_EQ(read_file(kSmw), ssm_bytes(now)) << "the part is not written over";
        }
    }
}

// A signal ends the run in order: the pack in hand is finished first, the
// log gets its shutdown entry and the status is 1.
TEST(ScriptCrash, SignalFinishesThePackFirst) {
    std::vector<ShortMsgRec> recs = big_file(30000), purged;
    for (const ShortMsgRec &r : recs)
        if (!is_free_slot(r)) purged.push_back(r);
    LowerCaseBoard board(recs);
    LockHolder held(kSmw);
    pid_t pid = spawn({"--purge-free"});
    // Its log entry is written once it takes signals, before it waits.
    for (auto until = Clock::now() + std::chrono::seconds(20);
         log_text().find("--purge-free  -- ") == std::string::npos && Clock::now() < until;)
        usleep(5000);
    usleep(100 * 1000);
    kill(pid, SIGTERM); // while it waits for the node
    Ran r = finish(pid);
    EXPECT_EQ(r.status, 1);
    expect_one_error(r, "SIGTERM");
    EXPECT_NE(log_text().find("Code: 1"), std::string::npos);
    held.release();
    EXPECT_TRUE(same(read_ssms(kSmw), recs));

    // In the middle of the pack: it goes on to the end.
    for (int k = 0; k < 5; ++k) {
        write_ssms(kSmw, recs);
        pid = spawn({"--purge-free"});
        usleep(static_cast<useconds_t>(2000 + k * 4000));
        kill(pid, SIGTERM);
        r = finish(pid);
        // 143: the signal came before the run took signals, before any file work.
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 143) << r.status;
        std::vector<ShortMsgRec> now = read_ssms(kSmw);
        EXPECT_TRUE(same(now, recs) || same(now, purged));
        EXPECT_FALSE(file_exists("data/smw.tvk"));
    }
}

} // namespace

namespace {

// Every signal that ends a process by default and can be caught, sent
// while a pack is in hand: the run is held with SIGSTOP while its journal
// stands, given the signal, and let go, so that the signal arrives in the
// middle of the pack whatever the machine's speed.
struct StopCase {
    const char *name;
    int sig;
    const char *words; // how the line on standard error names it
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

class ScriptStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(ScriptStopped, PackInHandIsFinished) {
    const StopCase &c = GetParam();
    std::vector<ShortMsgRec> recs = big_file(60000), purged;
    for (const ShortMsgRec &r : recs)
        if (!is_free_slot(r)) purged.push_back(r);
    LowerCaseBoard board(recs);
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        write_ssms(kSmw, recs);
        pid_t pid = spawn({"--purge-free"});
        auto until = Clock::now() + std::chrono::seconds(20);
        while (!file_exists("data/smw.tvk") && Clock::now() < until) {
        }
        kill(pid, SIGSTOP);
        int status = 0;
        bool held = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
        caught = held && file_exists("data/smw.tvk");
        if (caught) kill(pid, c.sig);
        kill(pid, SIGCONT);
        Ran r = held ? finish(pid) : Ran{};
        if (!caught) continue;
        EXPECT_EQ(r.status, 1) << r.err;
        // The pack was done, and says what it removed, as a stopped send does.
        EXPECT_EQ(r.out, "Removed 20000 free slots.\n");
        expect_one_error({r.status, "", r.err}, std::string("stopped from outside by ") + c.words +
                                                    "; the pack in hand was finished first");
        EXPECT_FALSE(file_exists("data/smw.tvk"));
        EXPECT_TRUE(same(read_ssms(kSmw), purged));
        std::string log = log_text();
        size_t entry = log.rfind(">>> Shutting down ");
        ASSERT_NE(entry, std::string::npos) << log;
        EXPECT_NE(log.find("                 Code: 1", entry), std::string::npos) << log;
    }
    EXPECT_TRUE(caught) << "the pack was never caught with its journal standing";
}

std::string stop_case_name(const ::testing::TestParamInfo<StopCase> &param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ScriptStopped,
    ::testing::Values(StopCase{"Term", SIGTERM, "SIGTERM"}, StopCase{"Hup", SIGHUP, "SIGHUP"},
                      StopCase{"Int", SIGINT, "SIGINT"}, StopCase{"Quit", SIGQUIT, "SIGQUIT"},
                      StopCase{"Usr1", SIGUSR1, "SIGUSR1"}, StopCase{"Usr2", SIGUSR2, "SIGUSR2"},
                      StopCase{"Alrm", SIGALRM, "SIGALRM"},
                      StopCase{"Vtalrm", SIGVTALRM, "SIGVTALRM"},
                      StopCase{"Prof", SIGPROF, "SIGPROF"}, StopCase{"Xcpu", SIGXCPU, "SIGXCPU"},
                      StopCase{"Pwr", SIGPWR, "SIGPWR"}, StopCase{"Stkflt", SIGSTKFLT, "SIGSTKFLT"},
                      StopCase{"Poll", SIGPOLL, "SIGPOLL"},
                      StopCase{"Rtmin", SIGRTMIN, "a real-time signal"},
                      StopCase{"Rtmin3", SIGRTMIN + 3, "a real-time signal"},
                      StopCase{"Rtmax", SIGRTMAX, "a real-time signal"}),
    stop_case_name);

// ------------------------------------------------------------ the last windows

// Closed standard descriptors: no file of the run takes one. A list to a
// closed output fails with 74; a send with all three closed sends, and the
// log holds the run's own lines only.
TEST(ScriptRun, ClosedStandardDescriptors) {
    LowerCaseBoard board({ssm("Listed here", 2)});
    pid_t list = spawn({"--list"}, "C.UTF-8", 1 << 1);
    Ran r = finish(list);
    EXPECT_EQ(r.status, 74);
    pid_t send = spawn({"--send", "3", "x"}, "C.UTF-8", 1 | 1 << 1 | 1 << 2);
    Ran s = finish(send);
    EXPECT_EQ(s.status, 74) << "the SSM went, its line could not";
    EXPECT_TRUE(same(read_ssms(kSmw), {ssm("Listed here", 2), ssm("x", 3)}));
    std::string log = log_text();
    EXPECT_EQ(log.find("Listed here"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sent the SSM"), std::string::npos) << log;
    for (const std::string &line : lines_of(log))
        EXPECT_TRUE(line.empty() || line[0] == '[' || line.rfind(">>> ", 0) == 0 ||
                    line.rfind("               Reason: ", 0) == 0 ||
                    line.rfind("                 Code: ", 0) == 0 || line.rfind("--", 0) == 0)
            << line;
}

// A glyph that code page 437 keeps at a control byte never reaches SMW.DAT
// from --send; letters beyond ASCII, box drawing and pipe codes do.
TEST(ScriptSend, GlyphsOfControlBytesAreRefused) {
    struct GlyphCase {
        const char *text;
        int status;
        const char *stored; // with 0, or the words of the refusal
    };
    const GlyphCase cases[] = {
        {"\xE2\x86\x90[2J", 64, "\xE2\x86\x90 (U+2190), which is the control byte 0x1B"},
        {"ding \xE2\x80\xA2", 64, "U+2022), which is the control byte 0x07"},
        {"\xE2\x99\xA5"
         "4red",
         64, "U+2665), which is the control byte 0x03"},
        {"a\xE2\x97\x99"
         "b",
         64, "U+25D9), which is the control byte 0x0A"},
        {"\xE2\x99\xAA", 64, "U+266A), which is the control byte 0x0D"},
        {"\xE2\x86\x92", 64, "U+2192), which is the control byte 0x1A"},
        {"\xE2\x8C\x82", 64, "U+2302), which is the control byte 0x7F"},
        {"\x1B[2J", 64, "the control character U+001B"},
        {"caf\xC3\xA9 Stra\xC3\x9F"
         "e \xE2\x96\x91",
         0,
         "caf\x82 Stra\xE1"
         "e \xB0"},
        {"|#3pipe |14codes", 0, "|#3pipe |14codes"},
    };
    for (const GlyphCase &c : cases) {
        SCOPED_TRACE(c.text);
        LowerCaseBoard board({ssm("Old", 2)});
        Ran r = tivok({"--send", "3", c.text});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(same(read_ssms(kSmw), {ssm("Old", 2), ssm(c.stored, 3)}));
        } else {
            EXPECT_TRUE(same(read_ssms(kSmw), {ssm("Old", 2)}));
            expect_one_error(r, c.stored);
            EXPECT_FALSE(file_exists("TIVOK.LOG")) << "a usage error is no run";
        }
    }
}

// An empty user or ID is a usage error: nothing done, nothing logged.
TEST(ScriptRun, EmptyOperandsAreUsageErrors) {
    std::vector<ShortMsgRec> before = {ssm("To a blank name", 1), ssm("Other", 2)};
    std::vector<UserRec> users = sample_users();
    std::memset(users[1].name, 0, sizeof users[1].name);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--delete-to", ""}, std::vector<std::string>{"--send", "", "x"},
          std::vector<std::string>{"--delete", ""}}) {
        SCOPED_TRACE(args[0]);
        LowerCaseBoard board(before, users);
        Ran r = tivok(args);
        EXPECT_EQ(r.status, 64);
        expect_one_error(r, args[0]);
        EXPECT_TRUE(same(read_ssms(kSmw), before));
        EXPECT_FALSE(file_exists("TIVOK.LOG"));
    }
}

// A journal this account cannot read: the commands that change SMW.DAT
// stop with status 5 and its reason, --list lists with a warning, and the
// journal stays as it was.
TEST(ScriptRun, UnreadableJournalStopsTheChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    LowerCaseBoard board({ssm("A", 2), ssm("B", 3)});
    write_file(board.journal(), "someone else's pack");
    ASSERT_EQ(chmod(board.journal().c_str(), 0600), 0);
    ASSERT_EQ(std::system("chmod -R a+rwX ."), 0);
    ASSERT_EQ(chmod(board.journal().c_str(), 0600), 0);
    ASSERT_EQ(chmod(".", 0777), 0);
    struct Nobody {
        Nobody() { run_as = 65534; }
        ~Nobody() { run_as = static_cast<uid_t>(-1); }
    } nobody;
    const char *const reason = "data/smw.tvk cannot be read (Permission denied): a pack of "
                               "another account is unfinished; run tivok as that account";
    Ran list = tivok({"--list"});
    if (list.status == 126 || list.status == 127) GTEST_SKIP() << "nobody cannot run the program";
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(lines_of(list.out).size(), 2u);
    EXPECT_EQ(list.err, std::string("tivok: warning: ") + reason + "\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--purge-free"}, std::vector<std::string>{"--delete-to", "3"},
          std::vector<std::string>{"--send", "2", "x"}}) {
        SCOPED_TRACE(args[0]);
        Ran r = tivok(args);
        EXPECT_EQ(r.status, 5);
        expect_one_error(r, reason);
    }
    EXPECT_EQ(read_file(board.journal()), "someone else's pack");
    EXPECT_TRUE(same(read_ssms(kSmw), {ssm("A", 2), ssm("B", 3)}));
}

// A data directory that can be entered but not listed: the names in
// another case cannot be found, which --list says (status 5) instead of
// taking the board for empty.
TEST(ScriptRun, UnlistableDataDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    LowerCaseBoard board({ssm("A", 2)});
    ASSERT_EQ(rename("config.dat", "CONFIG.DAT"), 0); // an upper-case board over lower-case files
    ASSERT_EQ(std::system("chmod -R a+rwX ."), 0);
    ASSERT_EQ(chmod(".", 0777), 0);
    ASSERT_EQ(chmod("data", 0311), 0);
    struct Nobody {
        Nobody() { run_as = 65534; }
        ~Nobody() { run_as = static_cast<uid_t>(-1); }
    } nobody;
    Ran r = tivok({"--list"});
    chmod("data", 0755);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the program";
    EXPECT_EQ(r.status, 5);
    expect_one_error(r, "its directory cannot be listed");
}

} // namespace
