// Damaged and hostile board files: CONFIG.DAT, USER.LST and SMW.DAT that are
// empty, short, garbage, without NULs, all 0xFF or over the 16-bit limits;
// a data directory that is read-only or missing; SMW.DAT that is a
// directory; a link planted at SMW.TVK. Every run ends through the
// shutdown, and no record is lost or made up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "records.h"
#include "sample_board.h"

namespace {

const std::string kShutdown = ">>> Shutting down " TIVOK_VERSION " at ";

bool has_line(const std::string &line) {
    std::vector<std::string> lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool shut_down_in_order() {
    std::vector<std::string> lines = log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string &l) { return l.rfind(kShutdown, 0) == 0; });
}

ConfigRec config_with(const char *datadir, const char *sysop = "Orvane") {
    ConfigRec cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::snprintf(cfg.datadir, sizeof cfg.datadir, "%s", datadir);
    std::snprintf(cfg.sysopname, sizeof cfg.sysopname, "%s", sysop);
    return cfg;
}

void write_config_bytes(const std::string &bytes) {
    write_file("CONFIG.DAT", bytes);
}

std::string bytes_of(const void *data, size_t size) {
    return std::string(static_cast<const char *>(data), size);
}

// ------------------------------------------------------------ CONFIG.DAT

// CONFIG.DAT is taken as it comes: a short or empty one leaves the rest of
// the record zero, so the data directory is the current one.
TEST(BadConfig, EmptyAndShortFilesLeaveTheRestZero) {
    struct Case {
        const char *name;
        size_t length; // bytes of a good record kept
        const char *smw;
    };
    const Case cases[] = {
        {"empty", 0, "SMW.DAT"},
        {"before datadir", 150, "SMW.DAT"},
        {"one byte short", sizeof(ConfigRec) - 1, "DATA/SMW.DAT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleBoard board;
        ConfigRec cfg = config_with("DATA/");
        write_config_bytes(bytes_of(&cfg, sizeof cfg).substr(0, c.length));
        EXPECT_EQ(run_tivok({}, keys("Q")), 0);
        EXPECT_TRUE(file_exists(c.smw));
        EXPECT_TRUE(shut_down_in_order());
        EXPECT_EQ(read_file(board.smw()), ssm_bytes(sample_ssms())) << "the board's SMW.DAT";
    }
}

// Cut inside sysopname: the greeting names what was read of it.
TEST(BadConfig, ShortFileCutsTheSysopName) {
    SampleBoard board;
    unlink(board.smw().c_str());
    ConfigRec cfg = config_with("DATA/");
    write_config_bytes(bytes_of(&cfg, offsetof(ConfigRec, sysopname) + 2));
    EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(ssm_text(now[0]), "\x03"
                                "6Thanks for using " TIVOK_VERSION ", \x03"
                                "2Or\x03"
                                "6!");
}

// A CONFIG.DAT of garbage is no reason to crash or to write outside the
// data directory it names; most such names lead nowhere (code 5).
TEST(BadConfig, GarbageEndsInOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        SampleBoard board;
        std::string bytes(sizeof(ConfigRec), '\0');
        for (char &b : bytes) b = static_cast<char>(rng() & 0xFF);
        if (round == 0) bytes.assign(sizeof(ConfigRec), '\xFF');
        if (round == 1) bytes.assign(sizeof(ConfigRec) * 3, '\x03');
        write_config_bytes(bytes);
        int status = run_tivok({}, keys("]][WQ\r\rQ"));
        EXPECT_TRUE(status == 0 || status == 5) << status;
        EXPECT_TRUE(shut_down_in_order());
        EXPECT_EQ(read_file(board.smw()), ssm_bytes(sample_ssms()));
    }
}

// A datadir with no NUL in its 81 bytes is its first 80 characters, never
// running on into the field behind it.
TEST(BadConfig, DatadirWithoutNulStopsAtItsField) {
    SampleBoard board;
    ConfigRec cfg = config_with("");
    std::string dir = "DATA/" + std::string(sizeof cfg.datadir - 5, 'A');
    std::memcpy(cfg.datadir, dir.data(), sizeof cfg.datadir);
    std::snprintf(cfg.dloadsdir, sizeof cfg.dloadsdir, "%s", "EVIL");
    write_config_bytes(bytes_of(&cfg, sizeof cfg));
    // Its full 80 characters name the directory: the separator is added
    // even though the field has no room left for it.
    ASSERT_EQ(mkdir(dir.substr(0, 80).c_str(), 0755), 0);
    EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    EXPECT_TRUE(file_exists(dir.substr(0, 80) + "/SMW.DAT"));
    EXPECT_FALSE(file_exists(dir.substr(0, 80) + "SMW.DAT"));
    EXPECT_FALSE(file_exists(dir.substr(0, 80) + "EVILSMW.DAT"));
}

// DOS paths: backslashes and letters in any case reach the board's files.
TEST(BadConfig, BackslashesAndCaseFindTheDataDirectory) {
    for (const char *datadir : {"DATA\\", "data\\", ".\\Data\\", "SUB\\DEEP\\"}) {
        SCOPED_TRACE(datadir);
        SampleBoard board;
        mkdir("sub", 0755);
        mkdir("sub/deep", 0755);
        write_ssms("sub/deep/SMW.DAT", sample_ssms());
        write_users("sub/deep/USER.LST", sample_users());
        write_config("CONFIG.DAT", datadir, "Orvane");
        ASSERT_EQ(run_tivok({}, keys("Q")), 0);
        EXPECT_EQ(shots().at(0).row(9), "Your upload UTILS.ZIP has been validated. Thanks!");
        EXPECT_EQ(shots().at(0).row(13), "BETTY BOOP");
        EXPECT_FALSE(file_exists("SMW.DAT"));
    }
}

TEST(BadConfig, MissingDirectoryEndsWithCode5AndCreatesNothing) {
    SampleBoard board;
    write_config("CONFIG.DAT", "NOWHERE\\", "Orvane");
    EXPECT_EQ(run_tivok({}, keys("x")), 5);
    EXPECT_TRUE(has_line("               Reason: Error accessing NOWHERE\\SMW.DAT!"));
    EXPECT_FALSE(file_exists("NOWHERE"));
    EXPECT_FALSE(file_exists("nowhere"));
}

// ------------------------------------------------------------ USER.LST

// Recipient names a user list gives, damaged in different ways.
struct UserCase {
    const char *name;
    std::string (*list)();
    uint16_t touser;
    std::string row13;
};

std::string users_bytes(const std::vector<UserRec> &users) {
    return bytes_of(users.data(), users.size() * sizeof(UserRec));
}

class UserListRecipient : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserListRecipient, RecipientLine) {
    const UserCase &c = GetParam();
    SampleBoard board;
    write_file(board.users(), c.list());
    write_ssms(board.smw(), {make_ssm("To the damaged user", c.touser)});
    ASSERT_EQ(run_tivok({}, keys("Q")), 0);
    EXPECT_EQ(shots().at(0).row(13), c.row13);
    EXPECT_EQ(shots().at(0).row(9), "To the damaged user");
}

std::string unknown(int user) {
    return "UNKNOWN (User " + std::to_string(user) + ")";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UserListRecipient,
    ::testing::Values(
        UserCase{"PartialLastRecord",
                 [] { return users_bytes(sample_users()).substr(0, 12 * 1024 + 500); }, 12,
                 unknown(12)},
        UserCase{"WholeRecordBeforeThePartOne",
                 [] { return users_bytes(sample_users()).substr(0, 12 * 1024 + 500); }, 11,
                 "JOLLY ROGER"},
        UserCase{"NameWithoutNul",
                 [] {
                     std::vector<UserRec> users = sample_users();
                     std::memset(users[3].name, 'N', sizeof users[3].name);
                     users[3].realname[0] = 'R';
                     return users_bytes(users);
                 },
                 3, std::string(30, 'N')},
        UserCase{"AllFF", [] { return std::string(13 * 1024, '\xFF'); }, 3,
                 std::string(30, '\xFF')},
        UserCase{"RecipientPast16Bits", [] { return users_bytes(sample_users()); }, 40000,
                 unknown(40000)},
        UserCase{"RecipientFFFF", [] { return users_bytes(sample_users()); }, 0xFFFF,
                 unknown(0xFFFF)},
        UserCase{"Empty", [] { return std::string(); }, 1, unknown(1)}),
    [](const auto &param) { return std::string(param.param.name); });

// W to one user and to ALL over damaged lists: the partial record is no
// user, 0xFF everywhere marks every user deleted.
TEST(DamagedUserList, WritingToUsers) {
    struct Case {
        const char *name;
        std::string list;
        const char *to;
        std::vector<uint16_t> got; // recipients appended, in order
        const char *logged;
    };
    std::vector<UserRec> sample = sample_users();
    const Case cases[] = {
        {"partial: last whole user",
         users_bytes(sample).substr(0, 12 * 1024 + 500),
         "11\r",
         {11},
         nullptr},
        {"partial: the cut user",
         users_bytes(sample).substr(0, 12 * 1024 + 500),
         "12\r",
         {},
         "User number entered is out of range! (search user)"},
        {"partial: ALL",
         users_bytes(sample).substr(0, 12 * 1024 + 500),
         "ALL\r",
         {1, 2, 3, 4, 6, 7, 8, 9, 10, 11},
         nullptr},
        {"FF: by number",
         std::string(13 * 1024, '\xFF'),
         "3\r",
         {},
         "This user has been deleted! (search user)"},
        {"FF: ALL", std::string(13 * 1024, '\xFF'), "ALL\r", {}, nullptr},
        {"FF: by name",
         std::string(13 * 1024, '\xFF'),
         "BOOP\r",
         {},
         "No user selected! (search user)"},
        {"beyond 16 bits",
         std::string(),
         "65539\r",
         {},
         "User number entered is out of range! (search user)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleBoard board;
        if (!c.list.empty()) write_file(board.users(), c.list);
        std::string before = read_file(board.users());
        ASSERT_EQ(run_tivok({}, keys("WHello\rY") + keys(c.to) + keys(" Q")), 0);
        std::vector<ShortMsgRec> now = read_ssms(board.smw());
        ASSERT_EQ(now.size(), sample_ssms().size() + c.got.size());
        for (size_t k = 0; k < c.got.size(); ++k) {
            EXPECT_EQ(ssm_text(now[sample_ssms().size() + k]), "Hello");
            EXPECT_EQ(int{now[sample_ssms().size() + k].touser}, c.got[k]); // packed: by value
        }
        if (c.logged) {
            EXPECT_TRUE(has_line(c.logged));
        }
        std::string after = read_file(board.users());
        ASSERT_EQ(after.size(), before.size()) << "USER.LST changed length";
        for (size_t at = 0; at < after.size(); ++at)
            if (!in_sysstatus(at)) {
                ASSERT_EQ(after[at], before[at]) << "USER.LST byte " << at;
            }
    }
}

// A list of more than 32,768 records: user numbers stop at 32,767.
TEST(DamagedUserList, MoreThan32768Records) {
    SampleBoard board;
    std::vector<UserRec> users(32770, make_user("SOMEONE"));
    users[0] = make_user("");
    users[32767] = make_user("THE LAST ONE");
    users[32768] = make_user("BEYOND REACH");
    write_users(board.users(), users);
    ASSERT_EQ(run_tivok({}, keys("W1\rY32767\r W2\rY32768\r W3\rYBEYOND\r Q")), 0);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    ASSERT_EQ(now.size(), sample_ssms().size() + 1);
    EXPECT_EQ(int{now.back().touser}, 32767);
    EXPECT_TRUE(has_line("User number entered is out of range! (search user)"));
    EXPECT_TRUE(has_line("No user selected! (search user)"));
}

// The users past 32,767 are not left out in silence: the first screen
// says the list goes on, and W to ALL that they got nothing.
TEST(DamagedUserList, UsersPastReachAreTold) {
    SampleBoard board;
    std::vector<UserRec> users(32770, make_user("GONE", true));
    users[0] = make_user("");
    users[1] = make_user("ONE");
    users[32767] = make_user("THE LAST ONE");
    users[32769] = make_user("BEYOND REACH");
    write_users(board.users(), users);
    watch_status();
    ASSERT_EQ(run_tivok({}, keys("WHi\rYALL\r Q")), 0);
    std::vector<std::string> seen = status_history();
    for (const char *notice :
         {"USER.LST goes on to #32769; the full screen reaches users 1 to 32767 only.",
          "Not sent to users past #32767: tivok --send ALL reaches them!  Press any key!"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), notice), seen.end()) << notice;
    EXPECT_TRUE(
        has_line("Users past #32767 were not sent to; tivok --send ALL reaches them. (ALL)"));
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    ASSERT_EQ(now.size(), sample_ssms().size() + 2);
    EXPECT_EQ(int{now.back().touser}, 32767);
}

// ------------------------------------------------------------ SMW.DAT

std::vector<ShortMsgRec> numbered(int count, uint16_t touser = 2) {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < count; ++i)
        out.push_back(make_ssm(("Numbered " + std::to_string(i)).c_str(), touser));
    return out;
}

// Trailing bytes that make no record: an append goes over them, a pack
// drops them, and the records stay whole.
TEST(DamagedSmw, PartialRecordIsOverwrittenOrDropped) {
    struct Case {
        const char *name;
        std::string keys;
        size_t records;
    };
    const Case cases[] = {{"append", "WNew one\rY3\r Q", 6}, {"pack", "]DYQ", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleBoard board;
        std::string good = ssm_bytes(numbered(5));
        write_file(board.smw(), good + std::string(40, '\x7F'));
        ASSERT_EQ(run_tivok({}, keys(c.keys)), 0);
        std::string now = read_file(board.smw());
        ASSERT_EQ(now.size(), c.records * sizeof(ShortMsgRec));
        if (c.records == 6) {
            EXPECT_EQ(now.substr(0, good.size()), good);
        }
        EXPECT_EQ(now.find('\x7F'), std::string::npos);
    }
}

// A message without a NUL is its first 80 characters wherever it shows.
TEST(DamagedSmw, MessageWithoutNulIsEightyCharacters) {
    SampleBoard board;
    ShortMsgRec rec = make_ssm("", 3);
    std::memset(rec.message, 'M', sizeof rec.message);
    write_ssms(board.smw(), {make_ssm("first", 2), rec});
    ASSERT_EQ(run_tivok({}, keys("SMMMM\rYQ")), 0);
    const Shot &found = shots().at(shots().size() - 2);
    EXPECT_EQ(found.row(9), std::string(80, 'M'));
    EXPECT_EQ(shots().back().row(9), std::string(80, 'M'));
    EXPECT_EQ(shots().back().row(13), "BETTY BOOP");
}

// 0xFF everywhere: every message is 80 glyphs to user 65535, which no
// list holds. Paging, the searches and a pack must all come through.
TEST(DamagedSmw, AllFFRecords) {
    SampleBoard board;
    write_file(board.smw(), std::string(10 * sizeof(ShortMsgRec), '\xFF'));
    ASSERT_EQ(run_tivok({}, keys("]{SM\xFF\rNNQSQ]DYQ")), 0);
    EXPECT_EQ(shots().at(0).row(9), std::string(80, '\xFF'));
    EXPECT_EQ(shots().at(0).row(13), unknown(0xFFFF));
    EXPECT_EQ(read_file(board.smw()), std::string(9 * sizeof(ShortMsgRec), '\xFF'));
    EXPECT_TRUE(shut_down_in_order());
}

// X on an SSM to user 65535 removes every SSM to that user, like any other.
TEST(DamagedSmw, DeleteAllToUserFFFF) {
    SampleBoard board;
    std::vector<ShortMsgRec> ssms = {make_ssm("a", 0xFFFF), make_ssm("b", 3),
                                     make_ssm("c", 0xFFFF)};
    write_ssms(board.smw(), ssms);
    ASSERT_EQ(run_tivok({}, keys("XY Q")), 0);
    EXPECT_EQ(read_file(board.smw()), ssm_bytes({ssms[1]}));
}

// More than 32,768 records: paging, the search and a pack reach them all.
TEST(DamagedSmw, MoreThan32768Records) {
    SampleBoard board;
    std::vector<ShortMsgRec> ssms = numbered(40000);
    ssms.back() = make_ssm("The very last one", 4);
    write_ssms(board.smw(), ssms);
    ASSERT_EQ(run_tivok({}, keys("{SMVERY LAST\rYDYQ")), 0);
    EXPECT_EQ(shots().at(1).row(9), "The very last one");
    EXPECT_NE(shots().at(1).row(7).find("Message: 39999 of 39999"), std::string::npos)
        << shots().at(1).row(7);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    ASSERT_EQ(now.size(), 39999u);
    EXPECT_EQ(ssm_bytes(now), ssm_bytes(std::vector<ShortMsgRec>(ssms.begin(), ssms.end() - 1)));
}

TEST(DamagedSmw, DirectoryInItsPlaceEndsWithCode5) {
    SampleBoard board;
    unlink(board.smw().c_str());
    mkdir(board.smw().c_str(), 0755);
    EXPECT_EQ(run_tivok({}, keys("x")), 5);
    EXPECT_TRUE(has_line("               Reason: Error accessing DATA\\SMW.DAT!"));
    struct stat st;
    ASSERT_EQ(stat(board.smw().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A link planted at SMW.TVK (to a file of someone else's, or to a name
// not there yet) is neither followed nor written through.
TEST(DamagedSmw, LinkAtTempFileIsNotFollowed) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        SampleBoard board;
        write_file("victim", "precious");
        ASSERT_EQ(symlink(dangling ? "../planted" : "../victim", "DATA/SMW.TVK"), 0);
        ASSERT_EQ(run_tivok({}, keys("DYQ")), 0);
        EXPECT_EQ(read_file("victim"), "precious");
        EXPECT_FALSE(file_exists("planted"));
        std::vector<ShortMsgRec> want = sample_ssms();
        want.erase(want.begin());
        EXPECT_EQ(read_file(board.smw()), ssm_bytes(want));
        struct stat st;
        ASSERT_EQ(lstat(board.smw().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_FALSE(file_exists("DATA/SMW.TVK"));
    }
}

// A read-only data directory: a pack cannot make SMW.TVK and leaves
// SMW.DAT as it was; writing in place still works. Root is not held back
// by permissions, so the run goes as an ordinary user.
TEST(DamagedSmw, ReadOnlyDataDirectory) {
    SampleBoard board;
    chmod(".", 0777);
    chmod("DATA", 0555);
    chmod(board.smw().c_str(), 0666);
    chmod(board.users().c_str(), 0666);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int pack = run_tivok({}, keys("DY Q"));
        int write = run_tivok({}, keys("WHi there\rY3\rQ"));
        _exit(pack == 0 && write == 0 ? 0 : 101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop root";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<ShortMsgRec> now = read_ssms(board.smw());
    ASSERT_EQ(now.size(), sample_ssms().size() + 1);
    EXPECT_EQ(ssm_bytes(std::vector<ShortMsgRec>(now.begin(), now.end() - 1)),
              ssm_bytes(sample_ssms()));
    EXPECT_TRUE(has_line("Unable to open DATA\\SMW.TVK for writing."));
    EXPECT_FALSE(file_exists("DATA/SMW.TVK"));
}

} // namespace
