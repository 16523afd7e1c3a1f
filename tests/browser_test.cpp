// The message browser as the sysop sees it: the greeting, the empty file,
// paging, odd file lengths, recipients, colours and the keys without a
// character code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "colour.h"
#include "harness.h"
#include "mine.h"
#include "sample_board.h"
#include "text.h"

namespace {

// The digits of a counter starting at `col` of row 7.
std::string counter(const Shot &shot, int col) {
    std::string digits;
    for (int c = col; c <= kScreenCols && shot.ch(c, 7) >= '0' && shot.ch(c, 7) <= '9'; ++c)
        digits += static_cast<char>(shot.ch(c, 7));
    return digits;
}

std::string index_shown(const Shot &shot) {
    return counter(shot, 40);
}
std::string last_shown(const Shot &shot) {
    return counter(shot, 47);
}

std::vector<ShortMsgRec> numbered(int count) {
    std::vector<ShortMsgRec> out;
    for (int i = 0; i < count; ++i)
        out.push_back(make_ssm(("Message number " + std::to_string(i)).c_str(), 2));
    return out;
}

int count_lines(const std::string &line) {
    int n = 0;
    for (const auto &l : log_lines()) n += l == line;
    return n;
}

TEST(Browser, MissingFileIsSeededWithTheGreeting) {
    SampleBoard board;
    unlink(board.smw().c_str());
    EXPECT_EQ(run_tivok({}, keys("Q")), 0);

    ShortMsgRec want;
    std::memset(&want, 0, sizeof want);
    std::strcpy(reinterpret_cast<char *>(want.message), "\x03"
                                                        "6Thanks for using Tivok v10\xE1"
                                                        "1, \x03"
                                                        "2Orvane\x03"
                                                        "6!");
    want.tosys = 0;
    want.touser = 1;
    EXPECT_EQ(read_file(board.smw()), ssm_bytes({want}));

    const Shot &first = shots().at(0);
    EXPECT_EQ(first.row(9), "Thanks for using Tivok v10\xE1"
                            "1, Orvane!");
    EXPECT_EQ(first.row(13), "ORVANE");
    EXPECT_EQ(index_shown(first), "000");
    EXPECT_EQ(last_shown(first), "000");
}

TEST(Browser, LongSysopNameIsCutToFitTheGreeting) {
    SampleBoard board;
    unlink(board.smw().c_str());
    std::string name(50, 'N');
    write_config("CONFIG.DAT", "DATA\\", name.c_str());
    ASSERT_EQ(run_tivok({}, keys("Q")), 0);
    auto ssms = read_ssms(board.smw());
    ASSERT_EQ(ssms.size(), 1u);
    std::string text = reinterpret_cast<const char *>(ssms[0].message);
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text.substr(text.size() - 4), "N\x03"
                                            "6!");
    EXPECT_EQ(text.find(std::string(44, 'N')), std::string::npos);
}

TEST(Browser, EmptyFileShowsPlaceholdersAndPagingStaysAtZero) {
    SampleBoard board;
    write_file(board.smw(), "");
    ASSERT_EQ(run_tivok({}, keys("][}{Q")), 0);
    ASSERT_EQ(shots().size(), 5u);
    for (const Shot &shot : shots()) {
        EXPECT_EQ(shot.row(9), "---- NO ENTRIES IN THIS FILE ----");
        EXPECT_EQ(shot.row(13), "-----");
        EXPECT_EQ(index_shown(shot), "000");
        EXPECT_EQ(last_shown(shot), "000");
    }
    // Placed by center() in light grey.
    EXPECT_EQ(shots()[0].ch(24, 9), '-');
    EXPECT_EQ(shots()[0].attr(24, 9), 0x07);
}

// Shorter than one record: shown as empty, and no index past its end.
TEST(Browser, FileShorterThanARecordIsEmpty) {
    SampleBoard board;
    write_file(board.smw(), std::string(40, 'x'));
    ASSERT_EQ(run_tivok({}, keys("[Q")), 0);
    for (const Shot &shot : shots()) {
        EXPECT_EQ(shot.row(9), "---- NO ENTRIES IN THIS FILE ----");
        EXPECT_EQ(index_shown(shot), "000");
        EXPECT_EQ(last_shown(shot), "000");
    }
}

TEST(Browser, TrailingPartialRecordIsNotCounted) {
    SampleBoard board;
    write_file(board.smw(), ssm_bytes({make_ssm("Only one", 2)}) + std::string(15, 'z'));
    ASSERT_EQ(run_tivok({}, keys("]Q")), 0);
    for (const Shot &shot : shots()) {
        EXPECT_EQ(shot.row(9), "Only one");
        EXPECT_EQ(index_shown(shot), "000");
        EXPECT_EQ(last_shown(shot), "000");
    }
}

struct PagingCase {
    int records;
    std::string keys; // the last one is the key under test
    int expected;
};

void PrintTo(const PagingCase &c, std::ostream *os) {
    *os << c.records << " records, keys \"" << c.keys << "\"";
}

class Paging : public ::testing::TestWithParam<PagingCase> {};

TEST_P(Paging, KeyMovesToIndex) {
    const PagingCase &c = GetParam();
    SampleBoard board;
    write_ssms(board.smw(), numbered(c.records));
    ASSERT_EQ(run_tivok({}, keys(c.keys + "Q")), 0);
    char want[16];
    std::snprintf(want, sizeof want, "%03d", c.expected);
    const Shot &at_q = shots().back();
    EXPECT_EQ(index_shown(at_q), want);
    EXPECT_EQ(at_q.row(9), "Message number " + std::to_string(c.expected));
    char last[16];
    std::snprintf(last, sizeof last, "%03d", c.records - 1);
    EXPECT_EQ(last_shown(at_q), last);
}

INSTANTIATE_TEST_SUITE_P(Tables, Paging,
                         ::testing::Values(PagingCase{5, "]", 1}, PagingCase{5, "]]]]]", 0},
                                           PagingCase{5, "[", 4}, PagingCase{5, "]]]}", 0},
                                           PagingCase{5, "]{", 4}, PagingCase{5, "}", 0},
                                           PagingCase{5, "]]]]q", 4}, PagingCase{5, "].", 1},
                                           PagingCase{25, "}", 10}, PagingCase{25, "}}", 20},
                                           PagingCase{25, "}}}", 0}, PagingCase{25, "]]]]]{", 24},
                                           PagingCase{25, "}}{", 10}, PagingCase{25, "[[", 23},
                                           // a jump that lands on the last or the first
                                           PagingCase{11, "}", 10},
                                           PagingCase{11, "]]]]]]]]]]{", 0}),
                         [](const ::testing::TestParamInfo<PagingCase> &p) {
                             std::string name = "Of" + std::to_string(p.param.records) + "_";
                             for (char k : p.param.keys)
                                 name += k == ']'   ? "Next"
                                         : k == '[' ? "Prev"
                                         : k == '}' ? "Fwd10"
                                         : k == '{' ? "Back10"
                                         : k == '.' ? "Dot"
                                                    : std::string(1, k);
                             return name;
                         });

TEST(Browser, ThousandRecordsGiveLastIndex999) {
    SampleBoard board;
    write_ssms(board.smw(), numbered(1000));
    ASSERT_EQ(run_tivok({}, keys("[Q")), 0);
    EXPECT_EQ(last_shown(shots()[0]), "999");
    EXPECT_EQ(index_shown(shots()[1]), "999");
    EXPECT_EQ(shots()[1].row(9), "Message number 999");
}

// Row 7 between its frame: the counters as they read.
std::string counters_text(const Shot &shot) {
    std::string row = shot.row(7);
    size_t from = row.find_first_not_of(" \xBA"), to = row.find_last_not_of(" \xBA");
    return from == std::string::npos ? "" : row.substr(from, to - from + 1);
}

// The last column of row 7 that shows something before the frame.
int counters_end(const Shot &shot) {
    int col = 79;
    while (col > 1 && shot.ch(col, 7) == ' ') --col;
    return col;
}

// Indices follow the file's real length past 16 bits; a wide counter reads
// "Message: N of M" ending where the three-digit layout ends, and leaves
// nothing behind when the file shrinks back to three digits.
void shrink_to_13_at_fourth_read(int read_number) {
    if (read_number == 4) write_ssms("DATA/SMW.DAT", numbered(13));
}

TEST(Browser, CountersGrowPastThreeDigits) {
    SampleBoard board;
    write_ssms(board.smw(), numbered(32768));
    run_hook(shrink_to_13_at_fourth_read);
    ASSERT_EQ(run_tivok({}, keys("[]}.Q")), 0);
    EXPECT_EQ(counters_text(shots()[0]), "Message: 000 of 32767");
    EXPECT_EQ(counters_text(shots()[1]), "Message: 32767 of 32767");
    EXPECT_EQ(shots()[1].row(9), "Message number 32767");
    EXPECT_EQ(counters_text(shots()[2]), "Message: 000 of 32767");
    EXPECT_EQ(counters_text(shots()[3]), "Message: 010 of 32767");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(counters_end(shots()[i]), 49) << i;
    // The label and the numbers in the image's colours.
    EXPECT_EQ(shots()[1].attr(27, 7), 0x0B);
    EXPECT_EQ(shots()[1].attr(36, 7), 0x0F);
    EXPECT_EQ(shots()[1].attr(42, 7), 0x0B);
    EXPECT_EQ(shots()[1].attr(45, 7), 0x0F);
    // Shrunk to 13 records: the image's own row with 010 and 012 in it.
    const Shot &narrow = shots()[4];
    EXPECT_EQ(counters_text(narrow), "Message: 010 of 012");
    for (int col = 1; col <= 80; ++col) {
        bool number = (col >= 40 && col <= 42) || (col >= 47 && col <= 49);
        if (number) continue;
        EXPECT_EQ(narrow.ch(col, 7), MAINSCREEN[(6 * 80 + col - 1) * 2]) << col;
        EXPECT_EQ(narrow.attr(col, 7), MAINSCREEN[(6 * 80 + col - 1) * 2 + 1]) << col;
    }
    EXPECT_EQ(index_shown(narrow), "010");
    EXPECT_EQ(last_shown(narrow), "012");
}

TEST(Browser, MissingDataDirectoryEndsWithCode5) {
    TempDir dir;
    write_config("CONFIG.DAT", "NOWHERE\\", "Orvane");
    EXPECT_EQ(run_tivok({}, keys("x")), 5);
    auto lines = log_lines();
    bool found = false;
    for (const auto &l : lines)
        found |= l.find("Reason: Error accessing NOWHERE\\SMW.DAT!") != std::string::npos;
    EXPECT_TRUE(found) << log_text();
}

TEST(Browser, UnknownRecipientIsShownAndLoggedAtEveryPass) {
    SampleBoard board;
    write_ssms(board.smw(), {make_ssm("For nobody", 99)});
    ASSERT_EQ(run_tivok({}, keys("]]Q")), 0);
    for (const Shot &shot : shots()) EXPECT_EQ(shot.row(13), "UNKNOWN (User 99)");
    EXPECT_EQ(count_lines("Error getting user information for user #99"), 3);
    // UNKNOWN in white, the brackets and the number in their own colours.
    int col = 1;
    while (shots()[0].ch(col, 13) != 'U') ++col;
    EXPECT_EQ(shots()[0].attr(col, 13), 0x0F);
}

TEST(Browser, PercentSignsAndColourCodesAreDrawn) {
    SampleBoard board;
    ASSERT_EQ(run_tivok({}, keys("]]Q")), 0);
    const Shot &colours = shots()[1];
    EXPECT_EQ(colours.row(9), "GANDALF replied to your post in General Chat.");
    EXPECT_EQ(colours.row(13), "ALLEN WRENCH");
    int col = 1;
    while (colours.ch(col, 9) != 'G') ++col;
    EXPECT_EQ(colours.attr(col, 9), wwiv_colour('1'));     // GANDALF
    EXPECT_EQ(colours.attr(col + 8, 9), wwiv_colour('0')); // replied
    EXPECT_EQ(shots()[2].row(9), "Your ratio is now 100% - enjoy the file areas!");
    EXPECT_EQ(shots()[2].row(13), "FAST EDDIE");
    // Without colour codes the text is light grey.
    while (shots()[2].ch(col, 9) != 'Y') ++col;
    EXPECT_EQ(shots()[2].attr(col, 9), 0x07);
}

// WWIV 5 zeroes an SSM once it has been read, and the slot stays until a
// logoff compacts the file: shown as such, with no user looked up and no
// log line, while paging and the counters go on as for any record.
TEST(Browser, FreeSlotIsShownWithoutALookup) {
    SampleBoard board;
    ShortMsgRec cleared;
    std::memset(&cleared, 0, sizeof cleared);
    write_ssms(board.smw(), {make_ssm("Before", 2), cleared, make_ssm("After", 3)});
    unlink(board.users().c_str());
    ASSERT_EQ(run_tivok({"/DEBUG"}, keys("]]Q")), 0);
    const Shot &slot = shots()[1];
    EXPECT_EQ(slot.row(9), "");
    EXPECT_EQ(slot.row(13), "(free slot: read and cleared by the board)");
    EXPECT_EQ(index_shown(slot), "001");
    EXPECT_EQ(last_shown(slot), "002");
    int col = center("\x03"
                     "f(\x03"
                     "nfree slot: read and cleared by the board\x03"
                     "f)",
                     80);
    EXPECT_EQ(slot.ch(col, 13), '(');
    EXPECT_EQ(slot.attr(col, 13), 0x06);
    EXPECT_EQ(slot.attr(col + 1, 13), 0x0E);
    EXPECT_EQ(shots()[2].row(9), "After");
    // The two real SSMs looked their users up (and found no USER.LST); the
    // free slot's pass did not.
    EXPECT_EQ(count_lines("Error getting user information for user #2"), 1);
    EXPECT_EQ(count_lines("Error getting user information for user #3"), 1);
    EXPECT_EQ(count_lines("Error getting user information for user #0"), 0);
    EXPECT_EQ(count_lines("DEBUG: Reading user record #0"), 0);
    EXPECT_EQ(count_lines("DEBUG: Reading user record #2"), 1);
    EXPECT_EQ(read_ssms(board.smw()).size(), 3u);
}

// WWIV 5's pipe codes are drawn as colours, take no column when the text is
// centred, and stay in the file as they are.
TEST(Browser, PipeCodesAreColoursOfNoWidth) {
    SampleBoard board;
    const char *text = "|#1GANDALF|#0 replied |12100%| |99";
    write_ssms(board.smw(), {make_ssm(text, 2)});
    std::string before = read_file(board.smw());
    ASSERT_EQ(run_tivok({}, keys("Q")), 0);
    const Shot &s = shots()[0];
    const std::string shown = "GANDALF replied 100%| |99";
    EXPECT_EQ(s.row(9), shown);
    int col = (80 - int(shown.size())) / 2;
    EXPECT_EQ(s.ch(col, 9), 'G');
    EXPECT_EQ(s.attr(col, 9), wwiv_colour('1'));
    EXPECT_EQ(s.attr(col + 8, 9), wwiv_colour('0'));
    EXPECT_EQ(s.attr(col + 16, 9), 0x0C) << "100% in light red";
    EXPECT_EQ(read_file(board.smw()), before);
}

// The board may compact SMW.DAT while the sysop waits at a key.
void shrink_at_second_read(int read_number) {
    if (read_number == 2) write_ssms("DATA/SMW.DAT", numbered(2));
}

TEST(Browser, ShrunkFileShowsTheLastSSM) {
    SampleBoard board;
    write_ssms(board.smw(), numbered(5));
    run_hook(shrink_at_second_read);
    ASSERT_EQ(run_tivok({}, keys("[.]Q")), 0);
    EXPECT_EQ(index_shown(shots()[1]), "004");
    EXPECT_EQ(index_shown(shots()[2]), "001");
    EXPECT_EQ(shots()[2].row(9), "Message number 1");
    EXPECT_EQ(last_shown(shots()[2]), "001");
    EXPECT_EQ(index_shown(shots()[3]), "000");
}

// The keys without a character code: the arrows step, Page Down and Page
// Up jump ten as } and { do, wrapping alike, Home and End go to the ends;
// every other such key does nothing (F10 asks no deletion, Delete opens no
// search, Page Down does not quit). Each is one key: one pass, one read.
struct KeyCase {
    const char *name;
    const char *before; // keys that reach the starting SSM
    int key;
    int shown; // index shown after the key
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

class BrowserKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(BrowserKeys, SsmShownAndScreen) {
    const KeyCase &c = GetParam();
    SampleBoard board;
    write_ssms(board.smw(), numbered(25));
    std::string before = read_file(board.smw());
    size_t n = std::strlen(c.before);
    ASSERT_EQ(run_tivok({}, keys(c.before) + std::vector<int>{c.key} + keys("Q")), 0);
    ASSERT_EQ(shots().size(), n + 2) << "the key took one read and one pass";
    const Shot &after = shots()[n + 1];
    char want[4];
    std::snprintf(want, sizeof want, "%03d", c.shown);
    EXPECT_EQ(index_shown(after), want);
    EXPECT_EQ(last_shown(after), "024");
    EXPECT_EQ(after.row(9), "Message number " + std::to_string(c.shown));
    EXPECT_EQ(status_text(after), "") << "nothing asked";
    EXPECT_EQ(read_file(board.smw()), before);
}

constexpr int ext(int scan) {
    return kKeyExtended | scan;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserKeys,
    ::testing::Values(KeyCase{"RightIsNext", "", ext(kScanRight), 1},
                      KeyCase{"DownIsNext", "]]", ext(kScanDown), 3},
                      KeyCase{"RightAtTheLastWraps", "[", ext(kScanRight), 0},
                      KeyCase{"LeftIsPrevious", "]]", ext(kScanLeft), 1},
                      KeyCase{"UpAtTheFirstWraps", "", ext(kScanUp), 24},
                      KeyCase{"PageDownIsTenForward", "", ext(kScanPgDn), 10},
                      KeyCase{"PageDownPastTheEndGoesToTheFirst", "}}", ext(kScanPgDn), 0},
                      KeyCase{"PageUpIsTenBack", "}]]", ext(kScanPgUp), 2},
                      KeyCase{"PageUpBeforeTheStartGoesToTheLast", "]]]]]", ext(kScanPgUp), 24},
                      KeyCase{"HomeIsTheFirst", "}]]", ext(kScanHome), 0},
                      KeyCase{"EndIsTheLast", "]]", ext(kScanEnd), 24},
                      KeyCase{"F1DoesNothing", "]]]", ext(kScanF1), 3},
                      KeyCase{"F10DeletesNothing", "]]]", ext(0x44), 3},
                      KeyCase{"InsertDoesNothing", "]]]", ext(kScanIns), 3},
                      KeyCase{"DeleteSearchesNothing", "]]]", ext(kScanDel), 3},
                      KeyCase{"CtrlAtDoesNothing", "]]]", ext(0x03), 3}),
    [](const ::testing::TestParamInfo<KeyCase> &p) { return std::string(p.param.name); });

// At the search's prompt too a key without a character code is no letter:
// Page Down does not quit it as Q would.
TEST(Browser, SearchPromptTakesNoScanCodeForALetter) {
    SampleBoard board;
    ASSERT_EQ(
        run_tivok({}, keys("S") + std::vector<int>{ext(kScanPgDn), ext(kScanDel)} + keys("QQ")), 0);
    ASSERT_EQ(shots().size(), 5u);
    for (int i : {1, 2, 3})
        EXPECT_EQ(status_text(shots()[i]), "Search (U)ser name/number, (M)essage, or (Q)uit:");
    EXPECT_EQ(status_text(shots()[4]), "");
}

// On an empty file the keys that go to an end stay at 0.
TEST(Browser, EndOfAnEmptyFileIsZero) {
    SampleBoard board;
    write_file(board.smw(), "");
    ASSERT_EQ(run_tivok({}, std::vector<int>{ext(kScanEnd), ext(kScanPgUp)} + keys("Q")), 0);
    for (const Shot &s : shots()) EXPECT_EQ(index_shown(s), "000");
    EXPECT_EQ(shots().back().row(9), "---- NO ENTRIES IN THIS FILE ----");
}

// Escape at the wait for a held SMW.DAT gives up the pass, not the run:
// the browser stays as drawn with a note, and Q still quits.
TEST(Browser, EscAtAHeldFileKeepsTheRun) {
    SampleBoard board;
    LockHolder node(board.smw());
    EXPECT_EQ(run_tivok({}, keys("\x1bQ")), 0);
    ASSERT_EQ(shots().size(), 1u);
    EXPECT_EQ(status_text(shots()[0]),
              "DATA/SMW.DAT is still in use by another program; the next key tries again");
    EXPECT_EQ(log_text().find("Error accessing"), std::string::npos);
}

// A key given up at a wait changes nothing: a node holds SMW.DAT from the
// key read `take` to the key read `release`; the key read in between waits,
// Escape gives it up, and the screen, the index and the files stay as they
// were before it. The key after that acts from the SSM that was shown.
struct GivenUpCase {
    const char *name;
    const char *script;
    int take, release;               // key reads (from 1)
    std::vector<const char *> shown; // the index shown at each key read
};

void PrintTo(const GivenUpCase &c, std::ostream *os) {
    *os << c.name;
}

class GivenUpKey : public ::testing::TestWithParam<GivenUpCase> {};

std::unique_ptr<LockHolder> node;
int take_at = 0, release_at = 0;

void hold_between(int read_number) {
    if (read_number == take_at) node = std::make_unique<LockHolder>("DATA/SMW.DAT");
    if (read_number == release_at) node.reset();
}

TEST_P(GivenUpKey, ChangesNothing) {
    const GivenUpCase &c = GetParam();
    SampleBoard board;
    flag_recipients(board.smw(), board.users()); // the start's repair has nothing to add
    std::string smw = read_file(board.smw()), users = read_file(board.users());
    take_at = c.take, release_at = c.release;
    run_hook(hold_between);
    EXPECT_EQ(run_tivok({}, keys(c.script)), 0);
    node.reset();
    ASSERT_EQ(shots().size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(index_shown(shots()[i]), c.shown[i]) << i;
    // Every read from the given-up key to the last key shows what the read
    // of that key showed.
    const Shot &before = shots()[static_cast<size_t>(c.take - 1)];
    for (size_t i = static_cast<size_t>(c.take); i + 1 < shots().size(); ++i)
        for (int row : {7, 9, 13})
            EXPECT_EQ(shots()[i].row(row), before.row(row)) << i << ":" << row;
    EXPECT_EQ(read_file(board.smw()), smw);
    EXPECT_EQ(read_file(board.users()), users);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GivenUpKey,
    ::testing::Values(
        // ] to 001, ] given up, ] to 002
        GivenUpCase{"Next", "]]\x1b]Q", 2, 3, {"000", "001", "001", "002"}},
        GivenUpCase{"JumpBack", "]{\x1b]Q", 2, 3, {"000", "001", "001", "002"}},
        // D at 001, Y, the pack given up, its error dismissed: still at 001
        GivenUpCase{"Delete", "]DY\x1bx]Q", 2, 4, {"000", "001", "001", "001", "001", "002"}},
        GivenUpCase{
            "DeleteAllToTheUser", "]XY\x1bx]Q", 2, 4, {"000", "001", "001", "001", "001", "002"}}),
    [](const ::testing::TestParamInfo<GivenUpCase> &p) { return std::string(p.param.name); });

} // namespace
