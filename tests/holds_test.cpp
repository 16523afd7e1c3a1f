// The board's files are never held while the sysop thinks, and waits are
// fair: beside nodes that work as WWIV 5 does (open by name, a blocking
// flock for as long as it takes), on a lower-case board. A node gets the
// file within a second at every question and field; a send to all waits
// for SMW.DAT once, holding nothing, and is all or nothing; two Tivoks
// never wait for each other; a busy node lets every pass through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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
using Ms = std::chrono::milliseconds;

const char *const kSmw = "data/smw.dat";
const char *const kUsers = "data/user.lst";

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What a key hook does at each key read of the next run.
std::function<void(int read_number)> at_key;

void run_at_key(int read_number) {
    if (at_key) at_key(read_number);
}

// The script position of the key the run reads next.
size_t next_key(const std::vector<int> &script) {
    return script.size() - mem_keys_left();
}

// True once this process waits in the lock queue of `path` (a "->" line of
// /proc/locks for its inode), within `ms`.
bool queued_for(const std::string &path, pid_t pid, int ms) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (auto until = Clock::now() + Ms(ms); Clock::now() < until;) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line))
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos &&
                line.find(" " + std::to_string(pid) + " ") != std::string::npos)
                return true;
        usleep(2000);
    }
    return false;
}

// A WWIV 5 node's blocking open, given up after `ms` (an alarm ends the
// wait): true when it had the file.
bool node_takes(const std::string &path, unsigned ms) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr); // no SA_RESTART: the alarm ends flock
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct itimerval t = {{0, 0},
                          {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000}};
    setitimer(ITIMER_REAL, &t, nullptr);
    bool got = flock(fd, LOCK_EX) == 0;
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fd);
    return got;
}

// A node that, told 'p', takes smw.dat and then user.lst with WWIV 5's
// blocking flock and reports 'y' when it had both, 'n' when a file was
// still held after 3 s.
std::unique_ptr<NodeProcess> probing_node() {
    return std::make_unique<NodeProcess>([](int control, int report) {
        char c;
        while (read(control, &c, 1) == 1) {
            bool both = node_takes(kSmw, 3000) && node_takes(kUsers, 3000);
            if (write(report, both ? "y" : "n", 1) != 1) _exit(2);
        }
    });
}

// ------------------------------------------------------------ questions

// A run that stops at questions and fields; at each key read that the
// status line shows one of them, a node takes both board files.
struct QuestionCase {
    const char *name;
    const char *script;
    std::vector<const char *> asked; // status-line texts probed, in order
};

void PrintTo(const QuestionCase &c, std::ostream *os) {
    *os << c.name;
}

class NothingHeldAtAQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(NothingHeldAtAQuestion, ANodeGetsTheFilesWithinASecond) {
    const QuestionCase &c = GetParam();
    LowerCaseBoard board(sample_ssms());
    std::unique_ptr<NodeProcess> node = probing_node();
    std::vector<std::string> probed;
    std::string last;
    at_key = [&](int) {
        Shot now = screen_now();
        std::string status = status_text(now), moment;
        for (const char *a : c.asked)
            if (status.rfind(a, 0) == 0) moment = a + now.row(7);
        // A field's later keys are the same moment; each match is one.
        if (moment.empty() || moment == last) return;
        last = moment;
        auto asked_at = Clock::now();
        node->tell('p');
        char got = node->heard(5000);
        EXPECT_EQ(got, 'y') << "a board file is held at: " << status;
        EXPECT_LT(seconds_since(asked_at), 1.5) << status;
        probed.push_back(status);
    };
    run_hook(run_at_key);
    EXPECT_EQ(run_tivok({}, keys(c.script)), 0);
    at_key = nullptr;
    ASSERT_EQ(probed.size(), c.asked.size());
    for (size_t i = 0; i < probed.size(); ++i) EXPECT_EQ(probed[i].rfind(c.asked[i], 0), 0u);
}

const char *const kWant = "Do you want this SSM?";
const char *const kMean = "Do you mean: ";
const char *const kEnter = "Please enter the new message now.";
const char *const kCertain = "Are you certain you want this message?";

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingHeldAtAQuestion,
    ::testing::Values(
        // "YOUR" is in SSMs 0, 2 and 4: each N reads on from the next index.
        QuestionCase{"SearchQuestion", "SMYOUR\rNNQQ", {kWant, kWant, kWant}},
        QuestionCase{"DoYouMeanAtW", "WHi\rYBETTY\rYQ", {kEnter, kCertain, "Send to?", kMean}},
        QuestionCase{"DoYouMeanAtSearchByUser", "SUALLEN\rYQQ", {kMean, kWant}},
        QuestionCase{"EditFieldAndQuestion", "Ex\rNQ", {kEnter, kCertain}},
        QuestionCase{"DeleteQuestion", "DNQ", {"Are you certain you want to delete this SSM?"}}),
    [](const ::testing::TestParamInfo<QuestionCase> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------ W to ALL

// A node that takes smw.dat and reports 'y'; once this process queues for
// it, takes user.lst (reporting 'U' when it had it, 'F' when not within
// 2 s), and lets go of smw.dat 3 s after it took it.
std::unique_ptr<NodeProcess> holding_node(pid_t tivok) {
    return std::make_unique<NodeProcess>([tivok](int, int report) {
        auto took = Clock::now();
        int fd = w5_open(kSmw, O_RDWR);
        if (fd < 0 || write(report, "y", 1) != 1) _exit(2);
        bool queued = queued_for(kSmw, tivok, 2500);
        const char *users = queued && node_takes(kUsers, 2000) ? "U" : "F";
        auto held = std::chrono::duration_cast<Ms>(Clock::now() - took);
        if (held < Ms(3000)) node_sleep_ms(static_cast<unsigned>((Ms(3000) - held).count()));
        close(fd);
        if (write(report, users, 1) != 1) _exit(2);
    });
}

// Runs `script`, a holding_node started (and seen to take smw.dat) when
// the run comes to read the key at `enter`; the run's exit status.
int run_beside_holding_node(const std::vector<int> &script, size_t enter,
                            std::unique_ptr<NodeProcess> *node) {
    at_key = [&](int) {
        if (next_key(script) != enter || *node) return;
        *node = holding_node(getpid());
        EXPECT_EQ((*node)->heard(5000), 'y') << "the node never took smw.dat";
    };
    run_hook(run_at_key);
    int status = run_tivok({}, script);
    at_key = nullptr;
    return status;
}

TEST(SendToAllWaits, OnceHoldingNothingThenSendsToEveryone) {
    LowerCaseBoard board(sample_ssms());
    const std::vector<int> script = keys("WALLNOTE\rYALL\rQ");
    const size_t enter = script.size() - 2; // the Enter after ALL
    std::unique_ptr<NodeProcess> node;
    watch_status();
    EXPECT_EQ(run_beside_holding_node(script, enter, &node), 0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->heard(10000), 'U') << "user.lst was held while the send waited for smw.dat";
    EXPECT_TRUE(node->finished(10));
    int notices = 0;
    for (const std::string &l : status_history())
        notices += l == "data/smw.dat is in use by another program; waiting... Esc gives up";
    EXPECT_EQ(notices, 1) << "one wait for the whole send";
    std::vector<ShortMsgRec> now = read_ssms(kSmw);
    std::string users = read_file(kUsers);
    for (uint16_t u : kLive) {
        int got = 0;
        for (const ShortMsgRec &r : now) got += ssm_text(r) == "ALLNOTE" && r.touser == u;
        EXPECT_EQ(got, 1) << "user " << u;
        EXPECT_TRUE(sysstatus_in(users, u) & kSysstatusSmw) << "user " << u;
    }
    EXPECT_EQ(now.size(), sample_ssms().size() + kLive.size());
}

TEST(SendToAllWaits, EscDuringTheWaitChangesNeitherFile) {
    LowerCaseBoard board(sample_ssms());
    flag_recipients(kSmw, kUsers);
    std::string smw_before = read_file(kSmw), users_before = read_file(kUsers);
    const std::vector<int> script = keys("WALLNOTE\rYALL\r\x1b.Q");
    const size_t enter = script.size() - 4;
    std::unique_ptr<NodeProcess> node;
    EXPECT_EQ(run_beside_holding_node(script, enter, &node), 0);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->finished(10));
    bool said = false;
    for (const Shot &s : shots())
        said = said || status_text(s) == "11 of 11 users did not get the SSM!  Press any key!";
    EXPECT_TRUE(said) << "the send that gave up did not say so";
    EXPECT_EQ(read_file(kSmw), smw_before);
    EXPECT_EQ(read_file(kUsers), users_before);
}

// ------------------------------------------------------------ the real program

struct Ran {
    int status = -1;
    double seconds = 0;
};

// The program with these arguments in the current directory, its output
// dropped.
pid_t spawn(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        script_run::exec_tivok(args);
    }
    return pid;
}

Ran finish(pid_t pid, Clock::time_point started, double limit = 30) {
    Ran r;
    r.status = script_run::reap(pid, limit - seconds_since(started));
    r.seconds = seconds_since(started);
    return r;
}

// --wait is one deadline for the whole run, not one per user or per open.
TEST(ScriptWait, SendToAllGivesUpOnceAtTheDeadline) {
    LowerCaseBoard board(sample_ssms());
    std::string smw_before = read_file(kSmw), users_before = read_file(kUsers);
    NodeProcess node([](int, int report) {
        int fd = w5_open(kSmw, O_RDWR);
        if (fd < 0 || write(report, "y", 1) != 1) _exit(2);
        node_sleep_ms(8000);
        close(fd);
    });
    ASSERT_EQ(node.heard(5000), 'y');
    auto started = Clock::now();
    Ran r = finish(spawn({"--send", "ALL", "x", "--wait", "2"}), started);
    EXPECT_NE(r.status, 0);
    EXPECT_GT(r.seconds, 1.8);
    EXPECT_LT(r.seconds, 4.0) << "the wait outlasted --wait";
    EXPECT_EQ(read_file(kSmw), smw_before);
    EXPECT_EQ(read_file(kUsers), users_before);
}

// One Tivok at the search's question, another sending to all: the second
// finishes while the first waits for its sysop, and then the first too.
TEST(TwoTivoks, ASearchAndASendToAllBothFinish) {
    LowerCaseBoard board(sample_ssms());
    const std::vector<int> script = keys("SMYOUR\rNNQQ");
    int other = -1;
    double other_took = 0;
    at_key = [&](int) {
        if (other >= 0 || status_text(screen_now()) != kWant) return;
        auto started = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            run_hook(nullptr);
            at_key = nullptr;
            _exit(run_tivok({}, keys("WALLNOTE\rYALL\rQ")));
        }
        Ran r = finish(pid, started, 20);
        other = r.status;
        other_took = r.seconds;
    };
    run_hook(run_at_key);
    EXPECT_EQ(run_tivok({}, script), 0);
    at_key = nullptr;
    EXPECT_EQ(other, 0) << "the send to all did not finish beside the search";
    EXPECT_LT(other_took, 10.0);
    int got = 0;
    for (const ShortMsgRec &r : read_ssms(kSmw)) got += ssm_text(r) == "ALLNOTE";
    EXPECT_EQ(got, static_cast<int>(kLive.size()));
}

// ------------------------------------------------------------ a busy node

// A node that holds smw.dat 30 ms and lets go for 3 ms, again and again:
// each browser pass still gets the file within a second, queued behind it
// as another node would be.
TEST(FairWaiting, ABusyNodeLetsEveryPassThrough) {
    LowerCaseBoard board(sample_ssms());
    NodeProcess node([](int control, int report) {
        if (write(report, "y", 1) != 1) _exit(2);
        for (;;) {
            int c = node_control(control, false);
            if (c < 0) break;
            int fd = w5_open(kSmw, O_RDWR);
            if (fd < 0) _exit(2);
            node_sleep_ms(30);
            close(fd);
            node_sleep_ms(3);
        }
    });
    ASSERT_EQ(node.heard(5000), 'y');
    ASSERT_TRUE(w5_wait_held(kSmw, 5000));
    std::vector<double> passes;
    Clock::time_point last = Clock::now();
    at_key = [&](int) {
        passes.push_back(seconds_since(last));
        usleep(7000); // the sysop's next key comes at another moment of the node's turn
        last = Clock::now();
    };
    run_hook(run_at_key);
    EXPECT_EQ(run_tivok({}, keys(std::string(20, ']') + "Q")), 0);
    at_key = nullptr;
    node.hang_up();
    EXPECT_TRUE(node.finished(10));
    ASSERT_EQ(passes.size(), 21u);
    double all = 0;
    for (size_t k = 1; k < passes.size(); ++k) {
        EXPECT_LT(passes[k], 1.5) << "pass " << k;
        all += passes[k];
    }
    // Queued behind the node, a pass waits out the rest of one of its
    // holds (26 ms here, the sysop's key coming 7 ms after the last pass);
    // trying at intervals it would mostly miss the 3 ms between them.
    EXPECT_LT(all, 1.2) << "20 passes";
    EXPECT_NE(shots().back().row(7).find("000"), std::string::npos) << shots().back().row(7);
}

} // namespace
