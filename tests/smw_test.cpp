// Writing and packing SMW.DAT: which bytes change, what a pack keeps, its
// progress line, and that no failure of a pack costs the board its file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "misc_fixture.h"
#include "pack.h"

namespace {

class SmwWrite : public MiscFiles {};
class SmwPack : public MiscFiles {};

std::string bytes_of(const ShortMsgRec &rec) {
    return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

// A record whose bytes after the NUL are not zero.
ShortMsgRec new_ssm() {
    ShortMsgRec rec = make_ssm("New one", 9, 4);
    for (size_t i = 8; i < sizeof rec.message; ++i)
        rec.message[i] = static_cast<signed char>(0xA0 + i % 16);
    return rec;
}

// ------------------------------------------------------------ WriteMessage

TEST_F(SmwWrite, MissingFileIsCreatedWithOneRecord) {
    for (int32_t where : {0, -1}) {
        unlink(smw.c_str());
        ShortMsgRec rec = new_ssm();
        EXPECT_EQ(WriteMessage(&rec, where), 1) << where;
        EXPECT_EQ(read_file(smw), bytes_of(rec)) << "all 85 bytes, even after the NUL";
        EXPECT_EQ(file_mode(smw) & 0200, 0200u) << "an ordinary writable file";
    }
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SmwWrite, EmptyFileTakesFirstRecord) {
    write_file(smw, "");
    ShortMsgRec rec = new_ssm();
    EXPECT_EQ(WriteMessage(&rec, -1), 1);
    EXPECT_EQ(read_file(smw), bytes_of(rec));
}

TEST_F(SmwWrite, OverwriteChangesOnlyItsRecord) {
    write_ssms(smw, ssms_to({1, 2, 3, 4, 5}));
    std::string before = read_file(smw);
    ShortMsgRec rec = new_ssm();
    EXPECT_EQ(WriteMessage(&rec, 2), 1);
    std::string after = read_file(smw);
    ASSERT_EQ(after.size(), 425u);
    EXPECT_EQ(after.substr(0, 170), before.substr(0, 170));
    EXPECT_EQ(after.substr(170, 85), bytes_of(rec));
    EXPECT_EQ(after.substr(255), before.substr(255));
}

TEST_F(SmwWrite, AppendGoesAfterTheLastRecord) {
    write_ssms(smw, ssms_to({1, 2, 3, 4, 5}));
    std::string before = read_file(smw);
    ShortMsgRec rec = new_ssm();
    EXPECT_EQ(WriteMessage(&rec, -1), 1);
    EXPECT_EQ(read_file(smw), before + bytes_of(rec));
}

TEST_F(SmwWrite, RecordThousandStartsAtByte85000) {
    std::vector<uint16_t> to(1001, 7);
    write_ssms(smw, ssms_to(to));
    std::string before = read_file(smw);
    ShortMsgRec rec = new_ssm();
    EXPECT_EQ(WriteMessage(&rec, 1000), 1);
    std::string after = read_file(smw);
    EXPECT_EQ(after.substr(85000), bytes_of(rec));
    EXPECT_EQ(after.substr(0, 85000), before.substr(0, 85000));
}

// With trailing bytes that are no record, an append lands on the record
// boundary, over them, and the file is whole records again.
TEST_F(SmwWrite, AppendOverTrailingPartialBytes) {
    std::string two = ssm_bytes(ssms_to({1, 2}));
    for (size_t partial : {1u, 10u, 84u}) {
        write_file(smw, two + std::string(partial, 'x'));
        ShortMsgRec rec = new_ssm();
        EXPECT_EQ(WriteMessage(&rec, -1), 1);
        EXPECT_EQ(read_file(smw), two + bytes_of(rec)) << partial << " trailing bytes";
    }
}

// The file shrank under the browser: nothing is written past its end.
TEST_F(SmwWrite, IndexPastTheEndWritesNothing) {
    write_ssms(smw, ssms_to({1, 2, 3}));
    std::string before = read_file(smw);
    ShortMsgRec rec = new_ssm();
    for (int32_t where : {4, 1000, 32767, INT32_MAX, -2, INT32_MIN}) {
        EXPECT_EQ(WriteMessage(&rec, where), 0) << where;
        EXPECT_EQ(read_file(smw), before) << where;
    }
    EXPECT_EQ(WriteMessage(&rec, 3), 1) << "the index right after the last is the end";
    EXPECT_EQ(read_file(smw), before + bytes_of(rec));
}

TEST_F(SmwWrite, HeldByAnotherProcess) {
    write_ssms(smw, ssms_to({1, 2}));
    std::string before = read_file(smw);
    LockHolder node(smw);
    ASSERT_TRUE(node.held());
    ShortMsgRec rec = new_ssm();
    EXPECT_EQ(WriteMessage(&rec, -1), 0);
    EXPECT_EQ(WriteMessage(&rec, 0), 0);
    EXPECT_EQ(read_file(smw), before);
}

// A write that fails, or stops short on a full disk, gives 0 and leaves no
// half record behind.
TEST_F(SmwWrite, FailedWriteLeavesFileAsItWas) {
    struct Case {
        int32_t where;
        int err; // 0: a short write
    };
    for (Case c : {Case{1, ENOSPC}, Case{1, 0}, Case{-1, ENOSPC}, Case{-1, 0}, Case{3, 0}}) {
        write_file(smw, ssm_bytes(ssms_to({1, 2, 3})) + "xyz");
        std::string before = read_file(smw);
        int fds = open_fd_count();
        ShortMsgRec rec = new_ssm();
        sys_fault_on("SMW.DAT", "write", 1, c.err);
        EXPECT_EQ(WriteMessage(&rec, c.where), 0) << c.where << " err " << c.err;
        sys_fault_clear();
        std::string after = read_file(smw);
        EXPECT_EQ(after.size() / 85, 3u) << c.where << " err " << c.err;
        EXPECT_EQ(after.substr(0, 255), before.substr(0, 255)) << c.where << " err " << c.err;
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_TRUE(lockable(smw));
    }
}

// When the undo of a torn append fails too, or the close after a whole
// write fails, the result is 0 and the log says what was left.
TEST_F(SmwWrite, FailedUndoOrCloseIsReported) {
    struct Case {
        const char *call;
        bool torn; // the write itself stops short first
        const char *log_line;
    };
    for (Case c : {Case{"ftruncate", true, "Unable to cut a torn SSM off SMW.DAT."},
                   Case{"close", false, "Unable to close SMW.DAT after writing it."}}) {
        write_ssms(smw, ssms_to({1, 2, 3}));
        ShortMsgRec rec = new_ssm();
        if (c.torn) sys_fault_on("SMW.DAT", "write", 1, 0);
        sys_fault_on("SMW.DAT", c.call, 1, EIO);
        EXPECT_EQ(WriteMessage(&rec, -1), 0) << c.call;
        sys_fault_clear();
        std::vector<std::string> lines = log_lines();
        ASSERT_FALSE(lines.empty()) << c.call;
        EXPECT_EQ(lines.back(), c.log_line) << c.call;
        EXPECT_TRUE(lockable(smw));
    }
}

// A send to all that fails part-way, its first page written: SMW.DAT is
// cut back to the whole records it held, and no user is marked.
TEST_F(SmwWrite, TornSendToAllIsCutBack) {
    struct Case {
        int nth; // the write that fails: the 2nd is the record across the first page's end
        int err; // 0: a short write
    };
    std::vector<UserRec> list;
    for (int u = 1; u <= 200; ++u) list.push_back(make_user(("USER " + std::to_string(u)).c_str()));
    std::string whole = ssm_bytes(ssms_to({1, 2, 3}));
    for (Case c : {Case{2, 0}, Case{3, 0}, Case{3, EIO}, Case{5, ENOSPC}}) {
        SCOPED_TRACE("write " + std::to_string(c.nth) + " err " + std::to_string(c.err));
        write_file(smw, whole + "xyz");
        write_user_list(users, list);
        std::string users_before = read_file(users);
        sys_fault_on("SMW.DAT", "write", c.nth, c.err);
        SentToAll sent = SendToAll(make_ssm("Notice", 0));
        sys_fault_clear();
        EXPECT_EQ(sent.tried, 200);
        EXPECT_EQ(sent.not_sent, 200);
        EXPECT_EQ(read_file(smw), whole);
        EXPECT_EQ(read_file(users), users_before);
        EXPECT_TRUE(lockable(smw));
        EXPECT_EQ(log_lines().back(), "200 of 200 users did not get the new SSM! (ALL)");
    }
}

// The edit's check: the record must still be the one the sysop saw.
TEST_F(SmwWrite, ShownRecordMustStillBeThere) {
    std::vector<ShortMsgRec> three = ssms_to({1, 2, 3});
    write_ssms(smw, three);
    std::string before = read_file(smw);
    ShortMsgRec rec = new_ssm();
    ShortMsgRec stale = three[1];
    stale.message[0] = 'X';
    EXPECT_EQ(WriteShownMessage(&rec, 1, stale), WriteResult::kChangedOnDisk);
    EXPECT_EQ(WriteShownMessage(&rec, 3, three[1]), WriteResult::kChangedOnDisk)
        << "gone off the end";
    EXPECT_EQ(read_file(smw), before);
    EXPECT_EQ(WriteShownMessage(&rec, 1, three[1]), WriteResult::kDone);
    EXPECT_EQ(uint16_t(read_ssms(smw)[1].touser), uint16_t(rec.touser));
}

// ------------------------------------------------------------ DeleteSSM

TEST_F(SmwPack, MissingFile) {
    EXPECT_EQ(DeleteSSM(-1, 0), 0);
    EXPECT_FALSE(file_exists(smw));
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Unable to open SSM data file for reading."});
}

// No records: nothing to do, no temporary file, nothing drawn.
TEST_F(SmwPack, NoRecords) {
    for (const char *bytes : {"", "short of a record"}) {
        write_file(smw, bytes);
        follow_status_line();
        EXPECT_EQ(DeleteSSM(-1, 0), 1);
        mem_on_change(nullptr);
        EXPECT_EQ(read_file(smw), bytes);
        EXPECT_FALSE(file_exists(tvk));
        EXPECT_TRUE(status_lines().empty());
    }
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SmwPack, OnlyRecordLeavesEmptyFile) {
    write_ssms(smw, ssms_to({4}));
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    EXPECT_TRUE(file_exists(smw));
    EXPECT_EQ(read_file(smw), "");
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_TRUE(log_lines().empty());
}

struct Selection {
    const char *name;
    std::vector<uint16_t> touser;
    int16_t UserNumber;
    int32_t SSMnumber;
    std::vector<int> kept; // indices of the records that stay, in order
};

void PrintTo(const Selection &c, std::ostream *os) {
    *os << c.name;
}

class SmwSelect : public MiscFiles, public ::testing::WithParamInterface<Selection> {};

TEST_P(SmwSelect, KeepsTheRestInOrder) {
    const Selection &c = GetParam();
    std::vector<ShortMsgRec> all = ssms_to(c.touser);
    write_ssms(smw, all);
    EXPECT_EQ(DeleteSSM(c.UserNumber, c.SSMnumber), 1);
    std::vector<ShortMsgRec> want;
    for (int i : c.kept) want.push_back(all[i]);
    EXPECT_EQ(read_file(smw), ssm_bytes(want));
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_TRUE(log_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, SmwSelect,
    ::testing::Values(Selection{"First", {1, 2, 3}, -1, 0, {1, 2}},
                      Selection{"Middle", {1, 2, 3}, -1, 1, {0, 2}},
                      Selection{"Last", {1, 2, 3}, -1, 2, {0, 1}},
                      Selection{"IndexBeyondEnd", {1, 2, 3}, -1, 3, {0, 1, 2}},
                      Selection{"IndexFarBeyond", {1, 2, 3}, -1, 40000, {0, 1, 2}},
                      Selection{"EveryToOneUser", {5, 2, 5, 5, 3, 5}, 5, -1, {1, 4}},
                      Selection{"AllToTheUser", {5, 5}, 5, -1, {}},
                      Selection{"NoneToTheUser", {1, 2, 3}, 9, -1, {0, 1, 2}},
                      // touser 40000 is the 16-bit value a signed user number of -25536 holds
                      Selection{"SixteenBitCompare", {40000, 1, 40000}, -25536, -1, {1}},
                      Selection{"UserZero", {0, 1, 0}, 0, -1, {1}},
                      // The recipient 65535 is the user number -1 as 16 bits.
                      Selection{"User65535", {65535, 3, 65535}, -1, -1, {1}}),
    [](const ::testing::TestParamInfo<Selection> &p) { return std::string(p.param.name); });

// More records than one buffer holds: every buffer boundary is crossed.
TEST_F(SmwPack, LargeFileAcrossBuffers) {
    std::vector<uint16_t> to(2500);
    for (size_t i = 0; i < to.size(); ++i) to[i] = static_cast<uint16_t>(i % 7);
    std::vector<ShortMsgRec> all = ssms_to(to);
    write_ssms(smw, all);
    EXPECT_EQ(DeleteSSM(3, -1), 1);
    std::vector<ShortMsgRec> want;
    for (const auto &r : all)
        if (r.touser != 3) want.push_back(r);
    EXPECT_EQ(read_file(smw), ssm_bytes(want));
    EXPECT_EQ(DeleteSSM(-1, 1234), 1);
    want.erase(want.begin() + 1234);
    EXPECT_EQ(read_file(smw), ssm_bytes(want));
}

TEST_F(SmwPack, TrailingPartialBytesAreDropped) {
    std::vector<ShortMsgRec> three = ssms_to({1, 2, 3});
    write_file(smw, ssm_bytes(three) + std::string(40, 'z'));
    EXPECT_EQ(DeleteSSM(-1, 1), 1);
    EXPECT_EQ(read_file(smw), ssm_bytes({three[0], three[2]}));
}

// One progress line per record, the removed one too, in ascending order,
// each over the one before, with SMW.DAT held all the while.
TEST_F(SmwPack, ProgressLinesInOrder) {
    write_ssms(smw, ssms_to({1, 2, 3}));
    static bool held_throughout;
    held_throughout = true;
    follow_status_line();
    // A line counts once it is whole: both counters stand after the words.
    mem_on_change([] {
        std::string now = row_text(21);
        size_t of = now.find(" of ");
        if (now.rfind("Packing SSM file: ", 0) != 0 || of == std::string::npos ||
            now.size() < of + 4 + 3)
            return;
        if (lockable("DATA/SMW.DAT")) held_throughout = false;
        auto &lines = status_lines();
        if (lines.empty() || lines.back() != now) lines.push_back(now);
    });
    EXPECT_EQ(DeleteSSM(-1, 1), 1);
    mem_on_change(nullptr);
    EXPECT_EQ(status_lines(), (std::vector<std::string>{"Packing SSM file: 000 of 002",
                                                        "Packing SSM file: 001 of 002",
                                                        "Packing SSM file: 002 of 002"}));
    EXPECT_TRUE(held_throughout);
    EXPECT_EQ(row_text(21), "Packing SSM file: 002 of 002") << "the last line stays";
    // Colours: j, n, m and e of the status-line escapes.
    EXPECT_EQ(attr_at(3, 21) & 0x0F, 'J' - 64);
    EXPECT_EQ(attr_at(19, 21) & 0x0F, 'N' - 64);
    EXPECT_EQ(attr_at(21, 21) & 0x0F, 'M' - 64);
    EXPECT_EQ(attr_at(25, 21) & 0x0F, 'E' - 64);
    EXPECT_EQ(attr_at(28, 21) & 0x0F, 'M' - 64);
    EXPECT_TRUE(lockable(smw));
}

TEST_F(SmwPack, WideCountersKeepTheirDigits) {
    write_ssms(smw, ssms_to(std::vector<uint16_t>(1200, 1)));
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    EXPECT_EQ(row_text(21), "Packing SSM file: 1199 of 1199");
}

TEST_F(SmwPack, DebugLines) {
    write_ssms(smw, ssms_to({1, 2}));
    OkDebug = 1;
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"DEBUG: DATA/SMW.DAT (input) opened ok!",
                                        "DEBUG: DATA/SMW.TVK (output, temp.) open ok!"}));
}

// A crashed run's SMW.TVK is replaced, not appended to.
TEST_F(SmwPack, LeftoverTemporaryFileIsReplaced) {
    std::vector<ShortMsgRec> three = ssms_to({1, 2, 3});
    write_ssms(smw, three);
    write_file(tvk, std::string(1000, 'L'));
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    EXPECT_EQ(read_file(smw), ssm_bytes({three[1], three[2]}));
    EXPECT_FALSE(file_exists(tvk));
}

// A link planted under the temporary name is not followed: the file it
// points at keeps its bytes, and SMW.DAT ends up an ordinary file.
TEST_F(SmwPack, PlantedSymlinkIsNotFollowed) {
    std::vector<ShortMsgRec> three = ssms_to({1, 2, 3});
    write_ssms(smw, three);
    write_file("precious", "keep me");
    ASSERT_EQ(symlink("../precious", tvk.c_str()), 0);
    EXPECT_EQ(DeleteSSM(-1, 2), 1);
    EXPECT_EQ(read_file("precious"), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(smw.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(smw), ssm_bytes({three[0], three[1]}));
    EXPECT_FALSE(file_exists(tvk));
}

// The board's file keeps the permission bits it had.
TEST_F(SmwPack, PermissionBitsSurvive) {
    for (mode_t mode : {0640, 0604, 0444, 0666}) {
        write_ssms(smw, ssms_to({1, 2, 3}));
        ASSERT_EQ(chmod(smw.c_str(), mode), 0);
        EXPECT_EQ(DeleteSSM(-1, 0), 1) << std::oct << mode;
        EXPECT_EQ(file_mode(smw), mode) << std::oct << mode;
        EXPECT_EQ(read_ssms(smw).size(), 2u);
        ASSERT_EQ(chmod(smw.c_str(), 0644), 0);
    }
}

// Run as root, the pack must not hand the board's file to root.
TEST_F(SmwPack, OwnerAndGroupSurvive) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    write_ssms(smw, ssms_to({1, 2, 3}));
    ASSERT_EQ(chown(smw.c_str(), 65534, 65533), 0);
    EXPECT_EQ(DeleteSSM(-1, 0), 1);
    struct stat st;
    ASSERT_EQ(stat(smw.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
}

// The delete's check: the record must still be the one the sysop saw.
TEST_F(SmwPack, ShownRecordMustStillBeThere) {
    std::vector<ShortMsgRec> three = ssms_to({1, 2, 3});
    write_ssms(smw, three);
    std::string before = read_file(smw);
    ShortMsgRec stale = three[1];
    stale.touser = 8;
    EXPECT_EQ(DeleteShownSSM(1, stale), WriteResult::kChangedOnDisk);
    EXPECT_EQ(DeleteShownSSM(3, three[1]), WriteResult::kChangedOnDisk);
    EXPECT_EQ(read_file(smw), before);
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_TRUE(lockable(smw));
    EXPECT_EQ(DeleteShownSSM(1, three[1]), WriteResult::kDone);
    EXPECT_EQ(read_file(smw), ssm_bytes({three[0], three[2]}));
}

// Several records by index in one pack, across buffers: each must still
// be the one listed, checked under the pack's lock, or nothing changes.
TEST_F(SmwPack, ListedRecordsGoTogetherOrNotAtAll) {
    std::vector<uint16_t> to(2500);
    for (size_t i = 0; i < to.size(); ++i) to[i] = static_cast<uint16_t>(i % 7);
    std::vector<ShortMsgRec> all = ssms_to(to);
    write_ssms(smw, all);
    std::string before = read_file(smw);
    const std::vector<int64_t> gone = {0, 5, 1700, 2499};
    std::vector<ShownAt> listed;
    for (int64_t i : gone) listed.push_back({i, all[static_cast<size_t>(i)]});
    PackSelector sel{-1, 0, false, listed.data(), listed.size()};

    std::vector<ShownAt> stale = listed;
    stale[2].rec.message[0] ^= 1;
    std::vector<ShownAt> beyond = listed;
    beyond.push_back({2500, all[0]});
    for (const std::vector<ShownAt> *bad : {&stale, &beyond}) {
        EXPECT_EQ(pack_smw({-1, 0, false, bad->data(), bad->size()}, nullptr),
                  WriteResult::kChangedOnDisk);
        EXPECT_EQ(read_file(smw), before);
        EXPECT_FALSE(file_exists(tvk));
    }
    EXPECT_EQ(pack_smw(sel, nullptr), WriteResult::kDone);
    std::vector<ShortMsgRec> want;
    for (size_t i = 0; i < all.size(); ++i)
        if (std::find(gone.begin(), gone.end(), static_cast<int64_t>(i)) == gone.end())
            want.push_back(all[i]);
    EXPECT_EQ(read_file(smw), ssm_bytes(want));
    EXPECT_FALSE(file_exists(tvk));
    // Those records are no longer there: the same list again changes nothing.
    EXPECT_EQ(pack_smw(sel, nullptr), WriteResult::kChangedOnDisk);
    EXPECT_EQ(read_file(smw), ssm_bytes(want));
}

TEST_F(SmwPack, BothSelectorsChangeNothing) {
    write_ssms(smw, ssms_to({1, 2, 3}));
    std::string before = read_file(smw);
    EXPECT_EQ(DeleteSSM(2, 1), 0);
    EXPECT_EQ(DeleteSSM(0, 0), 0);
    EXPECT_EQ(read_file(smw), before);
    EXPECT_FALSE(file_exists(tvk));
}

// ------------------------------------------------------------ failures

// What every failed pack leaves: SMW.DAT byte for byte, no SMW.TVK, one
// log line, no handle open and no lock held.
class SmwPackFails : public MiscFiles {
  protected:
    void SetUp() override {
        MiscFiles::SetUp();
        write_ssms(smw, ssms_to({1, 2, 3}));
        before_ = read_file(smw);
        mode_ = file_mode(smw);
        fds_ = open_fd_count();
    }
    void expect_untouched(const std::string &log_line) {
        EXPECT_EQ(read_file(smw), before_);
        EXPECT_EQ(file_mode(smw), mode_);
        EXPECT_FALSE(file_exists(tvk) && !S_ISDIR(stat_mode(tvk)));
        EXPECT_EQ(log_lines(), std::vector<std::string>{log_line});
        EXPECT_EQ(open_fd_count(), fds_);
        EXPECT_TRUE(lockable(smw));
    }
    static mode_t stat_mode(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    std::string before_;
    mode_t mode_ = 0;
    int fds_ = 0;
};

// A fault point: the nth call of a service on one of the pack's files.
struct Fault {
    const char *name;
    const char *file;
    const char *call;
    int nth;
    int err;
    int records; // of SMW.DAT; more than one buffer for a late write
    const char *log_line;
};

void PrintTo(const Fault &f, std::ostream *os) {
    *os << f.name;
}

class SmwInjected : public SmwPackFails, public ::testing::WithParamInterface<Fault> {};

TEST_P(SmwInjected, LeavesSmwDatAsItWas) {
    const Fault &f = GetParam();
    if (f.records != 3) {
        write_ssms(smw, ssms_to(std::vector<uint16_t>(static_cast<size_t>(f.records), 1)));
        before_ = read_file(smw);
    }
    sys_fault_on(f.file, f.call, f.nth, f.err);
    EXPECT_EQ(DeleteSSM(-1, 0), 0);
    sys_fault_clear();
    expect_untouched(f.log_line);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SmwInjected,
    ::testing::Values(
        Fault{"OpenInput", "SMW.DAT", "open", 1, EACCES, 3,
              "Unable to open SSM data file for reading."},
        Fault{"OpenTemporary", "SMW.TVK", "open", 1, EMFILE, 3,
              "Unable to open DATA/SMW.TVK for writing."},
        Fault{"Read", "SMW.DAT", "read", 1, EIO, 3,
              "Unable to read DATA/SMW.DAT while packing it."},
        Fault{"LateRead", "SMW.DAT", "read", 2, EIO, 8000,
              "Unable to read DATA/SMW.DAT while packing it."},
        Fault{"Write", "SMW.TVK", "write", 1, EIO, 3, "Unable to write DATA/SMW.TVK."},
        Fault{"DiskFull", "SMW.TVK", "write", 1, 0, 3, "Unable to write DATA/SMW.TVK."},
        Fault{"FirstBufferFull", "SMW.TVK", "write", 1, ENOSPC, 8000,
              "Unable to write DATA/SMW.TVK."},
        Fault{"LastBufferShort", "SMW.TVK", "write", 3, 0, 8000, "Unable to write DATA/SMW.TVK."},
        Fault{"Flush", "SMW.TVK", "fsync", 1, EIO, 3, "Unable to write DATA/SMW.TVK."},
        Fault{"CloseTemporary", "SMW.TVK", "close", 1, EIO, 3, "Unable to write DATA/SMW.TVK."},
        // The flush of the journal's name, the last step of its seal.
        Fault{"DirectoryFlush", "SMW.TVK", "syncdir", 1, EIO, 3, "Unable to write DATA/SMW.TVK."},
        // The records, the header, the trailer.
        Fault{"TrailerWrite", "SMW.TVK", "write", 3, ENOSPC, 3, "Unable to write DATA/SMW.TVK."},
        Fault{"SizeLimit", "SMW.TVK", "write", 1, EFBIG, 3, "Unable to write DATA/SMW.TVK."}),
    [](const ::testing::TestParamInfo<Fault> &p) { return std::string(p.param.name); });

// Once SMW.TVK is sealed, a failure while SMW.DAT is rewritten in place
// keeps the journal, and the next start finishes the pack from it.
class SmwReplayFails : public SmwPackFails, public ::testing::WithParamInterface<Fault> {};

TEST_P(SmwReplayFails, NextStartFinishesThePack) {
    const Fault &f = GetParam();
    write_ssms(smw, ssms_to(std::vector<uint16_t>(static_cast<size_t>(f.records), 1)));
    std::vector<ShortMsgRec> after = read_ssms(smw);
    after.erase(after.begin());
    sys_fault_on(f.file, f.call, f.nth, f.err);
    EXPECT_EQ(DeleteSSM(-1, 0), 0);
    sys_fault_clear();
    EXPECT_EQ(log_lines(), std::vector<std::string>{f.log_line});
    EXPECT_TRUE(file_exists(tvk)) << "the journal stays for the next run";
    EXPECT_EQ(open_fd_count(), fds_);
    EXPECT_EQ(RecoverPack(), 1);
    EXPECT_EQ(read_file(smw), ssm_bytes(after));
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_EQ(RecoverPack(), 1) << "nothing more to do";
    EXPECT_EQ(read_file(smw), ssm_bytes(after));
}

// A pack stopped at each stage of its rewrite of SMW.DAT (by a failing
// write or flush of it, as a kill would stop it), then a node appending before the next start: the
// recovery gives the packed records and the appended ones, in order, and
// a recovery stopped in its turn comes to the same file when run again.
struct Stage {
    const char *name;
    const char *call; // on SMW.DAT
    int nth;
    int appended;
    const char *recovery_file; // the file of the recovery's failing write, or null
    int recovery_fault;        // which write on it fails
};

void PrintTo(const Stage &s, std::ostream *os) {
    *os << s.name;
}

class SmwRecovery : public SmwPackFails, public ::testing::WithParamInterface<Stage> {};

TEST_P(SmwRecovery, KeepsThePackAndTheAppends) {
    const Stage &st = GetParam();
    // 8000 records: three journal buffers, then the rewrite in three.
    std::vector<uint16_t> to(8000);
    for (size_t i = 0; i < to.size(); ++i) to[i] = static_cast<uint16_t>(1 + i % 7);
    write_ssms(smw, ssms_to(to));
    std::vector<ShortMsgRec> want;
    for (const ShortMsgRec &r : read_ssms(smw))
        if (r.touser != 3) want.push_back(r);
    sys_fault_on("SMW.DAT", st.call, st.nth, EIO);
    EXPECT_EQ(DeleteSSM(3, -1), 0);
    sys_fault_clear();
    ASSERT_TRUE(file_exists(tvk));
    // The node appends at the end, whatever state the file is in.
    std::string bytes = read_file(smw);
    bytes.resize(bytes.size() / 85 * 85);
    for (int i = 0; i < st.appended; ++i) {
        ShortMsgRec r = make_ssm(("appended " + std::to_string(i)).c_str(), 9, 5);
        bytes += ssm_bytes({r});
        want.push_back(r);
    }
    write_file(smw, bytes);
    if (st.recovery_file) {
        sys_fault_on(st.recovery_file, "write", st.recovery_fault, EIO);
        EXPECT_EQ(RecoverPack(), 0);
        sys_fault_clear();
        EXPECT_TRUE(file_exists(tvk)) << "kept for another try";
    }
    EXPECT_EQ(RecoverPack(), 1);
    std::string now = read_file(smw);
    EXPECT_TRUE(now == ssm_bytes(want))
        << now.size() / 85 << " records, " << want.size() << " wanted; log:\n"
        << log_text();
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_FALSE(file_exists("DATA/SMW.TVN"));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SmwRecovery,
    ::testing::Values(Stage{"Sealed", "write", 1, 0, nullptr, 0},
                      Stage{"SealedThenAppends", "write", 1, 3, nullptr, 0},
                      Stage{"HalfRewritten", "write", 2, 0, nullptr, 0},
                      Stage{"HalfRewrittenThenAppends", "write", 2, 2, nullptr, 0},
                      Stage{"Truncated", "fsync", 1, 0, nullptr, 0},
                      Stage{"TruncatedThenAppends", "fsync", 1, 4, nullptr, 0},
                      // The new journal, its rename, then the replay stopped.
                      Stage{"RecoveryStoppedInNewJournal", "write", 2, 2, "SMW.TVN", 1},
                      Stage{"RecoveryStoppedInReplay", "write", 2, 2, "SMW.DAT", 2},
                      Stage{"RecoveryStoppedWithoutAppends", "write", 2, 0, "SMW.DAT", 2}),
    [](const ::testing::TestParamInfo<Stage> &p) { return std::string(p.param.name); });

// A journal that was never sealed (a kill while it was written) is only
// removed: SMW.DAT had not been touched.
TEST_F(SmwPackFails, UnsealedJournalIsDropped) {
    write_file(tvk, std::string(100, 'j'));
    EXPECT_EQ(RecoverPack(), 1);
    EXPECT_EQ(read_file(smw), before_);
    EXPECT_FALSE(file_exists(tvk));
}

constexpr const char *kKeptForNextRun =
    "Unable to rewrite DATA/SMW.DAT; DATA/SMW.TVK keeps the pack for the next run.";

INSTANTIATE_TEST_SUITE_P(
    Faults, SmwReplayFails,
    ::testing::Values(Fault{"ReopenJournal", "SMW.TVK", "open", 2, EMFILE, 3, kKeptForNextRun},
                      Fault{"JournalRead", "SMW.TVK", "read", 1, EIO, 3, kKeptForNextRun},
                      Fault{"RewriteInPlace", "SMW.DAT", "write", 1, EIO, 3, kKeptForNextRun},
                      Fault{"RewriteDiskFull", "SMW.DAT", "write", 1, 0, 3, kKeptForNextRun},
                      Fault{"Truncate", "SMW.DAT", "ftruncate", 1, EIO, 3, kKeptForNextRun},
                      Fault{"FlushInPlace", "SMW.DAT", "fsync", 1, EIO, 3, kKeptForNextRun}),
    [](const ::testing::TestParamInfo<Fault> &p) { return std::string(p.param.name); });

TEST_F(SmwPackFails, DirectoryPlantedAtTemporaryName) {
    ASSERT_EQ(mkdir(tvk.c_str(), 0755), 0);
    EXPECT_EQ(DeleteSSM(-1, 0), 0);
    expect_untouched("Unable to open DATA/SMW.TVK for writing.");
    EXPECT_TRUE(S_ISDIR(stat_mode(tvk))) << "someone else's directory is left alone";
}

TEST_F(SmwPackFails, ReadOnlyDirectory) {
    ASSERT_EQ(chmod("DATA", 0555), 0);
    int result = run_unprivileged([] { return int(DeleteSSM(-1, 0)); });
    chmod("DATA", 0755);
    EXPECT_EQ(result, 0);
    expect_untouched("Unable to open DATA/SMW.TVK for writing.");
}

TEST_F(SmwPackFails, HeldByAnotherProcess) {
    LockHolder node(smw);
    ASSERT_TRUE(node.held());
    EXPECT_EQ(DeleteSSM(-1, 0), 0);
    EXPECT_EQ(read_file(smw), before_);
    EXPECT_FALSE(file_exists(tvk));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Unable to open SSM data file for reading."});
    EXPECT_EQ(open_fd_count(), fds_);
}

} // namespace
