// The two searches called with scripted answers: which SSMs are offered and
// in what order, what Y, Q and other keys do, how each search ends, and
// what the browser's fields show for a match.
#include <string>
#include <vector>

#include "colour.h"
#include "mine.h"
#include "misc_fixture.h"

namespace {

struct Msg {
    const char *text;
    uint16_t touser;
};

// What the screen and the files were at each key read.
struct Seen {
    Shot shot;
    bool smw_held;   // SMW.DAT locked by the search
    bool users_free; // USER.LST closed
};

std::vector<Seen> &seen() {
    static std::vector<Seen> s;
    return s;
}

void follow_keys() {
    seen().clear();
    mem_on_key([](int) {
        seen().push_back({screen_now(), !lockable("DATA/SMW.DAT"), lockable("DATA/USER.LST")});
    });
}

// The number at `col` of row 7, as the counters show it.
std::string counter(const Shot &shot, int col) {
    std::string digits;
    for (int c = col; c <= kScreenCols && shot.ch(c, 7) >= '0' && shot.ch(c, 7) <= '9'; ++c)
        digits += static_cast<char>(shot.ch(c, 7));
    return digits;
}

// The indices offered, in order: the counter at each "Do you want" key.
std::vector<int> offered() {
    std::vector<int> out;
    for (const Seen &s : seen())
        if (s.shot.row(21) == "Do you want this SSM?")
            out.push_back(std::stoi(counter(s.shot, 40)));
    return out;
}

const char *const kNoSsm = "No SSM selected! (search text)";
const char *const kCannotOpen = "Unable to open SSM data file! (search text)";

class SearchFiles : public MiscFiles {
  protected:
    void SetUp() override {
        MiscFiles::SetUp();
        write_user_list(users, {make_user("ORVANE"), make_user("JOHN SMITH"),
                                make_user("BETTY BOOP"), make_user("JOAN JETT")});
    }
    void write_messages(const std::vector<Msg> &msgs) {
        std::vector<ShortMsgRec> recs;
        for (const Msg &m : msgs) recs.push_back(make_ssm(m.text, m.touser));
        write_ssms(smw, recs);
    }
    // Checks what every search must leave: SMW.DAT unchanged and free, no
    // handle left open, every key used, the log as given.
    void expect_clean_end(const std::string &smw_before, const std::vector<std::string> &log) {
        EXPECT_EQ(read_file(smw), smw_before);
        EXPECT_TRUE(lockable(smw));
        EXPECT_EQ(open_fd_count(), fds_);
        EXPECT_EQ(mem_keys_left(), 0u);
        EXPECT_EQ(log_lines(), log);
    }
    // Runs a search with these keys, each key read followed (seen()); its
    // result. before_ is SMW.DAT as it was.
    template <typename Search> int32_t run_search(const std::vector<int> &script, Search search) {
        before_ = read_file(smw);
        fds_ = open_fd_count();
        mem_set_keys(script);
        follow_keys();
        int32_t result = search();
        mem_on_key(nullptr);
        return result;
    }
    int fds_ = 0;
    std::string before_;
};

// ------------------------------------------------------------ SearchText

struct TextCase {
    const char *name;
    std::vector<Msg> msgs;
    const char *find;
    std::vector<int> script;
    int32_t result;
    std::vector<int> offered;
    const char *error; // shown and logged at the end, or null
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

class SearchTextTable : public SearchFiles, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SearchTextTable, OffersAndEnds) {
    const TextCase &c = GetParam();
    write_messages(c.msgs);
    EXPECT_EQ(run_search(c.script, [&] { return SearchText(c.find); }), c.result);
    EXPECT_EQ(offered(), c.offered);
    for (const Seen &s : seen()) {
        if (s.shot.row(21) != "Do you want this SSM?") continue;
        EXPECT_FALSE(s.smw_held) << "SMW.DAT held while the sysop answers";
    }
    if (c.error) {
        EXPECT_EQ(row_text(21), std::string(c.error) + "  Press any key!");
        ASSERT_FALSE(seen().empty());
        EXPECT_FALSE(seen().back().smw_held) << "closed before the error is shown";
    }
    expect_clean_end(before_,
                     c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
}

const std::vector<Msg> kHellos = {{"hello there", 1},
                                  {"Nothing here", 2},
                                  {"Say Hello to Betty", 3},
                                  {"HELLO AGAIN", 1},
                                  {"Goodbye", 4}};

INSTANTIATE_TEST_SUITE_P(
    Answers, SearchTextTable,
    ::testing::Values(
        TextCase{"AnyCaseFound", kHellos, "HELLO", keys("NNY"), 3, {0, 2, 3}, nullptr},
        TextCase{"YesAtFirst", kHellos, "HELLO", keys("y"), 0, {0}, nullptr},
        TextCase{"NoToEvery", kHellos, "HELLO", keys("NX5 "), -1, {0, 2, 3}, kNoSsm},
        TextCase{"QuitAtFirst", kHellos, "HELLO", keys("Q"), -1, {0}, nullptr},
        TextCase{"LowerQuit", kHellos, "HELLO", keys("nq"), -1, {0, 2}, nullptr},
        // PgDn's second byte is the letter Q: the pair is one other key.
        TextCase{
            "ExtendedKeyIsNo", kHellos, "HELLO", std::vector<int>{kPgDn, 'Y'}, 2, {0, 2}, nullptr},
        TextCase{"LowerCaseTextFindsNothing", kHellos, "hello", keys(" "), -1, {}, kNoSsm},
        TextCase{"SingleMatch", kHellos, "GOODBYE", keys("Y"), 4, {4}, nullptr},
        TextCase{"EmptyFile", {}, "HELLO", keys(" "), -1, {}, kNoSsm},
        TextCase{"EscapeSplitsWords",
                 {{"hello \x03"
                   "2world",
                   1},
                  {"Hello World", 2}},
                 "HELLO WORLD",
                 keys("N "),
                 -1,
                 {1},
                 kNoSsm},
        TextCase{"WordAfterEscape",
                 {{"hello \x03"
                   "2world",
                   1}},
                 "WORLD",
                 keys("Y"),
                 0,
                 {0},
                 nullptr},
        TextCase{"EscapeSelectorKept",
                 {{"\x03"
                   "2abc",
                   1}},
                 "\x03"
                 "2ABC",
                 keys("Y"),
                 0,
                 {0},
                 nullptr},
        TextCase{"PercentSign", {{"ratio 100% now", 1}}, "100%", keys("Y"), 0, {0}, nullptr}),
    [](const ::testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

// A message without its NUL is matched on its 80 characters, never on the
// bytes of the fields after it.
TEST_F(SearchFiles, TextWithoutNul) {
    ShortMsgRec rec;
    std::memset(&rec, 'a', sizeof rec);
    rec.tosys = 0x4242; // "BB"
    rec.touser = 1;
    write_ssms(smw, {rec});
    fds_ = open_fd_count();
    mem_set_keys(keys("Y") + keys(" ") + keys(" "));
    EXPECT_EQ(SearchText(std::string(80, 'A').c_str()), 0);
    EXPECT_EQ(row_text(9), std::string(80, 'a'));
    EXPECT_EQ(SearchText(std::string(81, 'A').c_str()), -1);
    EXPECT_EQ(SearchText("AB"), -1);
    expect_clean_end(read_file(smw), {kNoSsm, kNoSsm});
}

TEST_F(SearchFiles, TextSearchWithoutFile) {
    fds_ = open_fd_count();
    mem_set_keys(keys(" "));
    EXPECT_EQ(SearchText("HELLO"), -1);
    EXPECT_EQ(row_text(21), std::string(kCannotOpen) + "  Press any key!");
    EXPECT_EQ(mem_keys_left(), 0u);
    EXPECT_FALSE(file_exists(smw)) << "a search never creates the file";
    EXPECT_EQ(log_lines(), std::vector<std::string>{kCannotOpen});

    write_messages(kHellos);
    LockHolder node(smw);
    ASSERT_TRUE(node.held());
    mem_set_keys(keys("\x1b "));
    EXPECT_EQ(SearchText("HELLO"), -1);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{kCannotOpen, kCannotOpen}));
}

// ------------------------------------------------------------ SearchUsers

struct UserCase {
    const char *name;
    const char *who;
    std::vector<int> script;
    int32_t result;
    std::vector<int> offered;
    const char *error; // GetUserNumber's, or null
};

void PrintTo(const UserCase &c, std::ostream *os) {
    *os << c.name;
}

class SearchUsersTable : public SearchFiles, public ::testing::WithParamInterface<UserCase> {};

const std::vector<Msg> kToUsers = {{"one", 1},  {"two", 2},  {"three", 1},
                                   {"four", 3}, {"five", 2}, {"six", 1}};

TEST_P(SearchUsersTable, OffersAndEnds) {
    const UserCase &c = GetParam();
    write_messages(kToUsers);
    EXPECT_EQ(run_search(c.script, [&] { return SearchUsers(c.who); }), c.result);
    EXPECT_EQ(offered(), c.offered);
    // No board file is held while the sysop answers, "Do you mean" included.
    for (const Seen &s : seen()) {
        if (s.shot.row(21) != "Do you want this SSM?" &&
            s.shot.row(21).rfind("Do you mean", 0) != 0)
            continue;
        EXPECT_FALSE(s.smw_held) << s.shot.row(21);
        EXPECT_TRUE(s.users_free) << s.shot.row(21);
    }
    if (c.error) {
        EXPECT_EQ(row_text(21), std::string(c.error) + "  Press any key!");
    }
    expect_clean_end(before_,
                     c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SearchUsersTable,
    ::testing::Values(
        UserCase{"ByNumberThirdMatch", "1", keys("NNY"), 5, {0, 2, 5}, nullptr},
        UserCase{"ByName", "BETTY", keys("YY"), 3, {3}, nullptr},
        UserCase{"RunsOutSilently", "2", keys("NN"), -1, {1, 4}, nullptr},
        UserCase{"QuitStopsTheScan", "1", keys("NQ"), -1, {0, 2}, nullptr},
        UserCase{"ExtendedKeyIsNo", "2", std::vector<int>{kPgDn, 'y'}, 4, {1, 4}, nullptr},
        UserCase{"UserWithoutSsms", "4", {}, -1, {}, nullptr},
        UserCase{"QuitAtUserQuestion", "JO", keys("Q"), -1, {}, nullptr},
        UserCase{"NoUserChosen", "NOBODY", keys(" "), -1, {}, "No user selected! (search user)"},
        UserCase{"OutOfRange",
                 "9",
                 keys(" "),
                 -1,
                 {},
                 "User number entered is out of range! (search user)"}),
    [](const ::testing::TestParamInfo<UserCase> &p) { return std::string(p.param.name); });

TEST_F(SearchFiles, UserSearchOnEmptyFileAsksOnlyForTheUser) {
    write_messages({});
    fds_ = open_fd_count();
    mem_set_keys(keys("NY"));
    follow_keys();
    EXPECT_EQ(SearchUsers("JO"), -1);
    mem_on_key(nullptr);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].shot.row(21), "Do you mean: JOHN SMITH?");
    EXPECT_EQ(seen()[1].shot.row(21), "Do you mean: JOAN JETT?");
    expect_clean_end("", {});
}

// SMW.DAT is opened only once a user is chosen.
TEST_F(SearchFiles, UserSearchWithoutFile) {
    write_messages(kToUsers);
    LockHolder node(smw);
    ASSERT_TRUE(node.held());
    fds_ = open_fd_count();
    mem_set_keys(keys(" "));
    EXPECT_EQ(SearchUsers("NOBODY"), -1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"No user selected! (search user)"});
    mem_set_keys(keys("\x1b "));
    EXPECT_EQ(SearchUsers("1"), -1);
    EXPECT_EQ(row_text(21), std::string(kCannotOpen) + "  Press any key!");
    EXPECT_EQ(mem_keys_left(), 0u);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"No user selected! (search user)", kCannotOpen}));
    EXPECT_EQ(open_fd_count(), fds_);
}

// ------------------------------------------------------------ the fields

// A match drawn where the browser shows its SSM: the counters on row 7,
// the message centred with its colours on row 9, the recipient on row 13
// and the question on row 21, over whatever those rows held before.
TEST_F(SearchFiles, MatchIsDrawnInTheBrowsersFields) {
    std::vector<Msg> msgs(13, Msg{"filler", 1});
    const char *text = "Find me: 100% \x03"
                       "1GANDALF\x03"
                       "0 done";
    msgs[5] = {text, 3};
    write_messages(msgs);
    print(40, 7, "%s", "12345 of 99999");
    print(1, 9, "%s", std::string(80, 'X').c_str());
    print(1, 13, "%s", std::string(80, 'X').c_str());
    print(3, 21, "%s", std::string(77, 'X').c_str());
    mem_set_keys(keys("Y"));
    follow_keys();
    EXPECT_EQ(SearchText("FIND"), 5);
    mem_on_key(nullptr);
    ASSERT_EQ(seen().size(), 1u);
    const Shot &s = seen()[0].shot;
    EXPECT_EQ(counter(s, 40), "005");
    EXPECT_EQ(counter(s, 47), "012");
    EXPECT_EQ(s.ch(43, 7), ' ') << "no digit of a wider counter left behind";
    EXPECT_EQ(s.attr(40, 7) & 0x0F, 'O' - 64);

    std::string plain = "Find me: 100% GANDALF done";
    int col = center(text, 80);
    EXPECT_EQ(s.row(9), plain);
    EXPECT_EQ(s.ch(col, 9), 'F');
    EXPECT_EQ(s.attr(col + 14, 9), wwiv_colour('1')) << "GANDALF in colour 1";
    EXPECT_EQ(s.attr(col + 22, 9), wwiv_colour('0'));

    EXPECT_EQ(s.row(13), "BETTY BOOP");
    EXPECT_EQ(s.ch(center("BETTY BOOP", 80), 13), 'B');
    EXPECT_EQ(s.attr(center("BETTY BOOP", 80), 13) & 0x0F, 'O' - 64);

    EXPECT_EQ(s.row(21), "Do you want this SSM?");
    EXPECT_EQ(s.ch(3, 21), 'D');
    EXPECT_EQ(s.attr(3, 21) & 0x0F, 'N' - 64);
}

// In a file of five-digit indices a match's counters read "Message: N of M"
// over whatever row 7 held, and its pipe codes take no column in row 9.
TEST_F(SearchFiles, WideCountersAndPipeCodesInAMatch) {
    std::vector<Msg> msgs(10001, Msg{"filler", 1});
    msgs[9] = {"|#1FIND|#0 me |1212345", 3};
    write_messages(msgs);
    print(27, 7, "%s", "Message: 32767 of 32767");
    mem_set_keys(keys("Y"));
    follow_keys();
    EXPECT_EQ(SearchText("FIND"), 9);
    mem_on_key(nullptr);
    ASSERT_EQ(seen().size(), 1u);
    const Shot &s = seen()[0].shot;
    EXPECT_EQ(s.row(7), "Message: 009 of 10000");
    EXPECT_EQ(s.ch(49, 7), '0');
    EXPECT_EQ(s.attr(29, 7), 0x0B);
    EXPECT_EQ(s.attr(38, 7), 0x0F);
    EXPECT_EQ(s.row(9), "FIND me 12345");
    int col = (80 - 13) / 2;
    EXPECT_EQ(s.ch(col, 9), 'F');
    EXPECT_EQ(s.attr(col, 9), wwiv_colour('1'));
    EXPECT_EQ(s.attr(col + 8, 9), 0x0C);
    EXPECT_EQ(s.row(13), "BETTY BOOP");
}

// A recipient whose record cannot be read leaves row 13 blank, and the
// search goes on.
TEST_F(SearchFiles, UnreadableRecipientLeavesRowBlank) {
    write_messages({{"to nobody", 99}, {"to nobody either", 4000}});
    print(1, 13, "%s", std::string(80, 'X').c_str());
    mem_set_keys(keys("NY"));
    follow_keys();
    EXPECT_EQ(SearchText("NOBODY"), 1);
    mem_on_key(nullptr);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].shot.row(13), "");
    EXPECT_EQ(seen()[1].shot.row(13), "");
    EXPECT_EQ(seen()[1].shot.row(9), "to nobody either");
}

} // namespace
