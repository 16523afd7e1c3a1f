// --list holding no lock while its reader waits, and making its copy only
// for a reader that stops, and --list --follow beside the
// stand-in node in its WWIV 5 mode (open by name, blocking flock): every
// SSM the node sends told once and at once, identical ones each, across a
// logoff's compaction (looked at before its cut too), a --purge-free and a
// pack killed and finished, whose placeholders are never told; no lock
// held while it waits, a node holding either file for as long as it likes,
// and the signals that end it with 0; JSON lines and CSV read by Python.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "board.h"
#include "harness.h"
#include "misc.h"
#include "platform/platform.h"
#include "sample_board.h"
#include "script_run.h"

namespace {

using script_run::fields_of;
using script_run::now_s;
using script_run::ScriptRun;

constexpr const char *kSmw = "data/smw.dat";
constexpr const char *kUsers = "data/user.lst";
const Wwiv5Board kBoard = {kSmw, kUsers};

// True when this process can take the file's lock at once: no one holds it.
bool free_to_lock(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// Far more lines than a pipe holds or one of the list's writes takes.
std::vector<ShortMsgRec> long_list() {
    std::vector<ShortMsgRec> recs;
    for (int i = 0; i < 6000; ++i)
        recs.push_back(
            make_ssm(("A long enough line of an SSM, number " + std::to_string(i)).c_str(),
                     static_cast<uint16_t>(1 + i % 12)));
    return recs;
}

// Once its reader stops reading, the run copies what it has not read and
// lets go of SMW.DAT, so a reader that does not read holds up no node.
TEST(ListOutput, HoldsNoLockWhileItsReaderWaits) {
    std::vector<ShortMsgRec> recs = long_list();
    LowerCaseBoard board(recs);
    ScriptRun list({"--list"});
    struct pollfd p = {list.output(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no output";
    usleep(200 * 1000); // the pipe fills: far more than it holds is due
    ASSERT_TRUE(list.running()) << "the list did not wait for its reader";
    EXPECT_TRUE(free_to_lock(kSmw));
    EXPECT_TRUE(free_to_lock(kUsers));
    double started = now_s();
    EXPECT_TRUE(w5_send(kBoard, w5_ssm(1000, 2), nullptr));
    EXPECT_LT(now_s() - started, 1.0);
    std::string out = list.rest(30);
    EXPECT_EQ(list.wait(30), 0) << read_file("run.err");
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_EQ(lines, recs.size()) << "the list is SMW.DAT as it was copied";
}

// TMPDIR set to a directory that is not there for the guard's life: no
// copy of SMW.DAT can be made.
struct NoTempDir {
    std::string saved;
    bool had;
    NoTempDir() : had(std::getenv("TMPDIR") != nullptr) {
        if (had) saved = std::getenv("TMPDIR");
        setenv("TMPDIR", "no-such-directory", 1);
    }
    ~NoTempDir() {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

// An output that never keeps the run waiting (a file, /dev/null, a pipe
// with room for all of it, however slow its reader) is written straight
// from SMW.DAT, with no copy: the list ends well where none can be made.
// A reader that stops reading is written to from the copy, with the same
// bytes; where no copy can be made that run fails with 73.
TEST(ListOutput, CopiesOnlyForAReaderThatStops) {
    LowerCaseBoard board(long_list());
    const std::vector<std::vector<std::string>> formats = {
        {"--list"}, {"--list", "--json"}, {"--list", "--csv"}};
    for (const auto &args : formats) {
        SCOPED_TRACE(args.back());
        std::string direct;
        {
            NoTempDir no_copy;
            ScriptRun to_file(args, 0, "list.out");
            ASSERT_EQ(to_file.wait(30), 0) << read_file("run.err");
            direct = read_file("list.out");
            ASSERT_GT(direct.size(), 256u * 1024) << "more than one write of the list's";
            ScriptRun to_null(args, 0, "/dev/null");
            EXPECT_EQ(to_null.wait(30), 0) << read_file("run.err");
            // Read only once the run has ended: the pipe holds it all
            // (the text; JSON and CSV are more than a pipe may be made).
            constexpr size_t kRoomy = 1 << 20;
            if (direct.size() < kRoomy) {
                ScriptRun roomy(args, kRoomy);
                ASSERT_TRUE(roomy.started()) << "a pipe of 1 MiB is refused";
                EXPECT_EQ(roomy.wait(30), 0) << read_file("run.err");
                EXPECT_TRUE(roomy.rest(30) == direct);
            }
        }
        // Nothing read until the run has let go of SMW.DAT: it has the
        // copy by then, since its whole list is more than the pipe holds.
        ScriptRun stalled(args);
        struct pollfd p = {stalled.output(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "no output";
        for (double until = now_s() + 20; !free_to_lock(kSmw) && now_s() < until;)
            usleep(10 * 1000);
        EXPECT_TRUE(stalled.running());
        std::string out = stalled.rest(30);
        EXPECT_EQ(out.size(), direct.size());
        EXPECT_TRUE(out == direct) << "the copy lists what SMW.DAT would";
        EXPECT_EQ(stalled.wait(30), 0) << read_file("run.err");
    }
    NoTempDir no_copy;
    ScriptRun stalled({"--list"});
    EXPECT_EQ(stalled.wait(30), 73);
    std::string err = read_file("run.err");
    EXPECT_NE(err.find("cannot make a copy of data/smw.dat in no-such-directory"),
              std::string::npos)
        << err;
    EXPECT_TRUE(free_to_lock(kSmw));
}

// The node's SSMs by their number, with the time each one was written.
struct Sent {
    double at;
    int told = 0;
    double told_at = 0;
};

// Reads the lines that came, and those due within `seconds`.
void read_told(ScriptRun *run, std::map<int, Sent> *sent, std::vector<std::string> *others,
               double seconds) {
    std::string line;
    while (run->line(&line, seconds)) {
        size_t hash = line.find("#");
        int id = hash == std::string::npos ? -1 : std::atoi(line.c_str() + hash + 1);
        auto it = sent->find(id);
        if (it == sent->end()) {
            others->push_back(line);
        } else {
            ++it->second.told;
            it->second.told_at = now_s();
            std::vector<std::string> f = fields_of(line);
            EXPECT_EQ(f.size(), 5u) << line;
            EXPECT_EQ(f[0].size() - f[0].find(':'), 9u) << line;
        }
        seconds = 0;
    }
}

TEST(ListFollow, TellsEachNodeSendOnceAcrossCompactionsAndPacks) {
    LowerCaseBoard board(
        {make_ssm("Before the follow", 2), make_ssm("", 0), make_ssm("Also before", 3)});
    ScriptRun follow({"--list", "--follow"});
    std::string line;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
    EXPECT_NE(line.find("Also before"), std::string::npos) << line;

    const uint16_t users[] = {1, 2, 3, 4, 6};
    std::map<int, Sent> sent;
    std::vector<std::string> others;
    for (int i = 0; i < 50; ++i) {
        if (i == 20) {
            // A logon reads and clears, the logoff compacts and cuts the
            // file by name a while after it let go.
            w5_log_on(kBoard, 2, 0, nullptr);
            EXPECT_GE(w5_log_off(kBoard, 150), 0);
        }
        if (i == 35) {
            w5_log_on(kBoard, 3, 0, nullptr);
            ScriptRun purge({"--purge-free"});
            EXPECT_EQ(purge.wait(30), 0);
        }
        // The node's blocking flock is had at once: the follow holds nothing.
        double started = now_s();
        ASSERT_TRUE(
            w5_send(kBoard, w5_ssm(static_cast<uint16_t>(1000 + i), users[i % 5]), nullptr));
        EXPECT_LT(now_s() - started, 1.0) << "send " << i;
        sent[1000 + i].at = now_s();
        read_told(&follow, &sent, &others, 0.02);
    }
    for (double until = now_s() + 10; now_s() < until;) {
        read_told(&follow, &sent, &others, 0.1);
        bool all = true;
        for (const auto &[id, s] : sent) all = all && s.told > 0;
        if (all) break;
    }
    read_told(&follow, &sent, &others, 0.5); // nothing more is due
    for (const auto &[id, s] : sent) {
        EXPECT_EQ(s.told, 1) << "SSM #" << id;
        if (s.told) {
            EXPECT_LT(s.told_at - s.at, 2.0) << "SSM #" << id;
        }
    }
    EXPECT_TRUE(others.empty()) << "told besides the node's: " << others.front();
    EXPECT_TRUE(free_to_lock(kSmw));
    EXPECT_TRUE(free_to_lock(kUsers));

    kill(follow.pid(), SIGTERM);
    EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
    EXPECT_EQ(read_file("run.err"), "");
    EXPECT_NE(log_text().find("50 new ones told."), std::string::npos) << log_text();
}

// The SSMs that appear are told with their recipient's name and state as
// the list tells them: the first user, the last one, and the number past
// the last, which no one holds.
TEST(ListFollow, NamesTheFirstAndLastUsersAndTheOnePast) {
    std::vector<UserRec> users = sample_users();
    users[1].sysstatus |= kSysstatusSmw;
    LowerCaseBoard board({make_ssm("Before the follow", 2)}, users);
    ScriptRun follow({"--list", "--follow"});
    std::string line;
    ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
    const std::vector<ShortMsgRec> recs = {make_ssm("To the first", 1), make_ssm("To the last", 12),
                                           make_ssm("Just past", 13)};
    {
        // Appended in one write under the lock, as a node appends.
        int fd = open(kSmw, O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        ssize_t bytes = static_cast<ssize_t>(recs.size() * sizeof recs[0]);
        EXPECT_EQ(write(fd, recs.data(), recs.size() * sizeof recs[0]), bytes);
        close(fd);
    }
    const std::vector<std::vector<std::string>> want = {
        {"1", "ORVANE", "waiting", "To the first"},
        {"12", "KILOBYTE KATE", "not-flagged", "To the last"},
        {"13", "", "no-such-user", "Just past"}};
    for (const std::vector<std::string> &w : want) {
        ASSERT_TRUE(follow.line(&line, 10)) << "not told: " << w.back();
        std::vector<std::string> f = fields_of(line);
        ASSERT_EQ(f.size(), 5u) << line;
        EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()), w) << line;
    }
    kill(follow.pid(), SIGTERM);
    EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
}

// The CPU time a process has used so far, in seconds (utime + stime).
double cpu_seconds(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream fields(stat.substr(at + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip; // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A node that holds SMW.DAT past the run's --wait, after a change woke the
// follow: the follow queues for the lock again and again, blocked, without
// spinning, and tells the new SSM once the node lets go.
TEST(ListFollow, WaitsPastItsDeadlineWithoutSpinning) {
    LowerCaseBoard board({make_ssm("Before the follow", 2)});
    ScriptRun follow({"--list", "--follow", "--wait", "0.1"});
    std::string line;
    ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
    {
        LockHolder node(kSmw);
        ASSERT_TRUE(node.held());
        // Appended past the lock, as a change for the follow to look at.
        ShortMsgRec rec = make_ssm("Written while held", 3);
        std::string bytes = read_file(kSmw);
        bytes.append(reinterpret_cast<const char *>(&rec), sizeof rec);
        write_file(kSmw, bytes);
        double before = cpu_seconds(follow.pid());
        usleep(1500 * 1000);
        double used = cpu_seconds(follow.pid()) - before;
        EXPECT_LT(used, 0.5) << "the follow spun while the node held the file";
        EXPECT_TRUE(follow.running());
    }
    ASSERT_TRUE(follow.line(&line, 20)) << "the SSM written while held was not told";
    EXPECT_NE(line.find("Written while held"), std::string::npos) << line;
    kill(follow.pid(), SIGTERM);
    EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
}

// The texts of the lines told: `expected` of them, waited for, then any
// more that come within a moment.
std::vector<std::string> texts_told(ScriptRun *run, size_t expected) {
    std::vector<std::string> texts;
    std::string line;
    for (double until = now_s() + 10; texts.size() < expected && now_s() < until;)
        if (run->line(&line, until - now_s())) texts.push_back(fields_of(line).at(4));
    while (run->line(&line, 0.3)) texts.push_back(fields_of(line).at(4));
    return texts;
}

// Appends these records to SMW.DAT in one write, under its lock, as a node
// that sends to several users at once does.
void append_under_lock(const std::vector<ShortMsgRec> &recs) {
    int fd = w5_open(kSmw, O_RDWR);
    ASSERT_GE(fd, 0);
    off_t at = w5_length(kSmw);
    ssize_t bytes = static_cast<ssize_t>(recs.size() * sizeof(ShortMsgRec));
    EXPECT_EQ(pwrite(fd, recs.data(), static_cast<size_t>(bytes), at), bytes);
    close(fd);
}

const ShortMsgRec kNewMail = make_ssm("You have new mail.", 3);

// The board sends the same notice three times, one send at a time or all
// in one write: three lines, since a bot relaying them must not lose two.
TEST(ListFollow, TellsEachOfIdenticalSSMs) {
    for (bool one_write : {false, true}) {
        SCOPED_TRACE(one_write ? "one write" : "three sends");
        LowerCaseBoard board({kNewMail});
        ScriptRun follow({"--list", "--follow"});
        std::string line;
        ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
        if (one_write) {
            append_under_lock({kNewMail, kNewMail, kNewMail});
        } else {
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(w5_send(kBoard, kNewMail, nullptr));
        }
        EXPECT_EQ(texts_told(&follow, 3), std::vector<std::string>(3, "You have new mail."));
        kill(follow.pid(), SIGTERM);
        EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
        EXPECT_NE(log_text().find("3 new ones told."), std::string::npos) << log_text();
    }
}

// What the board does between two looks, and what the follow must tell
// of it: a logon clears in place, a send takes the first free slot after
// the last record in use, and a logoff compacts under the lock (a record
// moved down into a free slot looks like one sent there) and cuts the file
// by name 400 ms after it let go, while the follow looks. The same notice
// again and again, so that only where a record lies, not its bytes, tells
// a new one from one moved.
TEST(ListFollow, TellsOnlyWhatCameAcrossLogonsAndLogoffs) {
    LowerCaseBoard board(
        {make_ssm("To Allen", 2), kNewMail, kNewMail, make_ssm("", 0), make_ssm("To Crunch", 4)});
    for (uint16_t user : {2, 3, 4}) ASSERT_TRUE(w5_set_waiting(kUsers, user, true));
    ScriptRun follow({"--list", "--follow"});
    std::string line;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<std::string> told;
    };
    auto send = [](const ShortMsgRec &rec) {
        return [rec] { ASSERT_TRUE(w5_send(kBoard, rec, nullptr)); };
    };
    auto log_on = [](uint16_t user) { return [user] { w5_log_on(kBoard, user, 0, nullptr); }; };
    auto log_off = [] { EXPECT_GE(w5_log_off(kBoard, 400), 0); };
    const std::vector<Step> steps = {
        {"a logoff moves the last into a free slot of the list", log_off, {}},
        {"a logon clears the first", log_on(2), {}},
        {"a logon clears the last", log_on(4), {}},
        {"a send into the last slot", send(kNewMail), {"You have new mail."}},
        {"a logoff compacts", log_off, {}},
        {"a send past the end", send(kNewMail), {"You have new mail."}},
        {"a logon clears them all", log_on(3), {}},
        {"a send into the first slot", send(make_ssm("Hello", 2)), {"Hello"}},
        {"a logoff compacts", log_off, {}},
        {"a send after the cut", send(kNewMail), {"You have new mail."}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(texts_told(&follow, step.told.size()), step.told);
    }
    kill(follow.pid(), SIGTERM);
    EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
}

// A pack killed once its placeholders stand over SMW.DAT's old end (before
// its rewrite, or after it and before its cut, an SSM moved down into a
// free slot then), a node's send meanwhile, and the next run finishing the
// pack: the node's SSM is told once, no placeholder ever, and no SSM the
// pack only moved again.
TEST(ListFollow, TellsNothingOfAPackKilledAndFinished) {
    struct Kill {
        const char *call;
        int nth;
    };
    for (Kill k : {Kill{"write", 2}, Kill{"ftruncate", 1}}) {
        SCOPED_TRACE(k.call);
        LowerCaseBoard board({make_ssm("SSM A", 2), make_ssm("SSM B", 3), make_ssm("", 0),
                              make_ssm("SSM C", 4), make_ssm("SSM D", 3)});
        ScriptRun follow({"--list", "--follow"});
        std::string line;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
        pid_t pack = fork();
        if (pack == 0) {
            std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s", "data/");
            SetBoardCase();
            sys_fault_on("smw.dat", k.call, k.nth, kFaultKill);
            _exit(DeleteSSM(3, -1));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pack, &status, 0), pack);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the pack was not killed";
        ASSERT_TRUE(file_exists(board.journal()));
        ASSERT_TRUE(w5_send(kBoard, make_ssm("Sent while the pack waits", 4), nullptr));
        EXPECT_EQ(texts_told(&follow, 1), std::vector<std::string>{"Sent while the pack waits"});
        ScriptRun finish({"--purge-free"});
        EXPECT_EQ(finish.wait(30), 0) << read_file("run.err");
        EXPECT_FALSE(file_exists(board.journal()));
        ASSERT_TRUE(w5_send(kBoard, make_ssm("Sent after the pack", 2), nullptr));
        EXPECT_EQ(texts_told(&follow, 1), std::vector<std::string>{"Sent after the pack"});
        kill(follow.pid(), SIGTERM);
        EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
    }
}

// A follow older than its --wait, and a node that holds USER.LST for 2 s
// past it while an SSM comes: the follow waits for the names, tells the
// SSM and goes on.
TEST(ListFollow, OutlastsAUserListHeldPastItsWait) {
    LowerCaseBoard board({make_ssm("Before the follow", 2)});
    ScriptRun follow({"--list", "--follow", "--wait", "1"});
    std::string line;
    ASSERT_TRUE(follow.line(&line, 20)) << "the list did not come";
    usleep(1200 * 1000);
    const Wwiv5Board smw_only = {kSmw, ""};
    {
        LockHolder node(kUsers);
        ASSERT_TRUE(node.held());
        ASSERT_TRUE(w5_send(smw_only, make_ssm("Sent while the names are held", 3), nullptr));
        usleep(2000 * 1000);
        EXPECT_TRUE(follow.running()) << read_file("run.err");
    }
    EXPECT_EQ(texts_told(&follow, 1), std::vector<std::string>{"Sent while the names are held"});
    ASSERT_TRUE(w5_send(kBoard, make_ssm("And the next", 4), nullptr));
    EXPECT_EQ(texts_told(&follow, 1), std::vector<std::string>{"And the next"});
    kill(follow.pid(), SIGTERM);
    EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
}

// Each format, ended by each of the three signals: the list, then one line
// for each new SSM, that Python reads line by line.
TEST(ListFollow, FormatsReadByPythonAndTheSignalsThatEndIt) {
    struct Case {
        const char *format; // null: the tab-separated lines
        int sig;
    };
    for (Case c : {Case{"--json", SIGINT}, Case{"--csv", SIGTERM}, Case{nullptr, SIGHUP}}) {
        SCOPED_TRACE(c.format ? c.format : "text");
        LowerCaseBoard board({make_ssm("Listed, \"first\"", 2)});
        std::vector<std::string> args = {"--list", "--follow"};
        if (c.format) args.push_back(c.format);
        ScriptRun follow(args);
        std::string out, line;
        int listed = c.format && std::string(c.format) == "--csv" ? 2 : 1;
        for (int i = 0; i < listed; ++i) {
            ASSERT_TRUE(follow.line(&line, 20));
            out += line + "\n";
        }
        EXPECT_TRUE(w5_send(kBoard, w5_ssm(1001, 3), nullptr));
        ASSERT_TRUE(follow.line(&line, 5)) << "the new SSM was not told";
        out += line + "\n";
        // One of the sysop's, to a user of the list.
        ScriptRun send({"--send", "4", "From the sysop"});
        EXPECT_EQ(send.wait(30), 0);
        ASSERT_TRUE(follow.line(&line, 5)) << "the new SSM was not told";
        out += line + "\n";
        kill(follow.pid(), c.sig);
        out += follow.rest(10);
        EXPECT_EQ(follow.wait(10), 0) << read_file("run.err");
        if (!c.format) {
            size_t third = out.find('\n', out.find('\n') + 1) + 1;
            EXPECT_EQ(fields_of(out.substr(third, out.find('\n', third) - third)).at(4),
                      "From the sysop")
                << out;
            continue;
        }
        write_file("follow.txt", out);
        write_file("read.py", "import sys, json, csv\n"
                              "f = open('follow.txt', encoding='utf-8', newline='')\n"
                              "rows = [json.loads(l) for l in f] if sys.argv[1] == 'json' else "
                              "list(csv.DictReader(f))\n"
                              "for o in rows:\n"
                              "    assert o['id'].split(':')[0] == str(o['index'])\n"
                              "    # The waiting bit is set after the SSM: either is the state at\n"
                              "    # the moment of the look.\n"
                              "    s = o['state']\n"
                              "    o['state'] = 'live' if s in ('waiting', 'not-flagged') else s\n"
                              "    print('|'.join(str(o[k]) for k in "
                              "('index', 'touser', 'name', 'state', 'text')))\n");
        std::string cmd = std::string("python3 read.py ") + (c.format + 2) + " > python.out 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("python.out");
        EXPECT_EQ(read_file("python.out"),
                  "0|2|ALLEN WRENCH|live|Listed, \"first\"\n"
                  "1|3||remote|Board node says hello, #1001\n" // the node's own carry a tosys
                  "2|4|CAPTAIN CRUNCH|live|From the sysop\n");
    }
}

} // namespace
