// USER.LST: choosing a user from what the sysop typed, reading a name by
// number, and the one write Tivok makes there, the "SSM waiting" bit.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "misc_fixture.h"
#include "records.h"

namespace {

// Users 1 to 10; 5 is deleted; only AGENT 007 holds a 0; JO is in two.
std::vector<UserRec> ten_users() {
    std::vector<UserRec> list;
    for (const char *name : {"ORVANE", "JOHN SMITH", "BETTY BOOP", "AGENT 007", "DELETED DAN",
                             "JOAN JETT", "SEVEN", "ZED", "NINE", "TENNANT"})
        list.push_back(make_user(name, std::string(name) == "DELETED DAN"));
    return list;
}

// What row 21 showed at each key read.
std::vector<std::string> &asked() {
    static std::vector<std::string> rows;
    return rows;
}

void follow_questions() {
    asked().clear();
    mem_on_key([](int) { asked().push_back(row_text(21)); });
}

const char *const kOutOfRange = "User number entered is out of range! (search user)";
const char *const kDeleted = "This user has been deleted! (search user)";
const char *const kNoneChosen = "No user selected! (search user)";
const char *const kCannotOpen = "Unable to open USER.LST! (search user)";

std::string question(const char *name) {
    return std::string("Do you mean: ") + name + "?";
}
std::string shown(const char *error) {
    return std::string(error) + "  Press any key!";
}

// ------------------------------------------------------------ GetUserNumber

struct Typed {
    const char *name;
    const char *text;
    std::vector<int> script;
    int16_t result;
    std::vector<const char *> questions; // names asked about, in order
    const char *error;                   // logged and shown, or null
};

void PrintTo(const Typed &c, std::ostream *os) {
    *os << c.name;
}

class UsersTyped : public MiscFiles, public ::testing::WithParamInterface<Typed> {};

TEST_P(UsersTyped, ChoosesTheUser) {
    const Typed &c = GetParam();
    write_user_list(users, ten_users());
    std::string before = read_file(users);
    int fds = open_fd_count();
    mem_set_keys(c.script);
    follow_questions();
    EXPECT_EQ(GetUserNumber(c.text), c.result);
    mem_on_key(nullptr);

    std::vector<std::string> want;
    for (const char *n : c.questions) want.push_back(question(n));
    if (c.error) want.push_back(shown(c.error));
    EXPECT_EQ(asked(), want) << "the status line at each key read";
    EXPECT_EQ(mem_keys_left(), 0u) << "one key per question and per error";
    EXPECT_EQ(log_lines(),
              c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    if (c.error) {
        EXPECT_EQ(attr_at(3, 21), 0x0C) << "errors in light red";
    }
    EXPECT_EQ(read_file(users), before);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_TRUE(lockable(users));
}

const std::vector<int> kAnyKey = {' '};

INSTANTIATE_TEST_SUITE_P(
    Answers, UsersTyped,
    ::testing::Values(
        Typed{"Number", "10", {}, 10, {}, nullptr}, Typed{"LeadingBlank", " 7", {}, 7, {}, nullptr},
        Typed{"DigitsThenLetters", "7X", {}, 7, {}, nullptr},
        Typed{"PlusSign", "+3", {}, 3, {}, nullptr},
        Typed{"PastTheLast", "11", kAnyKey, -1, {}, kOutOfRange},
        Typed{"Negative", "-3", kAnyKey, -1, {}, kOutOfRange},
        Typed{"BeyondSixteenBits", "65537", kAnyKey, -1, {}, kOutOfRange},
        Typed{"SignedSixteenBitEdge", "32768", kAnyKey, -1, {}, kOutOfRange},
        Typed{"BeyondThirtyTwoBits", "4294967303", kAnyKey, -1, {}, kOutOfRange},
        Typed{"DeletedByNumber", "5", kAnyKey, -1, {}, kDeleted},
        Typed{"ZeroSearchesForTheDigit", "0", keys("Y"), 4, {"AGENT 007"}, nullptr},
        Typed{"NameSearch", "SEVEN", keys("Y"), 7, {"SEVEN"}, nullptr},
        Typed{"YesThenNo", "JO", keys("YN"), 2, {"JOHN SMITH", "JOAN JETT"}, nullptr},
        Typed{"LaterYesWins", "JO", keys("YY"), 6, {"JOHN SMITH", "JOAN JETT"}, nullptr},
        Typed{"LowerCaseYes", "JO", keys("ny"), 6, {"JOHN SMITH", "JOAN JETT"}, nullptr},
        Typed{"QuitDropsEarlierYes", "JO", keys("YQ"), -1, {"JOHN SMITH", "JOAN JETT"}, nullptr},
        Typed{"QuitAtOnce", "JO", keys("q"), -1, {"JOHN SMITH"}, nullptr},
        Typed{"NoToAll", "JO", keys("NX "), -1, {"JOHN SMITH", "JOAN JETT"}, kNoneChosen},
        // PgDn's second byte is the letter Q: it must not quit the search.
        Typed{"ExtendedKeyIsNo",
              "JO",
              std::vector<int>{kPgDn, 'Y'},
              6,
              {"JOHN SMITH", "JOAN JETT"},
              nullptr},
        Typed{"CaseSensitive", "john", kAnyKey, -1, {}, kNoneChosen},
        Typed{"NoMatch", "XYZZY", kAnyKey, -1, {}, kNoneChosen},
        Typed{
            "LongerThanAnyName", "JOHN SMITH JOHN SMITH JOHN SMITH", kAnyKey, -1, {}, kNoneChosen},
        Typed{"DeletedOffered", "DAN", keys("Y "), -1, {"DELETED DAN"}, kDeleted}),
    [](const ::testing::TestParamInfo<Typed> &p) { return std::string(p.param.name); });

class UsersList : public MiscFiles {
  protected:
    // The outcome of one call on the list as it is now.
    // With `escape`, the sysop first gives up waiting for a node's lock.
    void expect_error(const char *text, const char *error, bool escape = false) {
        asked().clear();
        log_before_ = log_lines().size();
        mem_set_keys(escape ? std::vector<int>{27} + kAnyKey : kAnyKey);
        EXPECT_EQ(GetUserNumber(text), -1) << text;
        EXPECT_EQ(mem_keys_left(), 0u) << text;
        EXPECT_EQ(row_text(21), shown(error)) << text;
        std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), log_before_ + 1) << text;
        EXPECT_EQ(lines.back(), error) << text;
    }
    size_t log_before_ = 0;
};

// A list of nothing, or of record 0 alone, holds no user.
TEST_F(UsersList, EmptyLists) {
    for (size_t bytes : {0u, 1024u, 1500u}) {
        write_file(users, std::string(bytes, '\0'));
        expect_error("1", kOutOfRange);
        expect_error("0", kNoneChosen);
        expect_error("JO", kNoneChosen);
    }
}

// Record 0 is not a user, whatever its name.
TEST_F(UsersList, RecordZeroIsNeverOffered) {
    std::vector<UserRec> all = {make_user("JOKER ZERO"), make_user("JOE ONE")};
    write_users(users, all);
    follow_questions();
    mem_set_keys(keys("Y"));
    EXPECT_EQ(GetUserNumber("JO"), 1);
    mem_on_key(nullptr);
    EXPECT_EQ(asked(), std::vector<std::string>{question("JOE ONE")});
}

TEST_F(UsersList, MissingOrHeldByAnotherProcess) {
    expect_error("3", kCannotOpen);
    write_user_list(users, ten_users());
    LockHolder node(users);
    ASSERT_TRUE(node.held());
    expect_error("3", kCannotOpen, true);
    expect_error("JO", kCannotOpen, true);
}

// A key without a character code dismisses an error whole: its second
// byte is not left over for whatever reads the next key.
TEST_F(UsersList, ExtendedKeyDismissesErrorWhole) {
    write_user_list(users, ten_users());
    mem_set_keys({kPgDn, 'Z'});
    EXPECT_EQ(GetUserNumber("11"), -1);
    EXPECT_EQ(con_getch(), 'Z');
}

// A name that fills its field is matched on its 30 characters only.
TEST_F(UsersList, NameWithoutNul) {
    UserRec full = make_user("");
    std::memset(full.name, 'W', sizeof full.name);
    std::memset(full.realname, 'W', sizeof full.realname);
    write_user_list(users, {full});
    mem_set_keys(keys("Y"));
    follow_questions();
    EXPECT_EQ(GetUserNumber(std::string(30, 'W').c_str()), 1);
    mem_on_key(nullptr);
    EXPECT_EQ(asked(), std::vector<std::string>{question(std::string(30, 'W').c_str())});
    expect_error(std::string(31, 'W').c_str(), kNoneChosen);
}

// ------------------------------------------------------------ GetUserName

class UsersName : public MiscFiles {};

TEST_F(UsersName, ReadsTheRecordAtItsOffset) {
    std::vector<UserRec> all;
    for (int i = 0; i <= 100; ++i) all.push_back(make_user(("USER " + std::to_string(i)).c_str()));
    all[0] = make_user("RECORD ZERO");
    all[42] = make_user("GONE GIRL", true);
    write_users(users, all);
    // User 100's name sits at byte 102,400 of the file.
    ASSERT_EQ(read_file(users).substr(102400, 9), std::string("USER 100\0", 9));
    EXPECT_EQ(GetUserName(100), "USER 100");
    EXPECT_EQ(GetUserName(1), "USER 1");
    EXPECT_EQ(GetUserName(0), "RECORD ZERO");
    EXPECT_EQ(GetUserName(42), "GONE GIRL") << "a deleted user's name like any other";
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(UsersName, PastTheEndIsEmpty) {
    write_user_list(users, ten_users());
    for (int16_t n : {11, 12, 1000, 32767, -1, -32768}) EXPECT_EQ(GetUserName(n), "") << n;
    write_file(users, read_file(users) + std::string(1000, 'P'));
    EXPECT_EQ(GetUserName(11), "") << "a partial record is no user";
}

TEST_F(UsersName, NameWithoutNul) {
    UserRec full = make_user("");
    std::memset(&full, 'W', sizeof full);
    write_user_list(users, {full});
    EXPECT_EQ(GetUserName(1), std::string(30, 'W'));
}

TEST_F(UsersName, MissingOrHeld) {
    int fds = open_fd_count();
    EXPECT_EQ(GetUserName(1), "");
    write_user_list(users, ten_users());
    {
        LockHolder node(users);
        ASSERT_TRUE(node.held());
        EXPECT_EQ(GetUserName(1), "");
    }
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Could not find DATA/USER.LST",
                                                     "Could not read DATA/USER.LST"}));
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(GetUserName(1), "ORVANE");
}

TEST_F(UsersName, DebugLine) {
    write_user_list(users, ten_users());
    OkDebug = 1;
    EXPECT_EQ(GetUserName(3), "BETTY BOOP");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"DEBUG: Reading user record #3"});
}

// ------------------------------------------------------------ MarkSSMWaiting

class UsersWaiting : public MiscFiles {
  protected:
    void SetUp() override {
        MiscFiles::SetUp();
        std::vector<UserRec> list = ten_users();
        list[6].sysstatus = 0x00010001;                 // user 7: other bits set
        list[2].sysstatus = 0x80000000 | kSysstatusSmw; // user 3: already waiting
        write_user_list(users, list);
        before_ = read_file(users);
    }
    // The file as it was but for those four bytes of user n.
    std::string with_status(int n, uint32_t sysstatus) const {
        return with_sysstatus(before_, n, sysstatus);
    }
    // The bit set through USER.LST opened for the one user, as W does.
    static uint8_t mark(int16_t n) {
        int handle = OpenBoardFile("DATA/USER.LST", kDosReadWrite);
        if (handle < 0) return 0;
        uint8_t done = MarkSSMWaiting(handle, n);
        return dos_close(handle) == 0 ? done : 0;
    }
    std::string before_;
};

TEST_F(UsersWaiting, SetsOnlyTheBit) {
    int fds = open_fd_count();
    EXPECT_EQ(mark(7), 1);
    EXPECT_EQ(read_file(users), with_status(7, 0x00010021));
    EXPECT_EQ(mark(10), 1) << "the last user";
    EXPECT_EQ(sysstatus_of(users, 10), kSysstatusSmw);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_TRUE(lockable(users));
}

// Already set: nothing is written at all (a write would fail here).
TEST_F(UsersWaiting, AlreadySetIsLeftAlone) {
    sys_fault("write", 1, EIO);
    EXPECT_EQ(mark(3), 1);
    sys_fault_clear();
    EXPECT_EQ(read_file(users), before_);
}

TEST_F(UsersWaiting, NoSuchUserOrDeleted) {
    for (int16_t n : {5, 0, -1, 11, 32767}) {
        EXPECT_EQ(mark(n), 0) << n;
        EXPECT_EQ(read_file(users), before_) << n;
    }
}

// The send-to-all loop's own handle: used as it is, its position kept.
TEST_F(UsersWaiting, ThroughTheCallersHandle) {
    int handle = dos_open(users.c_str(), kDosReadWrite, kShareDenyRW);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_lseek(handle, 3 * 1024, SEEK_SET), 3 * 1024);
    EXPECT_EQ(MarkSSMWaiting(handle, 7), 1);
    EXPECT_EQ(dos_lseek(handle, 0, SEEK_CUR), 3 * 1024);
    EXPECT_FALSE(lockable(users)) << "still the caller's";
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file(users), with_status(7, 0x00010021));
}

TEST_F(UsersWaiting, FailuresChangeNothing) {
    {
        LockHolder node(users);
        ASSERT_TRUE(node.held());
        EXPECT_EQ(mark(7), 0);
    }
    sys_fault("write", 1, EIO);
    EXPECT_EQ(mark(7), 0);
    sys_fault("read", 1, EIO);
    EXPECT_EQ(mark(7), 0);
    sys_fault_clear();
    EXPECT_EQ(sysstatus_of(users, 7), 0x00010001u);
    EXPECT_TRUE(lockable(users));
    sys_fault("write", 1, 0); // a disk that filled up
    EXPECT_EQ(mark(7), 0);
    sys_fault_clear();
}

// ------------------------------------------------------------ the pass over the users

class UsersPass : public MiscFiles {
  protected:
    // Numbers and names as a whole pass gives them; *failed as it ended.
    static std::vector<std::pair<int32_t, std::string>> pass(bool *failed) {
        std::vector<std::pair<int32_t, std::string>> seen;
        int handle = OpenBoardFile("DATA/USER.LST", kDosRead);
        if (handle < 0) return seen;
        {
            UserCursor users(handle);
            for (auto [number, rec] : users) seen.push_back({number, user_name(rec)});
            *failed = users.failed();
        }
        dos_close(handle);
        return seen;
    }
};

// Users 1 to the last, each with its own record; record 0 and a torn
// record past the last are no users.
TEST_F(UsersPass, EveryUserInOrder) {
    std::vector<UserRec> all;
    for (int i = 0; i <= 300; ++i) all.push_back(make_user(("USER " + std::to_string(i)).c_str()));
    write_users(users, all);
    write_file(users, read_file(users) + std::string(500, 'T'));
    bool failed = true;
    std::vector<std::pair<int32_t, std::string>> seen = pass(&failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(seen.size(), 300u) << "past a buffer's 256 users";
    for (int32_t i = 1; i <= 300; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i - 1)], std::make_pair(i, "USER " + std::to_string(i)));
    for (size_t bytes : {0u, 1024u, 2047u}) {
        write_file(users, std::string(bytes, '\0'));
        EXPECT_TRUE(pass(&failed).empty()) << bytes;
        EXPECT_FALSE(failed) << bytes;
    }
}

// A read that fails ends the pass where it failed, and says so.
TEST_F(UsersPass, ReadErrorEndsThePass) {
    std::vector<UserRec> all;
    for (int i = 0; i <= 300; ++i) all.push_back(make_user("SOMEONE"));
    write_users(users, all);
    bool failed = false;
    sys_fault_on("USER.LST", "read", 2, EIO); // the second buffer, from user 256 on
    std::vector<std::pair<int32_t, std::string>> seen = pass(&failed);
    sys_fault_clear();
    EXPECT_TRUE(failed);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), 300u);
    EXPECT_EQ(seen.back().first, static_cast<int32_t>(seen.size()));
}

// The users a caller picks, in ascending order, as the send's marking does.
TEST_F(UsersPass, PicksUsersByNumber) {
    write_user_list(users, ten_users());
    int handle = OpenBoardFile("DATA/USER.LST", kDosRead);
    ASSERT_GE(handle, 0);
    {
        UserCursor list(handle);
        EXPECT_EQ(list.last(), 10);
        EXPECT_EQ(list.at(0), nullptr);
        ASSERT_NE(list.at(4), nullptr);
        EXPECT_EQ(user_name(*list.at(4)), "AGENT 007");
        ASSERT_NE(list.at(10), nullptr);
        EXPECT_EQ(user_name(*list.at(10)), "TENNANT");
        EXPECT_EQ(list.at(11), nullptr);
        EXPECT_FALSE(list.failed()) << "past the last is no failure";
    }
    dos_close(handle);
}

// ------------------------------------------------------------ look-ups

class UsersLookUp : public MiscFiles {};

// By number: users 1 to the last, deleted ones too, each with its record.
TEST_F(UsersLookUp, ByNumber) {
    write_user_list(users, ten_users());
    const struct {
        int32_t number;
        Lookup result;
        const char *name;
    } cases[] = {
        {1, Lookup::kFound, "ORVANE"},    {5, Lookup::kFound, "DELETED DAN"},
        {10, Lookup::kFound, "TENNANT"},  {0, Lookup::kNoOne, nullptr},
        {11, Lookup::kNoOne, nullptr},    {-1, Lookup::kNoOne, nullptr},
        {32767, Lookup::kNoOne, nullptr},
    };
    for (const auto &c : cases) {
        FoundUser found = FindUserByNumber(c.number);
        EXPECT_EQ(found.result, c.result) << c.number;
        EXPECT_TRUE(found.opened) << c.number;
        EXPECT_EQ(found.last, 10) << c.number;
        if (c.name) {
            EXPECT_EQ(found.user, c.number);
            EXPECT_EQ(user_name(found.rec), c.name);
        }
    }
    EXPECT_TRUE(FindUserByNumber(5).rec.inact & kInactDeleted);
    EXPECT_TRUE(lockable(users));
}

// A missing list holds no one; a held or unreadable one is unreadable.
TEST_F(UsersLookUp, ListThatCannotBeRead) {
    FoundUser found = FindUserByNumber(1);
    EXPECT_EQ(found.result, Lookup::kNoOne);
    EXPECT_FALSE(found.opened);
    write_user_list(users, ten_users());
    sys_fault_on("USER.LST", "read", 1, EIO);
    found = FindUserByNumber(3);
    sys_fault_clear();
    EXPECT_EQ(found.result, Lookup::kUnreadable);
    EXPECT_TRUE(found.opened);
    LockHolder node(users);
    ASSERT_TRUE(node.held());
    mem_set_keys({27}); // the sysop gives up the wait
    found = FindUserByNumber(3);
    EXPECT_EQ(found.result, Lookup::kUnreadable);
    EXPECT_FALSE(found.opened);
}

// By whole name: the record comes with the user, so that a caller need not
// read the list again to know whether the user was deleted.
TEST_F(UsersLookUp, ByNameGivesTheRecord) {
    std::vector<UserRec> list = ten_users();
    list.push_back(make_user("Deleted Dan"));  // user 11, live
    list.push_back(make_user("ZAPPED", true)); // user 12
    write_user_list(users, list);
    std::vector<std::string> partial;
    FoundUser found = FindUserByName("deleted dan", &partial);
    EXPECT_EQ(found.result, Lookup::kFound);
    EXPECT_EQ(found.user, 11) << "the live one before the deleted user 5";
    EXPECT_EQ(user_name(found.rec), "Deleted Dan");
    found = FindUserByName("zapped", &partial);
    EXPECT_EQ(found.user, 12);
    EXPECT_TRUE(found.rec.inact & kInactDeleted);
    found = FindUserByName("JO", &partial);
    EXPECT_EQ(found.result, Lookup::kNoOne);
    EXPECT_EQ(partial, (std::vector<std::string>{"JOHN SMITH", "JOAN JETT"}));
}

} // namespace
