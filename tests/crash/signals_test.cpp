// The real program on a pseudo-terminal, stopped from outside by SIGTERM,
// SIGHUP and SIGINT while idle at a key, in the line editor, during a pack
// and during a send to all, and by every other signal that ends a process
// by default: the file operation in hand is finished (a send to all that
// waits for SMW.DAT gives up, sending nothing), the run ends through
// the shutdown with its log entry and status 1, the reason follows on
// standard error, and the terminal is sane. SIGXFSZ does not end the run,
// and SIGTSTP stops it only where it holds no board file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "platform/platform.h"
#include "sample_board.h"

namespace {

using Clock = std::chrono::steady_clock;

// A board in a fresh directory.
struct Board {
    Board() {
        char tmpl[] = "/tmp/tivok-signal-XXXXXX";
        dir = mkdtemp(tmpl);
        make_sample_board(dir);
    }
    ~Board() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    std::string dir;
};

// The program running on a pseudo-terminal of 80x25; what it writes there
// is read all along, so that it never waits on a full terminal.
class Session {
  public:
    // file_limit: the largest file the program may write (RLIMIT_FSIZE).
    explicit Session(const std::string &dir, rlim_t file_limit = RLIM_INFINITY) {
        start([&] {
            if (chdir(dir.c_str()) != 0) _exit(126);
            struct rlimit limit = {file_limit, file_limit};
            if (file_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
            execl(TIVOK_BINARY, "tivok", static_cast<char *>(nullptr));
            _exit(127);
        });
    }
    // Runs `child` in a process of its own on the terminal instead.
    explicit Session(const std::function<void()> &child) { start(child); }
    ~Session() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        done_ = true;
        close(slave_); // the reader sees the end
        if (reader_.joinable()) reader_.join();
        close(master_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

  private:
    void start(const std::function<void()> &child) {
        struct winsize ws = {25, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            close(slave_);
            setenv("TERM", "xterm", 1);
            child();
            _exit(127);
        }
        reader_ = std::thread([this] {
            char buf[4096];
            while (!done_) {
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buf, static_cast<size_t>(n));
            }
        });
    }

  public:
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void type(const std::string &keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            std::perror("type");
    }
    // Where the output last holds text; npos when nowhere.
    size_t last(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_.rfind(text);
    }
    bool shows(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_.find(text) != std::string::npos;
    }
    bool wait_for(const std::string &text, double seconds) {
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (shows(text)) return true;
            usleep(5000);
        }
        return false;
    }
    void signal(int sig) {
        kill(pid_, sig);
        signalled_ = Clock::now();
    }
    // The exit status, or -1 when it did not end by itself in time.
    int wait_end(double seconds) {
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (Clock::now() < until) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                took_ = Clock::now() - signalled_;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(2000);
        }
        return -1;
    }
    double seconds_to_end() const { return took_.count(); }
    // The terminal's modes as the program left them.
    bool sane() const {
        struct termios t;
        if (tcgetattr(slave_, &t) != 0) return false;
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
    }

  private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::atomic<bool> done_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
    Clock::time_point signalled_ = Clock::now();
    std::chrono::duration<double> took_{0};
};

enum Stage { kIdle, kEditor, kPack, kSendAll };

struct Case {
    const char *name;
    int sig;
    const char *sig_name;
    Stage stage;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

std::string case_name(const ::testing::TestParamInfo<Case> &param) {
    return param.param.name;
}

class StoppedRun : public ::testing::TestWithParam<Case> {};

constexpr int kBigFile = 32768;
constexpr int kUsers = 3000;

bool deleted(int user) {
    return user % 9 == 0;
}

TEST_P(StoppedRun, EndsInOrder) {
    const Case &c = GetParam();
    Board board;
    std::vector<ShortMsgRec> ssms = sample_ssms();
    if (c.stage == kPack) {
        for (int i = 0; i < kBigFile; ++i)
            ssms.push_back(make_ssm(("Packed " + std::to_string(i)).c_str(), 9));
        write_ssms(board.path("DATA/SMW.DAT"), ssms);
    }
    if (c.stage == kSendAll) {
        std::vector<UserRec> users = {make_user("")};
        for (int u = 1; u <= kUsers; ++u)
            users.push_back(make_user(("USER " + std::to_string(u)).c_str(), deleted(u)));
        write_users(board.path("DATA/USER.LST"), users);
    }
    const std::string smw = board.path("DATA/SMW.DAT");
    std::string before = read_file(smw);

    Session run(board.dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("UTILS.ZIP", 5)) << "the browser never showed the first SSM";
    bool caught_in_act = true;
    int node_fd = -1;
    std::string users_before = read_file(board.path("DATA/USER.LST"));
    switch (c.stage) {
    case kIdle: usleep(100000); break;
    case kEditor:
        run.type("Whel");
        caught_in_act = run.wait_for("hel", 2);
        usleep(50000);
        break;
    case kPack: {
        // Type-ahead is dropped before a question: Y once it shows.
        run.type("D");
        caught_in_act = run.wait_for("Are you certain", 5);
        run.type("Y");
        auto until = Clock::now() + std::chrono::seconds(5);
        while (!file_exists(board.path("DATA/SMW.TVK")) && Clock::now() < until) {
        }
        caught_in_act = caught_in_act && file_exists(board.path("DATA/SMW.TVK"));
        break;
    }
    case kSendAll: {
        run.type("WHello everyone\r");
        run.wait_for("Are you certain", 5);
        run.type("Y");
        run.wait_for("Send to?", 5);
        // A node holds SMW.DAT: the send waits for it, as a whole.
        node_fd = open(smw.c_str(), O_RDWR | O_CLOEXEC);
        caught_in_act = node_fd >= 0 && flock(node_fd, LOCK_EX) == 0;
        run.type("ALL\r");
        caught_in_act = caught_in_act && run.wait_for("in use by another program", 5);
        break;
    }
    }
    run.signal(c.sig);
    int status = run.wait_end(5);
    ASSERT_GE(status, 0) << "the run did not end by itself after the signal";
    EXPECT_LT(run.seconds_to_end(), 3.0);
    EXPECT_TRUE(run.sane()) << "the terminal was left raw";
    EXPECT_TRUE(caught_in_act) << "the signal came after the stage was over";

    // The log's shutdown entry, with the signal as the reason.
    std::string log = read_file(board.path("TIVOK.LOG"));
    size_t entry = log.find(">>> Shutting down ");
    ASSERT_NE(entry, std::string::npos) << log;
    std::string rest = log.substr(entry);
    size_t reason = rest.find("               Reason: ");
    ASSERT_NE(reason, std::string::npos);
    size_t reason_end = rest.find('\r', reason);
    std::string reason_text = rest.substr(reason + 23, reason_end - reason - 23);
    EXPECT_NE(reason_text.find(c.sig_name), std::string::npos) << rest;
    EXPECT_EQ(status, 1);
    EXPECT_NE(rest.find("                 Code: " + std::to_string(static_cast<int8_t>(status))),
              std::string::npos)
        << rest;
    EXPECT_EQ(log.find(">>> Shutting down ", entry + 1), std::string::npos) << "two shutdowns";
    // The same reason on standard error, after the terminal was put back.
    EXPECT_TRUE(run.wait_for("tivok: " + reason_text + " (status 1)\r\n", 2))
        << "no line on standard error for: " << reason_text;
    // Read up to that line, the output shows bracketed paste turned off last.
    ASSERT_NE(run.last("\x1b[?2004h"), std::string::npos) << "bracketed paste never on";
    size_t off = run.last("\x1b[?2004l");
    EXPECT_TRUE(off != std::string::npos && off > run.last("\x1b[?2004h"))
        << "bracketed paste left on";

    std::string after = read_file(smw);
    EXPECT_FALSE(file_exists(board.path("DATA/SMW.TVK")));
    switch (c.stage) {
    case kIdle:
    case kEditor: EXPECT_EQ(after, before); break;
    case kPack: // the pack in hand was finished
        EXPECT_EQ(after, before.substr(sizeof(ShortMsgRec)));
        break;
    case kSendAll: {
        // The wait for SMW.DAT ended at the signal: no one got the SSM.
        if (node_fd >= 0) close(node_fd);
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(board.path("DATA/USER.LST")), users_before);
        EXPECT_NE(log.find("Sending to all users was asked to stop; 0 of "), std::string::npos)
            << log;
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         ::testing::Values(Case{"TermIdle", SIGTERM, "SIGTERM", kIdle},
                                           Case{"HupIdle", SIGHUP, "SIGHUP", kIdle},
                                           Case{"IntIdle", SIGINT, "SIGINT", kIdle},
                                           Case{"TermEditor", SIGTERM, "SIGTERM", kEditor},
                                           Case{"HupEditor", SIGHUP, "SIGHUP", kEditor},
                                           Case{"IntEditor", SIGINT, "SIGINT", kEditor},
                                           Case{"TermPack", SIGTERM, "SIGTERM", kPack},
                                           Case{"HupPack", SIGHUP, "SIGHUP", kPack},
                                           Case{"IntPack", SIGINT, "SIGINT", kPack},
                                           Case{"TermSendAll", SIGTERM, "SIGTERM", kSendAll},
                                           Case{"HupSendAll", SIGHUP, "SIGHUP", kSendAll},
                                           Case{"IntSendAll", SIGINT, "SIGINT", kSendAll}),
                         case_name);

// Every other signal whose default would end the process without a word:
// the same orderly end, the signal named in the reason.
INSTANTIATE_TEST_SUITE_P(Others, StoppedRun,
                         ::testing::Values(Case{"Usr1Idle", SIGUSR1, "SIGUSR1", kIdle},
                                           Case{"Usr2Idle", SIGUSR2, "SIGUSR2", kIdle},
                                           Case{"AlrmIdle", SIGALRM, "SIGALRM", kIdle},
                                           Case{"XcpuIdle", SIGXCPU, "SIGXCPU", kIdle},
                                           Case{"PwrIdle", SIGPWR, "SIGPWR", kIdle},
                                           Case{"VtalrmIdle", SIGVTALRM, "SIGVTALRM", kIdle},
                                           Case{"ProfIdle", SIGPROF, "SIGPROF", kIdle},
                                           Case{"QuitIdle", SIGQUIT, "SIGQUIT", kIdle},
                                           Case{"QuitEditor", SIGQUIT, "SIGQUIT", kEditor},
                                           Case{"QuitPack", SIGQUIT, "SIGQUIT", kPack},
                                           Case{"Usr1SendAll", SIGUSR1, "SIGUSR1", kSendAll},
                                           Case{"RtminIdle", SIGRTMIN, "real-time signal", kIdle},
                                           Case{"RtmaxPack", SIGRTMAX, "real-time signal", kPack},
                                           Case{"XcpuPack", SIGXCPU, "SIGXCPU", kPack}),
                         case_name);

// The state of a process as /proc tells it ('T' stopped), within `seconds`
// of the wanted one; 0 when it never came.
char wait_state(pid_t pid, char want, double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    char state = 0;
    while (Clock::now() < until) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
        if (state == want) return state;
        usleep(1000);
    }
    return 0;
}

// True when this process can take the file's lock at once: no one holds it.
bool lock_free(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// A stop from outside in the middle of a pack is made once the pack is
// done: stopped, the run holds neither board file and has handed the
// terminal back; continued, it takes the terminal again and goes on.
TEST(SuspendedRun, StopsOnlyOnceThePackIsDone) {
    Board board;
    const std::string smw = board.path("DATA/SMW.DAT");
    std::vector<ShortMsgRec> ssms = sample_ssms();
    for (int i = 0; i < kBigFile; ++i)
        ssms.push_back(make_ssm(("Packed " + std::to_string(i)).c_str(), 9));
    write_ssms(smw, ssms);
    std::string before = read_file(smw);

    Session run(board.dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("UTILS.ZIP", 5));
    run.type("D");
    ASSERT_TRUE(run.wait_for("Are you certain", 5));
    run.type("Y");
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!file_exists(board.path("DATA/SMW.TVK")) && Clock::now() < until) {
    }
    bool caught_in_act = file_exists(board.path("DATA/SMW.TVK"));
    run.signal(SIGTSTP);
    ASSERT_EQ(wait_state(run.pid(), 'T', 10), 'T') << "the run never stopped";
    EXPECT_TRUE(caught_in_act) << "the stop came after the pack";
    EXPECT_FALSE(file_exists(board.path("DATA/SMW.TVK"))) << "stopped in the middle of the pack";
    EXPECT_TRUE(lock_free(smw)) << "SMW.DAT held while stopped";
    EXPECT_TRUE(lock_free(board.path("DATA/USER.LST"))) << "USER.LST held while stopped";
    EXPECT_TRUE(run.sane()) << "the terminal is raw while stopped";
    EXPECT_EQ(read_file(smw), before.substr(sizeof(ShortMsgRec)));

    run.signal(SIGCONT);
    ASSERT_NE(wait_state(run.pid(), 'S', 5), 0) << "the run did not go on";
    usleep(100000);
    EXPECT_FALSE(run.sane()) << "the terminal was not taken back";
    run.type("Q");
    EXPECT_EQ(run.wait_end(10), 0);
    EXPECT_TRUE(run.sane());
}

// SIGXFSZ is not an end: sent from outside it changes nothing, and a write
// past the file size limit fails like a full disk while the run goes on.
TEST(FileSizeLimit, SignalAndFailedWriteLeaveTheRunGoing) {
    Board board;
    const std::string smw = board.path("DATA/SMW.DAT");
    std::vector<ShortMsgRec> ssms = sample_ssms();
    for (int i = 0; i < 100; ++i) ssms.push_back(make_ssm("Filler", 9));
    write_ssms(smw, ssms);
    std::string before = read_file(smw);

    Session run(board.dir, before.size());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("UTILS.ZIP", 5)) << "the browser never showed the first SSM";
    run.signal(SIGXFSZ);
    usleep(200000);
    run.type("WToo much\r");
    ASSERT_TRUE(run.wait_for("Are you certain", 5));
    run.type("Y");
    ASSERT_TRUE(run.wait_for("Send to?", 5));
    run.type("1\r");
    ASSERT_TRUE(run.wait_for("Press any key", 5)) << "no error shown for the failed write";
    run.type(" Q");
    EXPECT_EQ(run.wait_end(5), 0);
    EXPECT_TRUE(run.sane());
    EXPECT_FALSE(run.wait_for("tivok: ", 0.3)) << "a line on standard error after status 0";
    EXPECT_EQ(read_file(smw), before);
    EXPECT_FALSE(file_exists(board.path("DATA/SMW.TVK")));
    std::string log = read_file(board.path("TIVOK.LOG"));
    EXPECT_NE(log.find("Error writing new message!"), std::string::npos) << log;
    EXPECT_NE(log.find("Code: 0"), std::string::npos) << log;
}

// The backend's key queue on a real terminal: the wait for Escape finds an
// Escape typed behind other keys and leaves them in order, takes neither an
// arrow nor an Escape inside a paste for one, and waits its time when
// nothing comes; a drain drops what was typed before it, the scan code
// still to come of an arrow included; plain reads pass over a paste.
TEST(TerminalKeys, EscapeWaitDrainAndPaste) {
    int go[2], ack[2], result[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ack), 0);
    ASSERT_EQ(pipe(result), 0);
    Session run([&] {
        backend_init();
        if (write(ack[1], "r", 1) != 1) _exit(120); // raw: what is typed now counts
        std::string r;
        auto step = [&] {
            if (!r.empty() && write(ack[1], "s", 1) != 1) _exit(120); // ready for more
            char c;
            while (read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            struct pollfd pfd = {0, POLLIN, 0};
            poll(&pfd, 1, 2000);
            usleep(50000); // the rest of what was typed
        };
        auto key = [&] { r += std::to_string(con_getch()) + ","; };
        step(); // "ab" ESC
        auto start = Clock::now();
        r += con_escape_pressed(5000) ? "E" : "-";
        r += Clock::now() - start < std::chrono::seconds(4) ? "f," : "s,";
        key(), key();
        start = Clock::now();
        r += con_escape_pressed(100) ? "E" : "-";
        r += Clock::now() - start >= std::chrono::milliseconds(100) ? "w," : "!,";
        step(); // "x", an arrow, a paste holding "q" and ESC, "k"
        r += con_escape_pressed(300) ? "E," : "-,";
        key(), key(), key(), key();
        step(); // an arrow and "yyy"
        key();
        con_drain_keys();
        if (write(ack[1], "d", 1) != 1) _exit(120);
        key(); // "n", typed after the drain
        if (write(result[1], r.data(), r.size()) != static_cast<ssize_t>(r.size())) _exit(121);
        sys_exit(0);
    });
    ASSERT_TRUE(run.started());
    auto next = [&](const std::string &keys) {
        run.type(keys);
        ASSERT_EQ(write(go[1], "g", 1), 1);
    };
    auto acked = [&] {
        char c = 0;
        struct pollfd pfd = {ack[0], POLLIN, 0};
        return poll(&pfd, 1, 10000) == 1 && read(ack[0], &c, 1) == 1;
    };
    ASSERT_TRUE(acked()) << "the terminal was never set up";
    next("ab\x1b");
    ASSERT_TRUE(acked());
    next("x\x1b[A\x1b[200~q\x1b\x1b[201~k");
    ASSERT_TRUE(acked());
    next("\x1b[Ayyy");
    ASSERT_TRUE(acked()) << "no drain";
    run.type("n");
    EXPECT_EQ(run.wait_end(10), 0);
    close(result[1]);
    char buf[256];
    ssize_t n = read(result[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "Ef,97,98,-w,-,120,0,72,107,0,110,");
    for (int fd : {go[0], go[1], ack[0], ack[1], result[0]}) close(fd);
}

// Before backend_init the terminal backend is inert: the console model can
// be drawn and read without a terminal; nothing goes to standard output,
// standard input is not read, key reads give the stop at once, delays do
// not wait, and only the exit note reaches standard error.
TEST(InertBackend, NothingTouchesTheTerminal) {
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(write(in[1], "Q", 1), 1);
    auto start = Clock::now();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        con_clrscr();
        for (int i = 0; i < 3 * 2000; ++i) con_putch(static_cast<uint8_t>('A' + i % 26));
        con_putch(7);
        con_cells_changed();
        con_hide_cursor();
        con_delay(5000);
        con_drain_keys();
        bool escape = con_escape_pressed(20);
        int key = backend_read_key();
        int byte = con_getch();
        sys_exit_note("tivok: a note");
        sys_exit(escape ? 90 : key != -1 ? 91 : byte != 13 ? 92 : 3);
    }
    close(out[1]);
    close(err[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "a delay waited";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    char buf[256];
    EXPECT_EQ(read(out[0], buf, sizeof buf), 0) << "output on standard output";
    ssize_t n = read(err[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "tivok: a note\n");
    struct pollfd pfd = {in[0], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1) << "standard input was read";
    for (int fd : {in[0], in[1], out[0], err[0]}) close(fd);
}

} // namespace
