// Console output: the colour escapes of print and printWWIV, center,
// Cover_Up, the direct writes and the banner, and the console model under
// them (controls, wrap, scroll, the attribute rules, keys).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "harness.h"
#include "mine.h"

namespace {

// The attribute as a whole, through the two operations the console has.
void set_attr(uint8_t attr) {
    // The blink bit goes with the foreground and the background takes only three bits, so 0x9C is
    // set as textcolor 0x8C and textbackground 1. Each call keeps the bits the other one sets, so
    // both are needed to replace an old attribute completely.
    con_textcolor(attr & 0x8F);
    con_textbackground((attr >> 4) & 7);
}

// A screen of 'x' in 0x07 with nothing else in it, so that every cell a
// routine leaves alone can be told from one it wrote.
void marked_screen() {
    // The reset comes first because it also brings back the attribute 0x07 and a bell count of
    // zero, which the tests rely on. A test therefore sets its own attribute and cursor after
    // calling this.
    mem_reset();
    uint8_t *cells = con_cell_memory(kVideoModeColour);
    // A cell is two bytes, the character and then its attribute. Writing the memory directly
    // leaves the cursor and the current attribute out of it.
    for (int i = 0; i < kScreenBytes; i += 2) cells[i] = 'x', cells[i + 1] = 0x07;
    con_gotoxy(1, 1);
}

// One expected cell, with column and row counted from 1 as con_gotoxy counts them.
struct Painted {
    int col, row;
    uint8_t ch, attr;
};

// Compares the given cells, and asserts that no other cell changed.
void expect_cells(const std::vector<Painted> &cells) {
    // One flag for each cell of the 80 by 25 screen.
    std::vector<bool> named(2000, false);
    for (const Painted &p : cells) {
        EXPECT_EQ(char_at(p.col, p.row), p.ch) << "char at " << p.col << "," << p.row;
        EXPECT_EQ(attr_at(p.col, p.row), p.attr) << "attr at " << p.col << "," << p.row;
        // Column 80 of row 25 gives 24 * 80 + 79 = 1999, the last flag. The index is not checked,
        // so expected cells must lie on the screen.
        named[(p.row - 1) * 80 + p.col - 1] = true;
    }
    for (int i = 0; i < 2000; ++i) {
        if (named[i]) continue;
        int col = i % 80 + 1, row = i / 80 + 1;
        // A routine that writes 'x' in 0x07 cannot be told from one that writes nothing, so
        // expected texts should not use that pair.
        if (char_at(col, row) != 'x' || attr_at(col, row) != 0x07) {
            ADD_FAILURE() << "cell " << col << "," << row << " changed";
            // The first stray cell is enough; a shifted screen would otherwise report up to 2000
            // failures.
            return;
        }
    }
}

// A run of characters from (col, row) in one attribute.
std::vector<Painted> run(int col, int row, const std::string &text, uint8_t attr) {
    std::vector<Painted> out;
    // The column simply counts up and does not wrap, so a text that crosses column 80 has to be
    // given as two runs joined with +. The cast to uint8_t matters for bytes such as 0xDB, which
    // are negative where char is signed.
    for (size_t i = 0; i < text.size(); ++i)
        out.push_back({col + int(i), row, uint8_t(text[i]), attr});
    return out;
}

// Taking the left side by value lets a chain of runs grow one list without changing the vectors it
// was built from.
std::vector<Painted> operator+(std::vector<Painted> a, const std::vector<Painted> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ------------------------------------------------------------ print

struct PrintCase {
    const char *name;
    bool wwiv;
    uint8_t x, y;
    // The attribute in force before the call, which shows what the escapes replace and what they
    // keep.
    uint8_t start_attr;
    std::string text;
    std::vector<Painted> cells;
    // This often differs from the attribute of the cells, because the background is black again
    // after the call while foreground and blink stay: cells in 0x1E leave 0x0E behind.
    uint8_t end_attr;
    int end_col, end_row; // cursor afterwards
    int bells;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter by name
// instead of as raw bytes.
void PrintTo(const PrintCase &c, std::ostream *os) {
    *os << c.name;
}

class PrintTable : public ::testing::TestWithParam<PrintCase> {};

// The cursor is parked at (7, 3), away from the target of every row. A text that moves nothing
// must leave it there, and a start off the screen must write there.
TEST_P(PrintTable, CellsAttributeAndCursor) {
    const PrintCase &c = GetParam();
    marked_screen();
    con_gotoxy(7, 3);
    set_attr(c.start_attr);
    if (c.wwiv)
        printWWIV(c.x, c.y, "%s", c.text.c_str());
    else
        print(c.x, c.y, "%s", c.text.c_str());
    expect_cells(c.cells);
    EXPECT_EQ(con_attr(), c.end_attr);
    EXPECT_EQ(con_wherex(), c.end_col);
    EXPECT_EQ(con_wherey(), c.end_row);
    EXPECT_EQ(mem_bells(), c.bells);
}

// Kept as separate strings because a hex escape in a literal swallows every hex digit after it:
// "\x051" would be read as one number, not as byte 5 followed by '1'.
const std::string E3 = "\x03", E5 = "\x05";

// In the print rows the byte after 3 gives the foreground in its low four bits and blinks if it is
// below 0x40: 'o' (0x6F) gives 0x0F, '?' (0x3F) gives 0x8F. The byte after 5 gives the background
// in its low three bits, so '9' gives 1. Escapes take no column, but a control character does: in
// "A\rB" from column 5, B lands in column 7. The printWWIV rows map digits to whole attributes,
// replacing background and blink too, use 0x0A for any other selector tried, and show byte 5 as a
// character.
INSTANTIATE_TEST_SUITE_P(
    Escapes, PrintTable,
    ::testing::Values(
        PrintCase{"NoEscapeKeepsForegroundClearsBackground", false, 10, 5, 0x1E, "Hi",
                  run(10, 5, "Hi", 0x1E), 0x0E, 12, 5, 0},
        PrintCase{"White", false, 40, 7, 0x07, E3 + "o005", run(40, 7, "005", 0x0F), 0x0F, 43, 7,
                  0},
        PrintCase{"BlinkingWhite", false, 1, 10, 0x07, E3 + "?Bye", run(1, 10, "Bye", 0x8F), 0x8F,
                  4, 10, 0},
        PrintCase{"LowerAndUpperSelectorsAgree", false, 1, 2, 0x07, E3 + "lA" + E3 + "LB",
                  run(1, 2, "AB", 0x0C), 0x0C, 3, 2, 0},
        PrintCase{"AtIsBlack", false, 1, 2, 0x07, E3 + "@A", run(1, 2, "A", 0x00), 0x00, 2, 2, 0},
        PrintCase{"PWrapsToBlack", false, 1, 2, 0x07, E3 + "pA", run(1, 2, "A", 0x00), 0x00, 2, 2,
                  0},
        PrintCase{"ZIsLightGreen", false, 1, 2, 0x07, E3 + "zA", run(1, 2, "A", 0x0A), 0x0A, 2, 2,
                  0},
        PrintCase{"DigitZeroBlinksBlack", false, 1, 2, 0x07, E3 + "0A", run(1, 2, "A", 0x80), 0x80,
                  2, 2, 0},
        PrintCase{"DigitNineBlinksLightBlue", false, 1, 2, 0x07, E3 + "9A", run(1, 2, "A", 0x89),
                  0x89, 2, 2, 0},
        PrintCase{"OtherByteMasked", false, 1, 2, 0x07, E3 + "!A", run(1, 2, "A", 0x81), 0x81, 2, 2,
                  0},
        PrintCase{"ForegroundKeepsBackground", false, 1, 2, 0x47, E3 + "nA", run(1, 2, "A", 0x4E),
                  0x0E, 2, 2, 0},
        PrintCase{"HelpTitleColours", false, 28, 6, 0x07, E5 + "1" + E3 + "kAB",
                  run(28, 6, "AB", 0x1B), 0x0B, 30, 6, 0},
        PrintCase{"BackgroundDigits", false, 1, 2, 0x07,
                  E5 + "7a" + E5 + "8b" + E5 + "9c" + E5 + "Ad" + E5 + "be",
                  run(1, 2, "a", 0x77) + run(2, 2, "b", 0x07) + run(3, 2, "c", 0x17) +
                      run(4, 2, "d", 0x17) + run(5, 2, "e", 0x27),
                  0x07, 6, 2, 0},
        PrintCase{"BackgroundKeepsBlink", false, 1, 2, 0x8F, E5 + "3A", run(1, 2, "A", 0xBF), 0x8F,
                  2, 2, 0},
        PrintCase{"EmptyTextMovesNothing", false, 30, 12, 0x3E, "", {}, 0x0E, 7, 3, 0},
        PrintCase{
            "EscapesOnlyMoveNothing", false, 30, 12, 0x07, E3 + "n" + E5 + "2", {}, 0x0E, 7, 3, 0},
        PrintCase{"ControlsSkipTheirColumn", false, 5, 4, 0x07, "A\rB\nC\aD\bE",
                  run(5, 4, "A", 7) + run(7, 4, "B", 7) + run(9, 4, "C", 7) + run(11, 4, "D", 7) +
                      run(13, 4, "E", 7),
                  0x07, 14, 4, 1},
        PrintCase{"PastColumn80ContinuesBelow", false, 79, 3, 0x07, "ABCD",
                  run(79, 3, "AB", 7) + run(1, 4, "CD", 7), 0x07, 3, 4, 0},
        PrintCase{"OffScreenStartWritesAtCursor", false, 90, 3, 0x07, "AB", run(7, 3, "AB", 7),
                  0x07, 9, 3, 0},
        PrintCase{"TrailingEscapeEndsTheText", false, 1, 2, 0x07, "AB" + E3, run(1, 2, "AB", 7),
                  0x07, 3, 2, 0},
        PrintCase{"TrailingBackgroundEscape", false, 1, 2, 0x07, "AB" + E5, run(1, 2, "AB", 7),
                  0x07, 3, 2, 0},

        PrintCase{"WwivWhiteOnBlue", true, 10, 9, 0x07, E3 + "4Hi", run(10, 9, "Hi", 0x1F), 0x0F,
                  12, 9, 0},
        PrintCase{"WwivOtherSelectorIsLightGreen", true, 1, 9, 0x07, E3 + "xA" + E3 + "aB",
                  run(1, 9, "AB", 0x0A), 0x0A, 3, 9, 0},
        PrintCase{"WwivDigits", true, 1, 9, 0x07,
                  E3 + "0a" + E3 + "1b" + E3 + "2c" + E3 + "3d" + E3 + "5e" + E3 + "6f" + E3 +
                      "7g" + E3 + "8h" + E3 + "9i",
                  run(1, 9, "a", 0x07) + run(2, 9, "b", 0x0B) + run(3, 9, "c", 0x0E) +
                      run(4, 9, "d", 0x05) + run(5, 9, "e", 0x02) + run(6, 9, "f", 0x0C) +
                      run(7, 9, "g", 0x09) + run(8, 9, "h", 0x06) + run(9, 9, "i", 0x03),
                  0x03, 10, 9, 0},
        PrintCase{"WwivClearsBlink", true, 1, 9, 0x9F, E3 + "2A", run(1, 9, "A", 0x0E), 0x0E, 2, 9,
                  0},
        PrintCase{"WwivShowsByte5", true, 1, 9, 0x07, E5 + "1A",
                  run(1, 9,
                      "\x05"
                      "1A",
                      0x07),
                  0x07, 4, 9, 0},
        PrintCase{"WwivTrailingCode", true, 1, 9, 0x07, "A" + E3, run(1, 9, "A", 0x07), 0x07, 2, 9,
                  0}),
    [](const ::testing::TestParamInfo<PrintCase> &param) { return std::string(param.param.name); });

// The selector 'o' stands before a conversion, so the number is first formatted to "005" and then
// written in 0x0F.
TEST(Print, FormatsBeforeTheEscapesAreRead) {
    marked_screen();
    print(40, 7,
          "\x03"
          "o%03lu",
          5UL);
    expect_cells(run(40, 7, "005", 0x0F));
    // A text from outside holding escapes and a % is written as it is.
    marked_screen();
    print(1, 1, "%s",
          "100%\x03"
          "n!");
    // The four characters of "100%" fill columns 1 to 4 and the escape takes none, so '!' follows
    // directly in column 5.
    expect_cells(run(1, 1, "100%", 0x07) + run(5, 1, "!", 0x0E));
}

// Nothing beyond the working text: a 200-byte text shows its first 160.
TEST(Print, LongTextIsCut) {
    marked_screen();
    std::string text(200, 'A');
    print(1, 1, "%s", text.c_str());
    // 160 characters are exactly rows 1 and 2. The comparison also fails if anything reaches row
    // 3.
    expect_cells(run(1, 1, std::string(80, 'A'), 7) + run(1, 2, std::string(80, 'A'), 7));
    marked_screen();
    printWWIV(1, 1, "%s", text.c_str());
    expect_cells(run(1, 1, std::string(80, 'A'), 7) + run(1, 2, std::string(80, 'A'), 7));
}

// ------------------------------------------------------------ center

struct CenterCase {
    // The expected column is half of the width less the visible length, rounded down and at least
    // 1: 11 characters in 80 give 69 / 2 = 34. Each escape byte takes two off the length, itself
    // and its selector, so the six bytes of "\x03nAB\x05" "1" count as 2 and give 39.
    std::string text;
    uint8_t width;
    uint8_t column;
};

TEST(Center, Table) {
    // The help title's column depends on the length of TIVOK_VERSION. Its other visible text has
    // 12 characters, so 28 holds only for a version string of 11 or 12; another length needs a new
    // value here.
    const CenterCase cases[] = {
        {std::string(80, 'a'), 80, 1},
        {std::string(79, 'a'), 80, 1},
        {std::string(77, 'a'), 80, 1},
        {std::string(76, 'a'), 80, 2},
        {std::string(10, 'a'), 80, 35},
        {std::string(11, 'a'), 80, 34},
        {"", 80, 40},
        {"\x03"
         "nAB\x05"
         "1",
         80, 39},
        {"\x05"
         "1\x03"
         "k" TIVOK_VERSION " HELP SCREEN",
         80, 28},
        {"\x03"
         "oHi",
         80, 39},
        {"abcdefghij", 4, 1},
        {"", 0, 1},
        {"ab", 7, 2},
        {"\x03", 80, 1},                 // a lone escape counts -1: 255 modulo 256
        {std::string(300, 'a'), 80, 18}, // the count is a byte: 300 counts 44
    };
    for (const CenterCase &c : cases)
        EXPECT_EQ(center(c.text.c_str(), c.width), c.column)
            << c.text.size() << " bytes in " << int(c.width);
}

// ------------------------------------------------------------ Cover_Up

struct CoverCase {
    // A color below 16 is the foreground of the blocks. Of the larger ones, 0x4E and 0x1C come out
    // in their upper digit, 4 and 1, while 128 gives 8 and 129 gives 1.
    int16_t x, y, length, color;
    uint8_t start_attr;
    uint8_t block_attr; // the attribute of every painted cell
    // The foreground returns to 7 without blink, whatever it was, and the background stays: 0x1E
    // ends as 0x17.
    uint8_t end_attr;
};

TEST(CoverUp, ColoursOfTheBlocks) {
    const CoverCase cases[] = {
        {3, 21, 77, 0, 0x07, 0x00, 0x07},  {1, 9, 80, 0, 0x07, 0x00, 0x07},
        {5, 5, 3, 7, 0x07, 0x07, 0x07},    {5, 5, 3, 15, 0x07, 0x0F, 0x07},
        {5, 5, 3, 128, 0x07, 0x08, 0x07},  {5, 5, 3, 129, 0x07, 0x01, 0x07},
        {5, 5, 3, 0x1C, 0x07, 0x01, 0x07}, {5, 5, 3, 0x1F, 0x07, 0x01, 0x07},
        {5, 5, 3, 0x9F, 0x07, 0x01, 0x07}, {5, 5, 3, 16, 0x07, 0x01, 0x07},
        {5, 5, 3, 0x4E, 0x07, 0x04, 0x07}, {5, 5, 3, 255, 0x07, 0x07, 0x07},
        {5, 5, 3, 0, 0x1E, 0x10, 0x17}, // the background is kept
        {5, 5, 3, 0, 0x8F, 0x00, 0x07}, // the blink bit goes
    };
    for (const CoverCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "color " << c.color << " at " << c.x << "," << c.y);
        marked_screen();
        set_attr(c.start_attr);
        Cover_Up(c.x, c.y, c.length, c.color);
        // Byte 0xDB is the solid block, so only its foreground shows. The rows of the table all
        // end by column 80, because run does not wrap.
        expect_cells(run(c.x, c.y, std::string(c.length, '\xDB'), c.block_attr));
        // The cursor goes back to the start of the covered area, so a caller can write there at
        // once.
        EXPECT_EQ(con_wherex(), c.x);
        EXPECT_EQ(con_wherey(), c.y);
        EXPECT_EQ(con_attr(), c.end_attr);
    }
}

TEST(CoverUp, NothingForZeroOrNegativeLength) {
    for (int16_t length : {0, -1, -100}) {
        marked_screen();
        // Even with nothing to paint the cursor is moved to the given position, from (1, 1) to
        // (10, 10).
        Cover_Up(10, 10, length, 0);
        expect_cells({});
        EXPECT_EQ(con_wherex(), 10);
        EXPECT_EQ(con_wherey(), 10);
        EXPECT_EQ(con_attr(), 0x07);
    }
}

TEST(CoverUp, WrapsLikeConsoleOutput) {
    marked_screen();
    // Two blocks fit in columns 79 and 80 of row 3 and the other two go to the start of row 4, yet
    // the cursor returns to (79, 3).
    Cover_Up(79, 3, 4, 0);
    expect_cells(run(79, 3, "\xDB\xDB", 0) + run(1, 4, "\xDB\xDB", 0));
    EXPECT_EQ(con_wherex(), 79);
    EXPECT_EQ(con_wherey(), 3);
}

// Past the last cell the screen scrolls, as console output does.
TEST(CoverUp, ScrollsAtTheBottom) {
    marked_screen();
    con_gotoxy(1, 25);
    // The 'z' marks the bottom row, so that finding it in row 24 afterwards proves one scroll.
    con_putch('z');
    // The second block fills the last cell and scrolls the screen, which carries the first two up
    // to row 24. The third is then written at (1, 25).
    Cover_Up(79, 25, 3, 4);
    EXPECT_EQ(char_at(1, 24), 'z');
    EXPECT_EQ(char_at(79, 24), 0xDB);
    EXPECT_EQ(attr_at(80, 24), 0x04);
    EXPECT_EQ(char_at(1, 25), 0xDB);
    EXPECT_EQ(attr_at(1, 25), 0x04);
    // The row brought in by the scroll is blank, not filled with the 'x' of the marked screen.
    EXPECT_EQ(char_at(2, 25), ' ');
    // The cursor returns to the coordinates given, not to the first block, which is now one row
    // higher.
    EXPECT_EQ(con_wherex(), 79);
    EXPECT_EQ(con_wherey(), 25);
}

// ------------------------------------------------------------ direct writes

TEST(DirectWrite, StoresWithoutTouchingCursorOrAttribute) {
    marked_screen();
    con_gotoxy(33, 12);
    set_attr(0x5A);
    // Column and row count from 0 here, so (79, 0) is the cell that con_gotoxy calls (80, 1). The
    // B runs on into the next row.
    direct_write(0x1F, 79, 0, "AB");
    // Bytes 7 and 10 are stored as characters like any others: no bell sounds and no line is fed.
    direct_write(0x4E, 10, 5, "%s%c", "\x03\x07\n", 'z');
    expect_cells(run(80, 1, "A", 0x1F) + run(1, 2, "B", 0x1F) + run(11, 6, "\x03\x07\nz", 0x4E));
    EXPECT_EQ(con_wherex(), 33);
    EXPECT_EQ(con_wherey(), 12);
    EXPECT_EQ(con_attr(), 0x5A);
    EXPECT_EQ(mem_bells(), 0);
}

// Nothing is ever stored past the last cell.
TEST(DirectWrite, StopsAtTheLastCell) {
    marked_screen();
    // The cell number is row * 80 + column. A falls on 24 * 80 + 79 = 1999, the last one, and B
    // and C are dropped; the next two calls start at 2000 and 2600 and store nothing.
    direct_write(0x1F, 79, 24, "ABC");
    direct_write(0x1F, 0, 25, "D");
    direct_write(0x1F, 200, 30, "E");
    expect_cells(run(80, 25, "A", 0x1F));
}

// A column above 79 is not refused; it only adds to the cell number, here 0 * 80 + 200 = 2 * 80 +
// 40.
TEST(DirectWrite, CellFromBothCoordinates) {
    marked_screen();
    direct_write(0x02, 200, 0, "Q"); // cell 200: row 3, column 41
    expect_cells(run(41, 3, "Q", 0x02));
}

TEST(DirectWrite, LongTextIsCutAt80) {
    marked_screen();
    std::string text(100, 'L');
    direct_write(0x07, 0, 0, "%s", text.c_str());
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(char_at(col, 1), 'L');
    // The first cell after the 80 characters must still hold the marker.
    EXPECT_EQ(char_at(1, 2), 'x');
    marked_screen();
    crlt(0x70, 1, 3, "%s", text.c_str());
    EXPECT_EQ(char_at(80, 3), 'L');
    EXPECT_EQ(char_at(1, 4), 'x');
}

TEST(Crlt, OneBasedAndLowByteOfColour) {
    marked_screen();
    con_gotoxy(5, 5);
    crlt(0x1F, 1, 1, "%c", 'A');
    // Only the low byte of the colour counts, so 0x14F writes in 0x4F.
    crlt(0x14F, 10, 7, "%s", "100%d"); // formatted once only
    expect_cells(run(1, 1, "A", 0x1F) + run(10, 7, "100%d", 0x4F));
    EXPECT_EQ(con_wherex(), 5);
    EXPECT_EQ(con_wherey(), 5);
    EXPECT_EQ(con_attr(), 0x07);
}

// ------------------------------------------------------------ Banner

std::vector<uint8_t> banner_attrs;
std::vector<unsigned long> banner_times;
// The hook takes no arguments, so it finds its column here and leaves its results in the two
// vectors. All three must be set up before Banner runs.
int banner_col;

// Records the attribute of the banner's first character and the delay added up so far. Row 12 is
// fixed here and must match the row given to Banner.
void note_banner_step() {
    banner_attrs.push_back(attr_at(banner_col, 12));
    banner_times.push_back(mem_delay_total());
}

TEST(Banner, SixteenStepsFiftyMillisecondsApart) {
    marked_screen();
    con_gotoxy(20, 20);
    set_attr(0x3C);
    const char *text = "100% done";
    banner_col = center(text, 80);
    banner_attrs.clear();
    banner_times.clear();
    // The hook is in place only around the call, so the setup before it and the tests after it add
    // no steps.
    mem_on_change(note_banner_step);
    Banner(text, 12);
    mem_on_change(nullptr);

    std::vector<uint8_t> want_attrs;
    std::vector<unsigned long> want_times;
    for (int i = 0; i < 16; ++i) {
        want_attrs.push_back(uint8_t(i));
        // The hook runs before the delay of its own step, so step i has seen i delays: 0 for the
        // first and 750 for the last.
        want_times.push_back(50UL * i);
    }
    EXPECT_EQ(banner_attrs, want_attrs);
    EXPECT_EQ(banner_times, want_times);
    // 16 delays of 50 make 800, so the last step is followed by a delay as well.
    EXPECT_EQ(mem_delay_total(), 800UL);
    expect_cells(run(banner_col, 12, text, 0x0F));
    // The nine characters of the text give (80 - 9) / 2 = 35.
    EXPECT_EQ(banner_col, 35);
    EXPECT_EQ(con_wherex(), 20);
    EXPECT_EQ(con_wherey(), 20);
    EXPECT_EQ(con_attr(), 0x3C);
}

// ------------------------------------------------------------ console model

struct PutchCase {
    const char *name;
    int col, row;
    uint8_t byte;
    int end_col, end_row;
    // True if the byte becomes a character in the starting cell, false if it only acts as a
    // control.
    bool stored;
    int bells;
};

// The wrap happens as soon as column 80 is written, not when the next character comes. A line feed
// moves down without returning to column 1, so a new line needs a carriage return too.
TEST(ConsoleModel, PutchControlsAndWrap) {
    const PutchCase cases[] = {
        {"bell", 10, 5, 7, 10, 5, false, 1},
        {"backspace", 10, 5, 8, 9, 5, false, 0},
        {"backspace in column 1", 1, 5, 8, 1, 5, false, 0},
        {"line feed keeps the column", 10, 5, 10, 10, 6, false, 0},
        {"carriage return", 10, 5, 13, 1, 5, false, 0},
        {"zero byte is a character", 10, 5, 0, 11, 5, true, 0},
        {"heart", 10, 5, 3, 11, 5, true, 0},
        {"escape", 10, 5, 27, 11, 5, true, 0},
        {"wrap after column 80", 80, 5, 'A', 1, 6, true, 0},
        {"block", 1, 1, 0xDB, 2, 1, true, 0},
    };
    for (const PutchCase &c : cases) {
        SCOPED_TRACE(c.name);
        marked_screen();
        // This has to follow marked_screen, whose reset would put the attribute back to 0x07.
        set_attr(0x1E);
        con_gotoxy(c.col, c.row);
        con_putch(c.byte);
        if (c.stored)
            expect_cells({{c.col, c.row, c.byte, 0x1E}});
        else
            expect_cells({});
        EXPECT_EQ(con_wherex(), c.end_col);
        EXPECT_EQ(con_wherey(), c.end_row);
        EXPECT_EQ(mem_bells(), c.bells);
    }
}

TEST(ConsoleModel, ScrollAfterRow25) {
    marked_screen();
    con_gotoxy(1, 2);
    con_putch('T'); // row 2 becomes row 1
    set_attr(0x4E);
    con_gotoxy(80, 25);
    // Writing the last cell wraps the cursor past row 25, so the screen scrolls at once and the Z
    // is found in row 24.
    con_putch('Z');
    EXPECT_EQ(char_at(1, 1), 'T');
    EXPECT_EQ(char_at(80, 24), 'Z');
    EXPECT_EQ(attr_at(80, 24), 0x4E);
    for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(char_at(col, 25), ' ');
        // The new row takes the attribute in force at the scroll, not the 0x07 of the old cells.
        EXPECT_EQ(attr_at(col, 25), 0x4E);
    }
    EXPECT_EQ(char_at(1, 24), 'x');
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 25);
}

struct AttrCase {
    uint8_t start;
    // Chooses the call under test: con_textcolor if true, con_textbackground if false.
    bool foreground;
    uint8_t n;
    uint8_t result;
};

TEST(ConsoleModel, ForegroundAndBackgroundRules) {
    // The foreground call keeps bits 4 to 6 and takes blink and colour from n: 0x1E with 0x8C
    // gives 0x10 + 0x8C = 0x9C. The background call keeps all the other bits and takes the low
    // three of n: 0x9C with 0x12 gives 0x8C + 0x20 = 0xAC.
    const AttrCase cases[] = {
        {0x07, true, 0x0E, 0x0E}, {0x1E, true, 0x8C, 0x9C},  {0xFF, true, 0x01, 0x71},
        {0x17, true, 0xF0, 0x90}, {0x4E, true, 0x7F, 0x4F},  {0x8F, false, 9, 0x9F},
        {0x1E, false, 0, 0x0E},   {0x07, false, 0xFF, 0x77}, {0x9C, false, 0x12, 0xAC},
    };
    for (const AttrCase &c : cases) {
        mem_reset();
        set_attr(c.start);
        // An assertion that stops the test, since the result says nothing if the start is wrong.
        ASSERT_EQ(con_attr(), c.start);
        if (c.foreground)
            con_textcolor(c.n);
        else
            con_textbackground(c.n);
        EXPECT_EQ(con_attr(), c.result)
            << std::hex << int(c.start) << (c.foreground ? " fg " : " bg ") << int(c.n);
    }
}

TEST(ConsoleModel, CursorOffScreenIsIgnored) {
    mem_reset();
    con_gotoxy(12, 7);
    for (auto [col, row] :
         std::vector<std::pair<int, int>>{{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
        // A bad position is dropped as a whole, neither clamped nor used in part: (81, 5) does not
        // even set the row.
        con_gotoxy(col, row);
        EXPECT_EQ(con_wherex(), 12);
        EXPECT_EQ(con_wherey(), 7);
    }
    con_gotoxy(80, 25);
    EXPECT_EQ(con_wherex(), 80);
    EXPECT_EQ(con_wherey(), 25);
}

TEST(ConsoleModel, ClearScreenInTheCurrentAttribute) {
    marked_screen();
    set_attr(0x2A);
    // Away from the corner, so that the move to (1, 1) made by con_clrscr can be seen.
    con_gotoxy(40, 20);
    con_clrscr();
    ASSERT_TRUE(screen_all(' ', 0x2A));
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);
}

TEST(ConsoleModel, CopyImageLeavesCursorAndAttribute) {
    marked_screen();
    con_gotoxy(9, 9);
    uint8_t image[kScreenBytes];
    // Multiplying by the odd number 7 goes through all 256 byte values before repeating, so a copy
    // shifted by a few bytes would not compare equal.
    for (int i = 0; i < kScreenBytes; ++i) image[i] = uint8_t(i * 7);
    EXPECT_TRUE(con_copy_image(image, con_video_mode()));
    EXPECT_EQ(std::memcmp(con_cell_memory(con_video_mode()), image, kScreenBytes), 0);
    EXPECT_EQ(con_wherex(), 9);
    EXPECT_EQ(con_attr(), 0x07);
    // A null image is refused with false.
    EXPECT_FALSE(con_copy_image(nullptr, con_video_mode()));
}

TEST(ConsoleModel, KeysWithoutCharacterCodeComeInTwoReads) {
    mem_reset();
    // An extended key is read as 0 and then its scan code, so these five keys take seven reads.
    // mem_key_reads still counts five, one for each key.
    mem_set_keys({'a', kKeyExtended | 0x48, 3, kKeyExtended | 0x3B, 27});
    std::vector<int> got;
    for (int i = 0; i < 7; ++i) got.push_back(con_getch());
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 0x48, 3, 0, 0x3B, 27}));
    EXPECT_EQ(mem_key_reads(), 5);
}

// Plain reads pass over pasted keys, extended ones included; field reads
// take them in their order.
TEST(ConsoleModel, PastedKeysOnlyReachAField) {
    mem_reset();
    mem_set_keys({'y' | kKeyPasted, kKeyExtended | kKeyPasted | 0x48, 'n', 'a' | kKeyPasted,
                  kKeyExtended | kKeyPasted | 0x50, 'b'});
    // The pasted 'y' and the pasted extended key before 'n' are used up by this read and do not
    // come back for the field reads below.
    EXPECT_EQ(con_getch(), 'n');
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(con_getch_field());
    EXPECT_EQ(got, (std::vector<int>{'a', 0, 0x50, 'b'}));
}

// A drain drops the scan code still to come of a key read before it.
TEST(ConsoleModel, DrainDropsThePendingScanCode) {
    mem_reset();
    mem_set_keys({kKeyExtended | 0x48, 'x'});
    EXPECT_EQ(con_getch(), 0);
    // Only the 0x48 still owed by the first key is lost; the 'x' waiting in the queue survives the
    // drain.
    con_drain_keys();
    EXPECT_EQ(con_getch(), 'x');
    EXPECT_EQ(mem_drains(), 1);
}

// The in-memory wait for Escape takes an Escape that is next at once, and
// otherwise sleeps for real and leaves the keys as they were.
TEST(ConsoleModel, EscapePressedInMemory) {
    mem_reset();
    mem_set_keys({27, 'a', 27});
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(con_escape_pressed(5000));
    // The limit lies well above the time an immediate answer needs and still below the 5000
    // milliseconds a full wait would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    start = std::chrono::steady_clock::now();
    // The next key is now 'a'. The Escape behind it does not count, so the call waits its full
    // time and both keys are still there to be read.
    EXPECT_FALSE(con_escape_pressed(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(mem_delay_total(), 0u) << "not a delay of the run";
    EXPECT_EQ(con_getch(), 'a');
    EXPECT_EQ(con_getch(), 27);
    EXPECT_EQ(mem_keys_left(), 0u);
}

TEST(ConsoleModel, CursorShape) {
    // The cursor is visible after a reset, without a call to con_show_cursor.
    mem_reset();
    EXPECT_TRUE(con_cursor_visible());
    con_hide_cursor();
    EXPECT_FALSE(con_cursor_visible());
    con_show_cursor();
    EXPECT_TRUE(con_cursor_visible());
}

} // namespace
