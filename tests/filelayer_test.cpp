// The file layer beside other programs: a script's deadline used up ends a
// wait at once; a file its holder replaced by rename is let go for the one
// the name now gives; a name whose letter case changed between two opens
// is found again, never made afresh; and two Tivok runs exclude each other.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "board.h"
#include "hooks.h"
#include "misc_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class FileLayer : public MiscFiles {
  protected:
    void TearDown() override {
        BoardWaitFor(-1);
        MiscFiles::TearDown();
    }
};

// True once process `pid` waits in the lock queue of the file with inode
// `ino` (a "->" line of /proc/locks), within `ms`.
bool queued_on(ino_t ino, pid_t pid, int ms) {
    std::string inode = ":" + std::to_string(ino) + " ", who = " " + std::to_string(pid) + " ";
    for (auto until = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < until;) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line))
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos &&
                line.find(who) != std::string::npos)
                return true;
        usleep(1000);
    }
    return false;
}

// ------------------------------------------------------------ the deadline

// A script's --wait is one deadline for the run: once it is used up, the
// next file a node holds is given up at once (the command then ends with
// status 5), not waited for until the node lets go.
TEST_F(FileLayer, UsedUpDeadlineEndsTheWaitAtOnce) {
    write_ssms(smw, ssms_to({1, 2}));
    NodeProcess node([this](int, int report) {
        int fd = w5_open(smw, O_RDWR);
        if (fd < 0 || write(report, "y", 1) != 1) _exit(2);
        node_sleep_ms(3000);
        close(fd);
    });
    ASSERT_EQ(node.heard(5000), 'y');
    BoardWaitFor(1);
    usleep(20 * 1000);
    auto started = Clock::now();
    int handle = OpenBoardFile(smw, kDosRead);
    double took = std::chrono::duration<double>(Clock::now() - started).count();
    if (handle >= 0) dos_close(handle);
    EXPECT_LT(handle, 0) << "the wait went on past the deadline until the node let go";
    EXPECT_TRUE(dos_share_violation()) << dos_cause();
    EXPECT_LT(took, 1.0);
}

// ------------------------------------------------------------ replaced by rename

struct RenameCase {
    const char *name;
    unsigned old_held_ms; // how long the node keeps the old file locked after the rename
};

void PrintTo(const RenameCase &c, std::ostream *os) {
    *os << c.name;
}

class ReplacedByRename : public FileLayer, public ::testing::WithParamInterface<RenameCase> {};

// A program that holds SMW.DAT writes a new file and renames it over
// SMW.DAT while Tivok waits in the old file's lock queue. Whether it lets
// go of the old file at once or keeps it locked, the SSM Tivok writes
// lands in the file the name holds.
TEST_P(ReplacedByRename, TheWriteLandsInTheFileTheNameHolds) {
    const std::vector<ShortMsgRec> old_ssms = ssms_to({1, 2}), new_ssms = ssms_to({4, 5, 6});
    write_ssms(smw, old_ssms);
    write_ssms("DATA/SMW.NEW", new_ssms);
    struct stat old_file;
    ASSERT_EQ(stat(smw.c_str(), &old_file), 0);
    pid_t waiter = getpid();
    unsigned held = GetParam().old_held_ms;
    NodeProcess node([&](int, int report) {
        int fd = w5_open(smw, O_RDWR);
        if (fd < 0 || write(report, "y", 1) != 1) _exit(2);
        if (!queued_on(old_file.st_ino, waiter, 5000)) _exit(3);
        if (rename("DATA/SMW.NEW", smw.c_str()) != 0) _exit(4);
        node_sleep_ms(held);
        close(fd);
        node_sleep_ms(10000);
    });
    ASSERT_EQ(node.heard(5000), 'y');
    BoardWaitFor(3000);
    ShortMsgRec rec = make_ssm("After the swap", 7);
    EXPECT_EQ(WriteMessage(&rec, -1), 1);
    std::vector<ShortMsgRec> want = new_ssms;
    want.push_back(rec);
    EXPECT_TRUE(same(read_ssms(smw), want))
        << "the SSM went into the file the name no longer holds";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedByRename,
                         ::testing::Values(RenameCase{"LetsGoAtOnce", 0},
                                           RenameCase{"KeepsTheOldLocked", 8000}),
                         [](const ::testing::TestParamInfo<RenameCase> &p) {
                             return std::string(p.param.name);
                         });

// ------------------------------------------------------------ letter case

// SMW.DAT renamed to smw.dat while a search waits for its answer: the next
// match is read from the file under its new name. Free slots match here,
// so that no look-up of a name comes between the two reads.
TEST_F(FileLayer, NameInAnotherCaseBetweenTwoKeysIsStillRead) {
    write_ssms(smw, {make_ssm("hello one", 0), make_ssm("hello two", 0)});
    int asked = 0;
    static int *count = &asked;
    mem_on_key([](int) {
        if ((*count)++ == 0) std::rename("DATA/SMW.DAT", "DATA/smw.dat");
    });
    mem_set_keys(keys("NY"));
    int32_t found = SearchText("HELLO");
    mem_on_key(nullptr);
    EXPECT_EQ(found, 1) << row_text(21);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(file_exists(smw));
}

// SMW.DAT renamed to smw.dat between two browser passes, and an SSM written
// into it: the next pass shows that SSM, and no second, empty SMW.DAT is
// made beside it.
TEST(FileLayerBoard, NameInAnotherCaseIsNeverMadeAfresh) {
    SampleBoard board;
    write_file(board.smw(), "");
    run_hook([](int read_number) {
        if (read_number != 1) return;
        std::rename("DATA/SMW.DAT", "DATA/smw.dat");
        write_ssms("DATA/smw.dat", {make_ssm("Written under the new name", 2)});
    });
    ASSERT_EQ(run_tivok({}, keys("]Q")), 0);
    run_hook(nullptr);
    ASSERT_EQ(shots().size(), 2u);
    EXPECT_EQ(shots()[1].row(9), "Written under the new name");
    EXPECT_FALSE(file_exists("DATA/SMW.DAT")) << "a second SMW.DAT was made";
}

// Both board files renamed to lower case between two passes, each name
// having been found once: the next pass reads the SSM from smw.dat and its
// recipient's name from user.lst.
TEST(FileLayerBoard, BothNamesInAnotherCaseAreReadAtTheNextKey) {
    SampleBoard board;
    write_ssms(board.smw(), {make_ssm("Before the rename", 2)});
    run_hook([](int read_number) {
        if (read_number != 1) return;
        std::rename("DATA/SMW.DAT", "DATA/smw.dat");
        std::rename("DATA/USER.LST", "DATA/user.lst");
        write_ssms("DATA/smw.dat", {make_ssm("After the rename", 2)});
    });
    ASSERT_EQ(run_tivok({}, keys("]Q")), 0);
    run_hook(nullptr);
    ASSERT_EQ(shots().size(), 2u);
    EXPECT_EQ(shots()[1].row(9), "After the rename");
    EXPECT_FALSE(shots()[0].row(13).empty());
    EXPECT_EQ(shots()[1].row(13), shots()[0].row(13)) << "the name is read from user.lst";
    EXPECT_FALSE(file_exists("DATA/SMW.DAT")) << "a second SMW.DAT was made";
}

// The length an open found is handed on only while it holds: after a write,
// a cut or a copy into the handle, or a write through its dup, the file's
// own length.
TEST_F(FileLayer, LengthAfterAWriteCutOrCopyIsTheFilesOwn) {
    write_file(smw, std::string(170, 'x'));
    const std::vector<std::function<bool(int)>> changes = {
        [](int h) { return dos_write(h, "0123456789", 10) == 10; },
        [](int h) { return dos_pwrite(h, "0123456789", 10, 170) == 10; },
        [](int h) { return dos_truncate(h, 180) == 0; },
        [](int h) {
            int d = dos_dup(h);
            bool ok = d >= 0 && dos_pwrite(d, "0123456789", 10, 170) == 10;
            if (d >= 0) dos_close(d);
            return ok;
        },
        [](int h) {
            write_file("DATA/OTHER.DAT", std::string(180, 'y'));
            int from = dos_open("DATA/OTHER.DAT", kDosRead, kShareDenyRW);
            bool ok = from >= 0 && dos_copy(from, 0, h, 180) == 180;
            if (from >= 0) dos_close(from);
            return ok;
        },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        write_file(smw, std::string(170, 'x'));
        int h = dos_open(smw.c_str(), kDosReadWrite, kShareDenyRW);
        ASSERT_GE(h, 0);
        if (i == 0) {
            ASSERT_EQ(dos_lseek(h, 0, SEEK_END), 170);
        }
        ASSERT_TRUE(changes[i](h)) << "change " << i;
        EXPECT_EQ(dos_filelength(h), 180) << "change " << i;
        EXPECT_EQ(dos_close(h), 0);
    }
}

// ------------------------------------------------------------ two runs

int pause_report = -1; // where the paused pack says it has begun

// The pack's first step: it says so, and takes its time, SMW.DAT held.
void slow_pack(int64_t at, int64_t) {
    if (at != 0) return;
    if (write(pause_report, "p", 1) != 1) _exit(2);
    node_sleep_ms(300);
}

// One run packs SMW.DAT while another writes an SSM to it: the writer
// waits until the pack is done, and both changes are there.
TEST_F(FileLayer, TwoTivokRunsExcludeEachOther) {
    const std::vector<ShortMsgRec> before = ssms_to({1, 3, 2, 3, 4, 3});
    write_ssms(smw, before);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t packer = fork();
    if (packer == 0) {
        close(p[0]);
        pause_report = p[1];
        file_hooks = silent_hooks();
        file_hooks.packing = slow_pack;
        _exit(DeleteSSM(3, -1) == 1 ? 0 : 1);
    }
    close(p[1]);
    char said = 0;
    ASSERT_EQ(read(p[0], &said, 1), 1);
    close(p[0]);
    BoardWaitFor(10000);
    ShortMsgRec rec = make_ssm("Written beside the pack", 2);
    EXPECT_EQ(WriteMessage(&rec, -1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(packer, &status, 0), packer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<ShortMsgRec> want;
    for (const ShortMsgRec &r : before)
        if (r.touser != 3) want.push_back(r);
    want.push_back(rec);
    EXPECT_TRUE(same(read_ssms(smw), want));
    EXPECT_FALSE(file_exists(tvk));
}

} // namespace
