// The three screen images against their golden files, byte for byte, the
// cells other routines write into, and what DisplayScreen leaves behind;
// the counters drawn into the main screen's row 7, and the colour codes of
// SSM texts as printWWIV draws, centres and strips them.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "colour.h"
#include "harness.h"
#include "mine.h"
#include "sample_board.h"
#include "text.h"

namespace {

struct Golden {
    const char *file;
    // Points at a whole screen of kScreenBytes bytes. The length is not carried along, so a
    // shorter array would be read past its end.
    const uint8_t *image;
};

const Golden kGolden[] = {
    {"error.screen", ERRORSCREEN},
    {"main.screen", MAINSCREEN},
    {"help.screen", HELPSCREEN},
};

// The expected bytes come from disk and not from the compiled arrays, so an accidental edit of an
// array cannot change both sides of a comparison. counters_row below takes its row from here for
// the same reason.
std::string golden(const char *file) {
    return read_file(std::string(TIVOK_TEST_DATA) + "/golden/" + file);
}

// Every differing cell as "col,row: char/attr got, want".
std::string differences(const uint8_t *got, const std::string &want) {
    std::ostringstream out;
    int shown = 0;
    for (int i = 0; i < kScreenBytes; i += 2) {
        // A cell is two bytes, character then attribute. Both are made unsigned because char may
        // be signed, and a frame character such as 0xC9 would then be negative and differ from an
        // equal byte in got.
        uint8_t wc = static_cast<uint8_t>(want[i]), wa = static_cast<uint8_t>(want[i + 1]);
        if (got[i] == wc && got[i + 1] == wa) continue;
        // Lists at most 20 cells; the 21st difference ends the list with dots, so a shifted image
        // does not flood the log.
        if (++shown > 20) return out.str() + "...";
        // Turns the byte offset into a position counted from 1: i = 644 is cell 322, so column 322
        // % 80 + 1 = 3 and row 322 / 80 + 1 = 5. The int casts print numbers instead of
        // characters, and std::dec at the end keeps the next position from coming out in hex.
        out << (i / 2) % 80 + 1 << "," << (i / 2) / 80 + 1 << ": " << std::hex << int(got[i]) << "/"
            << int(got[i + 1]) << " want " << int(wc) << "/" << int(wa) << std::dec << "\n";
    }
    return out.str();
}

TEST(Screens, ImagesMatchTheirGoldenFiles) {
    for (const Golden &g : kGolden) {
        SCOPED_TRACE(g.file);
        std::string want = golden(g.file);
        // Must come before the comparison: both memcmp and differences read kScreenBytes bytes of
        // want.
        ASSERT_EQ(want.size(), size_t(kScreenBytes));
        EXPECT_EQ(std::memcmp(g.image, want.data(), kScreenBytes), 0) << differences(g.image, want);
    }
    // 25 rows of 80 cells of two bytes. sizeof needs the complete array types, so the images
    // cannot be declared as mere pointers.
    static_assert(sizeof ERRORSCREEN == 4000 && sizeof MAINSCREEN == 4000 &&
                  sizeof HELPSCREEN == 4000);
}

struct Cell {
    const char *what;
    const uint8_t *image;
    // Counted from 1, as con_gotoxy counts them, with column 1, row 1 at the top left.
    int col, row;
    // The attribute holds the foreground in its low four bits and the background above them: 0x1F
    // is white on blue, 0x4E yellow on red.
    uint8_t ch, attr;
};

// Column 3, row 15 is cell 14 * 80 + 2 = 1122, so its character is byte 2244 and its attribute
// byte 2245. Column and row are not checked against the screen's edges.
uint8_t image_ch(const uint8_t *image, int col, int row) {
    return image[((row - 1) * 80 + col - 1) * 2];
}
uint8_t image_attr(const uint8_t *image, int col, int row) {
    return image[((row - 1) * 80 + col - 1) * 2 + 1];
}

// Cells named by the layout, checked by hand as a second opinion.
const Cell kCells[] = {
    {"main top-left corner", MAINSCREEN, 1, 4, 0xC9, 0x03},
    {"main top edge", MAINSCREEN, 40, 4, 0xCD, 0x03},
    {"main top-right corner", MAINSCREEN, 80, 4, 0xBB, 0x03},
    {"main title row side", MAINSCREEN, 1, 5, 0xBA, 0x03},
    {"main title row blank", MAINSCREEN, 2, 5, ' ', 0x0F},
    {"main title row right side", MAINSCREEN, 80, 5, 0xBA, 0x03},
    {"main tee left", MAINSCREEN, 1, 6, 0xCC, 0x03},
    {"main tee right", MAINSCREEN, 80, 6, 0xB9, 0x03},
    {"before the label", MAINSCREEN, 30, 7, ' ', 0x0F},
    {"label Message:", MAINSCREEN, 31, 7, 'M', 0x0B},
    {"label colon", MAINSCREEN, 38, 7, ':', 0x0B},
    {"after the label", MAINSCREEN, 39, 7, ' ', 0x0B},
    {"index field", MAINSCREEN, 40, 7, ' ', 0x03},
    {"index field end", MAINSCREEN, 42, 7, ' ', 0x03},
    {"before of", MAINSCREEN, 43, 7, ' ', 0x0B},
    {"of", MAINSCREEN, 44, 7, 'o', 0x0B},
    {"after of", MAINSCREEN, 46, 7, ' ', 0x0B},
    {"last index field", MAINSCREEN, 47, 7, ' ', 0x03},
    {"last index field end", MAINSCREEN, 49, 7, ' ', 0x03},
    {"after the counters", MAINSCREEN, 50, 7, ' ', 0x0F},
    {"message box bottom", MAINSCREEN, 1, 8, 0xD3, 0x03},
    {"message box bottom line", MAINSCREEN, 2, 8, 0xC4, 0x03},
    {"message box bottom right", MAINSCREEN, 80, 8, 0xBD, 0x03},
    {"message row", MAINSCREEN, 1, 9, ' ', 0x0F},
    {"user box top", MAINSCREEN, 1, 10, 0xD6, 0x03},
    {"user box top right", MAINSCREEN, 80, 10, 0xB7, 0x03},
    {"label To User:", MAINSCREEN, 36, 11, 'T', 0x0B},
    {"label To User: end", MAINSCREEN, 43, 11, ':', 0x0B},
    {"after To User:", MAINSCREEN, 44, 11, ' ', 0x0F},
    {"user row 12", MAINSCREEN, 1, 12, 0xD3, 0x03},
    {"recipient row", MAINSCREEN, 40, 13, ' ', 0x0F},
    {"menu top", MAINSCREEN, 80, 14, 0xB7, 0x03},
    {"menu side", MAINSCREEN, 1, 15, 0xBA, 0x03},
    {"menu margin", MAINSCREEN, 2, 15, ' ', 0x13},
    {"menu key ]", MAINSCREEN, 3, 15, ']', 0x1A},
    {"menu parenthesis", MAINSCREEN, 4, 15, ')', 0x12},
    {"menu gap", MAINSCREEN, 5, 15, ' ', 0x12},
    {"menu text", MAINSCREEN, 6, 15, 'G', 0x1D},
    {"menu text end", MAINSCREEN, 40, 15, ' ', 0x1D},
    {"menu key [", MAINSCREEN, 41, 15, '[', 0x1A},
    {"menu right parenthesis", MAINSCREEN, 42, 15, ')', 0x12},
    {"menu right text", MAINSCREEN, 44, 15, 'G', 0x1D},
    {"menu right end", MAINSCREEN, 79, 15, ' ', 0x1D},
    {"menu right side", MAINSCREEN, 80, 15, 0xBA, 0x03},
    {"menu key S", MAINSCREEN, 3, 19, 'S', 0x1A},
    {"menu key Q in red", MAINSCREEN, 41, 19, 'Q', 0x1C},
    {"quit text in red", MAINSCREEN, 44, 19, 'Q', 0x14},
    {"quit row end", MAINSCREEN, 79, 19, ' ', 0x14},
    {"delete-all text", MAINSCREEN, 75, 18, 'r', 0x1D},
    {"status box top", MAINSCREEN, 1, 20, 0xCC, 0x03},
    {"status margin", MAINSCREEN, 2, 21, ' ', 0x0F},
    {"status right side", MAINSCREEN, 80, 21, 0xBA, 0x03},
    {"bottom-left corner", MAINSCREEN, 1, 22, 0xC8, 0x03},
    {"bottom-right corner", MAINSCREEN, 80, 22, 0xBC, 0x03},
    {"below the frame", MAINSCREEN, 80, 25, ' ', 0x0F},

    {"help above the frame", HELPSCREEN, 1, 4, ' ', 0x0F},
    {"help top-left corner", HELPSCREEN, 1, 5, 0xC9, 0x1F},
    {"help top-right corner", HELPSCREEN, 80, 5, 0xBB, 0x1F},
    {"help title row", HELPSCREEN, 40, 6, ' ', 0x1F},
    {"help tee", HELPSCREEN, 80, 7, 0xB9, 0x1F},
    {"help switch margin", HELPSCREEN, 2, 8, ' ', 0x1F},
    {"help /DEBUG", HELPSCREEN, 3, 8, '/', 0x1D},
    {"help switch field end", HELPSCREEN, 10, 8, ' ', 0x1D},
    {"help description", HELPSCREEN, 11, 8, 'T', 0x10},
    {"help description end", HELPSCREEN, 79, 10, ' ', 0x10},
    {"help /?", HELPSCREEN, 4, 10, '?', 0x1D},
    {"help lower tee", HELPSCREEN, 1, 11, 0xCC, 0x1F},
    {"help bottom-right", HELPSCREEN, 80, 20, 0xBC, 0x1F},
    {"help below the frame", HELPSCREEN, 1, 21, ' ', 0x0F},

    {"error top", ERRORSCREEN, 1, 1, ' ', 0x0E},
    {"error before E", ERRORSCREEN, 9, 7, ' ', 0x0F},
    {"E top-left", ERRORSCREEN, 10, 7, 0xDA, 0x4E},
    {"E top-right", ERRORSCREEN, 20, 7, 0xBF, 0x4E},
    {"R top-left", ERRORSCREEN, 22, 7, 0xDA, 0x4E},
    {"R top-right", ERRORSCREEN, 33, 7, 0xBF, 0x4E},
    {"second R", ERRORSCREEN, 35, 7, 0xDA, 0x4E},
    {"O", ERRORSCREEN, 48, 7, 0xDA, 0x4E},
    {"last R top-right", ERRORSCREEN, 71, 7, 0xBF, 0x4E},
    {"after the word", ERRORSCREEN, 72, 7, ' ', 0x0F},
    {"right margin", ERRORSCREEN, 80, 13, ' ', 0x0F},
    {"E inside", ERRORSCREEN, 12, 8, ' ', 0x4E},
    {"gap between E's arms", ERRORSCREEN, 15, 9, ' ', 0x0F},
    {"R's loop", ERRORSCREEN, 28, 9, ' ', 0x0F},
    {"O's middle", ERRORSCREEN, 53, 11, ' ', 0x0F},
    {"E bottom-left", ERRORSCREEN, 10, 14, 0xC0, 0x4E},
    {"E bottom edge", ERRORSCREEN, 15, 14, 0xC4, 0x4E},
    {"between R's legs", ERRORSCREEN, 28, 14, ' ', 0x0E},
    {"row 14 margin", ERRORSCREEN, 1, 14, ' ', 0x0E},
    {"error reason row", ERRORSCREEN, 40, 19, ' ', 0x0E},
    {"error key row", ERRORSCREEN, 40, 22, ' ', 0x0E},
    {"error foot", ERRORSCREEN, 1, 23, ' ', 0x0C},
    {"error last cell", ERRORSCREEN, 80, 25, ' ', 0x0C},
};

TEST(Screens, NamedCells) {
    for (const Cell &c : kCells) {
        // Adds the cell's description to a failure, since the two expectations by themselves do
        // not say which entry of the table they belong to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(image_ch(c.image, c.col, c.row), c.ch);
        EXPECT_EQ(image_attr(c.image, c.col, c.row), c.attr);
    }
}

// Both ends are included: columns 31 to 46 give 16 characters. The attributes are dropped, so two
// cells that differ only in colour read alike here.
std::string image_row(const uint8_t *image, int row, int from, int to) {
    std::string out;
    for (int col = from; col <= to; ++col) out += static_cast<char>(image_ch(image, col, row));
    return out;
}

TEST(Screens, Texts) {
    // Trailing blanks count in these comparisons. The five blanks after the colon are columns 39
    // to 43, of which 40 to 42 are kept free for the current number; the last number starts at 47,
    // just after this range.
    EXPECT_EQ(image_row(MAINSCREEN, 7, 31, 46), "Message:     of ");
    EXPECT_EQ(image_row(MAINSCREEN, 11, 36, 43), "To User:");
    EXPECT_EQ(image_row(MAINSCREEN, 18, 3, 40), "D) Delete this message                ");
    EXPECT_EQ(image_row(MAINSCREEN, 18, 41, 79), "X) Delete all messages to this user    ");
    EXPECT_EQ(image_row(MAINSCREEN, 16, 41, 69), "{) Jump 10 messages backwards");
    EXPECT_EQ(image_row(HELPSCREEN, 8, 3, 56),
              "/DEBUG  Turn on the debug information in the log file.");
    EXPECT_EQ(image_row(HELPSCREEN, 9, 3, 45), "/L      Turn OFF reporting to the log file.");
    EXPECT_EQ(image_row(HELPSCREEN, 10, 3, 40), "/?      Hey, you're looking at it now!");
}

// The free text of the help keeps to the frame's blue, without blinking.
TEST(Screens, HelpTextStaysOnBlue) {
    // Rows 12 to 19 and columns 2 to 79 are the inside of the lower box, between the tee in row 11
    // and the bottom edge in row 20. The mask drops the foreground, so the text may use other
    // colours as long as the background stays blue.
    for (int row = 12; row <= 19; ++row)
        for (int col = 2; col <= 79; ++col)
            EXPECT_EQ(image_attr(HELPSCREEN, col, row) & 0xF0, 0x10) << col << "," << row;
}

// Each row 7-14 of the error screen: the yellow-on-red cells are exactly
// the letters' outlines and what they enclose, never a line outside them.
TEST(Screens, ErrorLettersHaveNoLineOutsideTheRed) {
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            uint8_t ch = image_ch(ERRORSCREEN, col, row), attr = image_attr(ERRORSCREEN, col, row);
            // Blank cells are exempt because they occur with several attributes: 0x4E inside a
            // stroke, but 0x0F in gaps such as the one between the arms of the E. Anything else on
            // this screen must be part of a letter.
            if (ch != ' ') {
                EXPECT_EQ(attr, 0x4E) << col << "," << row;
            }
            if (attr == 0x4E) {
                // The word spans column 10, the left edge of the E, to column 71, the right edge
                // of the last R.
                EXPECT_TRUE(row >= 7 && row <= 14 && col >= 10 && col <= 71) << col << "," << row;
            }
        }
}

class DisplayScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_reset();
        // A colour pair and a cursor position that DisplayScreen would not produce by itself.
        // Light red on green makes attribute 0x2C, so the tests can tell a kept colour from a
        // reset one.
        con_textcolor(0x0C);
        con_textbackground(2);
        con_gotoxy(33, 11);
    }
};

TEST_F(DisplayScreenTest, CopiesEachImageAndHomesTheCursor) {
    const uint8_t *images[] = {ERRORSCREEN, MAINSCREEN, HELPSCREEN};
    for (uint8_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(int(n));
        // Set again on each pass, because the pass before left the cursor at 1,1 and the homing
        // would otherwise be tested for the first image only.
        con_gotoxy(33, 11);
        DisplayScreen(n);
        EXPECT_EQ(std::memcmp(con_cell_memory(con_video_mode()), images[n], kScreenBytes), 0);
        EXPECT_EQ(con_wherex(), 1);
        EXPECT_EQ(con_wherey(), 1);
        // The image brings its own attributes; the current colour is neither used for it nor
        // changed by it.
        EXPECT_EQ(con_attr(), 0x2C);
    }
}

TEST_F(DisplayScreenTest, UnknownNumberLeavesTheScreenCleared) {
    // Puts something on the screen first, so that the clearing has an effect to show.
    DisplayScreen(1);
    for (uint8_t n : {3, 4, 255}) {
        DisplayScreen(n);
        // Cleared in the current colour, hence 0x2C in each cell and not white on black. int{n}
        // makes the failure print a number, as a uint8_t would print as a character.
        ASSERT_TRUE(screen_all(' ', 0x2C)) << int{n};
        EXPECT_EQ(con_wherex(), 1);
        EXPECT_EQ(con_wherey(), 1);
    }
}

// The places other routines write into fit the images: the titles sit
// inside their boxes and leave the frame alone.
TEST(Screens, TitlesFitTheirBoxes) {
    SampleBoard board;
    EXPECT_EQ(run_tivok({"/?"}, keys("x")), 255);
    ASSERT_FALSE(shots().empty());
    // A reference into the list of shots, so all checks on the help screen are finished before the
    // program is run a second time.
    const Shot &help = shots()[0];
    std::string title = TIVOK_VERSION " HELP SCREEN";
    for (size_t i = 0; i < title.size(); ++i) {
        EXPECT_EQ(help.ch(28 + int(i), 6), uint8_t(title[i])) << i;
        EXPECT_EQ(help.attr(28 + int(i), 6), 0x1B) << i;
    }
    // Blanks on both sides show that the title starts at column 28 exactly and that nothing trails
    // behind it.
    EXPECT_EQ(help.ch(27, 6), ' ');
    EXPECT_EQ(help.ch(28 + int(title.size()), 6), ' ');
    for (int row = 1; row <= 25; ++row) {
        // Only the title's row may differ from the image. The other rows are compared by
        // character, not by attribute.
        if (row == 6) continue;
        for (int col = 1; col <= 80; ++col) {
            ASSERT_EQ(help.ch(col, row), image_ch(HELPSCREEN, col, row)) << col << "," << row;
        }
    }

    EXPECT_EQ(run_tivok({}, keys("Q")), 0);
    ASSERT_FALSE(shots().empty());
    const Shot &browser = shots()[0];
    EXPECT_EQ(browser.ch(1, 5), 0xBA);
    EXPECT_EQ(browser.ch(80, 5), 0xBA);
    std::string yellow = TIVOK_VERSION " Short Message Utility";
    size_t at = browser.row(5).find(yellow);
    ASSERT_NE(at, std::string::npos) << browser.row(5);
    // The column is taken from the cells, at the first 'T' from the left in row 5. The search
    // stops at column 80, so it ends even when there is none.
    int col = 1;
    while (col < 80 && browser.ch(col, 5) != 'T') ++col;
    for (size_t i = 0; i < yellow.size(); ++i) EXPECT_EQ(browser.attr(col + int(i), 5), 0x0E);
}

// ------------------------------------------------------------ counters

// Row 7 as draw_counters must leave it: up to 999 the image's own cells
// with the two numbers in white at 40 and 47; beyond, blanks and
// "Message: N of M" in the image's colours, ending in column 49.
std::vector<std::pair<uint8_t, uint8_t>> counters_row(const std::string &n, const std::string &m) {
    std::string image = golden("main.screen");
    std::vector<std::pair<uint8_t, uint8_t>> row;
    for (int col = 1; col <= 80; ++col) {
        // Row 7 has six rows above it: column 40 is cell 480 + 39 = 519, byte 1038.
        size_t at = ((6 * 80) + col - 1) * 2;
        row.push_back({uint8_t(image[at]), uint8_t(image[at + 1])});
    }
    // Overwrites part of the expected row from a column counted from 1. Nothing is clipped, so col
    // + text.size() - 1 must not go beyond 80.
    auto put = [&row](int col, const std::string &text, uint8_t attr) {
        for (size_t i = 0; i < text.size(); ++i) row[col - 1 + i] = {uint8_t(text[i]), attr};
    };
    // One number of more than three digits is enough to leave this form: 9 of 10000 takes the wide
    // layout although 009 would fit its field.
    if (n.size() <= 3 && m.size() <= 3) {
        put(40, n, 0x0F);
        put(47, m, 0x0F);
        return row;
    }
    // Columns 2 to 79 only, which leaves the frame in columns 1 and 80 alone.
    put(2, std::string(78, ' '), 0x0F);
    // "Message: " takes 9 columns and " of " takes 4. For 999 of 1000 the text is 9 + 3 + 4 + 4 =
    // 20 wide and starts at 30, so its last digit falls in column 49; for the widest step, 29
    // characters, it starts at 21.
    int col = 50 - int(9 + n.size() + 4 + m.size());
    put(col, "Message: ", 0x0B);
    put(col + 9, n, 0x0F);
    put(col + 9 + int(n.size()), " of ", 0x0B);
    put(col + 13 + int(n.size()), m, 0x0F);
    return row;
}

// Each drawing over the one before, wider and narrower in turn, so that
// whatever a wide counter leaves behind shows in the next row.
TEST(Counters, RowSevenReadsRightAtEveryWidth) {
    struct Step {
        int32_t index, last;
        // The numbers as they should appear: filled with zeros to three digits, and written in
        // full when longer.
        const char *n, *m;
    };
    // The order matters, as narrow rows follow wide ones. After 123456 of 2147483647, whose text
    // starts in column 21, the step 7 of 8 has to bring back the image's blanks and the label at
    // column 31.
    const Step steps[] = {
        {5, 12, "005", "012"},
        {32767, 32767, "32767", "32767"},
        {9, 10000, "009", "10000"},
        {0, 0, "000", "000"},
        {999, 1000, "999", "1000"},
        {999, 999, "999", "999"},
        {123456, 2147483647, "123456", "2147483647"},
        {7, 8, "007", "008"},
    };
    mem_reset();
    // Drawn once, before the loop. Drawing it again for each step would wipe the leftovers this
    // test looks for.
    DisplayScreen(1);
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.n) + " of " + s.m);
        draw_counters(s.index, s.last);
        auto want = counters_row(s.n, s.m);
        for (int col = 1; col <= 80; ++col) {
            EXPECT_EQ(char_at(col, 7), want[col - 1].first) << "col " << col;
            EXPECT_EQ(attr_at(col, 7), want[col - 1].second) << "col " << col;
        }
        // As print of the last number leaves them: just after it, in white on black.
        EXPECT_EQ(con_wherex(), 50);
        EXPECT_EQ(con_wherey(), 7);
        EXPECT_EQ(con_attr(), 0x0F);
    }
    // Drawing the counters must not touch other rows, so their characters are still those of the
    // image after the last step.
    for (int row = 1; row <= 25; ++row) {
        if (row == 7) continue;
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(char_at(col, row), image_ch(MAINSCREEN, col, row)) << col << "," << row;
    }
}

// ------------------------------------------------------------ SSM colour codes

// One SSM text, drawn by printWWIV from column 1 of row 1 over yellow on
// blue: the characters shown and the attribute of each.
struct CodeCase {
    const char *name;
    std::string text;
    std::string shown;
    // One attribute for each character of shown, codes not counted; the test asserts that the two
    // sizes agree before it indexes both.
    std::vector<uint8_t> attrs;
    int column = 0; // where center_wwiv puts it; 0: where its shown characters centre
};

void PrintTo(const CodeCase &c, std::ostream *os) {
    *os << c.name;
}

// For 0 to 99, with a leading zero: 7 gives "07". Pipe codes need both digits, since a single one
// is plain text.
std::string digits2(int n) {
    return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
}

// |00 to |15 before a, b, c ...: each sets the foreground, the blue stays.
CodeCase foregrounds() {
    CodeCase c{"Pipe00To15SetTheForeground", "", "", {}};
    for (int n = 0; n <= 15; ++n) {
        // For n = 12 this adds "|12m", and the m is expected in 0x1C: foreground 12 over the blue
        // set before drawing.
        c.text += "|" + digits2(n) + char('a' + n);
        c.shown += char('a' + n);
        c.attrs.push_back(uint8_t(0x10 | n));
    }
    return c;
}

// |16 to |23: each sets the background, the yellow stays.
CodeCase backgrounds() {
    CodeCase c{"Pipe16To23SetTheBackground", "", "", {}};
    for (int n = 16; n <= 23; ++n) {
        c.text += "|" + digits2(n) + char('a' + n - 16);
        c.shown += char('a' + n - 16);
        // The code less 16 is the background: |18 gives 2, so its letter c is expected in 0x2E,
        // with the yellow foreground kept.
        c.attrs.push_back(uint8_t(((n - 16) << 4) | 0x0E));
    }
    return c;
}

class SsmCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SsmCodes, DrawnCentredAndStrippedAlike) {
    const CodeCase &c = GetParam();
    ASSERT_EQ(c.shown.size(), c.attrs.size());
    mem_reset();
    con_textcolor(0x0E);
    con_textbackground(1);
    // The text is passed as an argument and not as the format, because one case contains a percent
    // sign.
    printWWIV(1, 1, "%s", c.text.c_str());
    for (size_t i = 0; i < c.shown.size(); ++i) {
        EXPECT_EQ(char_at(1 + int(i), 1), uint8_t(c.shown[i])) << i;
        EXPECT_EQ(attr_at(1 + int(i), 1), c.attrs[i]) << i;
    }
    // The cursor stops right behind the last visible character, so codes, including one at the
    // very end, have written no cell.
    EXPECT_EQ(con_wherex(), 1 + int(c.shown.size())) << "nothing more written";
    EXPECT_EQ(strip_colour_codes(c.text), c.shown);
    int column = c.column ? c.column : (80 - int(c.shown.size())) / 2;
    // Half of the free columns: three visible characters give (80 - 3) / 2 = 38. For 79 characters
    // the division gives 0, and the result is raised to column 1.
    EXPECT_EQ(center_wwiv(c.text.c_str(), 80), column < 1 ? 1 : column);
}

const uint8_t Y = 0x1E; // the colour before the text

// Some literals are split after \x03 because a hex escape takes in all hex digits that follow:
// "\x036A" would be read as one escape. In PercentAndByte5Shown five characters are drawn, but
// byte 5 does not count for the width, so the column is (80 - 4) / 2 = 38 and is given explicitly.
INSTANTIATE_TEST_SUITE_P(
    Table, SsmCodes,
    ::testing::Values(
        CodeCase{"HashDigitIsTheColourCode",
                 "|#4A|#2B|#0C",
                 "ABC",
                 {wwiv_colour('4'), wwiv_colour('2'), wwiv_colour('0')}},
        CodeCase{"HashDigitEqualsEscape",
                 "\x03"
                 "6A|#6B",
                 "AB",
                 {wwiv_colour('6'), wwiv_colour('6')}},
        foregrounds(), backgrounds(),
        CodeCase{"ForegroundKeepsABackgroundSetByACode",
                 "\x03"
                 "4A|02B|18C",
                 "ABC",
                 {0x1F, 0x12, 0x22}},
        CodeCase{"Pipe24IsPlain", "|24A", "|24A", {Y, Y, Y, Y}},
        CodeCase{"Pipe99IsPlain", "|99", "|99", {Y, Y, Y}},
        CodeCase{"HashLetterIsPlain", "|#xA", "|#xA", {Y, Y, Y, Y}},
        CodeCase{"HashAtTheEnd", "A|#", "A|#", {Y, Y, Y}},
        CodeCase{"OneDigitIsPlain", "|1A|1", "|1A|1", {Y, Y, Y, Y, Y}},
        CodeCase{"PipeAtTheEnd", "A|", "A|", {Y, Y}},
        CodeCase{"DoublePipeThenCode", "||01B", "|B", {Y, 0x11}},
        CodeCase{"DoublePipeAlone", "a||b", "a||b", {Y, Y, Y, Y}},
        // Drawn as a character, and discounted as an escape all the same.
        CodeCase{
            "PercentAndByte5Shown", "100%|#1\x05", "100%\x05", {Y, Y, Y, Y, wwiv_colour('1')}, 38},
        CodeCase{"TrailingEscapeTakesNoColumn", "AB|03\x03", "AB", {Y, Y}},
        CodeCase{"SeventyNineVisibleStartInColumn1", "|#1" + std::string(79, 'x'),
                 std::string(79, 'x'), std::vector<uint8_t>(79, wwiv_colour('1'))}),
    [](const ::testing::TestParamInfo<CodeCase> &param) { return std::string(param.param.name); });

// An SSM's text stands where center puts it, with WWIV 5's pipe codes
// taken out first: both escape bytes count as codes wherever they stand,
// as printWWIV draws them or not.
struct CentreCase {
    const char *name;
    std::string text;
    int column;
};

class SsmCentred : public ::testing::TestWithParam<CentreCase> {};

TEST_P(SsmCentred, ByCenterWithoutThePipeCodes) {
    const CentreCase &c = GetParam();
    // In PipeCodes the three valid codes go, while the lone pipe and |99 stay as text: 25
    // characters remain and (80 - 25) / 2 is 27. In TrailingEscape the escape takes two off the
    // six bytes even though nothing follows it, so the column is (80 - 4) / 2 = 38.
    EXPECT_EQ(center_wwiv(c.text.c_str(), 80), c.column);
    mem_reset();
    draw_ssm(make_ssm(c.text.c_str(), 2), "X");
    // Blanks and 0xDB cells in front of the text are skipped. On a row without text the scan ends
    // at 81, which matches no case and so fails.
    int first = 1;
    while (first <= 80 && (char_at(first, 9) == 0xDB || char_at(first, 9) == ' ')) ++first;
    EXPECT_EQ(first, c.column) << "where the browser's row 9 begins";
}

INSTANTIATE_TEST_SUITE_P(Table, SsmCentred,
                         ::testing::Values(CentreCase{"Byte5IsAnEscape", "Hello\x05World", 35},
                                           CentreCase{"TrailingEscape", "Hello\x03", 38},
                                           CentreCase{"DoubledEscape",
                                                      "\x03\x03"
                                                      "1Hi",
                                                      39},
                                           CentreCase{"PipeCodes",
                                                      "|#1GANDALF|#0 replied |12100%| |99", 27},
                                           CentreCase{"PipeAsSelectorIsNoCode", "\x03|12ab", 38},
                                           CentreCase{"EscapeAndPipeCode",
                                                      "\x03"
                                                      "2|#1Hi",
                                                      39},
                                           CentreCase{"Byte5AfterAPipeCode",
                                                      "|#2\x05"
                                                      "ab",
                                                      39},
                                           CentreCase{"TenVisible", "|#1abcdefghij", 35}),
                         [](const ::testing::TestParamInfo<CentreCase> &param) {
                             // GoogleTest builds the test's name from this, so the names within a
                             // table must be unique and made of letters, digits and underscores.
                             return std::string(param.param.name);
                         });

// The program's own texts keep their escapes and show a pipe as it is.
TEST(ProgramTexts, PipesAreCharactersOfTheirOwn) {
    mem_reset();
    print(1, 1, "%s", "|#1|02");
    EXPECT_EQ(row_text(1), "|#1|02");
    // center counts the pipe code as three characters, (80 - 8) / 2 = 36, while center_wwiv takes
    // it out first, (80 - 5) / 2 = 37. A text must therefore be centred by the function that
    // belongs to the one drawing it.
    EXPECT_EQ(center("|#1Hello", 80), 36);
    EXPECT_EQ(center_wwiv("|#1Hello", 80), 37);
}

} // namespace

namespace {

struct WrapCase {
    const char *name;
    std::string text;
    // width counts visible characters and is narrowed to a uint8_t for the call, so it must stay
    // below 256. rows is the most rows the text may take.
    int width, rows;
    std::vector<std::string> want; // the rows' visible texts from row 19
};

void PrintTo(const WrapCase &c, std::ostream *os) {
    *os << c.name;
}

class Wrapped : public ::testing::TestWithParam<WrapCase> {};

// Rows broken at the last blank that fits, a word longer than a row where
// the row ends, each row centred and in the colour the text had reached.
TEST_P(Wrapped, BreaksBetweenWords) {
    const WrapCase &c = GetParam();
    mem_reset();
    // The return value is the number of rows drawn, not the number the whole text would need:
    // AtMostRows gives 2 for four words.
    EXPECT_EQ(print_centred_wrapped(19, static_cast<uint8_t>(c.width), c.rows, c.text),
              static_cast<int>(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i) {
        int row = 19 + static_cast<int>(i);
        SCOPED_TRACE(row);
        EXPECT_EQ(row_text(row), c.want[i]);
        // Each row is centred by its own visible length, on the 80 columns of the screen and not
        // on the wrap width: "one two" starts at (80 - 7) / 2 = 36.
        int col = (80 - static_cast<int>(c.want[i].size())) / 2;
        EXPECT_EQ(char_at(col < 1 ? 1 : col, row), uint8_t(c.want[i][0]));
        // The colour code stands only in the first row's part of the text, so white in a later row
        // shows that the colour is carried over the break. The first row is left out because it
        // may begin in another colour, as in EscapesTakeNoRoom.
        if (i > 0) {
            EXPECT_EQ(attr_at(col < 1 ? 1 : col, row), 0x0F) << "white goes on";
        }
    }
    // The row below must stay blank, which catches text drawn beyond the row limit, such as the c
    // and d of AtMostRows.
    EXPECT_EQ(row_text(19 + static_cast<int>(c.want.size())), "");
}

// With width 9, "one two" fits but "one two three" does not, and "three four" is one character too
// long, which makes three rows. In BlankAtTheEdge the blank falls just past the fourth column and
// is dropped instead of opening the next row. The letters after \x03 are not hex digits, so these
// literals need no splitting.
INSTANTIATE_TEST_SUITE_P(
    Texts, Wrapped,
    ::testing::Values(
        WrapCase{"OneRow", "\x03oshort words", 78, 5, {"short words"}},
        WrapCase{"AtTheLastBlank", "\x03oone two three four", 9, 5, {"one two", "three", "four"}},
        WrapCase{"BlankAtTheEdge", "\x03oabcd efgh", 4, 5, {"abcd", "efgh"}},
        WrapCase{"LongWordCut", "\x03oabcdefghij kl", 4, 5, {"abcd", "efgh", "ij", "kl"}},
        WrapCase{"EscapesTakeNoRoom", "\x03lab\x03o cd ef", 5, 5, {"ab cd", "ef"}},
        WrapCase{"AtMostRows", "\x03oa b c d", 1, 2, {"a", "b"}}),
    [](const ::testing::TestParamInfo<WrapCase> &p) { return std::string(p.param.name); });

} // namespace
