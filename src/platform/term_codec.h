// The terminal backend's pure parts: CP437 glyphs, the mapping of PC
// attributes onto what a terminal can show, the decoding of key bytes and
// the output that brings a terminal from what it shows to the cell memory.
// Nothing here touches a file descriptor, so all of it runs in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// ---------------------------------------------------------------- glyphs
// The UTF-8 text of a byte's code page 437 glyph (0x00 shows as a blank).
const char *cp437_utf8(uint8_t c);
// The same glyph as one printable ASCII character, for terminals that
// cannot show UTF-8.
char cp437_ascii(uint8_t c);
// Code page 437 text as UTF-8 glyphs, or as the ASCII stand-ins.
std::string cp437_text(const std::string &text, bool utf8);
// Code page 437 text as glyphs into raw memory with room for 4 bytes a
// character; the bytes written.
size_t cp437_put(char *out, const char *text, size_t size, bool utf8);
// The Unicode character of a byte's glyph (0x00 as a blank).
uint32_t cp437_unicode(uint8_t c);
// The CP437 byte whose glyph is this Unicode character, or -1.
int cp437_from_unicode(uint32_t code_point);

// ---------------------------------------------------------------- locale
// The user's locale (LC_CTYPE, LANG) is asked once a run and only its
// character set's name kept: the program itself runs in the C locale, as
// the file formats want.
// The locale's character set ("UTF-8", "ANSI_X3.4-1968", ...).
const std::string &locale_codeset();
// True when it is UTF-8.
bool locale_is_utf8();
// The characters of text in the locale's encoding (a command line's). A C
// or POSIX locale is read as UTF-8, of which its ASCII is a part: cron runs
// in it, and a crontab is written in UTF-8 today. False for text the
// locale cannot read.
bool locale_code_points(const std::string &text, std::vector<uint32_t> *out);

// ---------------------------------------------------------------- colours
enum TermDepth {
    kTermMono, // no colours: bold, blink and inverse only
    kTerm8,    // ANSI 30-37/40-47; bright foregrounds as bold
    kTerm16,   // ANSI with the bright foregrounds 90-97
    kTerm256,  // xterm's 256 colours: the nearest entries to the VGA palette
    kTermRGB,  // direct colour: the VGA palette itself
};

// What the terminal can show: from TERM, terminfo's colour count (0 when
// the entry names none, negative when terminfo does not know the terminal),
// NO_COLOR and COLORTERM, each null when unset.
TermDepth term_depth_for(const char *term, int terminfo_colors, const char *no_color,
                         const char *colorterm);

// A style: what the terminal is told besides the glyph.
constexpr uint16_t kStyleFg = 0x000F;      // foreground, PC colour 0-15
constexpr uint16_t kStyleBg = 0x00F0;      // background, PC colour 0-15
constexpr uint16_t kStyleBlink = 0x0100;   // SGR 5
constexpr uint16_t kStyleBold = 0x0200;    // SGR 1 (monochrome highlight)
constexpr uint16_t kStyleInverse = 0x0400; // SGR 7 (monochrome background)

// One cell as the terminal shows it: a glyph and its style.
struct TermCell {
    const char *glyph; // UTF-8 or one ASCII character
    uint16_t style;    // compare for equality; term_sgr spells it out
};
TermCell term_cell(uint8_t ch, uint8_t attr, TermDepth depth, bool utf8);
// Appends the SGR sequence that sets a style in full (it starts from a reset).
void term_sgr(uint16_t style, TermDepth depth, std::string *out);
// The SGR sequence for text in an attribute (an ordinary glyph).
std::string term_sgr_for_attr(uint8_t attr, TermDepth depth);

// ---------------------------------------------------------------- keys
// A key from the front of the bytes read: key (a byte, kKeyExtended | scan
// code, or kTermNoKey when the bytes were swallowed) and the bytes it used.
// used == 0: the bytes may be the start of a longer sequence and more may
// follow; with `final` (nothing came within the escape delay) the bytes are
// taken as they are. The start and the end of a bracketed paste are keys
// of their own.
constexpr int kTermNoKey = -1;
constexpr int kTermPasteBegin = -2; // ESC [ 200 ~
constexpr int kTermPasteEnd = -3;   // ESC [ 201 ~
struct KeyDecode {
    int key;
    size_t used;
};
KeyDecode term_decode_key(const uint8_t *bytes, size_t count, bool final, bool utf8);

// ---------------------------------------------------------------- output
// What the terminal shows, as far as the output sent so far tells.
struct TermScreen {
    TermDepth depth;
    bool utf8;
    int rows, cols;              // the terminal's size
    bool valid;                  // false: unknown (start, resize): repaint in full
    uint8_t shown[kScreenBytes]; // the cells the terminal shows
    int cur_row, cur_col;        // the terminal's cursor, 0-based; -1 unknown
    int style;                   // the style in force, -1 unknown
    // On a terminal one row short: the model's row left out (0-based; -1
    // not yet chosen), and the rows to send again because they moved.
    int dropped;
    bool stale[kScreenRows];
};

void term_screen_init(TermScreen *s, TermDepth depth, bool utf8, int rows, int cols);
// Forgets what the terminal shows (a resize, or a return from a stop).
void term_screen_resize(TermScreen *s, int rows, int cols);
// Appends what brings the terminal from s->shown to cells: only the changed
// runs, with cursor moves and style changes where needed; a full repaint
// (clear, every cell, and the notice of a terminal too small) when s is not
// valid. The cursor is left wherever the last cell put it.
void term_render(TermScreen *s, const uint8_t *cells, std::string *out);
// Appends a cursor move to a 0-based terminal position.
void term_move(TermScreen *s, int row, int col, std::string *out);
// True when the terminal shows the whole screen: 80 columns and 25 rows,
// or 24, one row of the model being left out.
bool term_fits(const TermScreen *s);
// The terminal rows that show the model and its columns, and the 0-based
// row of the notice to enlarge the terminal (-1 when the screen fits).
void term_visible(const TermScreen *s, int *rows, int *cols, int *notice_row);
// The terminal row (0-based) that shows a row of the model, or -1 when none.
int term_row(const TermScreen *s, int model_row);
// The row of the model that tells least, which a terminal of 24 rows
// leaves out: a row that shows nothing, else one of borders and coloured
// blanks, else the one with the fewest other characters; the lowest of
// equals.
int term_least_row(const TermScreen *s, const uint8_t *cells);
// The notice shown on a terminal too small for the screen.
std::string term_notice(int rows, int cols);
