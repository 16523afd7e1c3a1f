// A live WWIV 5 board on Linux: lower-case files, a node working the way
// that board's own code does (open by name, a blocking lock, no look at
// whether the name still gives the locked file, a logoff that truncates by
// name after letting go), files owned by the board's account. The sysop
// packs, waits for a node and keeps the board's files the board's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "harness.h"
#include "records.h"
#include "sample_board.h"

namespace {

using Clock = std::chrono::steady_clock;

Wwiv5Board the_board() {
    return {"data/smw.dat", "data/user.lst"};
}

// The next command byte from the test, -1 at the pipe's end.
int next_command(int control) {
    char c;
    return read(control, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

void report(int fd, char c) {
    if (write(fd, &c, 1) != 1) _exit(3);
}

// An SSM's mark (its tosys), copied out of the packed record.
uint16_t id_of(const ShortMsgRec &r) {
    return r.tosys;
}

// What D (index 0) and X (the recipient of index 0) leave of `records`.
void apply(char command, std::vector<ShortMsgRec> &records) {
    if (records.empty()) return;
    if (command == 'D') {
        records.erase(records.begin());
        return;
    }
    uint16_t user = records[0].touser;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [user](const ShortMsgRec &r) { return r.touser == user; }),
                  records.end());
}

// A board of `count` SSMs to users 6 to 12 (never the node's), each told
// apart by its tosys.
std::vector<ShortMsgRec> board_records(int count) {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < count; ++i)
        out.push_back(make_ssm(("|#3Board SSM " + std::to_string(i)).c_str(),
                               static_cast<uint16_t>(6 + i % 7), static_cast<uint16_t>(100 + i)));
    return out;
}

// ------------------------------------------------------------ the hook

// What the key hook of a run does: the script, sleeps between keys, and
// what a test wants done at given key reads.
struct Between {
    std::mt19937 rng{7};
    unsigned max_sleep_us = 0;
    unsigned retry_ms = 5000; // a node's turn is short; a pack must not give up on one
    std::function<void(int read_number)> at_read;
} between;

void between_keys(int read_number) {
    if (between.retry_ms) dos_share_retry_ms = between.retry_ms;
    if (between.at_read) between.at_read(read_number);
    if (between.max_sleep_us) usleep(between.rng() % between.max_sleep_us);
}

// The names of the files made in a folder while the object lives.
class Created {
  public:
    explicit Created(const char *dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, dir, IN_CREATE | IN_MOVED_TO);
    }
    ~Created() {
        if (fd_ >= 0) close(fd_);
    }
    Created(const Created &) = delete;
    Created &operator=(const Created &) = delete;
    // Every name made so far, once each.
    std::set<std::string> names() {
        alignas(struct inotify_event) char buf[64 * 1024];
        ssize_t n;
        while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                auto *e = reinterpret_cast<struct inotify_event *>(buf + at);
                if (e->len) seen_.insert(e->name);
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
        return seen_;
    }

  private:
    int fd_;
    std::set<std::string> seen_;
};

class WwivBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        between = Between();
        // No one of the sample board has an SSM waiting until told so.
        std::vector<UserRec> users = sample_users();
        write_users(board.users(), users);
    }
    void TearDown() override { between = Between(); }

    LowerCaseBoard board{sample_ssms()};
};

// ------------------------------------------------------------ packs

// D and X while a node sends 400 SSMs 1 ms apart: a send that blocked on
// the pack's lock lands in SMW.DAT, not in a file the pack did away with.
// The node's SSMs go at the end (there are no free slots), so the file is
// exactly the packs' result followed by every SSM the node wrote.
TEST_F(WwivBoard, PacksWhileANodeSendsLoseNothing) {
    std::vector<ShortMsgRec> initial = board_records(5006);
    write_ssms(board.smw(), initial);
    const std::string script = "DYDYXYDYXYDYQ";
    NodeProcess node([&](int control, int) {
        Wwiv5Options o;
        o.board = the_board();
        o.users = {1, 2, 3, 4};
        o.sends = 400;
        o.pause_ms = 1;
        o.first_id = 20000;
        o.journal = std::fopen("node.journal", "wb");
        if (next_command(control) != 'g') _exit(2);
        w5_run(o);
        std::fclose(o.journal);
    });
    between.max_sleep_us = 40000;
    between.at_read = [&](int read_number) {
        if (read_number == 1) node.tell('g');
    };
    run_hook(between_keys);
    Created made("data");
    EXPECT_EQ(run_tivok({}, keys(script)), 0);
    ASSERT_TRUE(node.finished(60)) << "the node did not finish its sends";

    NodeJournal journal = node_read_journal("node.journal");
    ASSERT_EQ(journal.added.size(), 400u);
    std::vector<ShortMsgRec> want = initial;
    for (char c : script)
        if (c == 'D' || c == 'X') apply(c, want);
    want.insert(want.end(), journal.added.begin(), journal.added.end());
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    std::set<uint16_t> present;
    for (const ShortMsgRec &r : now) present.insert(id_of(r));
    int lost = 0;
    for (const ShortMsgRec &r : journal.added) lost += !present.count(id_of(r));
    EXPECT_EQ(lost, 0) << "SSMs the node wrote that are not in smw.dat";
    EXPECT_TRUE(same(now, want)) << now.size() << " records, " << want.size() << " wanted";
    EXPECT_EQ(read_file(board.smw()).size() % sizeof(ShortMsgRec), 0u);
    // The journal takes the board's letter case, and goes; no other file
    // is made beside the board's.
    EXPECT_EQ(made.names(), std::set<std::string>{"smw.tvk"});
    EXPECT_FALSE(file_exists(board.journal()));
}

// D while users log on: the node blocks on the pack's lock, then clears
// the SSMs it shows. What it cleared stays cleared (a free slot); no SSM a
// user has read comes back, and no other one goes.
TEST_F(WwivBoard, PackWhileUsersLogOnBringsNothingBack) {
    // Ten SSMs to users of the board first, then users 1 to 3 among them.
    std::vector<ShortMsgRec> initial = board_records(5000);
    for (size_t i = 10; i < initial.size(); i += 25)
        initial[i].touser = static_cast<uint16_t>(1 + (i / 25) % 3);
    write_ssms(board.smw(), initial);
    for (uint16_t u = 1; u <= 3; ++u) ASSERT_TRUE(w5_set_waiting(board.users(), u, true));
    NodeProcess node([&](int control, int done) {
        FILE *journal = std::fopen("node.journal", "wb");
        int c;
        while ((c = next_command(control)) > 0) {
            // Into the pack that follows the key: the logon opens while
            // the pack holds the file.
            w5_wait_held(board.smw(), 3000);
            w5_log_on(the_board(), static_cast<uint16_t>(c), 0, journal);
            report(done, '.');
        }
        std::fclose(journal);
    });
    const std::string script = "DYDYDYQ";
    // At each Y: a user logs on while the pack it starts runs.
    between.at_read = [&](int read_number) {
        if (read_number % 2 == 0 && read_number <= 6) node.tell(static_cast<char>(read_number / 2));
        if (read_number > 2 && read_number % 2 == 1) {
            EXPECT_EQ(node.heard(10000), '.');
        }
    };
    run_hook(between_keys);
    EXPECT_EQ(run_tivok({}, keys(script)), 0);
    node.hang_up();
    ASSERT_TRUE(node.finished(30));

    NodeJournal journal = node_read_journal("node.journal");
    std::set<uint16_t> read_ids;
    for (const ShortMsgRec &r : journal.removed)
        EXPECT_TRUE(read_ids.insert(id_of(r)).second) << "shown twice: " << ssm_text(r);
    std::vector<ShortMsgRec> want = initial;
    int to_logged_on = 0;
    for (ShortMsgRec &r : want) {
        if (r.touser >= 1 && r.touser <= 3) ++to_logged_on;
        if (read_ids.count(id_of(r))) std::memset(&r, 0, sizeof r);
    }
    EXPECT_EQ(journal.removed.size(), static_cast<size_t>(to_logged_on))
        << "the users did not see all their SSMs";
    for (char c : script)
        if (c == 'D') apply(c, want);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    int back = 0;
    for (const ShortMsgRec &r : now) back += read_ids.count(id_of(r)) && !w5_free(r);
    EXPECT_EQ(back, 0) << "SSMs already read are back in smw.dat";
    EXPECT_TRUE(same(now, want)) << now.size() << " records, " << want.size() << " wanted";
    for (int u = 1; u <= 3; ++u) EXPECT_FALSE(sysstatus_of(board.users(), u) & kSysstatusSmw);
}

// D while a logoff compacts: the node waits on the pack's lock and then
// compacts the packed file, or it has compacted and let go when the pack
// starts and truncates by name while (or after) the pack runs. Every SSM
// in use before stays, but the one D removed; nothing else appears. (A
// truncate outside the lock may leave a copy of an SSM from the old tail:
// the board's own doing.)
struct LogoffCase {
    const char *name;
    bool into_pack;  // the logoff opens while the pack holds the file
    unsigned gap_ms; // from the logoff's unlock to its truncate
};

void PrintTo(const LogoffCase &c, std::ostream *os) {
    *os << c.name;
}

class WwivLogoff : public WwivBoard, public ::testing::WithParamInterface<LogoffCase> {};

TEST_P(WwivLogoff, PackWhileANodeCompactsLosesNothing) {
    const LogoffCase &c = GetParam();
    std::vector<ShortMsgRec> initial = board_records(5000);
    // Free slots among them, as logons leave them; none before index 10.
    for (size_t i = 10; i < initial.size(); ++i)
        if (i % 3 == 1 || (i > 4000 && i % 5 == 0)) std::memset(&initial[i], 0, sizeof initial[i]);
    write_ssms(board.smw(), initial);
    NodeProcess node([&](int control, int done) {
        if (next_command(control) != 'o') _exit(2);
        static int report_fd;
        report_fd = done;
        if (c.into_pack) w5_wait_held(board.smw(), 3000);
        long left = w5_log_off(the_board(), c.gap_ms, [] { report(report_fd, 'u'); });
        report(done, left >= 0 ? 't' : 'f');
    });
    between.at_read = [&](int read_number) {
        if (read_number != 2) return; // the Y of D
        node.tell('o');
        if (!c.into_pack) {
            EXPECT_EQ(node.heard(10000), 'u') << "the node did not compact";
        }
    };
    run_hook(between_keys);
    EXPECT_EQ(run_tivok({}, keys("DYQ")), 0);
    ASSERT_TRUE(node.finished(30));

    std::multiset<uint16_t> want, now;
    for (const ShortMsgRec &r : initial)
        if (!w5_free(r)) want.insert(id_of(r));
    want.erase(want.find(id_of(initial[0])));
    for (const ShortMsgRec &r : read_ssms(board.smw()))
        if (!w5_free(r)) now.insert(id_of(r));
    int lost = 0, made_up = 0;
    for (uint16_t id : want) lost += !now.count(id);
    for (uint16_t id : now) made_up += !want.count(id);
    EXPECT_EQ(lost, 0) << "SSMs in use that a pack beside a logoff lost";
    EXPECT_EQ(made_up, 0) << "SSMs that were not in use, or the one D removed";
    EXPECT_FALSE(file_exists(board.journal()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WwivLogoff,
                         ::testing::Values(LogoffCase{"LogoffWaitsOnThePack", true, 0},
                                           LogoffCase{"TruncateDuringThePack", false, 15},
                                           LogoffCase{"TruncateAfterThePack", false, 400}),
                         [](const ::testing::TestParamInfo<LogoffCase> &p) {
                             return std::string(p.param.name);
                         });

// ------------------------------------------------------------ the board's files

// The sysop, a member of the board's group, packs a board whose files the
// board's account owns (mode 664 in a 775 folder): smw.dat stays the same
// file with its owner, group and mode, and the board can still write it.
TEST_F(WwivBoard, PackByAGroupMemberKeepsTheBoardsFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's account and the sysop";
    ASSERT_EQ(chown(".", kSysopUid, kSysopUid), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(chown("config.dat", kSysopUid, kSysopUid), 0);
    for (const char *f : {"data", "data/smw.dat", "data/user.lst"})
        ASSERT_EQ(chown(f, kBoardUid, kBoardGid), 0) << f;
    ASSERT_EQ(chmod("data", 0775), 0);
    ASSERT_EQ(chmod("data/smw.dat", 0664), 0);
    ASSERT_EQ(chmod("data/user.lst", 0664), 0);
    struct stat before;
    ASSERT_EQ(lstat(board.smw().c_str(), &before), 0);

    for (const char *script : {"DYQ", "XYQ"}) {
        SCOPED_TRACE(script);
        std::vector<ShortMsgRec> want = read_ssms(board.smw());
        apply(script[0], want);
        EXPECT_EQ(as_user(true, [script] { return run_tivok({}, keys(script)); }), 0);
        EXPECT_EQ(read_file(board.smw()), ssm_bytes(want));
        struct stat after;
        ASSERT_EQ(lstat(board.smw().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "smw.dat is another file now";
        EXPECT_EQ(after.st_uid, kBoardUid);
        EXPECT_EQ(after.st_gid, kBoardGid);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        EXPECT_FALSE(file_exists(board.journal()));
        EXPECT_FALSE(file_exists("data/SMW.TVK"));
    }
    // The board's own account sends an SSM as it always did.
    std::string before_send = read_file(board.smw());
    EXPECT_EQ(as_user(false,
                      [] {
                          Wwiv5Board b = {"data/smw.dat", ""};
                          return w5_send(b, w5_ssm(777, 2), nullptr) ? 0 : 1;
                      }),
              0)
        << "the board's account can no longer write smw.dat";
    EXPECT_EQ(read_file(board.smw()), before_send + ssm_bytes({w5_ssm(777, 2)}));
}

// smw.dat a symbolic link into another folder: after D or X it is still
// the link, and the file it names holds the packed records.
TEST_F(WwivBoard, PackKeepsASymlinkedSmwDat) {
    mkdir("store", 0755);
    ASSERT_EQ(rename("data/smw.dat", "store/board.ssm"), 0);
    ASSERT_EQ(symlink("../store/board.ssm", "data/smw.dat"), 0);
    struct stat target;
    ASSERT_EQ(stat("store/board.ssm", &target), 0);
    for (const char *script : {"DYQ", "XYQ"}) {
        SCOPED_TRACE(script);
        std::vector<ShortMsgRec> want = read_ssms("store/board.ssm");
        apply(script[0], want);
        EXPECT_EQ(run_tivok({}, keys(script)), 0);
        struct stat link;
        ASSERT_EQ(lstat(board.smw().c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "smw.dat is no longer a link";
        char to[64] = {};
        EXPECT_GT(readlink(board.smw().c_str(), to, sizeof to - 1), 0);
        EXPECT_STREQ(to, "../store/board.ssm");
        EXPECT_EQ(read_file("store/board.ssm"), ssm_bytes(want));
        struct stat now;
        ASSERT_EQ(stat("store/board.ssm", &now), 0);
        EXPECT_EQ(now.st_ino, target.st_ino);
        for (const char *left : {"data/smw.tvk", "data/SMW.TVK", "store/smw.tvk", "store/SMW.TVK"})
            EXPECT_FALSE(file_exists(left)) << left;
    }
}

// ------------------------------------------------------------ waiting

// A user at logon answers for 5 s with smw.dat locked while the sysop
// pages on: the run waits with its notice on the status line, then shows
// the pages the keys asked for.
struct HoldCase {
    const char *name;
    const char *script; // after the first key read, with the file held
    int status;
    const char *counter; // row 7 at the last key read, when the run goes on
};

void PrintTo(const HoldCase &c, std::ostream *os) {
    *os << c.name;
}

class WwivHold : public WwivBoard, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(WwivHold, NodeHoldingTheFileAtLogon) {
    const HoldCase &c = GetParam();
    ASSERT_TRUE(w5_set_waiting(board.users(), 1, true));
    between.retry_ms = 0; // the run's own short retry
    NodeProcess node([&](int control, int done) {
        if (next_command(control) != 'l') _exit(2);
        FILE *journal = std::fopen("node.journal", "wb");
        w5_log_on(the_board(), 1, 5000, journal); // one SSM waits for user 1
        std::fclose(journal);
        report(done, '.');
    });
    between.at_read = [&](int read_number) {
        if (read_number != 1) return;
        node.tell('l');
        EXPECT_TRUE(w5_wait_held(board.smw(), 5000)) << "the node never took smw.dat";
    };
    run_hook(between_keys);
    watch_status();
    auto start = Clock::now();
    int status = run_tivok({}, keys(c.script));
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(status, c.status);
    const std::vector<std::string> &lines = status_history();
    bool notice = std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.rfind("data/smw.dat is in use by another program; waiting", 0) == 0 &&
               l.find("Esc gives up") != std::string::npos;
    });
    EXPECT_TRUE(notice) << "no waiting notice; the status line showed " << lines.size() << " texts";
    ASSERT_TRUE(node.finished(30));
    if (c.status == 0) {
        EXPECT_GT(took, 4.0) << "the run did not wait for the node";
        ASSERT_FALSE(shots().empty());
        std::string counters = shots().back().row(7);
        EXPECT_NE(counters.find(c.counter), std::string::npos) << counters;
        // The node's logon went through: the SSM it showed is a free slot.
        std::vector<ShortMsgRec> now = read_ssms(board.smw());
        ASSERT_EQ(now.size(), sample_ssms().size());
        EXPECT_TRUE(w5_free(now[3]));
        for (const std::string &l : log_lines())
            EXPECT_EQ(l.find("Error accessing"), std::string::npos) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WwivHold,
                         ::testing::Values(HoldCase{"KeysActAfterTheWait", "]]]Q", 0, "003"}),
                         [](const ::testing::TestParamInfo<HoldCase> &p) {
                             return std::string(p.param.name);
                         });

// Escape at a browser pass's wait gives up that pass only: the browser
// stays as drawn, with a note, until the next key, which acts from the SSM
// shown (the key given up moved nothing) and tries again; once the node
// has let go it shows the page asked for, and Q ends the run well.
TEST_F(WwivBoard, EscAtABrowserWaitKeepsTheRun) {
    ASSERT_TRUE(w5_set_waiting(board.users(), 1, true));
    between.retry_ms = 0;
    NodeProcess node([&](int control, int done) {
        if (next_command(control) != 'l') _exit(2);
        w5_log_on(the_board(), 1, 3000, nullptr); // one SSM waits for user 1
        report(done, '.');
    });
    auto start = Clock::now();
    Clock::time_point gave_up{};
    bool let_go = false;
    between.at_read = [&](int read_number) {
        if (read_number == 1) {
            node.tell('l');
            EXPECT_TRUE(w5_wait_held(board.smw(), 5000)) << "the node never took smw.dat";
        }
        if (read_number == 2) {
            gave_up = Clock::now();
            let_go = node.heard(20000) == '.';
        }
    };
    run_hook(between_keys);
    EXPECT_EQ(run_tivok({}, keys("]\x1B]Q")), 0);
    EXPECT_TRUE(let_go) << "the node never let go";
    EXPECT_LT(gave_up - start, std::chrono::milliseconds(2500)) << "Esc did not end the wait";
    ASSERT_EQ(shots().size(), 3u);
    EXPECT_EQ(status_text(shots()[1]),
              "data/smw.dat is still in use by another program; the next key tries again");
    EXPECT_EQ(shots()[1].row(9), shots()[0].row(9)) << "the browser as it was drawn";
    EXPECT_NE(shots()[1].row(7).find("000"), std::string::npos) << shots()[1].row(7);
    EXPECT_NE(shots()[2].row(7).find("001"), std::string::npos) << shots()[2].row(7);
    EXPECT_EQ(status_text(shots()[2]), "");
    ASSERT_TRUE(node.finished(30));
    for (const std::string &l : log_lines())
        EXPECT_EQ(l.find("Error accessing"), std::string::npos) << l;
}

} // namespace
