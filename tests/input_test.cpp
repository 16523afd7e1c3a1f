// The line editor: what a key sequence leaves in the returned text and in
// the field's cells.
#include <gtest/gtest.h>

#include "harness.h"
#include "mine.h"

namespace {

constexpr int kField = 10; // field column used by the table
constexpr int kRow = 21;

struct InputCase {
    const char *name;
    uint8_t lower;
    uint8_t length;
    uint8_t color;
    std::vector<int> script;
    std::string text;           // returned
    std::string cells;          // characters from the field's first cell
    std::vector<uint8_t> attrs; // attributes of those cells
    size_t keys_left;
};

std::string cells_from(int col, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(char_at(col + static_cast<int>(i), kRow));
    return out;
}

const std::string kBlock = "\xDB";

class InputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTable, TextAndCells) {
    const InputCase &c = GetParam();
    mem_reset();
    mem_set_keys(c.script);
    std::string text = Input(c.lower, kField, kRow, c.length, c.color);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(cells_from(kField, c.cells.size()), c.cells);
    for (size_t i = 0; i < c.attrs.size(); ++i)
        EXPECT_EQ(attr_at(kField + static_cast<int>(i), kRow), c.attrs[i]) << "cell " << i;
    EXPECT_EQ(mem_keys_left(), c.keys_left);
}

const std::vector<int> ctrl_c = {3};

INSTANTIATE_TEST_SUITE_P(
    Keys, InputTable,
    ::testing::Values(
        InputCase{"EnterAtOnce", 0, 4, 7, keys("\r"), "", kBlock + kBlock, {0x07, 0x07}, 0},
        InputCase{"UpperCased", 0, 5, 7, keys("abc\r"), "ABC", "ABC" + kBlock, {7, 7, 7, 7}, 0},
        InputCase{"CaseKept", 1, 5, 7, keys("abc\r"), "abc", "abc", {}, 0},
        InputCase{"BackspaceBlanks", 0, 5, 7, keys("ABC\b\r"), "AB", "AB " + kBlock, {7, 7, 7}, 0},
        InputCase{"BackspaceTwice", 0, 5, 7, keys("ABC\b\bX\r"), "AX", "AX ", {}, 0},
        InputCase{"ErasedToNothing", 0, 5, 7, keys("A\b\r"), "", " " + kBlock, {}, 0},
        InputCase{"BackspaceFirst", 0, 5, 0x1C, keys("\b\r"), "", " " + kBlock, {0x1C, 0x01}, 0},
        InputCase{"EscapeIgnored",
                  0,
                  5,
                  7,
                  keys("A\x1b"
                       "B\r"),
                  "AB",
                  "AB" + kBlock,
                  {},
                  0},
        InputCase{"FullFieldEnds", 0, 3, 7, keys("ABCD"), "ABC", "ABC", {}, 1},
        InputCase{"BlueField", 0, 4, 0x1C, keys("x\r"), "X", "X" + kBlock, {0x1C, 0x01}, 0},
        InputCase{"ColourPreview",
                  1,
                  8,
                  7,
                  ctrl_c + keys("4Hi\r"),
                  "\x03"
                  "4Hi",
                  "\x03"
                  "4Hi",
                  {0x07, 0x1F, 0x1F, 0x1F},
                  0},
        InputCase{"OtherSelector",
                  1,
                  8,
                  7,
                  ctrl_c + keys("xy\r"),
                  "\x03xy",
                  "\x03xy",
                  {0x07, 0x0A, 0x0A},
                  0},
        InputCase{"CodeAfterCode",
                  1,
                  8,
                  7,
                  ctrl_c + ctrl_c + keys("4a\r"),
                  "\x03\x03"
                  "4a",
                  "\x03\x03"
                  "4a",
                  {0x07, 0x07, 0x1F, 0x1F},
                  0},
        InputCase{"ReselectAfterErase",
                  1,
                  8,
                  7,
                  ctrl_c + keys("4\b6a\r"),
                  "\x03"
                  "6a",
                  "\x03"
                  "6a",
                  {0x07, 0x0C, 0x0C},
                  0},
        InputCase{"ExtendedKeyEndsText",
                  0,
                  8,
                  7,
                  keys("A") + std::vector<int>{kUp} + keys("B\r"),
                  "A",
                  "A" + kBlock + "HB",
                  {},
                  0}),
    [](const ::testing::TestParamInfo<InputCase> &p) { return std::string(p.param.name); });

TEST(Input, LengthZeroReadsAndPaintsNothing) {
    mem_reset();
    mem_set_keys(keys("A\r"));
    uint8_t before = char_at(kField, kRow);
    EXPECT_EQ(Input(0, kField, kRow, 0, 0x1C), "");
    EXPECT_EQ(mem_keys_left(), 2u);
    EXPECT_EQ(char_at(kField, kRow), before);
}

TEST(Input, CallerOwnsItsCopy) {
    mem_reset();
    mem_set_keys(keys("ONE\rTWO\r"));
    std::string first = Input(0, kField, kRow, 10, 7);
    std::string second = Input(0, kField, kRow, 10, 7);
    EXPECT_EQ(first, "ONE");
    EXPECT_EQ(second, "TWO");
}

// A paste goes into the open field; what overflows it never reaches the
// next plain read (a question or the browser), and a paste between fields
// is passed over as a whole.
TEST(Input, PasteFillsTheFieldAndItsOverflowIsPassedOver) {
    mem_reset();
    std::string notice;
    for (int i = 0; i < 131; ++i) notice += static_cast<char>('a' + i % 26);
    mem_push_paste(notice);
    mem_push_text("n");
    EXPECT_EQ(Input(1, 1, kRow, 80, 7), notice.substr(0, 80));
    EXPECT_EQ(answer_key(), 'N');
    EXPECT_EQ(mem_keys_left(), 0u);

    mem_reset();
    mem_push_text("AB");
    mem_push_paste("yes\r");
    mem_push_text("C\r");
    EXPECT_EQ(Input(0, kField, kRow, 10, 7), "ABYES");
    EXPECT_EQ(Input(0, kField, kRow, 10, 7), "C") << "the pasted Enter ended the first field";
}

TEST(Input, EchoLeavesCursorAndAttribute) {
    mem_reset();
    mem_set_keys(ctrl_c + keys("4Hi\r"));
    Input(1, 1, 9, 80, 7);
    EXPECT_EQ(con_wherex(), 1); // Cover_Up's start; the echo writes straight into the cells
    EXPECT_EQ(con_wherey(), 9);
    EXPECT_EQ(con_attr(), 0x07);
}

} // namespace
