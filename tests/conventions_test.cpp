// A board as WWIV 5 on Linux keeps it: lower-case names, datadir "data",
// SSMs the board has read and cleared, pipe colour codes, a USER.LST the
// sysop may only read. Tivok follows the board's ways in each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "misc_fixture.h"
#include "records.h"
#include "sample_board.h"

namespace {

// A missing SMW.DAT is made under the name the board reads, and its
// greeting is flagged for user 1, as a W would flag it.
TEST(Conventions, GreetingInTheBoardsCaseAndFlagged) {
    {
        LowerCaseBoard board;
        ASSERT_EQ(run_tivok({}, keys("Q")), 0);
        EXPECT_TRUE(file_exists("data/smw.dat"));
        EXPECT_FALSE(file_exists("data/SMW.DAT"));
        ASSERT_EQ(read_ssms("data/smw.dat").size(), 1u);
        EXPECT_EQ(+read_ssms("data/smw.dat")[0].touser, 1);
        EXPECT_EQ(sysstatus_of("data/user.lst", 1) & kSysstatusSmw, kSysstatusSmw);
        EXPECT_EQ(sysstatus_of("data/user.lst", 2) & kSysstatusSmw, 0u);
    }
    {
        SampleBoard board;
        ASSERT_EQ(unlink("DATA/SMW.DAT"), 0);
        ASSERT_EQ(run_tivok({}, keys("Q")), 0);
        EXPECT_TRUE(file_exists("DATA/SMW.DAT")) << "an upper-case board keeps upper case";
        EXPECT_FALSE(file_exists("DATA/smw.dat"));
        EXPECT_EQ(sysstatus_of("DATA/USER.LST", 1) & kSysstatusSmw, kSysstatusSmw);
    }
}

// The journal of a pack is named in the board's case too; D works on the
// lower-case file and leaves no other name behind.
TEST(Conventions, PackOnALowerCaseBoard) {
    LowerCaseBoard board(sample_ssms());
    struct stat before;
    ASSERT_EQ(stat("data/smw.dat", &before), 0);
    run_hook([](int read_number) {
        if (read_number == 2) {
            EXPECT_FALSE(file_exists("data/smw.tvk"));
        }
    });
    ASSERT_EQ(run_tivok({}, keys("DYQ")), 0);
    std::vector<ShortMsgRec> want = sample_ssms();
    want.erase(want.begin());
    EXPECT_EQ(read_file("data/smw.dat"), ssm_bytes(want));
    struct stat after;
    ASSERT_EQ(stat("data/smw.dat", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "packed in place";
    EXPECT_FALSE(file_exists("data/SMW.DAT"));
    EXPECT_FALSE(file_exists("data/smw.tvk"));
    EXPECT_FALSE(file_exists("data/SMW.TVK"));
}

// W's record starts from zeros: nothing of the SSM on screen (a longer
// text, another user's) rides along after the new text's NUL.
TEST(Conventions, NewSsmCarriesNoStaleBytes) {
    ShortMsgRec longer = make_ssm(std::string(80, 'L').c_str(), 2, 77);
    LowerCaseBoard board({longer});
    ASSERT_EQ(run_tivok({}, keys("Whi\rY3\rQ")), 0);
    std::vector<ShortMsgRec> now = read_ssms("data/smw.dat");
    ASSERT_EQ(now.size(), 2u);
    ShortMsgRec want;
    std::memset(&want, 0, sizeof want);
    std::memcpy(want.message, "hi", 2);
    want.touser = 3;
    EXPECT_EQ(std::memcmp(&now[1], &want, sizeof want), 0);
    EXPECT_EQ(sysstatus_of("data/user.lst", 3) & kSysstatusSmw, kSysstatusSmw);
}

// A free slot is shown as one, with no log line at each pass.
TEST(Conventions, FreeSlotIsNoError) {
    ShortMsgRec cleared;
    std::memset(&cleared, 0, sizeof cleared);
    LowerCaseBoard board({cleared, make_ssm("next", 2)});
    ASSERT_EQ(run_tivok({}, keys("][Q")), 0);
    for (const std::string &line : log_lines())
        EXPECT_EQ(line.find("Error getting user information"), std::string::npos) << line;
}

// W to ALL with a USER.LST the sysop may read but not write: every live
// user gets the SSM, and the marks that could not be set are told once.
TEST(Conventions, ReadOnlyUserListStillGetsEveryone) {
    LowerCaseBoard board({make_ssm("first", 1)});
    ASSERT_EQ(chmod("data/user.lst", 0444), 0);
    std::string users_before = read_file("data/user.lst");
    int status = run_unprivileged([] {
        mem_reset();
        return run_tivok({}, keys("Wnote\rYALL\r Q"));
    });
    ASSERT_EQ(status, 0);
    int live = 0;
    std::vector<UserRec> users = sample_users();
    for (size_t i = 1; i < users.size(); ++i) live += !(users[i].inact & kInactDeleted);
    int got = 0;
    for (const ShortMsgRec &r : read_ssms("data/smw.dat")) got += ssm_text(r) == "note";
    EXPECT_EQ(got, live);
    EXPECT_EQ(read_file("data/user.lst"), users_before);
    std::string log = read_file("TIVOK.LOG");
    EXPECT_NE(log.find(std::to_string(live) + " of " + std::to_string(live) +
                       " users could not be marked as having the new SSM waiting! (ALL)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error opening USER.LST"), std::string::npos);
}

// Only regular files are board files: a FIFO in any file's place is
// refused at once as a file that cannot be opened, never waited on.
TEST(Conventions, FifoIsRefusedNotWaitedOn) {
    {
        LowerCaseBoard board(sample_ssms());
        ASSERT_EQ(unlink("data/user.lst"), 0);
        ASSERT_EQ(mkfifo("data/user.lst", 0644), 0);
        // S, M then a user search: neither waits on the FIFO.
        EXPECT_EQ(run_tivok({}, keys("SU1\r  Q")), 0);
    }
    {
        LowerCaseBoard board(sample_ssms());
        ASSERT_EQ(unlink("data/smw.dat"), 0);
        ASSERT_EQ(mkfifo("data/smw.dat", 0644), 0);
        EXPECT_EQ(run_tivok({}, keys("x")), 5);
    }
    {
        LowerCaseBoard board(sample_ssms());
        ASSERT_EQ(unlink("config.dat"), 0);
        ASSERT_EQ(mkfifo("config.dat", 0644), 0);
        EXPECT_EQ(run_tivok({}, keys("x")), 3);
    }
    {
        LowerCaseBoard board(sample_ssms());
        ASSERT_EQ(mkfifo("TIVOK.LOG", 0644), 0);
        EXPECT_EQ(run_tivok({"/DEBUG"}, keys("]]]]Q")), 0) << "the run goes on without a log";
    }
}

// Past 4 GiB every offset is still right: the last record is shown, an
// edit lands on it and an append goes after it.
TEST(Conventions, SparseFileOverFourGiB) {
    LowerCaseBoard board;
    const int64_t records = (int64_t{4} << 30) / 85 + 1000;
    int fd = open("data/smw.dat", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ShortMsgRec last = make_ssm("the last of many", 4);
    ASSERT_EQ(pwrite(fd, &last, sizeof last, (records - 1) * 85), 85);
    close(fd);
    ASSERT_EQ(run_tivok({}, keys("[Eedited\rYQ")), 0);
    std::string row = shots().at(1).row(9);
    EXPECT_NE(row.find("the last of many"), std::string::npos) << row;
    EXPECT_NE(shots().at(1).row(7).find(std::to_string(records - 1)), std::string::npos)
        << shots().at(1).row(7);
    fd = open("data/smw.dat", O_RDONLY);
    ShortMsgRec now;
    ASSERT_EQ(pread(fd, &now, sizeof now, (records - 1) * 85), 85);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(ssm_text(now), "edited");
    EXPECT_EQ(st.st_size, records * 85);
    unlink("data/smw.dat");
}

// A file that cannot be opened says why: a DEBUG line with the system's
// reason, and the reason after the error screen's text; the log's own
// shutdown reason stays as it always was.
TEST(Conventions, OpenFailureGivesItsCause) {
    LowerCaseBoard board;
    ASSERT_EQ(std::system("rm -rf data"), 0);
    ASSERT_EQ(run_tivok({"/DEBUG"}, keys("x")), 5);
    std::string log = read_file("TIVOK.LOG");
    EXPECT_NE(log.find("DEBUG: data/smw.dat could not be opened: No such file or directory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Reason: Error accessing data/SMW.DAT!\r\n"), std::string::npos) << log;
    EXPECT_NE(
        shots().at(0).row(19).find("Error accessing data/SMW.DAT! (No such file or directory)"),
        std::string::npos)
        << shots().at(0).row(19);
}

// Every question that deletes or sends, and every error that waits for a
// key, first drops what was typed before it showed.
TEST(Conventions, QuestionsAndErrorsDropTypeAhead) {
    struct Case {
        const char *script;
        int drains;
    };
    for (Case c : {Case{"DNQ", 1}, Case{"XNQ", 1}, Case{"Whi\rNQ", 1}, Case{"Whi\rY99\r Q", 2}}) {
        LowerCaseBoard board(sample_ssms());
        ASSERT_EQ(run_tivok({}, keys(c.script)), 0) << c.script;
        EXPECT_EQ(mem_drains(), c.drains) << c.script;
    }
}

} // namespace
