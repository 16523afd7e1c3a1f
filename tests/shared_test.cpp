// A board directory its group may write, with three accounts of that
// group: the board's, which owns the directory and its files; the
// sysop's, who runs Tivok and keeps a private file in a home of his own;
// and another member's, who may make, remove and link names there. A link
// at a name Tivok writes is followed only for its maker or the directory's
// owner; a journal is one file from its creation to its removal, whatever
// the name is pointed at meanwhile; a journal the sysop may read but not
// write is finished by a copy of his own; a data directory he may not
// reach is named as such. Each runs in this process's children, so that
// no account need reach the program's own folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "commands.h"
#include "harness.h"
#include "misc.h"
#include "platform/memcon.h"
#include "platform/platform.h"
#include "run.h"
#include "sample_board.h"

namespace {

constexpr uid_t kMemberUid = 12348; // another member of the board's group

enum class Who { kBoard, kSysop, kMember };

uid_t uid_of(Who who) {
    return who == Who::kBoard ? kBoardUid : who == Who::kSysop ? kSysopUid : kMemberUid;
}

bool become(Who who) {
    gid_t group[] = {kBoardGid};
    gid_t own = who == Who::kBoard ? kBoardGid : static_cast<gid_t>(uid_of(who));
    return setgroups(who == Who::kBoard ? 0 : 1, group) == 0 && setgid(own) == 0 &&
           setuid(uid_of(who)) == 0;
}

// `fn` in a child process as that account: its status, 128 + the signal
// when killed, 99 when it could not become the account.
int as(Who who, const std::function<int()> &fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(become(who) ? fn() : 99);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// `fn` on the board in the current directory, as a run has it: the
// program-wide state set back, CONFIG.DAT loaded, the log open.
int in_board(int (*fn)()) {
    run_reset();
    return run_open() == kRunReady ? fn() : 98;
}

mode_t file_mode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// A script command as that account, run as the program runs it, its
// outputs in files beside the board that the child opens before it drops
// its rights.
Ran script_as(Who who, const std::vector<std::string> &args) {
    Ran r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("../run.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open("../run.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || !become(who)) _exit(99);
        std::vector<std::string> owned = {"tivok"};
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(run_command_line(static_cast<int>(owned.size()), argv.data()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file("../run.out");
    r.err = read_file("../run.err");
    return r;
}

// The three accounts' places: a TempDir that all may pass through, with
// the board in board/ (CONFIG.DAT, DATA/SMW.DAT and DATA/USER.LST, all the
// board account's, the folders writable by its group) and the sysop's home
// home/ (his alone) with his private notes. The current directory is the
// board's.
class SharedBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as three accounts";
        ASSERT_EQ(chmod(".", 0755), 0);
        ASSERT_EQ(mkdir("board", 0700), 0);
        ASSERT_EQ(chmod("board", 0775), 0);
        ASSERT_EQ(mkdir("home", 0700), 0);
        write_file("home/notes", std::string(8192, 'n'));
        ASSERT_EQ(chmod("home/notes", 0600), 0);
        ASSERT_EQ(chown("home", kSysopUid, kSysopUid), 0);
        ASSERT_EQ(chown("home/notes", kSysopUid, kSysopUid), 0);
        ASSERT_EQ(chdir("board"), 0);
        make_sample_board(".");
        write_ssms(smw, before);
        for (const char *f : {".", "CONFIG.DAT", "DATA", "DATA/SMW.DAT", "DATA/USER.LST"})
            ASSERT_EQ(chown(f, kBoardUid, kBoardGid), 0) << f;
        ASSERT_EQ(chmod("DATA", 0775), 0);
        for (const char *f : {"CONFIG.DAT", "DATA/SMW.DAT", "DATA/USER.LST"})
            ASSERT_EQ(chmod(f, 0664), 0) << f;
        notes = read_file(kNotes);
        sys_fault_clear();
    }
    void TearDown() override { sys_fault_clear(); }

    // The records that stay when every SSM to user 3 goes.
    std::vector<ShortMsgRec> without_three() const {
        std::vector<ShortMsgRec> out;
        for (const ShortMsgRec &r : before)
            if (r.touser != 3) out.push_back(r);
        return out;
    }
    // Leaves the journal of a pack by `who` (to user 3) killed after its
    // first rewrite of SMW.DAT, made with `mask`.
    void leave_journal(Who who, mode_t mask) {
        ASSERT_EQ(as(who,
                     [mask] {
                         umask(mask);
                         return in_board([] {
                             sys_fault_on("SMW.DAT", "write", 2, kFaultKill);
                             return int(DeleteSSM(3, -1));
                         });
                     }),
                  128 + SIGKILL);
        ASSERT_TRUE(file_exists(tvk));
    }

    TempDir dir;
    static constexpr const char *kNotes = "../home/notes";
    const std::string smw = "DATA/SMW.DAT";
    const std::string tvk = "DATA/SMW.TVK";
    const std::vector<ShortMsgRec> before = {make_ssm("one", 2), make_ssm("two", 3),
                                             make_ssm("three", 2), make_ssm("four", 3),
                                             make_ssm("five", 4)};
    std::string notes;
};

// ------------------------------------------------------------ TIVOK.LOG

struct LogLinkCase {
    const char *name;
    Who maker;
    bool followed;
};

void PrintTo(const LogLinkCase &c, std::ostream *os) {
    *os << c.name;
}

class LogLink : public SharedBoard, public ::testing::WithParamInterface<LogLinkCase> {};

// TIVOK.LOG a link to the sysop's private notes: his own link, or the
// board's (the directory's owner), is followed; another member's is not,
// and his run says so on standard error and goes on, the notes untouched.
TEST_P(LogLink, FollowedOnlyForItsMakerOrTheDirectorysOwner) {
    const LogLinkCase &c = GetParam();
    Ran plain = script_as(Who::kSysop, {"--list"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(unlink("TIVOK.LOG"), 0);
    ASSERT_EQ(as(c.maker, [] { return symlink("../home/notes", "TIVOK.LOG") == 0 ? 0 : 1; }), 0);

    Ran r = script_as(Who::kSysop, {"--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    std::string now = read_file(kNotes);
    if (c.followed) {
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_EQ(now.compare(0, notes.size(), notes), 0);
        EXPECT_NE(now.find("log opened:", notes.size()), std::string::npos) << "not logged there";
    } else {
        EXPECT_EQ(r.err, "tivok: warning: TIVOK.LOG is a link another account made, which is not "
                         "followed: this run writes no log\n");
        EXPECT_EQ(now, notes) << "the log went into the sysop's notes";
        // The full screen leaves the same line for when the terminal is back.
        EXPECT_EQ(as(Who::kSysop,
                     [] {
                         bool ran = run_tivok({}, keys("Q")) == 0;
                         bool said = mem_exit_note() ==
                                     "tivok: warning: TIVOK.LOG is a link another account made, "
                                     "which is not followed: this run writes no log";
                         return (ran ? 0 : 1) | (said ? 0 : 2);
                     }),
                  0)
            << "1: the run failed, 2: no warning";
        EXPECT_EQ(read_file(kNotes), notes);
    }
    struct stat link;
    ASSERT_EQ(lstat("TIVOK.LOG", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link itself is left as it is";
}

INSTANTIATE_TEST_SUITE_P(Makers, LogLink,
                         ::testing::Values(LogLinkCase{"TheSysopsOwn", Who::kSysop, true},
                                           LogLinkCase{"TheDirectorysOwner", Who::kBoard, true},
                                           LogLinkCase{"AnotherMember", Who::kMember, false}),
                         [](const ::testing::TestParamInfo<LogLinkCase> &p) {
                             return std::string(p.param.name);
                         });

// ------------------------------------------------------------ the journal's name

// The pipes by which the sysop's pack, at a chosen call, has the member
// act in the middle of it: the pack says 's' and waits for the member's 'd'.
int to_test = -1, from_test = -1;

void member_acts() {
    char c = 's';
    if (write(to_test, &c, 1) != 1 || read(from_test, &c, 1) != 1) _exit(97);
}

// The member swaps SMW.TVK for a link to the sysop's private notes.
int swap_for_a_link() {
    unlink("DATA/SMW.TVK");
    return symlink("../../home/notes", "DATA/SMW.TVK") == 0 ? 0 : 1;
}

// Runs `pack` as the sysop with `act` armed for the nth `call` on `file`;
// whenever the pack stops there, the member swaps the journal for a link.
// The pack's status, 128 + the signal when killed.
const char *act_file = nullptr, *act_call = nullptr;
int act_nth = 0;
int (*act_pack)() = nullptr;

// The pack with the member's act armed.
int armed_pack() {
    sys_fault_act(act_file, act_call, act_nth, member_acts);
    return act_pack();
}

int sysop_with_member_at(const char *file, const char *call, int nth, int (*pack)()) {
    act_file = file, act_call = call, act_nth = nth, act_pack = pack;
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        to_test = up[1];
        from_test = down[0];
        if (!become(Who::kSysop)) _exit(99);
        _exit(in_board(armed_pack));
    }
    close(up[1]);
    close(down[0]);
    char c;
    while (read(up[0], &c, 1) == 1) {
        EXPECT_EQ(as(Who::kMember, swap_for_a_link), 0);
        c = 'd';
        if (write(down[1], &c, 1) != 1) break;
    }
    close(up[0]);
    close(down[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The member swaps the new journal for a link to the sysop's notes as soon
// as it is sealed (at the close of the handle that wrote it): the pack
// neither reads nor marks the notes, and SMW.DAT is packed as asked.
TEST_F(SharedBoard, JournalSwappedForALinkDuringThePack) {
    int status = sysop_with_member_at("SMW.TVK", "close", 1, [] { return int(DeleteSSM(3, -1)); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(kNotes), notes) << "the pack read or marked the sysop's notes";
    EXPECT_TRUE(same(read_ssms(smw), without_three()));
    EXPECT_FALSE(file_exists(tvk)) << "the planted link stays";
}

// The same in the recovery: the sysop's pack was killed, a node sent an
// SSM since, and the recovery puts a new journal (SMW.TVN) over SMW.TVK;
// the member swaps it for the link right after that rename. The node's
// SSM and the pack both hold, and the notes are untouched.
TEST_F(SharedBoard, JournalSwappedForALinkAfterTheRecoveryRenamesItsOwn) {
    leave_journal(Who::kSysop, 002);
    ShortMsgRec sent = w5_ssm(700, 6);
    Wwiv5Board node = {smw, ""};
    ASSERT_TRUE(w5_send(node, sent, nullptr));
    int status = sysop_with_member_at("SMW.TVK", "syncdir", 1, [] { return int(RecoverPack()); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(kNotes), notes) << "the recovery read or marked the sysop's notes";
    std::vector<ShortMsgRec> want = without_three();
    want.push_back(sent);
    EXPECT_TRUE(same(read_ssms(smw), want));
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_FALSE(file_exists("DATA/SMW.TVN"));
}

// A link another member planted at SMW.TVK is no journal of anyone's: a
// change of SMW.DAT stops with status 5 naming it, and --list says so
// beside the list; nothing reads or writes through it.
TEST_F(SharedBoard, AnotherMembersLinkAtTheJournalsNameIsRefused) {
    ASSERT_EQ(as(Who::kMember, swap_for_a_link), 0);
    const std::string reason = "DATA/SMW.TVK is a link another account made, which is not "
                               "followed: see who made it, remove it and run tivok again";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--purge-free"}, std::vector<std::string>{"--send", "2", "x"},
          std::vector<std::string>{"--delete-to", "3"}}) {
        SCOPED_TRACE(args[0]);
        Ran r = script_as(Who::kSysop, args);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "tivok: " + reason + "\n");
    }
    Ran list = script_as(Who::kSysop, {"--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "tivok: warning: " + reason + "\n");
    EXPECT_EQ(read_file(kNotes), notes);
    EXPECT_TRUE(same(read_ssms(smw), before));
}

// ------------------------------------------------------------ another account's journal

// The board's pack was killed with its journal at mode 640: the sysop may
// read it but not write it. His --purge-free finishes the pack with a
// journal of his own put in its place, never writing the board's.
TEST_F(SharedBoard, ReadableJournalOfAnotherAccountIsFinished) {
    leave_journal(Who::kBoard, 027);
    ASSERT_EQ(file_mode(tvk), 0640u);
    std::string journal = read_file(tvk);
    struct stat boards;
    ASSERT_EQ(stat(tvk.c_str(), &boards), 0);
    Ran r = script_as(Who::kSysop, {"--purge-free"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(same(read_ssms(smw), without_three()));
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_FALSE(file_exists("DATA/SMW.TVN"));
    struct stat st;
    ASSERT_EQ(stat(smw.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kBoardUid) << "SMW.DAT is another file now";
}

// Where the sysop cannot put his own in its place (the folder's sticky bit
// keeps the board's file), the journal stops every change with the reason
// it always gave, both files as they were; the board's account finishes it.
TEST_F(SharedBoard, ReadableJournalBehindAStickyBitStaysTheOthers) {
    ASSERT_EQ(chmod("DATA", 01775), 0);
    leave_journal(Who::kBoard, 027);
    std::string journal = read_file(tvk), left = read_file(smw);
    Ran r = script_as(Who::kSysop, {"--purge-free"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tivok: DATA/SMW.TVK cannot be written (Permission denied): a pack of "
                     "another account is unfinished; run tivok as that account\n");
    EXPECT_EQ(read_file(tvk), journal);
    EXPECT_EQ(read_file(smw), left);
    EXPECT_FALSE(file_exists("DATA/SMW.TVN"));
    EXPECT_EQ(script_as(Who::kBoard, {"--purge-free"}).status, 0);
    EXPECT_TRUE(same(read_ssms(smw), without_three()));
    EXPECT_FALSE(file_exists(tvk));
}

// ------------------------------------------------------------ out of reach

struct ReachCase {
    const char *name;
    void (*make)(); // makes DATA unreachable for the sysop
    const char *error;
};

void PrintTo(const ReachCase &c, std::ostream *os) {
    *os << c.name;
}

class OutOfReach : public SharedBoard, public ::testing::WithParamInterface<ReachCase> {};

// The data directory the sysop may not enter, or a loop of links: each
// change ends with status 5 naming the directory and the system's cause,
// and neither the error nor the log speaks of a journal, which is not there.
TEST_P(OutOfReach, TheDirectoryIsNamedWithItsCause) {
    const ReachCase &c = GetParam();
    c.make();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--send", "2", "x"}, std::vector<std::string>{"--purge-free"},
          std::vector<std::string>{"--delete-to", "3"}}) {
        SCOPED_TRACE(args[0]);
        Ran r = script_as(Who::kSysop, args);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, std::string("tivok: ") + c.error + "\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The full screen ends there too, before any screen of its own.
    static const char *error;
    error = c.error;
    EXPECT_EQ(as(Who::kSysop,
                 [] {
                     bool five = run_tivok({}, keys("x")) == 5;
                     bool named = mem_exit_note() == std::string("tivok: ") + error + " (status 5)";
                     return (five ? 0 : 1) | (named ? 0 : 2);
                 }),
              0)
        << "1: another status, 2: another reason";
    EXPECT_EQ(read_file("TIVOK.LOG").find("SMW.TVK"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfReach,
    ::testing::Values(ReachCase{"TheBoardsAlone", [] { ASSERT_EQ(chmod("DATA", 0700), 0); },
                                "the data directory DATA cannot be reached (Permission denied)"},
                      ReachCase{
                          "ALoopOfLinks",
                          [] {
                              ASSERT_EQ(rename("DATA", "STORE"), 0);
                              ASSERT_EQ(symlink("LOOP", "DATA"), 0);
                              ASSERT_EQ(symlink("DATA", "LOOP"), 0);
                          },
                          "the data directory DATA cannot be reached (Too many levels of symbolic "
                          "links)"}),
    [](const ::testing::TestParamInfo<ReachCase> &p) { return std::string(p.param.name); });

} // namespace
