// The terminal backend's pure parts: the CP437 glyph table, the colours a
// terminal of each depth is told, the key decoder, and the difference output
// checked by playing it into a small terminal emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/term_codec.h"
#include "text.h"

namespace {

// ---------------------------------------------------------------- glyphs

// The code point of a UTF-8 text that holds exactly one; -1 otherwise.
long one_code_point(const char *s) {
    // The bytes are read as unsigned because plain char may be signed; a lead byte such as 0xE2
    // would then be negative and fail the comparisons below.
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    size_t len = std::strlen(s);
    // The lead byte tells the length: below 0x80 one byte, from 0xC2 two, from 0xE0 three, from
    // 0xF0 four. The rest, 0x80 to 0xC1, are continuation bytes or overlong leads and give 0.
    size_t need = b[0] < 0x80 ? 1 : b[0] >= 0xF0 ? 4 : b[0] >= 0xE0 ? 3 : b[0] >= 0xC2 ? 2 : 0;
    // The length must match exactly, so a second character or a cut one gives -1, and so does an
    // empty text: its terminator asks for one byte while len is 0. This also keeps the loop below
    // inside the string.
    if (need == 0 || len != need) return -1;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 95 94 this leaves 2, and the loop then makes 0x95 and 0x2554 of it.
    long u = need == 1 ? b[0] : b[0] & (0x7F >> need);
    for (size_t i = 1; i < need; ++i) {
        if ((b[i] & 0xC0) != 0x80) return -1;
        u = (u << 6) | (b[i] & 0x3F);
    }
    return u;
}

struct GlyphCase {
    uint8_t byte;
    const char *utf8;
    char ascii;
};

TEST(Cp437, GlyphsOfTheScreens) {
    // The rows take samples from the control range, plain ASCII, the accented letters, the frames
    // and blocks, and both ends of the table. Each pairs the Unicode glyph with the single
    // character that stands in for it on a terminal without UTF-8.
    const GlyphCase cases[] = {
        {0x00, " ", ' '},      {0x01, "\u263A", 'o'}, {0x03, "\u2665", '*'}, {0x05, "\u2663", '*'},
        {0x07, "\u2022", 'o'}, {0x08, "\u25D8", '#'}, {0x0A, "\u25D9", '#'}, {0x0D, "\u266A", 'd'},
        {0x10, "\u25BA", '>'}, {0x1B, "\u2190", '<'}, {0x1F, "\u25BC", 'v'}, {0x20, " ", ' '},
        {'A', "A", 'A'},       {'~', "~", '~'},       {0x7F, "\u2302", '^'}, {0x80, "\u00C7", 'C'},
        {0x82, "\u00E9", 'e'}, {0x9B, "\u00A2", 'c'}, {0xB0, "\u2591", '.'}, {0xB3, "\u2502", '|'},
        {0xBA, "\u2551", '|'}, {0xBB, "\u2557", '+'}, {0xC4, "\u2500", '-'}, {0xC9, "\u2554", '+'},
        {0xCD, "\u2550", '='}, {0xD9, "\u2518", '+'}, {0xDA, "\u250C", '+'}, {0xDB, "\u2588", '#'},
        {0xDC, "\u2584", '_'}, {0xE1, "\u00DF", 'B'}, {0xE3, "\u03C0", 'p'}, {0xF8, "\u00B0", 'o'},
        {0xFE, "\u25A0", '#'}, {0xFF, "\u00A0", ' '},
    };
    for (const GlyphCase &c : cases) {
        // The cast to int makes a failure print the number; a uint8_t would be streamed as a raw
        // character.
        EXPECT_STREQ(cp437_utf8(c.byte), c.utf8) << "byte " << int(c.byte);
        EXPECT_EQ(cp437_ascii(c.byte), c.ascii) << "byte " << int(c.byte);
    }
}

TEST(Cp437, EveryByteIsOneCharacterAndComesBack) {
    // Holds the code points of the bytes tested so far, so that finding u in it means two bytes
    // share a glyph.
    std::vector<long> seen;
    for (int c = 0; c < 256; ++c) {
        long u = one_code_point(cp437_utf8(static_cast<uint8_t>(c)));
        // This must stop the test: the -1 of a malformed glyph would turn into a huge code point
        // in the cast below. The bound also rules out control characters, which would act on the
        // terminal instead of showing.
        ASSERT_GE(u, 0x20) << "byte " << c;
        // Byte 0x00 shows as a blank like 0x20, and a typed blank must come back as 0x20, so 0x00
        // cannot make the round trip.
        if (c != 0x00) {
            EXPECT_EQ(cp437_from_unicode(static_cast<uint32_t>(u)), c) << "byte " << c;
        }
        // 0x00 and 0x20 are the one pair allowed to share a glyph. 0xFF does not join them, since
        // it is the no-break space U+00A0.
        if (c != 0x00 && c != 0x20) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), u), 0) << "byte " << c;
        }
        seen.push_back(u);
        char a = cp437_ascii(static_cast<uint8_t>(c));
        EXPECT_TRUE(a >= 0x20 && a <= 0x7E) << "byte " << c;
        // Printable ASCII stands for itself. 0x7F is left out because CP437 has a glyph there,
        // which falls back to '^'.
        if (c >= 0x20 && c < 0x7F) {
            EXPECT_EQ(a, c);
        }
    }
}

TEST(Cp437, TypedCharacters) {
    // Two code points may lead to one byte, although the byte gives back just one of them: U+00DF
    // and U+03B2 both become 0xE1.
    EXPECT_EQ(cp437_from_unicode(U'ß'), 0xE1);
    EXPECT_EQ(cp437_from_unicode(U'β'), 0xE1); // the other reading of 0xE1
    EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
    EXPECT_EQ(cp437_from_unicode(U'€'), -1);
    EXPECT_EQ(cp437_from_unicode(0x1F600), -1);
    // Zero is no typed character, even though byte 0x00 has a glyph of its own.
    EXPECT_EQ(cp437_from_unicode(0), -1);
}

// ---------------------------------------------------------------- colours

struct DepthCase {
    const char *term;
    // The number of colours the terminal is said to have, -1 when that is not known. Then the name
    // decides: foo-256color gets 256 colours, xterm-kitty eight, adm3a none.
    int colors;
    // Here and in the fields around it a null pointer stands for a variable that is not set, which
    // is a different case from an empty one.
    const char *no_color;
    const char *colorterm;
    TermDepth depth;
};

// The rows fix which source wins. A NO_COLOR with text beats 256 colours, and COLORTERM raises a
// terminal of 256 colours to RGB but cannot give colour to a vt100 that has none.
TEST(TermDepth, FromTheEnvironment) {
    const DepthCase cases[] = {
        {"xterm-256color", 256, nullptr, nullptr, kTerm256},
        {"xterm-256color", 256, nullptr, "truecolor", kTermRGB},
        {"tmux-256color", 256, nullptr, "24bit", kTermRGB},
        {"xterm-16color", 16, nullptr, nullptr, kTerm16},
        {"xterm", 8, nullptr, nullptr, kTerm8},
        {"xterm", 8, "", nullptr, kTerm8}, // an empty NO_COLOR does not count
        {"xterm-256color", 256, "1", nullptr, kTermMono},
        {"vt100", 0, nullptr, nullptr, kTermMono},
        {"vt100", 0, nullptr, "truecolor", kTermMono},
        {"dumb", -1, nullptr, nullptr, kTermMono},
        {nullptr, -1, nullptr, nullptr, kTermMono},
        {"", -1, nullptr, nullptr, kTermMono},
        {"foo-256color", -1, nullptr, nullptr, kTerm256}, // not in terminfo
        {"xterm-kitty", -1, nullptr, nullptr, kTerm8},
        {"adm3a", -1, nullptr, nullptr, kTermMono},
    };
    for (const DepthCase &c : cases)
        EXPECT_EQ(term_depth_for(c.term, c.colors, c.no_color, c.colorterm), c.depth)
            << (c.term ? c.term : "(null)") << " " << c.colors;
}

struct SgrCase {
    // A PC text attribute: the low four bits are the foreground, bits 4 to 6 the background and
    // bit 7 is blink. So 0x8F is bright white on black, blinking, and 0x4E is yellow on red.
    uint8_t attr;
    TermDepth depth;
    const char *sgr;
};

// Each expected sequence starts with 0, a full reset, so it holds whatever style came before it
// and nothing of that style lingers. The emulator further down relies on this when it keeps just
// the latest sequence.
TEST(TermColours, PerDepth) {
    const SgrCase cases[] = {
        {0x07, kTerm256, "\x1b[0;38;5;248;48;5;16m"},
        {0x0E, kTerm256, "\x1b[0;38;5;227;48;5;16m"}, // yellow
        {0x06, kTerm256, "\x1b[0;38;5;94;48;5;16m"},  // brown, not dark yellow
        {0x1F, kTerm256, "\x1b[0;38;5;231;48;5;19m"},
        {0x08, kTerm256, "\x1b[0;38;5;240;48;5;16m"},
        {0x4E, kTermRGB, "\x1b[0;38;2;255;255;85;48;2;170;0;0m"},
        {0x06, kTermRGB, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x01, kTerm16, "\x1b[0;34;40m"}, // PC 1 is blue, ANSI 4
        {0x04, kTerm16, "\x1b[0;31;40m"},
        {0x06, kTerm16, "\x1b[0;33;40m"},
        {0x0C, kTerm16, "\x1b[0;91;40m"},
        {0x1A, kTerm16, "\x1b[0;92;44m"},
        {0x3B, kTerm16, "\x1b[0;96;46m"},
        {0x01, kTerm8, "\x1b[0;34;40m"},
        {0x0E, kTerm8, "\x1b[0;33;1;40m"}, // bright as bold
        {0x08, kTerm8, "\x1b[0;30;1;40m"},
        {0x8F, kTerm8, "\x1b[0;37;1;40;5m"},
        {0x8F, kTerm256, "\x1b[0;38;5;231;48;5;16;5m"},
        {0x07, kTermMono, "\x1b[0m"},
        {0x03, kTermMono, "\x1b[0m"},
        {0x0F, kTermMono, "\x1b[0;1m"},   // highlight
        {0x1F, kTermMono, "\x1b[0;1;7m"}, // on a background: inverse
        {0x1A, kTermMono, "\x1b[0;1;7m"},
        {0x70, kTermMono, "\x1b[0;7m"},
        {0x8F, kTermMono, "\x1b[0;1;5m"},
        {0x87, kTermMono, "\x1b[0;5m"},
    };
    for (const SgrCase &c : cases)
        EXPECT_EQ(term_sgr_for_attr(c.attr, c.depth), c.sgr)
            << "attr " << std::hex << int(c.attr) << " depth " << c.depth;
}

TEST(TermColours, PcOrderInEveryAnsiDepth) {
    // The PC has blue in bit 0 and red in bit 2, ANSI the other way round, with green in bit 1 for
    // both. The table swaps the outer bits: 1 (001) becomes 4 (100), 3 (011) becomes 6 (110),
    // while 0, 2, 5 and 7 stay.
    const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int pc = 0; pc < 8; ++pc) {
        std::string dark = "\x1b[0;3" + std::to_string(ansi[pc]) + ";40m";
        // The bright half of the palette uses 90 to 97 in place of 30 to 37: attribute 11 is PC
        // colour 3 made bright and gives 96.
        std::string bright = "\x1b[0;9" + std::to_string(ansi[pc]) + ";40m";
        EXPECT_EQ(term_sgr_for_attr(static_cast<uint8_t>(pc), kTerm16), dark) << pc;
        EXPECT_EQ(term_sgr_for_attr(static_cast<uint8_t>(pc + 8), kTerm16), bright) << pc;
    }
}

struct CellCase {
    const char *name;
    uint8_t ch, attr;
    TermDepth depth;
    bool utf8;
    const char *glyph;
    // Unlike the attribute, the low byte has four bits for the background too, so a bright block
    // can become a blank with 0xE0. Blink therefore moves out to a flag: attribute 0x87 on a block
    // becomes 0x07 with kStyleBlink.
    uint16_t style;
};

// A blank loses what cannot be seen on it: NUL with 0x1F and a space with 0x9E both end as style
// 0x10, without foreground or blink.
TEST(TermColours, CellsThatChangeTheirGlyph) {
    const CellCase cases[] = {
        // A full block is a blank in its colour, unless it must blink or is
        // too bright for eight colours' backgrounds.
        {"BlackBlock", 0xDB, 0x00, kTerm256, true, " ", 0x00},
        {"GreyBlock", 0xDB, 0x07, kTerm16, true, " ", 0x70},
        {"BrightBlock", 0xDB, 0x0E, kTerm16, false, " ", 0xE0},
        {"BrightBlock8", 0xDB, 0x08, kTerm8, true, "\u2588", 0x08},
        {"BlinkingBlock", 0xDB, 0x87, kTerm256, true, "\u2588", 0x07 | kStyleBlink},
        // Monochrome: same colour in front and behind shows nothing.
        {"MonoHidden", 'A', 0x00, kTermMono, true, " ", 0},
        {"MonoHiddenOnBlue", 'A', 0x11, kTermMono, true, " ", kStyleInverse},
        {"MonoBlock", 0xDB, 0x07, kTermMono, true, "\u2588", 0},
        {"MonoBlockAscii", 0xDB, 0x0F, kTermMono, false, " ", kStyleBold | kStyleInverse},
        {"MonoBlackBlock", 0xDB, 0x00, kTermMono, true, " ", 0},
        {"AsciiFrame", 0xC9, 0x03, kTerm256, false, "+", 0x03},
        {"NulIsBlank", 0x00, 0x1F, kTerm16, true, " ", 0x10},
        {"BlankKeepsBackgroundOnly", ' ', 0x9E, kTerm16, true, " ", 0x10},
        {"Heart", 0x03, 0x0C, kTerm16, true, "\u2665", 0x0C},
    };
    for (const CellCase &c : cases) {
        TermCell cell = term_cell(c.ch, c.attr, c.depth, c.utf8);
        EXPECT_STREQ(cell.glyph, c.glyph) << c.name;
        EXPECT_EQ(cell.style, c.style) << c.name;
    }
}

// ---------------------------------------------------------------- keys

constexpr int ext(int scan) {
    // The flag keeps scan codes apart from characters: the Up key has scan code 0x48, which is
    // also the letter 'H'.
    return kKeyExtended | scan;
}

struct KeyCase {
    const char *name;
    // A std::string and not a C string, because the CtrlAt case is a single zero byte, which a C
    // string would show as empty.
    std::string bytes;
    int key;
    // How many bytes the decoder takes, which may be fewer than it is given. UpThenMore takes 3 of
    // 4, and AltX takes just the ESC, so that the x is left as the next key.
    size_t used;
    // False means the input is single CP437 or Latin-1 style bytes; then 0xE1 is a whole key at
    // once instead of the start of a three-byte character.
    bool utf8 = true;
};

const std::vector<KeyCase> &key_cases() {
    // Built on the first call and kept to the end of the program, so both tests that walk the
    // table can hold references into it. A case with kTermNoKey still has a used count: such bytes
    // must be taken out of the input without giving a key.
    static const std::vector<KeyCase> cases = {
        {"Up", "\x1b[A", ext(0x48), 3},
        {"UpApp", "\x1bOA", ext(0x48), 3},
        {"Down", "\x1b[B", ext(0x50), 3},
        {"DownApp", "\x1bOB", ext(0x50), 3},
        {"Right", "\x1b[C", ext(0x4D), 3},
        {"Left", "\x1b[D", ext(0x4B), 3},
        {"LeftApp", "\x1bOD", ext(0x4B), 3},
        {"Home", "\x1b[H", ext(0x47), 3},
        {"HomeApp", "\x1bOH", ext(0x47), 3},
        {"HomeVt", "\x1b[1~", ext(0x47), 4},
        {"HomeRxvt", "\x1b[7~", ext(0x47), 4},
        {"End", "\x1b[F", ext(0x4F), 3},
        {"EndApp", "\x1bOF", ext(0x4F), 3},
        {"EndVt", "\x1b[4~", ext(0x4F), 4},
        {"EndRxvt", "\x1b[8~", ext(0x4F), 4},
        {"PgUp", "\x1b[5~", ext(0x49), 4},
        {"PgDn", "\x1b[6~", ext(0x51), 4},
        {"Ins", "\x1b[2~", ext(0x52), 4},
        {"Del", "\x1b[3~", ext(0x53), 4},
        {"F1", "\x1bOP", ext(0x3B), 3},
        {"F1Vt", "\x1b[11~", ext(0x3B), 5},
        {"F1Linux", "\x1b[[A", ext(0x3B), 4},
        {"F2", "\x1bOQ", ext(0x3C), 3},
        {"F3", "\x1bOR", ext(0x3D), 3},
        {"F4", "\x1bOS", ext(0x3E), 3},
        {"F5", "\x1b[15~", ext(0x3F), 5},
        {"F5Linux", "\x1b[[E", ext(0x3F), 4},
        {"F6", "\x1b[17~", ext(0x40), 5},
        {"F7", "\x1b[18~", ext(0x41), 5},
        {"F8", "\x1b[19~", ext(0x42), 5},
        {"F9", "\x1b[20~", ext(0x43), 5},
        {"F10", "\x1b[21~", ext(0x44), 5},
        {"F11", "\x1b[23~", ext(0x85), 5},
        {"F12", "\x1b[24~", ext(0x86), 5},
        {"CtrlUp", "\x1b[1;5A", ext(0x48), 6},
        {"ShiftDel", "\x1b[3;2~", ext(0x53), 6},
        {"ShiftF1", "\x1b[1;2P", ext(0x3B), 6},
        {"ShiftTab", "\x1b[Z", ext(0x0F), 3},
        {"KeypadEnter", "\x1bOM", 13, 3},
        {"Letter", "q", 'q', 1},
        {"Enter", "\r", 13, 1},
        {"BackspaceDel", "\x7f", 8, 1},
        {"BackspaceCtrlH", "\x08", 8, 1},
        {"CtrlC", "\x03", 3, 1},
        {"Tab", "\t", 9, 1},
        {"CtrlAt", std::string(1, '\0'), ext(0x03), 1},
        {"EscEsc", "\x1b\x1b", 27, 1},
        {"AltX", "\x1bx", 27, 1},
        {"SharpS", "\xc3\x9f", 0xE1, 2},
        {"EAcute", "\xc3\xa9", 0x82, 2},
        {"BoxDrawing", "\xe2\x95\x94", 0xC9, 3},
        {"EuroSwallowed", "\xe2\x82\xac", kTermNoKey, 3},
        {"Latin1", "\xe1", 0xE1, 1, false},
        {"StrayContinuation", "\x9f", 0x9F, 1},
        // "A" written long: the lead byte is a key of its own, as in any
        // sequence that is no UTF-8, and no letter comes of it.
        {"OverlongTwo", "\xc1\x81", 0xC1, 1},
        {"OverlongThree", "\xe0\x81\x81", 0xE0, 1},
        {"OverlongFour", "\xf0\x80\x81\x81", 0xF0, 1},
        {"ReportSwallowed", "\x1b[?1;2c", kTermNoKey, 7},
        {"UnknownTilde", "\x1b[99~", kTermNoKey, 5},
        {"UpThenMore", "\x1b[Ax", ext(0x48), 3},
        {"PasteBegins", "\x1b[200~", kTermPasteBegin, 6},
        {"PasteEnds", "\x1b[201~x", kTermPasteEnd, 6},
    };
    return cases;
}

const uint8_t *bytes_of(const std::string &s) {
    // The pointer is good just as long as the string lives and is not changed; callers here pass
    // strings from the static table.
    return reinterpret_cast<const uint8_t *>(s.data());
}

TEST(TermKeys, EveryKey) {
    for (const KeyCase &c : key_cases()) {
        // The false says that more bytes may still come. Each case must decode without the
        // timeout, so none of these keys makes the user wait.
        KeyDecode d = term_decode_key(bytes_of(c.bytes), c.bytes.size(), false, c.utf8);
        EXPECT_EQ(d.key, c.key) << c.name;
        EXPECT_EQ(d.used, c.used) << c.name;
    }
}

// A sequence that arrives in pieces waits for the rest; when the rest does
// not come in time, an ESC is the Escape key and the bytes after it are keys
// of their own.
TEST(TermKeys, SplitSequencesWaitThenStandAlone) {
    for (const KeyCase &c : key_cases()) {
        // A case that takes one byte has no shorter beginning to test. The Escape cases are among
        // these, since they take the ESC alone.
        if (c.used < 2 || c.key == 27) continue;
        // Each proper beginning is tried: for the five bytes of F5, "\x1b[15~", these are the
        // first one, two, three and four bytes.
        for (size_t n = 1; n < c.used; ++n) {
            KeyDecode wait = term_decode_key(bytes_of(c.bytes), n, false, c.utf8);
            // A used count of 0 is the decoder's way to say that it needs more input; the caller
            // must keep the bytes and try again.
            EXPECT_EQ(wait.used, 0u) << c.name << " prefix " << n;
            KeyDecode late = term_decode_key(bytes_of(c.bytes), n, true, c.utf8);
            // After the timeout exactly one byte goes, however many are waiting, so "\x1b[1" gives
            // Escape and leaves "[1" for later calls.
            EXPECT_EQ(late.used, 1u) << c.name << " prefix " << n;
            // The cast keeps a byte such as 0xC3 positive where char is signed; a cut UTF-8
            // character then gives its lead byte as the key.
            int first = static_cast<uint8_t>(c.bytes[0]);
            EXPECT_EQ(late.key, first == 0x1b ? 27 : first) << c.name << " prefix " << n;
        }
    }
}

TEST(TermKeys, EscapeAlone) {
    const uint8_t esc = 0x1b;
    EXPECT_EQ(term_decode_key(&esc, 1, false, true).used, 0u);
    KeyDecode d = term_decode_key(&esc, 1, true, true);
    EXPECT_EQ(d.key, 27);
    EXPECT_EQ(d.used, 1u);
    // With no input nothing is taken, even after the timeout; otherwise an idle terminal would
    // produce keys.
    EXPECT_EQ(term_decode_key(&esc, 0, true, true).used, 0u);
}

// ---------------------------------------------------------------- output

// Just enough of a terminal to play the renderer's output into: cursor
// moves, clearing, SGR, UTF-8 text and the pending wrap of the last column.
struct Emulator {
    int rows, cols;
    // One UTF-8 text per cell, row after row. Cells hold strings and not chars because a glyph may
    // take up to four bytes.
    std::vector<std::string> glyph;
    std::vector<std::string> style; // the SGR parameters a cell was written with
    // The cursor, counted from 0, while the positions in control sequences count from 1.
    int r = 0, c = 0;
    // Set once the last column is written. The cursor stays on that column, and the wrap happens
    // when the next character comes, not before.
    bool pending_wrap = false;
    // The parameters of the latest SGR sequence. A new one replaces them and is not merged, which
    // is right as long as each sequence begins with a reset.
    std::string sgr;
    // Counts the times text ran past the bottom row. The contents are not moved up; the tests just
    // require this to stay 0.
    int scrolls = 0;

    Emulator(int rows_, int cols_)
        : rows(rows_), cols(cols_), glyph(rows_ * cols_, " "), style(rows_ * cols_, "") {}

    std::string &g(int row, int col) { return glyph[row * cols + col]; }
    std::string &s(int row, int col) { return style[row * cols + col]; }

    void put(const std::string &ch) {
        // The wrap left over from the last column is done first, so filling the bottom right cell
        // does not scroll by itself, but one more character without a cursor move does.
        if (pending_wrap) {
            pending_wrap = false;
            c = 0;
            if (++r == rows) {
                ++scrolls;
                r = rows - 1;
            }
        }
        g(r, c) = ch;
        s(r, c) = sgr;
        if (c == cols - 1)
            pending_wrap = true;
        else
            ++c;
    }

    void control(const std::string &params, char final) {
        std::vector<int> p;
        // -1 marks a parameter without digits, to tell it from a written 0. "7;41" gives 7 and 41,
        // and an empty text gives a single -1.
        int n = -1;
        for (char ch : params) {
            if (ch == ';')
                p.push_back(n), n = -1;
            else
                n = (n < 0 ? 0 : n * 10) + (ch - '0');
        }
        // The last parameter has no semicolon behind it. Pushing it here also means p is never
        // empty, so p[0] below can be read.
        p.push_back(n);
        // For cursor moves a missing or zero parameter counts as 1: "\x1b[H" goes to the top left
        // and "\x1b[C" one column on.
        int a = p[0] < 1 ? 1 : p[0];
        pending_wrap = false;
        switch (final) {
        case 'H':
            // Row comes first, then column, both from 1: "7;41" puts the cursor on row 6, column
            // 40. The position is not clamped, so a wrong one is caught by the check at the end.
            r = a - 1;
            c = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
            break;
        case 'C': c = std::min(cols - 1, c + a); break;
        case 'D': c = std::max(0, c - a); break;
        case 'J':
            // Clearing the whole terminal is the one form of J accepted; a partial clear would
            // need code of its own here. The cursor does not move.
            ASSERT_EQ(p[0], 2);
            std::fill(glyph.begin(), glyph.end(), " ");
            std::fill(style.begin(), style.end(), "");
            break;
        case 'm': sgr = params; break;
        case 'l':
        case 'h': break;
        // An unknown sequence fails the test instead of being skipped, so a renderer that starts
        // to use a new one must have it added here.
        default: ADD_FAILURE() << "unexpected control " << final;
        }
        // A fatal check leaves just this function, and play goes on with the next bytes; the test
        // is marked as failed all the same.
        ASSERT_TRUE(r >= 0 && r < rows && c >= 0 && c < cols) << "cursor off the terminal";
    }

    void play(const std::string &out) {
        // There is no step in the loop head: each branch moves i past what it has read, one byte
        // or a whole sequence.
        for (size_t i = 0; i < out.size();) {
            unsigned char b = out[i];
            if (b == 0x1b) {
                ASSERT_LT(i + 1, out.size());
                ASSERT_EQ(out[i + 1], '[');
                size_t j = i + 2;
                while (j < out.size() && (std::isdigit(out[j]) || out[j] == ';' || out[j] == '?'))
                    ++j;
                // A sequence must end within the same output, as the final byte is read next. Each
                // call to play therefore needs complete sequences.
                ASSERT_LT(j, out.size());
                std::string params = out.substr(i + 2, j - i - 2);
                // Private modes such as showing the cursor are ignored by control, and '?' would
                // be misread as a digit, so their parameters are dropped.
                if (!params.empty() && params[0] == '?') params.clear();
                control(params, out[j]);
                i = j + 1;
            } else if (b == '\r') {
                c = 0, pending_wrap = false, ++i;
            } else if (b == '\n') {
                // A real terminal scrolls on a line feed in the bottom row, which would shift the
                // whole picture, so it counts as a failure.
                ASSERT_LT(r + 1, rows) << "a line feed would scroll";
                ++r, pending_wrap = false, ++i;
            } else if (b == '\b') {
                if (c > 0) --c;
                pending_wrap = false, ++i;
            } else if (b == '\a') {
                ++i;
            } else {
                // The lead byte gives the length, so all bytes of a glyph land in one cell and the
                // cursor moves by one column.
                size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                put(out.substr(i, len));
                i += len;
            }
        }
    }
};

// What a cell looks like, from the glyph and SGR parameters it was written
// with: a blank shows only its background.
std::string looks(const std::string &glyph, const std::string &params) {
    // "-" means that the parameters name no such colour, as in monochrome, where there are just
    // flags.
    std::string fg = "-", bg = "-", flags;
    size_t i = 0;
    // The <= lets an empty text run through once as parameter 0. For "0;97;40" the loop starts at
    // 0, 2 and 5 and ends when i becomes 8.
    while (i <= params.size()) {
        size_t j = params.find(';', i);
        if (j == std::string::npos) j = params.size();
        std::string p = params.substr(i, j - i);
        int n = p.empty() ? 0 : std::stoi(p);
        // Knows the ANSI colours and flags, which are enough for the 16-colour and monochrome
        // screens compared here. The 256-colour form "38;5;n" would have its 5 taken for blink, so
        // a case of that depth needs more parsing first.
        if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97))
            fg = p;
        else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107))
            bg = p;
        else if (n == 1 || n == 5 || n == 7)
            flags += p;
        i = j + 1;
    }
    // Foreground and blink are left out for a blank: "0;97;40" and "0;30;40" both give " bg40".
    // Bold counts just together with inverse, where the foreground fills the cell.
    if (glyph == " ") {
        bool inverse = flags.find('7') != std::string::npos;
        return " bg" + bg + (inverse ? " inverse" : "") +
               (inverse && flags.find('1') != std::string::npos ? " bold" : "");
    }
    return glyph + " fg" + fg + " bg" + bg + " " + flags;
}

struct Cells {
    // The PC text layout, row after row with two bytes a cell, character then attribute: column 40
    // of row 6 starts at (6 * 80 + 40) * 2 = 1040. Nothing is filled in at construction, so a test
    // must do that before it renders.
    uint8_t bytes[kScreenBytes];
    void set(int col, int row, uint8_t ch, uint8_t attr) {
        bytes[(row * kScreenCols + col) * 2] = ch;
        bytes[(row * kScreenCols + col) * 2 + 1] = attr;
    }
};

// A mix that reaches the special cases of term_cell: blanks of several kinds, the full block,
// frames, a letter beyond ASCII and the no-break space.
const uint8_t kChars[] = {' ', 'A', 'z', '%', 0x00, 0x03, 0xDB, 0xC9, 0xCD, 0xE1, 0xFF};
// Includes black on black and blue on blue, where text is hidden, as well as blink, bright colours
// and coloured backgrounds.
const uint8_t kAttrs[] = {0x07, 0x0F, 0x1F, 0x00, 0x03, 0x0E, 0x4E, 0x8F, 0x70, 0x11, 0x1A};

// Cells are drawn at random and may repeat or get the value they had, so count is the most that
// can change, not the exact number.
void scramble(Cells *cells, std::mt19937 *rng, int count) {
    for (int i = 0; i < count; ++i) {
        int col = static_cast<int>((*rng)() % kScreenCols);
        int row = static_cast<int>((*rng)() % kScreenRows);
        // The elements are one byte each, so sizeof is also their number; with a wider type the
        // index would run past the end.
        cells->set(col, row, kChars[(*rng)() % sizeof kChars], kAttrs[(*rng)() % sizeof kAttrs]);
    }
}

// The emulator shows the visible cells as term_cell says they look.
void expect_shows(Emulator &em, const TermScreen &s, const Cells &cells, const char *when) {
    static std::string params[2048]; // SGR parameters by style, for this depth
    static TermDepth params_depth = kTermMono;
    // The cached texts belong to one depth, and the statics outlive a test, so a change of depth
    // must empty them. An empty entry means not worked out yet.
    if (params_depth != s.depth)
        for (std::string &p : params) p.clear();
    params_depth = s.depth;
    int rows, cols, notice;
    term_visible(&s, &rows, &cols, &notice);
    for (int row = 0; row < kScreenRows; ++row) {
        int at = term_row(&s, row);
        // A negative answer means that the row is not on the terminal, be it cut off or left out.
        if (at < 0) continue;
        for (int col = 0; col < cols; ++col) {
            const uint8_t *p = cells.bytes + (row * kScreenCols + col) * 2;
            TermCell want = term_cell(p[0], p[1], s.depth, s.utf8);
            std::string &sgr = params[want.style & 0x7FF];
            if (sgr.empty()) {
                term_sgr(want.style, s.depth, &sgr);
                // Strips the leading ESC and '[' and the final 'm', which leaves the form the
                // emulator stores: "\x1b[0;34;40m" becomes "0;34;40".
                sgr = sgr.substr(2, sgr.size() - 3);
            }
            // An exact match is the quick way out. Otherwise the looks decide, since a blank may
            // have been sent in another foreground to save a colour change.
            if (em.g(at, col) == want.glyph && em.s(at, col) == sgr) continue;
            ASSERT_EQ(looks(em.g(at, col), em.s(at, col)), looks(want.glyph, sgr))
                << when << ": col " << col << " row " << row;
        }
    }
}

struct RenderCase {
    const char *name;
    TermDepth depth;
    bool utf8;
    int rows, cols;
};

class Render : public ::testing::TestWithParam<RenderCase> {};

// A repaint and then a long run of random changes, each played into the
// emulator: the terminal shows the cells after every step.
TEST_P(Render, TerminalFollowsTheCells) {
    const RenderCase &c = GetParam();
    // The fixed seed repeats the same changes on each run, so a failing step can be found again.
    std::mt19937 rng(42);
    Cells cells;
    // The 3000 random picks below do not reach all 2000 cells for certain, so the others need a
    // known value first.
    std::memset(cells.bytes, 0, sizeof cells.bytes);
    scramble(&cells, &rng, 3000);
    TermScreen s;
    term_screen_init(&s, c.depth, c.utf8, c.rows, c.cols);
    Emulator em(c.rows, c.cols);
    std::string out;
    term_render(&s, cells.bytes, &out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    em.play(out);
    expect_shows(em, s, cells, "repaint");
    // The fatal checks in play and expect_shows leave just those functions, so the loop has to ask
    // for itself, or one error would be reported for hundreds of steps.
    for (int step = 0; step < 300 && !HasFatalFailure(); ++step) {
        // One to seven cells change per step, so single cells and small groups both occur.
        scramble(&cells, &rng, 1 + step % 7);
        out.clear();
        term_render(&s, cells.bytes, &out);
        // The terminal is cleared in the first paint alone; a clear on a later step would still
        // show the right cells but make the screen flicker.
        EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
        em.play(out);
        expect_shows(em, s, cells, ("step " + std::to_string(step)).c_str());
    }
    EXPECT_EQ(em.scrolls, 0);
    if (!c.utf8) {
        // Without UTF-8 each glyph must be one byte; a longer one in any cell means that a
        // multi-byte character got through.
        for (const std::string &g : em.glyph) EXPECT_EQ(g.size(), 1u);
    }
}

// The sizes cover an exact fit, room to spare, one row too few, and too few columns with and
// without enough rows. The names become part of the test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Terminals, Render,
                         ::testing::Values(RenderCase{"Exact16", kTerm16, true, 25, 80},
                                           RenderCase{"ExactMono", kTermMono, true, 25, 80},
                                           RenderCase{"AsciiMono", kTermMono, false, 25, 80},
                                           RenderCase{"Ascii16", kTerm16, false, 25, 80},
                                           RenderCase{"Large", kTerm16, true, 40, 120},
                                           RenderCase{"OneRowShort", kTerm16, true, 24, 80},
                                           RenderCase{"OneRowShortWide", kTermMono, true, 24, 132},
                                           RenderCase{"Small", kTerm16, true, 20, 60},
                                           RenderCase{"Narrow", kTerm16, true, 30, 70}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

class RenderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // A glyph that is not blank fills the screen, so the tests can tell a painted cell from
        // one that was just cleared.
        for (int row = 0; row < kScreenRows; ++row)
            for (int col = 0; col < kScreenCols; ++col) cells.set(col, row, 0xCD, 0x03);
        term_screen_init(&s, kTerm16, true, 25, 80);
        // The output is thrown away: each test starts with the renderer believing that the
        // terminal already shows these cells. A test that uses an emulator must therefore force a
        // repaint first.
        render(); // the first paint
    }
    std::string render() {
        std::string out;
        term_render(&s, cells.bytes, &out);
        return out;
    }
    Cells cells;
    TermScreen s;
};

TEST_F(RenderFixture, OnlyChangedCellsAreSent) {
    EXPECT_EQ(render(), "");
    cells.set(40, 6, '7', 0x0F);
    // Row 6, column 40 counted from 0 becomes 7;41 in the sequence. The colour follows because
    // 0x0F differs from the 0x03 of the first paint.
    EXPECT_EQ(render(), "\x1b[7;41H\x1b[0;97;40m7");
    cells.set(41, 6, '8', 0x0F); // right after the cursor: no move
    EXPECT_EQ(render(), "8");
    cells.set(45, 6, '9', 0x0F); // three unchanged cells between: a short move
    // The cursor stands on column 42 after the '8'. Going on to 45 costs four bytes, while sending
    // the three frame glyphs between again would cost nine and two colour changes.
    EXPECT_EQ(render(), "\x1b[3C9");
}

TEST_F(RenderFixture, ShortGapsAreSentAgainInsteadOfAMove) {
    // Black blanks in columns 10 to 19 leave the cursor on column 20 after the next render, which
    // is where the ten steps back below come from.
    for (int col = 10; col < 20; ++col) cells.set(col, 8, ' ', 0x00);
    render();
    cells.set(10, 8, 'a', 0x07);
    cells.set(12, 8, 'b', 0x07);
    std::string out = render();
    // Column 11 is unchanged but sent again: a blank is one byte and has the same black
    // background, while a move over it takes at least three.
    EXPECT_EQ(out, "\x1b[10D\x1b[0;37;40ma b"); // back on the row; the blank fits
}

// After the last column a terminal waits to wrap, and where its cursor
// stands differs between terminals: the next change must not count on it.
TEST_F(RenderFixture, LastColumnIsNotTrustedForTheNextMove) {
    // Resizing to the same size makes the next render a full repaint, which the new emulator
    // needs, as it has not seen the first paint.
    term_screen_resize(&s, 25, 80);
    Emulator em(25, 80);
    em.play(render());
    cells.set(79, 5, 'a', 0x07);
    em.play(render());
    cells.set(10, 5, 'b', 0x07);
    em.play(render());
    cells.set(78, 5, 'c', 0x07);
    em.play(render());
    EXPECT_EQ(em.g(5, 79), "a");
    EXPECT_EQ(em.g(5, 10), "b");
    EXPECT_EQ(em.g(5, 78), "c");
    // The neighbour of 'b' must still be the frame glyph; a cursor taken to be one column off
    // would have overwritten it.
    EXPECT_EQ(em.g(5, 11), "\u2550");
    EXPECT_EQ(em.scrolls, 0);
}

TEST_F(RenderFixture, InvalidationRepaintsInFull) {
    term_screen_resize(&s, 25, 80);
    std::string out = render();
    // rfind from position 0 looks at the start alone, so this tests a prefix: colours are reset
    // first, then the cursor goes home and the terminal is cleared, so that the clear uses the
    // default background.
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    // The screen has 25 times 80 cells, and their glyph U+2550 takes three bytes in UTF-8.
    EXPECT_GE(out.size(), 2000u * 3); // every cell again
    EXPECT_EQ(render(), "");
}

TEST_F(RenderFixture, SmallTerminalShowsTheNoticeAndWhatFits) {
    term_screen_resize(&s, 20, 60);
    Emulator em(20, 60);
    em.play(render());
    std::string notice;
    for (int col = 0; col < 60; ++col) notice += em.g(19, col);
    EXPECT_NE(notice.find("enlarge"), std::string::npos) << notice;
    EXPECT_NE(notice.find("60x20"), std::string::npos) << notice;
    // The notice takes the bottom row, 19, so row 18 and column 59 hold the last cell of the
    // screen that is still shown.
    EXPECT_EQ(em.g(18, 59), "\u2550");
    cells.set(70, 3, 'X', 0x0F); // out of sight: nothing to send
    cells.set(5, 22, 'X', 0x0F);
    EXPECT_EQ(render(), "");
    // What changed out of sight was not sent, so growing must repaint from the cells and not from
    // what was last shown.
    term_screen_resize(&s, 25, 80);
    Emulator big(25, 80);
    big.play(render());
    EXPECT_EQ(big.g(3, 70), "X");
    EXPECT_EQ(big.g(22, 5), "X");
    EXPECT_EQ(big.g(24, 79), "\u2550");
}

TEST_F(RenderFixture, LargeTerminalHasNoNotice) {
    term_screen_resize(&s, 50, 132);
    Emulator em(50, 132);
    em.play(render());
    EXPECT_EQ(em.g(24, 79), "\u2550");
    // Column 80 and row 25 lie just outside the screen and must stay as the clear left them.
    EXPECT_EQ(em.g(24, 80), " ");
    EXPECT_EQ(em.g(25, 0), " ");
    int rows, cols, notice;
    term_visible(&s, &rows, &cols, &notice);
    EXPECT_EQ(notice, -1);
}

// ------------------------------------------------------------ one row short

// A terminal of 24 rows shows the whole screen but the row that tells
// least: the lowest that shows nothing, else a border, never text while
// another row has less.
class OneRowShort : public ::testing::Test {
  protected:
    void SetUp() override {
        // A copy, so that the tests can change cells without touching the shared MAINSCREEN.
        // Nothing is painted here, so the first render of a test is the full paint.
        std::memcpy(cells.bytes, MAINSCREEN, kScreenBytes);
        term_screen_init(&s, kTerm16, true, 24, 80);
    }
    std::string render() {
        std::string out;
        term_render(&s, cells.bytes, &out);
        // Each output goes straight into the emulator, which has to see all of them in order,
        // since a later one holds just the differences.
        em.play(out);
        return out;
    }
    // A row of the model as the emulator's terminal row shows it.
    std::string text_at(int row) {
        std::string t;
        for (int col = 0; col < kScreenCols; ++col) t += em.g(row, col);
        return t;
    }
    Cells cells;
    TermScreen s;
    Emulator em{24, 80};
};

TEST_F(OneRowShort, MainScreenLosesItsLastBlankRow) {
    // The answer is a row of the model counted from 0, so 24 is the last one. The rows above it
    // keep their places on the terminal.
    EXPECT_EQ(term_least_row(&s, cells.bytes), 24);
    render();
    expect_shows(em, s, cells, "main screen");
    EXPECT_EQ(em.g(3, 0), "\u2554");  // the frame's top on row 4
    EXPECT_EQ(em.g(21, 0), "\u255a"); // and its bottom on row 22
    EXPECT_EQ(em.scrolls, 0);
}

TEST_F(OneRowShort, TextOnTheLastRowKeepsIt) {
    // Filling rows 22 and 23 and putting one letter on row 24 takes away the blank rows at the
    // bottom, so the choice must move up to row 12.
    for (int col = 0; col < kScreenCols; ++col) {
        cells.set(col, 22, 'a', 0x07);
        cells.set(col, 23, 'b', 0x07);
    }
    cells.set(0, 24, 'Z', 0x07);
    EXPECT_EQ(term_least_row(&s, cells.bytes), 12) << "the lowest blank row above";
    render();
    expect_shows(em, s, cells, "text at the bottom");
    // Rows below the one left out move up by one: model row 24 is on terminal row 23, and model
    // row 13 on row 12.
    EXPECT_EQ(em.g(23, 0), "Z");
    EXPECT_EQ(em.g(12, 0), "\u2553") << "row 14 of the model on row 13";
}

TEST_F(OneRowShort, WithoutABlankRowABorderGoes) {
    // One letter on each row means that no row is blank any more, which brings the second rule,
    // borders before text, into play.
    for (int row = 0; row < kScreenRows; ++row) cells.set(40, row, 'x', 0x07);
    cells.set(40, 11, 0xC4, 0x03); // row 12 of the main screen: only its border is left
    cells.set(40, 7, 0xC4, 0x03);  // so is row 8; the lower of the two goes
    EXPECT_EQ(term_least_row(&s, cells.bytes), 11);
    // With a letter row 11 counts as text, so row 7 is the one border row left and goes, although
    // it is higher up.
    cells.set(41, 11, 'y', 0x07);
    EXPECT_EQ(term_least_row(&s, cells.bytes), 7);
    // Every row with text: the one with the fewest characters.
    std::memset(cells.bytes, 0, sizeof cells.bytes);
    for (int row = 0; row < kScreenRows; ++row)
        for (int col = 0; col < 3; ++col) cells.set(col, row, 'z', 0x07);
    // Row 15 now has two letters while the others have three, so it tells least.
    cells.set(1, 15, ' ', 0x07);
    EXPECT_EQ(term_least_row(&s, cells.bytes), 15);
}

// A coloured blank is seen; a black full block, as the fields are
// cleared, is not.
TEST_F(OneRowShort, ColouredBlanksAreSeenBlackBlocksAreNot) {
    std::memset(cells.bytes, 0, sizeof cells.bytes);
    for (int row = 0; row < kScreenRows; ++row) cells.set(0, row, 'x', 0x07);
    // Row 20 is lower than row 5, so it would be chosen if a blank on blue counted as nothing. Row
    // 5 must win because its black block cannot be seen.
    cells.set(0, 20, ' ', 0x10);
    cells.set(0, 5, 0xDB, 0x00);
    EXPECT_EQ(term_least_row(&s, cells.bytes), 5);
}

// When the row left out changes, the rows between move: they go again,
// without a clear of the terminal.
TEST_F(OneRowShort, RowLeftOutMovesWithoutARepaint) {
    render();
    for (int col = 0; col < 10; ++col) cells.set(col, 24, 'Q', 0x0E);
    std::string out = render();
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    // Letters on row 24 make row 23 the lowest blank one. Row 24 then takes the last terminal row,
    // where row 23 was.
    EXPECT_EQ(s.dropped, 23);
    expect_shows(em, s, cells, "after the move");
    EXPECT_EQ(em.g(23, 0), "Q");
    // A bright foreground on a black blank shows nothing, so row 24 is blank again and is left out
    // as at the start.
    for (int col = 0; col < 10; ++col) cells.set(col, 24, ' ', 0x0F);
    render();
    EXPECT_EQ(s.dropped, 24);
    expect_shows(em, s, cells, "and back");
    EXPECT_EQ(em.scrolls, 0);
}

TEST(TermVisible, SizesAndNoticeRow) {
    // A notice takes the terminal's last row away from the screen, so 20x60 shows 19 rows, but at
    // 30x70 it fits below all 25. With 80 columns, 24 rows need no notice, as one row is left out
    // instead; 23 rows do.
    struct {
        int rows, cols, vis_rows, vis_cols, notice;
    } cases[] = {
        {25, 80, 25, 80, -1}, {50, 132, 25, 80, -1}, {20, 60, 19, 60, 19},  {25, 79, 24, 79, 24},
        {30, 70, 25, 70, 25}, {24, 80, 24, 80, -1},  {24, 120, 24, 80, -1}, {23, 80, 22, 80, 22},
        {24, 79, 23, 79, 23}, {0, 0, 25, 80, -1}, // size unknown: taken as 80x25
    };
    for (const auto &c : cases) {
        TermScreen s;
        term_screen_init(&s, kTerm16, true, c.rows, c.cols);
        int rows, cols, notice;
        term_visible(&s, &rows, &cols, &notice);
        EXPECT_EQ(rows, c.vis_rows) << c.rows << "x" << c.cols;
        EXPECT_EQ(cols, c.vis_cols) << c.rows << "x" << c.cols;
        EXPECT_EQ(notice, c.notice) << c.rows << "x" << c.cols;
    }
}

} // namespace
