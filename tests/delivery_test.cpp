// Every SSM reaches its user. A send to ALL killed between its records and
// their waiting flags leaves SSMs no logon shows; the next run that can
// write USER.LST sets exactly the missing flags. A user on line when sent
// an SSM loses the flag at logoff, when the node writes back the record it
// read at logon; the send says so, and a run once the user is off line
// sets it again. Beside the WWIV 5 stand-in node throughout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "delivery.h"
#include "harness.h"
#include "misc_fixture.h"
#include "script_run.h"

namespace {

using script_run::ScriptRun;

// The real program with these arguments in the current directory: its
// status, with standard error in *err.
int tivok(const std::vector<std::string> &args, std::string *err = nullptr) {
    ScriptRun run(args);
    run.rest(60);
    int status = run.wait(60);
    if (err) *err = read_file("run.err");
    return status;
}

bool flagged(const std::string &users, int u) {
    return sysstatus_in(users, u) & kSysstatusSmw;
}

// USER.LST's bytes with the waiting flag of these users set.
std::string with_flags(std::string users, const std::vector<int> &which) {
    for (int u : which) {
        uint32_t v = sysstatus_in(users, u) | kSysstatusSmw;
        std::memcpy(&users[static_cast<size_t>(u) * sizeof(UserRec) + offsetof(UserRec, sysstatus)],
                    &v, sizeof v);
    }
    return users;
}

// ------------------------------------------------------------ the repair

class Repair : public MiscFiles {};

// What the repair sets and what it leaves: only the flag, only for a live
// user with an SSM of this system in use who lacks it and is not on line;
// nothing cleared, no other bit touched.
TEST_F(Repair, SetsOnlyTheMissingFlags) {
    std::vector<UserRec> list;
    for (int u = 1; u <= 10; ++u) list.push_back(make_user(("USER " + std::to_string(u)).c_str()));
    list[2 - 1].sysstatus = 0x101;                // other bits, kept beside the flag
    list[3 - 1].inact |= kInactDeleted;           // deleted: no flag
    list[6 - 1].sysstatus = kSysstatusSmw | 0x04; // flagged already
    list[9 - 1].sysstatus = kSysstatusSmw;        // flagged without an SSM: stays
    write_user_list(users, list);
    write_ssms(smw, {make_ssm("to 2", 2), make_ssm("to 3", 3), make_ssm("remote", 4, 17),
                     make_ssm("", 0), make_ssm("to 6", 6), make_ssm("to 7", 7), make_ssm("to 8", 8),
                     make_ssm("to 8 again", 8), make_ssm("beyond", 40)});
    Wwiv5Board node = {smw, users};
    ASSERT_TRUE(w5_set_instance(node, 1, 7, true)); // on line: left for later
    ASSERT_TRUE(w5_set_instance(node, 2, 5, true)); // on line, nothing for him
    const std::string before = read_file(users), smw_before = read_file(smw);

    WaitingRepair done = RepairWaitingBits();
    EXPECT_TRUE(done.checked);
    EXPECT_EQ(done.marked, 2);
    EXPECT_EQ(done.on_line, 1);
    EXPECT_EQ(read_file(users), with_flags(before, {2, 8}));
    EXPECT_EQ(sysstatus_of(users, 2), 0x101 | kSysstatusSmw);
    EXPECT_EQ(read_file(smw), smw_before);

    // User 7 off line: the next repair takes him too, and nothing else.
    ASSERT_TRUE(w5_set_instance(node, 1, 7, false));
    EXPECT_EQ(RepairWaitingBits().marked, 1);
    EXPECT_EQ(read_file(users), with_flags(before, {2, 7, 8}));
    EXPECT_EQ(RepairWaitingBits().marked, 0);
    EXPECT_EQ(read_file(users), with_flags(before, {2, 7, 8}));
}

// A WWIV 5 logoff cuts SMW.DAT by its name without the lock, after it
// moved what it keeps below the cut: a repair reading meanwhile meets the
// file's new end and still sets the flags of every SSM that is there.
void cut_by_a_logoff() {
    if (truncate("DATA/SMW.DAT", 2 * static_cast<off_t>(kSSMSize)) != 0) std::abort();
}

TEST_F(Repair, ReadsAFileALogoffCutsMeanwhile) {
    write_user_list(users, {make_user("USER 1"), make_user("USER 2"), make_user("USER 3")});
    // To 3 and to 2 moved down; the old copy of "to 2" goes at the cut.
    write_ssms(smw, {make_ssm("to 3", 3), make_ssm("to 2", 2), make_ssm("to 2", 2)});
    const std::string before = read_file(users);
    sys_fault_act("SMW.DAT", "read", 1, cut_by_a_logoff);
    WaitingRepair done = RepairWaitingBits();
    EXPECT_TRUE(done.checked);
    EXPECT_EQ(done.marked, 2);
    EXPECT_EQ(read_file(users), with_flags(before, {2, 3}));
    EXPECT_EQ(log_text().find("could not be checked"), std::string::npos);
}

// SMW.DAT is let go before USER.LST is asked for: while a node holds
// USER.LST the repair waits a moment for it holding nothing, then sets
// the flag once the node lets go. A held SMW.DAT leaves USER.LST alone.
TEST_F(Repair, HoldsNoFileWhileWaitingForTheOther) {
    write_user_list(users, {make_user("ANN"), make_user("BOB")});
    write_ssms(smw, {make_ssm("for BOB", 2)});
    const std::string before = read_file(users);
    {
        LockHolder node(smw);
        EXPECT_FALSE(RepairWaitingBits().checked);
        EXPECT_EQ(read_file(users), before);
    }
    auto node = std::make_unique<LockHolder>(users);
    pid_t pid = fork();
    if (pid == 0) {
        dos_share_retry_ms = 5000;
        _exit(RepairWaitingBits().marked);
    }
    usleep(300000);
    EXPECT_TRUE(lockable(smw)) << "SMW.DAT held while USER.LST was waited for";
    node.reset();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(users), with_flags(before, {2}));
}

// ------------------------------------------------------------ a killed send

constexpr int kUsers = 3000;

// 3,000 users, every tenth deleted, some with other status bits.
std::vector<UserRec> many_users() {
    std::vector<UserRec> list = {make_user("")};
    for (int u = 1; u <= kUsers; ++u) {
        list.push_back(make_user(("USER " + std::to_string(u)).c_str(), u % 10 == 0));
        if (u % 3 == 0) list.back().sysstatus = 0x01;
    }
    return list;
}

// The full-screen W to ALL killed at its n-th write to USER.LST, the
// records all written, the flags of the users before that one set.
void kill_send_to_all_at(int n) {
    pid_t pid = fork();
    if (pid == 0) {
        sys_fault_on("USER.LST", "write", n, kFaultKill);
        run_tivok({}, keys("WBoard down at noon\rYALL\rQ"));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

struct KillCase {
    const char *name;
    int nth;          // the write to USER.LST the kill comes at
    bool full_screen; // the next run: a full-screen start, else --purge-free
};

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.name;
}

class KilledSend : public ::testing::TestWithParam<KillCase> {};

// The kill leaves SSMs without their flag, which a --list and a dry run
// leave as they are (they cannot write USER.LST); the next run that can
// sets exactly the flags of the users who got the SSM, nothing else.
TEST_P(KilledSend, NextRunFlagsEveryoneWhoGotIt) {
    const KillCase &c = GetParam();
    SampleBoard board;
    const std::vector<UserRec> list = many_users();
    write_users(board.users(), list);
    write_ssms(board.smw(), {});
    const std::string before = read_file(board.users());
    std::vector<int> live;
    for (int u = 1; u <= kUsers; ++u)
        if (u % 10) live.push_back(u);

    kill_send_to_all_at(c.nth);
    ASSERT_EQ(read_ssms(board.smw()).size(), live.size());
    std::string left = read_file(board.users());
    int unflagged = 0;
    for (int u : live) unflagged += !flagged(left, u);
    EXPECT_EQ(unflagged, static_cast<int>(live.size()) - (c.nth - 1)) << "the kill came elsewhere";
    EXPECT_EQ(tivok({"--list"}), 0);
    EXPECT_EQ(tivok({"--send", "ALL", "x", "--dry-run"}), 0);
    EXPECT_EQ(read_file(board.users()), left) << "a run that changes nothing wrote USER.LST";

    if (c.full_screen)
        EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    else
        EXPECT_EQ(tivok({"--purge-free"}), 0);
    EXPECT_EQ(read_file(board.users()), with_flags(before, live));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledSend,
                         ::testing::Values(KillCase{"BeforeAnyFlagThenStart", 1, true},
                                           KillCase{"MidwayThenStart", 1200, true},
                                           KillCase{"LateThenScript", 2356, false}),
                         [](const ::testing::TestParamInfo<KillCase> &p) {
                             return std::string(p.param.name);
                         });

// ------------------------------------------------------------ on line

// Users on line at WWIV 5 nodes of a board kept as on Linux.
class OnLineUsers : public ::testing::Test {
  protected:
    LowerCaseBoard board;
    const Wwiv5Board node = {"data/smw.dat", "data/user.lst"};
    const char *const users = "data/user.lst";
};

// BETTY (#3) and HACKER JACK (#9) are on line when an SSM goes to ALL;
// the send names them. Their logoffs write back the records read at
// logon, flag clear; a run while JACK is still on line leaves his flag to
// a later run, which sets it once he is off. Then both logons show the SSM.
TEST_F(OnLineUsers, SentAnywayAndFlaggedOnceOffLine) {
    W5Session betty, jack;
    ASSERT_TRUE(w5_session_log_on(node, 1, 3, 0, nullptr, &betty));
    ASSERT_TRUE(w5_session_log_on(node, 2, 9, 0, nullptr, &jack));
    std::string err;
    ASSERT_EQ(tivok({"--send", "ALL", "Down at 2"}, &err), 0);
    EXPECT_EQ(err, "tivok: 2 users are on line, and the board clears their waiting flags at "
                   "logoff: a later run of tivok sets them again: BETTY BOOP (#3), HACKER JACK "
                   "(#9)\n");
    EXPECT_NE(log_text().find("On line when sent the SSM, to be flagged again by a later run: "
                              "BETTY BOOP (#3), HACKER JACK (#9)"),
              std::string::npos);

    ASSERT_TRUE(w5_session_log_off(node, betty));
    EXPECT_FALSE(flagged(read_file(users), 3)) << "the logoff kept the flag: no fault to show";
    // A send killed before it flagged JACK, who is still on line.
    ASSERT_TRUE(w5_set_waiting(users, 9, false));
    const std::string before = read_file(users);
    ASSERT_EQ(tivok({"--purge-free"}, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(users), with_flags(before, {3})) << "only BETTY, who is off line";

    ASSERT_TRUE(w5_session_log_off(node, jack));
    ASSERT_EQ(tivok({"--delete-to", "77"}), 0);
    EXPECT_EQ(read_file(users), with_flags(before, {3, 9}));
    for (uint16_t u : {3, 9}) {
        std::vector<ShortMsgRec> shown = w5_log_on(node, u, 0, nullptr);
        ASSERT_EQ(shown.size(), 1u) << "user " << u;
        EXPECT_EQ(ssm_text(shown[0]), "Down at 2");
    }
}

// The case the board itself was seen losing: one SSM to a user on line,
// "Sent the SSM to 1 user.", the logoff clears the flag, and his next
// logon showed nothing. Now the next run flags it again.
TEST_F(OnLineUsers, OneUserFromAScript) {
    W5Session betty;
    ASSERT_TRUE(w5_session_log_on(node, 1, 3, 0, nullptr, &betty));
    std::string err;
    ASSERT_EQ(tivok({"--send", "3", "x"}, &err), 0);
    EXPECT_EQ(err, "tivok: BETTY BOOP (#3) is on line, and the board clears the waiting flag at "
                   "logoff: a later run of tivok sets it again\n");
    EXPECT_TRUE(flagged(read_file(users), 3));
    ASSERT_TRUE(w5_session_log_off(node, betty));
    ASSERT_FALSE(flagged(read_file(users), 3));
    ASSERT_EQ(tivok({"--purge-free"}), 0);
    std::vector<ShortMsgRec> shown = w5_log_on(node, 3, 0, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(ssm_text(shown[0]), "x");
}

// W on the full screen says so before the browser goes on; the key that
// dismisses the note does nothing else. A full-screen start flags once
// the user is off line.
TEST_F(OnLineUsers, FullScreenNoteThenFlaggedAtTheNextStart) {
    W5Session betty, jack;
    ASSERT_TRUE(w5_session_log_on(node, 1, 3, 0, nullptr, &betty));
    ASSERT_EQ(run_tivok({}, keys("WHi\rY3\r]Q")), 0);
    ASSERT_GE(shots().size(), 2u);
    EXPECT_EQ(status_text(shots()[shots().size() - 2]),
              "BETTY BOOP is on line: a later run flags the SSM again.  Press any key!");
    EXPECT_EQ(shots().back().row(9), shots()[0].row(9)) << "the key at the note paged on";
    ASSERT_TRUE(w5_session_log_on(node, 2, 9, 0, nullptr, &jack));
    ASSERT_EQ(run_tivok({}, keys("WAll\rYALL\r.Q")), 0);
    EXPECT_EQ(status_text(shots()[shots().size() - 2]),
              "2 users are on line: a later run flags their SSMs again.  Press any key!");
    ASSERT_TRUE(w5_session_log_off(node, betty));
    ASSERT_TRUE(w5_session_log_off(node, jack));
    ASSERT_FALSE(flagged(read_file(users), 3));
    ASSERT_EQ(run_tivok({}, keys("Q")), 0);
    EXPECT_TRUE(flagged(read_file(users), 3));
    EXPECT_TRUE(flagged(read_file(users), 9));
}

// The note's words: a name too long for the status line gives way to the
// number, and a long list on standard error is cut with a count.
TEST(OnLineNote, FitsWhereItGoes) {
    std::string name30(30, 'N');
    EXPECT_EQ(OnLineNote({}, NoteFor::kStandardError), "");
    EXPECT_EQ(OnLineNote({}, NoteFor::kStatusLine), "");
    EXPECT_EQ(OnLineNote({{12, name30}}, NoteFor::kStatusLine),
              "\x03"
              "lUser #12 is on line: a later run flags the SSM again.  Press any key!");
    EXPECT_EQ(OnLineNote({{12, ""}}, NoteFor::kStandardError),
              "user #12 is on line, and the board clears the waiting flag at logoff: a later run "
              "of tivok sets it again");
    std::vector<OnLineUser> many;
    for (int u = 1; u <= 25; ++u) many.push_back({u, "U" + std::to_string(u)});
    std::string line = OnLineNote(many, NoteFor::kStandardError);
    EXPECT_EQ(line.rfind("25 users are on line", 0), 0u) << line;
    EXPECT_NE(line.find("U20 (#20), and 5 more"), std::string::npos) << line;
    EXPECT_EQ(line.find("U21"), std::string::npos) << line;
    std::vector<OnLineUser> most(32767, {1, name30});
    EXPECT_LE(OnLineNote(most, NoteFor::kStatusLine).size(), 2u + 77u);
}

} // namespace
