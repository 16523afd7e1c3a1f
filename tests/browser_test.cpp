// The message browser as the sysop sees it: the greeting, the empty file,
// paging, odd file lengths, recipients, colours and the two-part keys.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "mine.h"
#include "sample_board.h"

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
                                           PagingCase{25, "}}{", 10}, PagingCase{25, "[[", 23}),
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

// Indices follow the file's real length past 16 bits, and a counter that
// shrinks again leaves no digit behind.
TEST(Browser, CountersGrowPastThreeDigits) {
    SampleBoard board;
    write_ssms(board.smw(), numbered(33000));
    ASSERT_EQ(run_tivok({}, keys("[]Q")), 0);
    EXPECT_EQ(last_shown(shots()[0]), "32999");
    EXPECT_EQ(index_shown(shots()[1]), "32999");
    EXPECT_EQ(shots()[1].row(9), "Message number 32999");
    EXPECT_EQ(index_shown(shots()[2]), "000");
    EXPECT_EQ(shots()[2].ch(43, 7), shots()[0].ch(43, 7));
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

TEST(Browser, ExtendedKeysActAsTwoKeys) {
    SampleBoard board;
    // Up only redraws; Page Down's scan code is Q.
    EXPECT_EQ(run_tivok({}, keys("]") + std::vector<int>{kUp, kPgDn}), 0);
    // One read per key: the scan code half comes without a read.
    ASSERT_EQ(shots().size(), 3u);
    EXPECT_EQ(index_shown(shots()[2]), "001");

    // F10's scan code is D: the delete question.
    run_tivok({}, std::vector<int>{kF10} + keys("NQ"));
    EXPECT_EQ(status_text(shots()[1]), "Are you certain you want to delete this SSM?");
    // Delete's scan code is S: the search prompt.
    run_tivok({}, std::vector<int>{kDel} + keys("QQ"));
    EXPECT_EQ(status_text(shots()[1]), "Search (U)ser name/number, (M)essage, or (Q)uit:");
    EXPECT_EQ(read_ssms(board.smw()).size(), sample_ssms().size());
}

TEST(Browser, HeldFileEndsTheRunWithCode5) {
    SampleBoard board;
    LockHolder node(board.smw());
    EXPECT_EQ(run_tivok({}, keys("x")), 5);
    EXPECT_NE(log_text().find("Error accessing DATA\\SMW.DAT!"), std::string::npos);
}

} // namespace
