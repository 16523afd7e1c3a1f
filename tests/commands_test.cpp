// The commands E, W, D, X and S run from the browser: what the sysop sees,
// what the log gets and the bytes of SMW.DAT and USER.LST afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "harness.h"
#include "platform/platform.h"
#include "sample_board.h"

namespace {

// Paths are relative to the directory a test runs in. A script in these tests is a string of keys:
// each key read adds one screen to shots(), counted from 0, while the hooks count key reads from
// 1. In "EQ.Q" the first Q is read number 2 and shots()[1] is the screen it answers. To change a
// script, recount both the shot indexes and the hook numbers that go with it.
const char *const kSmw = "DATA/SMW.DAT";
const char *const kUsers = "DATA/USER.LST";

// Reads the message up to its first NUL, so bytes left behind the NUL are not seen here. Tests
// that care about those compare whole records with ssm_bytes instead.
std::string text_of(const ShortMsgRec &rec) {
    return reinterpret_cast<const char *>(rec.message);
}

// The whole line must be equal; a log line that merely contains the text does not count.
bool logged(const std::string &line) {
    for (const auto &l : log_lines())
        if (l == line) return true;
    return false;
}

// Looks through the recorded status lines, not the screens. A text that is replaced before the
// next key read, such as the progress of a send to all, is in no shot and can be found only here.
// The tests call watch_status() before the run whose lines they check.
bool shown(const std::string &status) {
    for (const auto &s : status_history())
        if (s == status) return true;
    return false;
}

// USER.LST with the four sysstatus bytes of each user in `marked` taken out.
std::string without_sysstatus(std::string users, const std::vector<int> &marked) {
    // Each pass clears one user's bytes in the local copy. Two lists treated this way are equal
    // only if nothing but those users' sysstatus differs.
    for (int n : marked) users = with_sysstatus(users, n, 0);
    return users;
}

// The board rewrites record `changed_index` when the sysop answers.
int changed_read = 0;
// Counted from 0, as the SSMs are in the file. Set this and changed_read before the run, since the
// hook reads both while the keys are being fed.
int32_t changed_index = 0;
// Acts at one key read only, before the program gets that key. The change therefore falls between
// the moment the SSM was shown and the moment the command writes, which is the gap the command has
// to notice.
void board_marks_ssm_read(int read_number) {
    if (read_number != changed_read) return;
    auto ssms = read_ssms(kSmw);
    ssms[changed_index].message[0] = 'X';
    write_ssms(kSmw, ssms);
}

// ---------------------------------------------------------------- E

TEST(Edit, EnterAtOnceOrNoChangesNothing) {
    // The first script ends the text field while it is empty, the second types a text and answers
    // N. Both must leave the file the same byte for byte and the old text on screen.
    for (const char *script : {"E\rQ", "ENew text\rNQ"}) {
        SampleBoard board;
        std::string before = read_file(kSmw);
        EXPECT_EQ(run_tivok({}, keys(script)), 0) << script;
        EXPECT_EQ(read_file(kSmw), before) << script;
        EXPECT_EQ(shots().back().row(9), "Your upload UTILS.ZIP has been validated. Thanks!");
    }
}

TEST(Edit, YesReplacesOnlyTheText) {
    SampleBoard board;
    auto before = read_ssms(kSmw);
    watch_status();
    // The ] moves on from record 0 to record 1, so the edit must land on the second record and not
    // simply on the first.
    ASSERT_EQ(run_tivok({}, keys("]EShort\rYQ")), 0);
    EXPECT_TRUE(shown("Please enter the new message now. (CTRL-C, then # for color codes)"));
    EXPECT_TRUE(shown("Are you certain you want this message?"));

    auto after = read_ssms(kSmw);
    ASSERT_EQ(after.size(), before.size());
    ShortMsgRec want = before[1];
    // Six bytes are the five letters and the NUL. The rest of the old, longer text stays in the
    // expected record, so an edit that cleared the remainder of the field would fail the
    // comparison below.
    std::memcpy(want.message, "Short", 6); // the bytes behind the NUL stay
    EXPECT_EQ(ssm_bytes({after[1]}), ssm_bytes({want}));
    for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(ssm_bytes({after[i]}), ssm_bytes({before[i]}));
    EXPECT_EQ(shots().back().row(9), "Short");
}

TEST(Edit, NothingShownMeansNothingToEdit) {
    SampleBoard board;
    write_file(kSmw, "");
    // The key that dismisses the error is not a command: Q does not quit.
    ASSERT_EQ(run_tivok({}, keys("EQ.Q")), 0);
    EXPECT_EQ(status_text(shots()[1]), "There is no SSM here to edit!  Press any key!");
    // Four reads: E, the Q that dismisses the error, the dot and the last Q. Had the first Q also
    // reached the browser, the run would have ended after two.
    EXPECT_EQ(shots().size(), 4u);
    EXPECT_EQ(read_file(kSmw), "");
}

TEST(Edit, RecordChangedOnDiskIsLeftAlone) {
    SampleBoard board;
    changed_read = 8; // the answer to "Are you certain"
    changed_index = 0;
    run_hook(board_marks_ssm_read);
    ASSERT_EQ(run_tivok({}, keys("EHello\rY.Q")), 0);
    auto after = read_ssms(kSmw);
    EXPECT_EQ(text_of(after[0])[0], 'X');
    // Only the first letter differs, the X the hook put over the Y of "Your". So the hook's change
    // survived and no part of "Hello" was written.
    EXPECT_EQ(text_of(after[0]).substr(1), "our upload UTILS.ZIP has been validated. Thanks!");
    EXPECT_EQ(status_text(shots()[8]),
              "This SSM changed on disk; nothing was changed!  Press any key!");
    EXPECT_TRUE(logged("The SSM shown changed on disk; nothing was changed! (edit)"));
}

// ---------------------------------------------------------------- W

TEST(Write, ToAUserByNumberAppendsAndMarksWaiting) {
    SampleBoard board;
    // Every SSM's user flagged and none to user 7 yet: only W marks.
    std::vector<ShortMsgRec> ssms = sample_ssms();
    ssms.erase(ssms.begin() + 2);
    write_ssms(kSmw, ssms);
    // The baseline is read after this call, so marks for the SSMs already in the file are in both
    // copies and cannot be taken for the work of W.
    flag_recipients(kSmw, kUsers);
    std::string users_before = read_file(kUsers);
    auto before = read_ssms(kSmw);
    ASSERT_EQ(run_tivok({}, keys("WSee you at the meeting\rY7\rQ")), 0);
    auto after = read_ssms(kSmw);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(text_of(after.back()), "See you at the meeting");
    // The plus makes a plain value of the field. EXPECT_EQ takes its arguments by reference, and
    // this way it refers to that value and not to a field inside the record.
    EXPECT_EQ(+after.back().tosys, 0);
    EXPECT_EQ(+after.back().touser, 7);
    // The browser stays on the SSM it showed; the last index grows.
    EXPECT_EQ(shots().back().row(9), "Your upload UTILS.ZIP has been validated. Thanks!");

    std::string users_after = read_file(kUsers);
    // Equality, not a bit test: user 7 had no other bit set, and W must not add one. The next
    // check covers the rest of the list.
    EXPECT_EQ(sysstatus_in(users_after, 7), kSysstatusSmw);
    EXPECT_EQ(without_sysstatus(users_after, {7}), without_sysstatus(users_before, {7}));
}

TEST(Write, WaitingBitAlreadySetIsLeftAlone) {
    SampleBoard board;
    auto users = sample_users();
    // A second bit is set beside the waiting bit, so a W that stored the bare flag instead of
    // keeping the old bits would change the file and be caught.
    users[7].sysstatus = kSysstatusSmw | 0x01;
    write_users(kUsers, users);
    flag_recipients(kSmw, kUsers);
    std::string before = read_file(kUsers);
    ASSERT_EQ(run_tivok({}, keys("WHi\rY7\rQ")), 0);
    EXPECT_EQ(read_ssms(kSmw).size(), sample_ssms().size() + 1);
    EXPECT_EQ(read_file(kUsers), before);
}

struct NameCase {
    const char *typed;   // at "Send to?"
    const char *answers; // to "Do you mean"
    int touser;          // -1: nothing written
};

// GoogleTest finds this overload by the type of its argument and uses it in failure messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.typed << " answered " << c.answers;
}

class WriteByName : public ::testing::TestWithParam<NameCase> {};

// "EN" matches ALLEN WRENCH (2), DARK AVENGER (5, deleted) and IRON MAIDEN (10).
TEST_P(WriteByName, AnswersChooseTheUser) {
    const NameCase &c = GetParam();
    SampleBoard board;
    // The Y after the text confirms the message, then comes the name with Enter, then one answer
    // for each match offered. The final Q leaves the browser.
    std::string script = std::string("WHello\rY") + c.typed + "\r" + c.answers + "Q";
    ASSERT_EQ(run_tivok({}, keys(script)), 0) << script;
    auto after = read_ssms(kSmw);
    if (c.touser < 0) {
        EXPECT_EQ(after.size(), sample_ssms().size());
        return;
    }
    ASSERT_EQ(after.size(), sample_ssms().size() + 1);
    EXPECT_EQ(+after.back().touser, c.touser);
}

// A yes does not end the search; the last yes to a live user counts. With "YNY" ALLEN WRENCH is
// taken first, then IRON MAIDEN replaces him, giving 10; with "YNN" the first yes stands, giving
// 2. Q drops an earlier yes, so "YQ" writes nothing. In "NYN." the only yes goes to the deleted
// user 5, which chooses no one, and the dot answers the wait that follows.
INSTANTIATE_TEST_SUITE_P(Tables, WriteByName,
                         ::testing::Values(NameCase{"EN", "NNY", 10}, NameCase{"EN", "YNY", 10},
                                           NameCase{"EN", "YNN", 2}, NameCase{"EN", "YQ", -1},
                                           NameCase{"allen", "Y", 2}, NameCase{"ALLEN", "N.", -1},
                                           NameCase{"EN", "NYN.", -1}),
                         [](const ::testing::TestParamInfo<NameCase> &p) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ from each other, so a dot is spelled out: "NYN." for "EN"
                             // becomes EN_NYNDot.
                             std::string name = std::string(p.param.typed) + "_";
                             for (const char *a = p.param.answers; *a; ++a)
                                 name += *a == '.' ? std::string("Dot") : std::string(1, *a);
                             return name;
                         });

TEST(Write, AllInLowerCaseGoesToEveryUserButTheDeleted) {
    SampleBoard board;
    std::string users_before = read_file(kUsers);
    watch_status();
    ASSERT_EQ(run_tivok({}, keys("WBoard closed Sunday\rYall\rQ")), 0);
    auto after = read_ssms(kSmw);
    // Twelve users less the deleted number 5 make eleven new records, one for each recipient and
    // in the order of the user numbers.
    ASSERT_EQ(after.size(), sample_ssms().size() + 11);
    std::vector<int> got;
    for (size_t i = sample_ssms().size(); i < after.size(); ++i) {
        EXPECT_EQ(text_of(after[i]), "Board closed Sunday");
        EXPECT_EQ(+after[i].tosys, 0);
        got.push_back(+after[i].touser);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}));
    // The progress counts places in USER.LST and not SSMs sent, so number 5 is announced although
    // it is skipped, and the total stays 12.
    EXPECT_TRUE(shown("Sending SSM to user 0005 0f 0012..."));
    EXPECT_TRUE(shown("Sending SSM to user 0012 0f 0012..."));

    std::string users_after = read_file(kUsers);
    for (int n : got) EXPECT_EQ(sysstatus_in(users_after, n), kSysstatusSmw) << n;
    EXPECT_EQ(sysstatus_in(users_after, 5), 0u);
    EXPECT_EQ(without_sysstatus(users_after, got), without_sysstatus(users_before, got));
}

TEST(Write, AllOverFourRecordsSkipsTheDeletedUser) {
    SampleBoard board;
    // Record 0 is no user: four records give users 1 to 3. The progress therefore runs to 0003,
    // and with user 2 deleted two SSMs are added.
    write_users(kUsers,
                {make_user(""), make_user("ONE"), make_user("TWO", true), make_user("THREE")});
    watch_status();
    ASSERT_EQ(run_tivok({}, keys("WHi\rYALL\rQ")), 0);
    std::vector<std::string> progress;
    // Searching backwards from position 0 can match only at the very start, so this keeps the
    // progress lines in order and leaves out the other status texts.
    for (const auto &s : status_history())
        if (s.rfind("Sending", 0) == 0) progress.push_back(s);
    EXPECT_EQ(progress, (std::vector<std::string>{"Sending SSM to user 0001 0f 0003...",
                                                  "Sending SSM to user 0002 0f 0003...",
                                                  "Sending SSM to user 0003 0f 0003..."}));
    auto after = read_ssms(kSmw);
    ASSERT_EQ(after.size(), sample_ssms().size() + 2);
    EXPECT_EQ(+after[after.size() - 2].touser, 1);
    EXPECT_EQ(+after.back().touser, 3);
}

TEST(Write, AllWithoutUserListIsReported) {
    SampleBoard board;
    unlink(kUsers);
    // W, "Hi", Enter, Y, "ALL" and Enter are reads 0 to 8, so shot 9 is the error screen. The Q
    // there only dismisses it; the last Q quits.
    ASSERT_EQ(run_tivok({}, keys("WHi\rYALL\rQ.Q")), 0);
    EXPECT_EQ(status_text(shots()[9]), "Error opening USER.LST!  Press any key!");
    EXPECT_TRUE(logged("Error opening USER.LST for reading (ALL)"));
    EXPECT_EQ(read_ssms(kSmw).size(), sample_ssms().size());
}

// A send to all is all or nothing: an append that fails leaves SMW.DAT
// and USER.LST as they were, and says that no one got the SSM.
TEST(Write, FailedAppendIsAllOrNothing) {
    SampleBoard board;
    flag_recipients(kSmw, kUsers);
    std::string smw_before = read_file(kSmw), users_before = read_file(kUsers);
    sys_fault_on("SMW.DAT", "write", 1, ENOSPC); // the append meets a full disk
    int status = run_tivok({}, keys("WHi\rYALL\r.Q"));
    // Cleared before the first ASSERT, which leaves the test when it fails. An armed fault would
    // otherwise still be there for the file reads below and for later tests.
    sys_fault_clear();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(status_text(shots()[9]), "11 of 11 users did not get the SSM!  Press any key!");
    EXPECT_TRUE(logged("11 of 11 users did not get the new SSM! (ALL)"));
    EXPECT_EQ(read_file(kSmw), smw_before);
    EXPECT_EQ(read_file(kUsers), users_before);
}

// A file service fails while E or W writes: the status line says so, the
// log has the line, and SMW.DAT holds no half record.
struct CommandFault {
    const char *name;
    const char *script;
    // Counted from 1. In "Whi\rY7\r Q" read 7 is the Enter that ends the recipient, so the fault
    // is in place just before the program starts to write.
    int arm_at; // the key read before which the fault is armed
    const char *file;
    const char *call;
    const char *status; // the status line that waits for a key
    const char *log_line;
    size_t added; // records SMW.DAT gains
};

void PrintTo(const CommandFault &f, std::ostream *os) {
    *os << f.name;
}

class CommandFaults : public ::testing::TestWithParam<CommandFault> {};

// The hook lambda captures nothing and reaches the current case through this pointer, which must
// be set before the run starts.
const CommandFault *armed_fault = nullptr;

TEST_P(CommandFaults, AreReportedAndLeaveWholeRecords) {
    const CommandFault &f = GetParam();
    SampleBoard board;
    armed_fault = &f;
    run_hook([](int read_number) {
        if (read_number == armed_fault->arm_at)
            sys_fault_on(armed_fault->file, armed_fault->call, 1, EIO);
    });
    watch_status();
    int status = run_tivok({}, keys(f.script));
    sys_fault_clear();
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(shown(f.status)) << f.status;
    EXPECT_TRUE(logged(f.log_line)) << log_text();
    std::string smw = read_file(kSmw);
    // A record is 85 bytes, so a remainder would mean that part of one was left in the file. The
    // division below then gives the number of whole records.
    EXPECT_EQ(smw.size() % 85, 0u);
    EXPECT_EQ(smw.size() / 85, sample_ssms().size() + f.added);
}

// The number of records gained shows how far the command got. A failed write adds none. When close
// fails the bytes are already in the file, so AddClose reports an error and still adds one.
// Marking comes after the append, so a failure in USER.LST leaves the SSMs in place: 1 for AddMark
// and all 11 for AllMark, where only one user stays unmarked.
INSTANTIATE_TEST_SUITE_P(
    Tables, CommandFaults,
    ::testing::Values(
        CommandFault{"EditWrite", "Enew text\rY Q", 5, "SMW.DAT", "write",
                     "Error writing new message! (edit)  Press any key",
                     "Error writing new message! (edit)", 0},
        CommandFault{"AddWrite", "Whi\rY7\r Q", 7, "SMW.DAT", "write",
                     "Error writing new message! (add new)  Press any key",
                     "Error writing new message! (add new)", 0},
        CommandFault{"AddClose", "Whi\rY7\r Q", 7, "SMW.DAT", "close",
                     "Error writing new message! (add new)  Press any key",
                     "Unable to close SMW.DAT after writing it.", 1},
        CommandFault{"AddMark", "Whi\rY4\r Q", 7, "USER.LST", "write",
                     "The SSM is written, but USER.LST could not be marked!  Press any key!",
                     "Could not mark the new SSM as waiting for user #4", 1},
        CommandFault{"AllMark", "Whi\rYALL\r Q", 8, "USER.LST", "write",
                     "1 of 11 users could not be marked as having it waiting!  Press any key!",
                     "1 of 11 users could not be marked as having the new SSM waiting! (ALL)", 11}),
    [](const ::testing::TestParamInfo<CommandFault> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- D and X

TEST(Delete, NoKeepsEverythingAndReturnsToZero) {
    SampleBoard board;
    std::string before = read_file(kSmw);
    // The browser is on record 2 when D is pressed. After N it shows record 0 again, unlike W,
    // which stays where it was.
    ASSERT_EQ(run_tivok({}, keys("]]DNQ")), 0);
    EXPECT_EQ(status_text(shots()[3]), "Are you certain you want to delete this SSM?");
    EXPECT_EQ(read_file(kSmw), before);
    EXPECT_EQ(shots().back().row(9), "Your upload UTILS.ZIP has been validated. Thanks!");
}

TEST(Delete, YesRemovesTheShownSSM) {
    SampleBoard board;
    auto before = read_ssms(kSmw);
    ASSERT_EQ(run_tivok({}, keys("]]DYQ")), 0);
    before.erase(before.begin() + 2);
    EXPECT_EQ(read_file(kSmw), ssm_bytes(before));
}

TEST(Delete, TheOnlySSMLeavesAnEmptyFile) {
    SampleBoard board;
    write_ssms(kSmw, {make_ssm("Only", 2)});
    ASSERT_EQ(run_tivok({}, keys("DYQ")), 0);
    struct stat st;
    // The file must still exist with length 0; deleting the last SSM does not remove SMW.DAT
    // itself.
    ASSERT_EQ(stat(kSmw, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(shots().back().row(9), "---- NO ENTRIES IN THIS FILE ----");
}

// On an empty file there is no SSM shown to delete: Y changes nothing and
// says nothing. Nor does it when the board emptied the file after an SSM
// was shown, and writes that SSM again while the sysop is asked.
int emptied_at = 0, refilled_at = 0; // key reads; 0: never
// In "]]DYQ" the file is emptied before read 2, the second ], and filled again before read 4, the
// Y. The SSM written back is the very one shown after the first ], so a delete that trusted its
// memory of an earlier screen would remove it.
TEST(Delete, OnAnEmptyFileChangesNothing) {
    struct Case {
        const char *script;
        int emptied_at; // 0: empty from the start
        int refilled_at;
    };
    for (Case c :
         {Case{"DYQ", 0, 0}, Case{"XYQ", 0, 0}, Case{"]]DYQ", 2, 4}, Case{"]]XYQ", 2, 4}}) {
        SCOPED_TRACE(c.script);
        SampleBoard board;
        // Copied to namespace scope because the hook captures nothing. Reads are counted from 1,
        // so a 0 here never matches.
        emptied_at = c.emptied_at;
        refilled_at = c.refilled_at;
        if (c.emptied_at == 0) write_file(kSmw, "");
        run_hook([](int read_number) {
            if (read_number == emptied_at) write_file(kSmw, "");
            if (read_number == refilled_at) write_ssms(kSmw, {sample_ssms()[1]});
        });
        watch_status();
        ASSERT_EQ(run_tivok({}, keys(c.script)), 0);
        EXPECT_EQ(read_file(kSmw), c.refilled_at ? ssm_bytes({sample_ssms()[1]}) : "");
        // This is the temporary file of a delete; with nothing to delete, none may be left behind.
        EXPECT_FALSE(file_exists("DATA/SMW.TVK"));
        for (const std::string &s : status_history())
            EXPECT_EQ(s.find("Press any key"), std::string::npos) << s;
    }
}

TEST(Delete, AllToTheRecipientKeepsTheOthersInOrder) {
    SampleBoard board;
    write_ssms(kSmw, {make_ssm("a", 3), make_ssm("b", 2), make_ssm("c", 3), make_ssm("d", 7),
                      make_ssm("e", 3)});
    // Record 2 is "c" to user 3, so "a" before it and "e" behind it go as well. The two that
    // remain keep their order, and the browser starts again at the first, "b".
    ASSERT_EQ(run_tivok({}, keys("]]XYQ")), 0);
    EXPECT_EQ(status_text(shots()[3]), "Are you certain you want to delete all SSMs to this user?");
    EXPECT_EQ(read_file(kSmw), ssm_bytes({make_ssm("b", 2), make_ssm("d", 7)}));
    EXPECT_EQ(shots().back().row(9), "b");
}

TEST(Delete, FailedPackIsReported) {
    SampleBoard board;
    // A directory under that name stops the file from being created even when the tests run as
    // root, which mere permissions would not.
    mkdir("DATA/SMW.TVK", 0755); // the temporary file cannot be made
    std::string before = read_file(kSmw);
    // One board serves both scripts, since a pack that fails must leave SMW.DAT as it was for the
    // next run.
    for (const char *script : {"DY.Q", "XY.Q"}) {
        ASSERT_EQ(run_tivok({}, keys(script)), 0);
        EXPECT_EQ(status_text(shots()[2]), "ERROR: Could not open SSM data file!   Press any key!");
        EXPECT_EQ(read_file(kSmw), before);
    }
}

TEST(Delete, RecordChangedOnDiskIsLeftAlone) {
    SampleBoard board;
    changed_read = 3; // the answer to the question
    // The ] has moved to record 1, so the hook alters the very SSM the question is about.
    changed_index = 1;
    run_hook(board_marks_ssm_read);
    ASSERT_EQ(run_tivok({}, keys("]DY.Q")), 0);
    auto after = read_ssms(kSmw);
    EXPECT_EQ(after.size(), sample_ssms().size());
    EXPECT_EQ(after[1].message[0], 'X');
    EXPECT_EQ(status_text(shots()[3]),
              "This SSM changed on disk; nothing was changed!  Press any key!");
    EXPECT_TRUE(logged("The SSM shown changed on disk; nothing was changed! (delete)"));
}

// ---------------------------------------------------------------- S

std::vector<ShortMsgRec> hello_board() {
    return {make_ssm("say hello", 2),
            make_ssm("nothing here", 3),
            make_ssm("Hello there", 4),
            make_ssm("HELLO \x03"
                     "1WORLD!",
                     6),
            make_ssm("HELLO WORLD", 7),
            make_ssm("hello again", 8)};
}

TEST(Search, OtherKeysAreIgnoredUntilUMOrQ) {
    SampleBoard board;
    // Z, 1 and Enter leave the question standing. The first Q ends the search and the second
    // quits, which makes seven reads, with the SSM reached by ] still shown.
    ASSERT_EQ(run_tivok({}, keys("]SZ1\rQQ")), 0);
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(status_text(shots()[i]), "Search (U)ser name/number, (M)essage, or (Q)uit:");
    EXPECT_EQ(shots().size(), 7u);
    EXPECT_EQ(shots().back().row(9), "GANDALF replied to your post in General Chat.");
}

struct TextCase {
    const char *typed; // at "Text to find:"
    const char *answers;
    const char *shown; // the SSM shown afterwards
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.typed << " answered " << c.answers;
}

class SearchByText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SearchByText, AnswerPicksTheSSM) {
    const TextCase &c = GetParam();
    SampleBoard board;
    write_ssms(kSmw, hello_board());
    // A full field ends without Enter.
    std::string typed = c.typed;
    // An Enter sent after ten letters would be read as the answer to the first match, so it is
    // added only for shorter texts. The ] puts the browser on record 1, which has no "hello", so
    // staying there can be told from any match.
    std::string script = "]SM" + typed + (typed.size() < 10 ? "\r" : "") + c.answers + "Q";
    ASSERT_EQ(run_tivok({}, keys(script)), 0) << script;
    EXPECT_EQ(shots().back().row(9), c.shown) << script;
}

// Each N goes on to the next match: "NNY" passes records 0 and 2 and takes 3. Five refusals use up
// all the matches and the dot dismisses the error; there, as with Q, the browser stays on record
// 1.
INSTANTIATE_TEST_SUITE_P(Tables, SearchByText,
                         ::testing::Values(TextCase{"hello", "Y", "say hello"},
                                           TextCase{"hello", "NY", "Hello there"},
                                           TextCase{"hello", "NNY", "HELLO WORLD!"},
                                           TextCase{"hello", "Q", "nothing here"},
                                           // The colour code splits the words of record 3.
                                           TextCase{"hello worl", "Y", "HELLO WORLD"},
                                           TextCase{"HELLO", "NNNNN.", "nothing here"}),
                         [](const ::testing::TestParamInfo<TextCase> &p) {
                             // A space is not allowed in a test name, so it becomes an underscore:
                             // "hello worl" with Y is named hello_worl_Y.
                             std::string name;
                             for (const char *c = p.param.typed; *c; ++c)
                                 name += *c == ' ' ? '_' : *c;
                             name += "_";
                             for (const char *a = p.param.answers; *a; ++a)
                                 name += *a == '.' ? std::string("Dot") : std::string(1, *a);
                             return name;
                         });

TEST(Search, TextFieldTakesTenCapitals) {
    SampleBoard board;
    watch_status();
    ASSERT_EQ(run_tivok({}, keys("SMabcdefghijkl.Q")), 0);
    // Typed in capitals, and no more than ten of them.
    EXPECT_TRUE(shown("Text to find: ABCDEFGHIJ")) << ::testing::PrintToString(status_history());
    // S, M and the ten letters are reads 0 to 11, so the error already stands when "k" is read.
    EXPECT_EQ(status_text(shots()[12]), "No SSM selected! (search text)  Press any key!");
    EXPECT_TRUE(logged("No SSM selected! (search text)"));
    // The field ended when full: "k" dismissed the error, "l" only redrew.
    EXPECT_EQ(shots().size(), 16u);
}

TEST(Search, MatchIsShownInTheBrowserFields) {
    SampleBoard board;
    write_ssms(kSmw, hello_board());
    ASSERT_EQ(run_tivok({}, keys("SMWORLD\rNY Q")), 0);
    // S, M, "WORLD" and Enter take reads 0 to 7, so shot 8 is the first match. It is record 3, to
    // user 6, and the 5 beside it is the last index of six records counted from 0.
    const Shot &first = shots()[8];
    EXPECT_EQ(status_text(first), "Do you want this SSM?");
    EXPECT_EQ(first.row(9), "HELLO WORLD!");
    EXPECT_EQ(first.row(13), "ELVIRA");
    EXPECT_EQ(first.ch(40, 7), '0');
    EXPECT_EQ(first.ch(42, 7), '3');
    EXPECT_EQ(first.ch(49, 7), '5');
    EXPECT_EQ(shots().back().row(9), "HELLO WORLD");
}

TEST(Search, ByUser) {
    SampleBoard board;
    write_ssms(kSmw, hello_board());
    // Two SSMs to user 4 would both be offered; this one has one.
    ASSERT_EQ(run_tivok({}, keys("SU4\rYQ")), 0);
    EXPECT_EQ(shots().back().row(9), "Hello there");
    // A user with no SSMs: silent, the SSM shown stays.
    watch_status();
    // A new run starts at record 0 again, so ] is needed to reach the record that must stay on
    // screen.
    ASSERT_EQ(run_tivok({}, keys("]SU12\rQ")), 0);
    EXPECT_EQ(shots().back().row(9), "nothing here");
    for (const auto &s : status_history())
        EXPECT_EQ(s.find("Press any key"), std::string::npos) << s;
}

} // namespace

namespace {

// A function or cursor key is one key at a question or an error: its scan
// code (Page Down's is Q) must not go on to act in the browser.
TEST(Answers, ExtendedKeyIsOneKey) {
    SampleBoard board;
    std::string before = read_file(kSmw);
    EXPECT_EQ(run_tivok({}, keys("D") + std::vector<int>{kPgDn} + keys(".Q")), 0);
    // D, Page Down, the dot and Q are four reads. Split in two, Page Down would have let its Q
    // quit the browser early. At the question it counts as no yes, so the file is unchanged.
    EXPECT_EQ(shots().size(), 4u);
    EXPECT_EQ(read_file(kSmw), before);

    write_file(kSmw, "");
    EXPECT_EQ(run_tivok({}, keys("E") + std::vector<int>{kPgDn} + keys(".Q")), 0);
    // The count is for this run alone, and Page Down by itself has dismissed the error.
    EXPECT_EQ(shots().size(), 4u);
}

} // namespace
