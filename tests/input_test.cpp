// The line editor: what a key sequence leaves in the returned text and in
// the field's cells.
#include <gtest/gtest.h>

#include "harness.h"
#include "mine.h"
#include "platform/term_codec.h"
#include "sample_board.h"

namespace {

// A column other than 1, so an editor that drew from the screen's edge instead of its own start
// would fail. Cell i of a case is at column kField + i.
constexpr int kField = 10; // field column used by the table
constexpr int kRow = 21;

// One scripted field and what it must leave behind. The cases fill it by position, so a new member
// goes at the end with a default, as recall does, or every case shifts.
struct InputCase {
    const char *name;
    // 0 turns letters into capitals, 1 keeps them as typed: "abc" comes back as "ABC" or "abc".
    uint8_t lower;
    // The most characters the field holds. Typing the last one ends the field without Enter: with
    // 3, the keys "ABCD" return "ABC" and leave the D unread.
    uint8_t length;
    // Attribute of the typed text. Painted cells beyond it can differ: 0x1C draws text in 0x1C but
    // the blocks in 0x01, while 7 draws both in 0x07.
    uint8_t color;
    std::vector<int> script;
    std::string text;           // returned
    // Compared for its own length only. Cases therefore often end in one kBlock, to show that the
    // painted field starts again right behind the text.
    std::string cells;          // characters from the field's first cell
    // May be empty or shorter than cells; attributes not listed here go unchecked.
    std::vector<uint8_t> attrs; // attributes of those cells
    // Keys of the script still unread on return. It catches a field that ends too early as well as
    // one that reads past its end.
    size_t keys_left;
    // When null, Up does nothing. A text longer than the field is cut to fit: "abcdefgh" in a
    // field of 5 gives "abcde".
    const char *recall = nullptr; // what Up brings into the empty field
};

// Reads n raw cells and trims nothing, unlike row_text, which cuts trailing blanks and blocks. The
// tests need that difference: an erased cell is a blank, an untouched one a block.
std::string cells_from(int col, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(char_at(col + static_cast<int>(i), kRow));
    return out;
}

// What a field cell shows until text has reached it. It is a std::string, not a literal, so that
// kBlock + kBlock and "AB" + kBlock join.
const std::string kBlock = "\xDB";

// Both tables below, Keys and Editing, run through this one fixture, so a changed check in its
// test body applies to the cases of both.
class InputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTable, TextAndCells) {
    const InputCase &c = GetParam();
    mem_reset();
    mem_set_keys(c.script);
    std::string text = Input(c.lower, kField, kRow, c.length, c.color, c.recall);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(cells_from(kField, c.cells.size()), c.cells);
    // Runs over the expected attributes, so an empty list skips the check. In ColourPreview the
    // code byte stays 0x07, and the selector 4 already shows in the 0x1F that it gives to "Hi".
    for (size_t i = 0; i < c.attrs.size(); ++i)
        EXPECT_EQ(attr_at(kField + static_cast<int>(i), kRow), c.attrs[i]) << "cell " << i;
    EXPECT_EQ(mem_keys_left(), c.keys_left);
}

// The byte that opens a colour code; the next character selects the colour. Both stay in the
// returned text and take a cell each. A vector, so that it joins with keys() by +.
const std::vector<int> ctrl_c = {3};
constexpr int kLeft = kKeyExtended | kScanLeft, kRight = kKeyExtended | kScanRight;
constexpr int kHome = kKeyExtended | kScanHome, kEnd = kKeyExtended | kScanEnd;
constexpr int kDelete = kKeyExtended | kScanDel, kF1 = kKeyExtended | kScanF1;

// Makes even a single key a vector that + can join. The parentheses matter: braces would build the
// two keys n and key. In InsertAfterLeft, seven Lefts from the end of "Helo world" (10 characters)
// put the cursor before index 3, the "o", where the "l" belongs.
std::vector<int> times(int n, int key) {
    return std::vector<int>(n, key);
}

// Some literals are split after \x03 or \x1b because a hex escape swallows every hex digit that
// follows: "\x034Hi" would begin with the single character 0x34. "\x03xy" needs no split, x being
// no hex digit.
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
        // A key without a character code stores nothing: what the field
        // shows is what is returned.
        InputCase{"ExtendedKeyIsNoCharacter",
                  0,
                  8,
                  7,
                  keys("A") + std::vector<int>{kUp, kF1, kPgDn} + keys("B\r"),
                  "AB",
                  "AB" + kBlock,
                  {},
                  0}),
    [](const ::testing::TestParamInfo<InputCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- editing

// Keys that move in the typed text and take characters out of it: the
// text returned, and the field showing exactly that, drawn from the start
// with the colour preview, blanks where the text has shrunk and the
// painted field beyond.
INSTANTIATE_TEST_SUITE_P(
    Editing, InputTable,
    ::testing::Values(
        InputCase{"InsertAfterLeft",
                  1,
                  20,
                  7,
                  keys("Helo world") + times(7, kLeft) + keys("l\r"),
                  "Hello world",
                  "Hello world" + kBlock,
                  {},
                  0},
        InputCase{"HomeThenDelete",
                  1,
                  20,
                  7,
                  keys("xabc") + std::vector<int>{kHome, kDelete} + keys("\r"),
                  "abc",
                  "abc " + kBlock,
                  {7, 7, 7, 7},
                  0},
        InputCase{"LeftThenTyping",
                  1,
                  20,
                  7,
                  keys("ad") + times(1, kLeft) + keys("bc\r"),
                  "abcd",
                  "abcd" + kBlock,
                  {},
                  0},
        InputCase{"EndAfterHome",
                  1,
                  20,
                  7,
                  keys("abc") + std::vector<int>{kHome, kEnd} + keys("d\r"),
                  "abcd",
                  "abcd" + kBlock,
                  {},
                  0},
        InputCase{"BackspaceInTheMiddle",
                  1,
                  20,
                  7,
                  keys("abxcd") + times(2, kLeft) + keys("\b\r"),
                  "abcd",
                  "abcd " + kBlock,
                  {},
                  0},
        InputCase{"DeleteAtTheEndAndBackspaceAtTheStart",
                  1,
                  20,
                  7,
                  keys("ab") + std::vector<int>{kDelete, kHome} + keys("\b\r"),
                  "ab",
                  "ab" + kBlock,
                  {},
                  0},
        InputCase{"MovesStopAtTheEnds",
                  1,
                  20,
                  7,
                  keys("ab") + times(5, kLeft) + keys("x") + times(5, kRight) + keys("y\r"),
                  "xaby",
                  "xaby" + kBlock,
                  {},
                  0},
        InputCase{"OtherExtendedKeysEditNothing",
                  1,
                  20,
                  7,
                  keys("ab") + std::vector<int>{kF1, kKeyExtended | kScanIns} + keys("c\r"),
                  "abc",
                  "abc",
                  {},
                  0},
        // A code typed in front of text colours what follows it.
        InputCase{"CodeInsertedBeforeText",
                  1,
                  20,
                  7,
                  keys("Hi") + times(1, kHome) + ctrl_c + keys("4\r"),
                  "\x03"
                  "4Hi",
                  "\x03"
                  "4Hi",
                  {0x07, 0x1F, 0x1F, 0x1F},
                  0},
        // Deleting the selector gives the text after it back its colour.
        InputCase{"SelectorDeleted",
                  1,
                  20,
                  7,
                  keys("A") + ctrl_c + keys("4Hi") + times(2, kLeft) + keys("\b\r"),
                  "A\x03Hi",
                  "A\x03Hi ",
                  {0x07, 0x07, 0x0A, 0x0A, 0x0A},
                  0},
        InputCase{"InsertFillingTheFieldEndsIt",
                  1,
                  3,
                  7,
                  keys("ac") + times(1, kLeft) + keys("bd"),
                  "abc",
                  "abc",
                  {},
                  1},
        InputCase{"UpRecallsIntoAnEmptyField",
                  1,
                  20,
                  7,
                  times(1, kUp) + times(1, kEnd) + keys("!\r"),
                  "Old text!",
                  "Old text!" + kBlock,
                  {},
                  0,
                  "Old text"},
        InputCase{"UpInATypedFieldDoesNothing",
                  1,
                  20,
                  7,
                  keys("x") + times(1, kUp) + keys("\r"),
                  "x",
                  "x" + kBlock,
                  {},
                  0,
                  "Old text"},
        InputCase{"UpWithoutRecallDoesNothing",
                  1,
                  20,
                  7,
                  times(1, kUp) + keys("x\r"),
                  "x",
                  "x" + kBlock,
                  {},
                  0},
        // A recalled text as long as the field does not end it; it takes no
        // more characters, and Enter returns it.
        InputCase{"RecallFillsTheField",
                  1,
                  5,
                  7,
                  times(1, kUp) + keys("x\r"),
                  "abcde",
                  "abcde",
                  {},
                  0,
                  "abcdefgh"}),
    [](const ::testing::TestParamInfo<InputCase> &p) { return std::string(p.param.name); });

// While a key is awaited the cursor shows where the next character goes;
// afterwards it is hidden again and left at the field's start.
std::vector<int> cursor_columns;
// Runs at each key read, before that key takes effect. A hidden cursor is noted as -1, which is no
// column, so it fails the comparison instead of passing by its position.
void note_cursor(int) {
    cursor_columns.push_back(con_cursor_visible() ? con_wherex() : -1);
}

TEST(Input, CursorShowsWhereTheNextCharacterGoes) {
    mem_reset();
    // Hidden beforehand, so that a visible cursor in the notes can only come from Input.
    con_hide_cursor();
    cursor_columns.clear();
    mem_on_key(note_cursor);
    mem_set_keys(keys("abc") + std::vector<int>{kLeft, kLeft, kHome, kEnd} + keys("\r"));
    EXPECT_EQ(Input(1, kField, kRow, 20, 7), "abc");
    // One entry for each of the eight keys: 10 before a, then 11, 12 and 13 as the letters go in,
    // 12 and 11 after the Lefts, 10 after Home, and 13 after End, when Enter is read.
    EXPECT_EQ(cursor_columns, (std::vector<int>{kField, kField + 1, kField + 2, kField + 3,
                                                kField + 2, kField + 1, kField, kField + 3}));
    EXPECT_FALSE(con_cursor_visible());
    EXPECT_EQ(con_wherex(), kField);
    EXPECT_EQ(con_wherey(), kRow);
}

// What the sysop mends is what SMW.DAT gets.
TEST(Input, MendedTextIsStored) {
    SampleBoard board;
    // After the mended text and its Enter, Y confirms the message, 7 with Enter names the
    // recipient, and Q leaves.
    ASSERT_EQ(run_tivok({}, keys("WHelo world") + times(7, kLeft) + keys("l\rY7\rQ")), 0);
    auto ssms = read_ssms(board.smw());
    // An assertion that stops the test, because back() below needs a record to exist and to be the
    // new one.
    ASSERT_EQ(ssms.size(), sample_ssms().size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ssms.back().message)), "Hello world");

    auto before = read_ssms(board.smw());
    std::string old = reinterpret_cast<const char *>(before[0].message);
    // Up brings the stored message into the empty field and End goes behind it, so "!" is appended
    // wherever the recall leaves the cursor. Y then confirms the change.
    ASSERT_EQ(run_tivok({}, keys("E") + std::vector<int>{kUp, kEnd} + keys("!\rYQ")), 0);
    auto after = read_ssms(board.smw());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(after[0].message)), old + "!");
    // The last shot is the screen when Q was read, so the browser must already show the new text.
    EXPECT_EQ(shots().back().row(9), old + "!");
    // E otherwise as ever: Enter alone leaves the SSM.
    ASSERT_EQ(run_tivok({}, keys("E\rQ")), 0);
    // The index just past the old text holds the "!" of the edit before. Still finding it shows
    // that an empty field did not overwrite the message.
    EXPECT_EQ(read_ssms(board.smw())[0].message[old.size()], '!');
}

TEST(Input, LengthZeroReadsAndPaintsNothing) {
    mem_reset();
    mem_set_keys(keys("A\r"));
    uint8_t before = char_at(kField, kRow);
    EXPECT_EQ(Input(0, kField, kRow, 0, 0x1C), "");
    // Both keys, the A and the Enter, are still waiting.
    EXPECT_EQ(mem_keys_left(), 2u);
    EXPECT_EQ(char_at(kField, kRow), before);
}

// The first result is compared only after the second field has run, so a later call must not alter
// an earlier text. The first Enter is used up, or the second field would return empty.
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
    // 131 characters, 51 more than the field takes. The running alphabet makes a lost or doubled
    // character shift all that follow.
    for (int i = 0; i < 131; ++i) notice += static_cast<char>('a' + i % 26);
    mem_push_paste(notice);
    mem_push_text("n");
    EXPECT_EQ(Input(1, 1, kRow, 80, 7), notice.substr(0, 80));
    // The 51 left over are skipped and the typed n is the answer, returned as a capital. Had the
    // overflow got through, a pasted letter would have answered.
    EXPECT_EQ(answer_key(), 'N');
    EXPECT_EQ(mem_keys_left(), 0u);

    mem_reset();
    mem_push_text("AB");
    mem_push_paste("yes\r");
    mem_push_text("C\r");
    // Typed and pasted characters join in one field, and the Enter within the paste ends it. Were
    // that Enter dropped, the C would follow on and give "ABYESC".
    EXPECT_EQ(Input(0, kField, kRow, 10, 7), "ABYES");
    EXPECT_EQ(Input(0, kField, kRow, 10, 7), "C") << "the pasted Enter ended the first field";
}

TEST(Input, EchoLeavesCursorAndAttribute) {
    mem_reset();
    mem_set_keys(ctrl_c + keys("4Hi\r"));
    Input(1, 1, 9, 80, 7);
    EXPECT_EQ(con_wherex(), 1); // Cover_Up's start; the echo writes straight into the cells
    EXPECT_EQ(con_wherey(), 9);
    // The preview drew "4Hi" in 0x1F, yet the console's own attribute must be the field's 7, or
    // later output would take on the preview's colour.
    EXPECT_EQ(con_attr(), 0x07);
}

} // namespace

// What a terminal sends for a typed character, as the key decoder gives
// it to the editor (UTF-8).
std::vector<int> typed(const std::string &utf8) {
    std::vector<int> out;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(utf8.data());
    for (size_t left = utf8.size(); left > 0;) {
        KeyDecode k = term_decode_key(p, left, true, true);
        if (k.key != kTermNoKey) out.push_back(k.key);
        p += k.used;
        left -= k.used;
    }
    return out;
}

// A typed glyph that code page 437 keeps at a control byte is not entered,
// nor is a control key, but for Ctrl-C's colour escape; letters beyond
// ASCII and box drawing are.
TEST(Input, ControlBytesAreNotEntered) {
    struct Typed {
        std::string keys; // UTF-8, as typed
        std::string text; // code page 437, as entered
    };
    const Typed cases[] = {
        {"\xE2\x86\x90[2J", "[2J"}, // ← is ESC
        {"a\xE2\x80\xA2"
         "b",
         "ab"}, // • is BEL
        {"\xE2\x99\xA5"
         "4",
         "4"},                                // ♥ is 0x03, yet no colour escape
        {"x\xE2\x97\x99\xE2\x99\xAAy", "xy"}, // ◙ and ♪: LF and CR
        {"\xE2\x86\x92\xE2\x8C\x82"
         "z",
         "z"}, // → and ⌂: 0x1A and 0x7F
        {"\x07\x0A\x1A"
         "c",
         "c"}, // control keys as they are
        {"\x01\x1F"
         "d",
         "d"}, // the first and the last of them: Ctrl-A and Ctrl-_
        {"caf\xC3\xA9 \xC3\x9F\xE2\x96\x91", "caf\x82 \xE1\xB0"},
        {"\x03"
         "4Hi",
         "\x03"
         "4Hi"}, // Ctrl-C: the colour escape
        {"|#3|14", "|#3|14"},
    };
    for (const Typed &c : cases) {
        SCOPED_TRACE(c.keys);
        mem_reset();
        mem_set_keys(typed(c.keys) + keys("\r"));
        EXPECT_EQ(Input(1, kField, kRow, 20, 7), c.text);
    }
}

// ⌂, typed, is the control byte 0x7F: no key, so D's question stays open
// for the Y that follows.
TEST(Input, ControlGlyphLeavesAQuestionOpen) {
    SampleBoard board;
    std::vector<ShortMsgRec> before = read_ssms(board.smw());
    ASSERT_EQ(run_tivok({}, keys("D") + typed("\xE2\x8C\x82") + keys("YQ")), 0);
    before.erase(before.begin());
    EXPECT_EQ(read_file(board.smw()), ssm_bytes(before));
}
