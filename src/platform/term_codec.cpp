// The terminal backend's pure parts: CP437 glyphs, colours, key decoding
// and the difference output that keeps a terminal in step with the cells.
#include "platform/term_codec.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// ---------------------------------------------------------------- glyphs

// Code page 437 as Unicode. The control bytes show the glyphs the PC's
// character generator has for them; 0x00 and 0xFF are blanks.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// ASCII look-alikes: letters without their accents, corners as +, lines as
// - = |, shades and blocks by density.
constexpr char kAscii[] = "                " // 00: control glyphs, below
                          "                " // 10
                          " !\"#$%&'()*+,-./0123456789:;<=>?"
                          "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                          "`abcdefghijklmnopqrstuvwxyz{|}~^"
                          "CueaaaaceeeiiiAA"  // 80
                          "EaAooouuyOUcLYPf"  // 90
                          "aiounNao?--//!<>"  // A0
                          ".:#|++++++|+++++"  // B0
                          "++++-++++++++=++"  // C0
                          "+++++++++++#_||\"" // D0
                          "aBGpSsutFOOd8fen"  // E0
                          "=+><()/~o..vn2# "; // F0
static_assert(sizeof kAscii == 257);
constexpr char kAsciiControls[] = " oo****o#o#mfdd*><|!PS_|^v><L-^v";
static_assert(sizeof kAsciiControls == 33);

struct Utf8Table {
    char text[256][5];
    uint8_t size[256];
};

constexpr Utf8Table make_utf8_table() {
    Utf8Table t{};
    for (int c = 0; c < 256; ++c) {
        char32_t u = kCp437[c];
        char *p = t.text[c];
        if (u < 0x80) {
            p[0] = static_cast<char>(u);
        } else if (u < 0x800) {
            p[0] = static_cast<char>(0xC0 | (u >> 6));
            p[1] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            p[0] = static_cast<char>(0xE0 | (u >> 12));
            p[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            p[2] = static_cast<char>(0x80 | (u & 0x3F));
        }
        t.size[c] = static_cast<uint8_t>(u < 0x80 ? 1 : u < 0x800 ? 2 : 3);
    }
    return t;
}

constexpr Utf8Table kUtf8 = make_utf8_table();

struct AsciiTable {
    char text[256][2];
};

constexpr AsciiTable make_ascii_table() {
    AsciiTable t{};
    for (int c = 0; c < 256; ++c) t.text[c][0] = c < 0x20 ? kAsciiControls[c] : kAscii[c];
    return t;
}

constexpr AsciiTable kAsciiText = make_ascii_table();

// ---------------------------------------------------------------- colours

// PC colour (blue is 1, red 4) to the ANSI colour (red is 1, blue 4).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The VGA text palette.
constexpr uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The nearest colours of xterm's fixed cube and grey ramp; its first
// sixteen entries follow the user's theme and would not look like a PC.
constexpr int kVga256[16] = {16,  19, 28, 30, 124, 127, 94,  248,
                             240, 63, 83, 87, 203, 207, 227, 231};

bool is_blank(const TermCell &c) {
    return c.glyph[0] == ' ' && c.glyph[1] == 0;
}

// A blank shows only its background, so it may go out in a style that has
// the same background, saving a style change.
bool blank_fits(uint16_t blank, int current) {
    if (current < 0) return false;
    constexpr uint16_t kShown = kStyleBg | kStyleInverse;
    if ((blank & kShown) != (current & kShown)) return false;
    // Bold may brighten an inverse background.
    return !(current & kStyleInverse) || (blank & kStyleBold) == (current & kStyleBold);
}

void append_number(std::string *out, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    *out += buf;
}

void append_colour(std::string *out, int pc, bool background, TermDepth depth) {
    switch (depth) {
    case kTermMono: return;
    case kTerm8:
        *out += background ? ";4" : ";3";
        append_number(out, kPcToAnsi[pc & 7]);
        if (!background && pc >= 8) *out += ";1";
        return;
    case kTerm16:
        *out += pc >= 8 ? (background ? ";10" : ";9") : (background ? ";4" : ";3");
        append_number(out, kPcToAnsi[pc & 7]);
        return;
    case kTerm256:
        *out += background ? ";48;5;" : ";38;5;";
        append_number(out, kVga256[pc]);
        return;
    case kTermRGB: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s;2;%u;%u;%u", background ? ";48" : ";38",
                      static_cast<unsigned>(kVga[pc] >> 16),
                      static_cast<unsigned>((kVga[pc] >> 8) & 0xFF),
                      static_cast<unsigned>(kVga[pc] & 0xFF));
        *out += buf;
        return;
    }
    }
}

// ---------------------------------------------------------------- keys

// Scan codes of the keys that have no character code.
constexpr int kUp = kScanUp, kDown = kScanDown, kLeft = kScanLeft, kRight = kScanRight;
constexpr int kHome = kScanHome, kEnd = kScanEnd, kPgUp = kScanPgUp, kPgDn = kScanPgDn;
constexpr int kIns = kScanIns, kDel = kScanDel, kF1 = kScanF1, kF11 = 0x85;
constexpr int kF12 = 0x86, kShiftTab = 0x0F, kCtrl2 = 0x03;

constexpr int ext(int scan) {
    return kKeyExtended | scan;
}

int letter_key(uint8_t c) {
    switch (c) {
    case 'A': return ext(kUp);
    case 'B': return ext(kDown);
    case 'C': return ext(kRight);
    case 'D': return ext(kLeft);
    case 'H': return ext(kHome);
    case 'F': return ext(kEnd);
    case 'P': return ext(kF1);
    case 'Q': return ext(kF1 + 1);
    case 'R': return ext(kF1 + 2);
    case 'S': return ext(kF1 + 3);
    case 'Z': return ext(kShiftTab);
    default: return kTermNoKey;
    }
}

// ESC [ n ~ as xterm, the Linux console and rxvt send them.
int tilde_key(int n) {
    switch (n) {
    case 1:
    case 7: return ext(kHome);
    case 2: return ext(kIns);
    case 3: return ext(kDel);
    case 4:
    case 8: return ext(kEnd);
    case 5: return ext(kPgUp);
    case 6: return ext(kPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return ext(kF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return ext(kF1 + 5 + n - 17);
    case 23: return ext(kF11);
    case 24: return ext(kF12);
    case 200: return kTermPasteBegin;
    case 201: return kTermPasteEnd;
    default: return kTermNoKey;
    }
}

// A control sequence after ESC [: parameters, intermediates and a final
// byte. Unknown sequences (mouse, reports) are swallowed whole.
KeyDecode decode_csi(const uint8_t *b, size_t count, bool final) {
    size_t i = 2;
    if (i < count && b[i] == '[') { // Linux console F1-F5: ESC [ [ A..E
        if (i + 1 >= count) return final ? KeyDecode{27, 1} : KeyDecode{kTermNoKey, 0};
        uint8_t c = b[i + 1];
        return {c >= 'A' && c <= 'E' ? ext(kF1 + c - 'A') : kTermNoKey, i + 2};
    }
    int first = -1; // the first parameter; -1 when there is none
    bool in_first = true;
    for (; i < count && b[i] >= 0x30 && b[i] <= 0x3F; ++i) {
        if (!in_first) continue;
        if (b[i] >= '0' && b[i] <= '9')
            first = (first < 0 ? 0 : first) * 10 % 100000 + b[i] - '0';
        else
            in_first = false;
    }
    while (i < count && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    if (i >= count) return final ? KeyDecode{27, 1} : KeyDecode{kTermNoKey, 0};
    uint8_t fin = b[i];
    if (fin < 0x40 || fin > 0x7E) return {27, 1}; // not a sequence after all
    int key = fin == '~' ? tilde_key(first) : letter_key(fin);
    return {key, i + 1};
}

// One UTF-8 character to its CP437 byte; characters outside the code page
// are swallowed, and so are the glyphs code page 437 keeps at a control
// byte (• at BEL, ♥ at Ctrl-C's 0x03): typed, they are no control key.
KeyDecode decode_utf8(const uint8_t *b, size_t count, bool final) {
    size_t need = b[0] >= 0xF0 ? 4 : b[0] >= 0xE0 ? 3 : 2;
    if (b[0] < 0xC2 || b[0] > 0xF4) return {b[0], 1};
    for (size_t i = 1; i < need; ++i) {
        if (i >= count) return final ? KeyDecode{b[0], 1} : KeyDecode{kTermNoKey, 0};
        if ((b[i] & 0xC0) != 0x80) return {b[0], 1};
    }
    uint32_t u = b[0] & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < need; ++i) u = (u << 6) | (b[i] & 0x3F);
    // A character written longer than it need be is no UTF-8 ("A" as E0 81 81).
    if (need > 2 && u < (need == 3 ? 0x800u : 0x10000u)) return {b[0], 1};
    int c = cp437_from_unicode(u);
    return {c < 0x20 || c == 0x7F ? kTermNoKey : c, need};
}

} // namespace

// ---------------------------------------------------------------- glyphs

const char *cp437_utf8(uint8_t c) {
    return kUtf8.text[c];
}

char cp437_ascii(uint8_t c) {
    return kAsciiText.text[c][0];
}

int cp437_from_unicode(uint32_t code_point) {
    if (code_point == 0x20) return 0x20;
    if (code_point > 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
    for (int c = 1; c < 256; ++c)
        if (kCp437[c] == code_point && c != 0x20) return c;
    switch (code_point) {     // glyphs that other code pages put where 437 has these
    case 0x03B2: return 0xE1; // beta for sharp s
    case 0x03BC: return 0xE6; // mu for micro
    case 0x2126: return 0xEA; // ohm for omega
    case 0x2208: return 0xEE; // element of for epsilon
    default: return -1;
    }
}

// ---------------------------------------------------------------- colours

TermDepth term_depth_for(const char *term, int terminfo_colors, const char *no_color,
                         const char *colorterm) {
    if (no_color && *no_color) return kTermMono;
    if (!term || !*term || std::strcmp(term, "dumb") == 0) return kTermMono;
    int colors = terminfo_colors;
    if (colors < 0) { // unknown to terminfo: go by the name
        if (std::strstr(term, "256color") || std::strstr(term, "direct"))
            colors = 256;
        else if (std::strstr(term, "16color"))
            colors = 16;
        else if (std::strstr(term, "color") || std::strstr(term, "xterm") ||
                 std::strstr(term, "screen") || std::strstr(term, "tmux") ||
                 std::strstr(term, "rxvt") || std::strstr(term, "linux"))
            colors = 8;
        else
            colors = 0;
    }
    bool direct = colorterm && (std::strcmp(colorterm, "truecolor") == 0 ||
                                std::strcmp(colorterm, "24bit") == 0);
    if (colors >= 256) return direct ? kTermRGB : kTerm256;
    if (colors >= 16) return kTerm16;
    if (colors >= 8) return kTerm8;
    return kTermMono;
}

TermCell term_cell(uint8_t ch, uint8_t attr, TermDepth depth, bool utf8) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    uint16_t blink = (attr & 0x80) ? kStyleBlink : 0;
    TermCell cell{utf8 ? cp437_utf8(ch) : kAsciiText.text[ch], 0};
    if (ch == 0x00 || ch == 0xFF) cell.glyph = " ";

    if (depth == kTermMono) {
        if (fg == bg) { // nothing to see, as on the PC: a blank, inverse on a background
            cell.glyph = " ";
            cell.style = bg ? kStyleInverse : 0;
            return cell;
        }
        uint16_t bold = fg >= 8 ? kStyleBold : 0;
        if (ch == 0xDB) { // a block is lit in its own colour, whatever the background
            cell.style = bold | blink;
            if (!utf8) cell.glyph = " ", cell.style |= kStyleInverse;
            return cell;
        }
        cell.style = bold | blink | (bg ? kStyleInverse : 0);
        if (is_blank(cell)) cell.style &= kStyleInverse;
        return cell;
    }

    // A full block is a blank in the block's colour: one byte instead of
    // three, and no seams in fonts whose block does not fill the cell.
    // Eight colours have no bright backgrounds, and a blinking block must
    // keep its glyph to blink.
    if (ch == 0xDB && !blink && (depth != kTerm8 || fg < 8)) {
        cell.glyph = " ";
        cell.style = static_cast<uint16_t>(fg << 4);
        return cell;
    }
    cell.style = static_cast<uint16_t>(fg | (bg << 4) | blink);
    if (is_blank(cell)) cell.style = static_cast<uint16_t>(bg << 4);
    return cell;
}

void term_sgr(uint16_t style, TermDepth depth, std::string *out) {
    *out += "\x1b[0";
    if (depth == kTermMono) {
        if (style & kStyleBold) *out += ";1";
    } else {
        append_colour(out, style & kStyleFg, false, depth);
        append_colour(out, (style & kStyleBg) >> 4, true, depth);
    }
    if (style & kStyleBlink) *out += ";5";
    if (style & kStyleInverse) *out += ";7";
    *out += 'm';
}

std::string term_sgr_for_attr(uint8_t attr, TermDepth depth) {
    std::string out;
    term_sgr(term_cell('A', attr, depth, true).style, depth, &out);
    return out;
}

// ---------------------------------------------------------------- keys

KeyDecode term_decode_key(const uint8_t *bytes, size_t count, bool final, bool utf8) {
    if (count == 0) return {kTermNoKey, 0};
    uint8_t b = bytes[0];
    if (b == 0x1B) {
        if (count == 1) return final ? KeyDecode{27, 1} : KeyDecode{kTermNoKey, 0};
        if (bytes[1] == '[') return decode_csi(bytes, count, final);
        if (bytes[1] == 'O') {
            if (count == 2) return final ? KeyDecode{27, 1} : KeyDecode{kTermNoKey, 0};
            return {bytes[2] == 'M' ? 13 : letter_key(bytes[2]), 3}; // M: keypad Enter
        }
        return {27, 1};
    }
    if (b == 0x7F || b == 0x08) return {8, 1};
    if (b == 0x00) return {ext(kCtrl2), 1}; // Ctrl-@, as DOS gives it
    if (b >= 0x80 && utf8) return decode_utf8(bytes, count, final);
    return {b, 1};
}

// ---------------------------------------------------------------- output

void term_screen_init(TermScreen *s, TermDepth depth, bool utf8, int rows, int cols) {
    std::memset(s, 0, sizeof *s);
    s->depth = depth;
    s->utf8 = utf8;
    term_screen_resize(s, rows, cols);
}

void term_screen_resize(TermScreen *s, int rows, int cols) {
    s->rows = rows > 0 ? rows : kScreenRows;
    s->cols = cols > 0 ? cols : kScreenCols;
    s->valid = false;
    s->cur_row = s->cur_col = -1;
    s->style = -1;
    s->dropped = -1;
}

bool term_fits(const TermScreen *s) {
    return s->rows >= kScreenRows - 1 && s->cols >= kScreenCols;
}

namespace {

// One row short: the model's rows are shown but one.
bool one_row_short(const TermScreen *s) {
    return term_fits(s) && s->rows < kScreenRows;
}

} // namespace

void term_visible(const TermScreen *s, int *rows, int *cols, int *notice_row) {
    *cols = s->cols < kScreenCols ? s->cols : kScreenCols;
    if (term_fits(s)) {
        *rows = one_row_short(s) ? kScreenRows - 1 : kScreenRows;
        *notice_row = -1;
        return;
    }
    *notice_row = s->rows > kScreenRows ? kScreenRows : s->rows - 1;
    *rows = *notice_row;
}

int term_row(const TermScreen *s, int model_row) {
    if (model_row < 0 || model_row >= kScreenRows) return -1;
    if (one_row_short(s)) {
        int dropped = s->dropped >= 0 ? s->dropped : kScreenRows - 1;
        if (model_row == dropped) return -1;
        return model_row < dropped ? model_row : model_row - 1;
    }
    int rows, cols, notice_row;
    term_visible(s, &rows, &cols, &notice_row);
    return model_row < rows ? model_row : -1;
}

int term_least_row(const TermScreen *s, const uint8_t *cells) {
    constexpr int kText = 1000; // more than a whole row of borders
    int least = kScreenRows - 1, least_weight = -1;
    for (int row = kScreenRows - 1; row >= 0; --row) {
        int weight = 0;
        for (int col = 0; col < kScreenCols; ++col) {
            const uint8_t *p = cells + (row * kScreenCols + col) * 2;
            TermCell c = term_cell(p[0], p[1], s->depth, s->utf8);
            bool blank = is_blank(c);
            if (blank && !(c.style & (kStyleBg | kStyleInverse))) continue; // shows nothing
            weight += blank || (p[0] >= 0xB0 && p[0] <= 0xDF) ? 1 : kText;
        }
        if (least_weight < 0 || weight < least_weight) least = row, least_weight = weight;
        if (weight == 0) break; // none tells less, and this is the lowest such row
    }
    return least;
}

std::string term_notice(int rows, int cols) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Tivok needs 80x24 - please enlarge the terminal (now %dx%d)",
                  cols, rows);
    return buf;
}

void term_move(TermScreen *s, int row, int col, std::string *out) {
    char buf[32];
    if (s->cur_row == row && s->cur_col >= 0) {
        int n = col - s->cur_col;
        if (n == 0) return;
        if (col == 0)
            *out += '\r';
        else if (n == 1)
            *out += "\x1b[C";
        else if (n == -1)
            *out += '\b';
        else {
            std::snprintf(buf, sizeof buf, "\x1b[%d%c", n > 0 ? n : -n, n > 0 ? 'C' : 'D');
            *out += buf;
        }
    } else if (s->cur_col >= 0 && s->cur_row + 1 == row && col == 0) {
        *out += "\r\n";
    } else if (col == 0) {
        if (row == 0)
            *out += "\x1b[H";
        else
            std::snprintf(buf, sizeof buf, "\x1b[%dH", row + 1), *out += buf;
    } else {
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
        *out += buf;
    }
    s->cur_row = row;
    s->cur_col = col;
}

namespace {

TermCell cell_of(const TermScreen *s, const uint8_t *cells, int row, int col) {
    const uint8_t *p = cells + (row * kScreenCols + col) * 2;
    return term_cell(p[0], p[1], s->depth, s->utf8);
}

bool style_fits(const TermCell &c, int current) {
    return c.style == current || (is_blank(c) && blank_fits(c.style, current));
}

void put_cell(TermScreen *s, const TermCell &c, std::string *out) {
    if (!style_fits(c, s->style)) {
        term_sgr(c.style, s->depth, out);
        s->style = c.style;
    }
    *out += c.glyph;
    // After the last column the terminal waits to wrap; where its cursor
    // stands then is not to be trusted.
    if (++s->cur_col >= s->cols) s->cur_row = s->cur_col = -1;
}

bool same_cell(const uint8_t *a, const uint8_t *b, int row, int col) {
    size_t at = (row * kScreenCols + col) * 2;
    return a[at] == b[at] && a[at + 1] == b[at + 1];
}

// The unchanged cells between the cursor and the next change are sent
// again when that costs less than the move over them. `row` is the
// model's, `at` the terminal's row that shows it.
bool resend_gap(const TermScreen *s, const uint8_t *cells, int row, int at, int col) {
    if (s->cur_row != at || s->cur_col < 0 || s->cur_col >= col) return false;
    TermScreen probe = *s;
    std::string move;
    term_move(&probe, at, col, &move);
    size_t bytes = 0;
    for (int c = s->cur_col; c < col; ++c) {
        TermCell cell = cell_of(s, cells, row, c);
        if (!style_fits(cell, s->style)) return false;
        bytes += std::strlen(cell.glyph);
        if (bytes > move.size()) return false;
    }
    return true;
}

void repaint(TermScreen *s, const uint8_t *cells, std::string *out) {
    int rows, cols, notice_row;
    term_visible(s, &rows, &cols, &notice_row);
    *out += "\x1b[0m\x1b[H\x1b[2J";
    s->cur_row = s->cur_col = 0;
    s->style = -1;
    for (int row = 0; row < kScreenRows; ++row) {
        int at = term_row(s, row);
        if (at < 0) continue;
        term_move(s, at, 0, out);
        for (int col = 0; col < cols; ++col) put_cell(s, cell_of(s, cells, row, col), out);
    }
    if (notice_row >= 0) {
        std::string notice = term_notice(s->rows, s->cols);
        if (static_cast<int>(notice.size()) > s->cols) notice.resize(s->cols);
        term_move(s, notice_row, 0, out);
        *out += "\x1b[0;7m" + notice + "\x1b[0m";
        s->style = -1;
        s->cur_col = static_cast<int>(notice.size());
        if (s->cur_col >= s->cols) s->cur_row = s->cur_col = -1;
    }
    s->valid = true;
}

} // namespace

void term_render(TermScreen *s, const uint8_t *cells, std::string *out) {
    // Decided anew for every frame: when the row left out changes, the
    // rows between the old and the new one move by a row and go again.
    if (one_row_short(s)) {
        int dropped = term_least_row(s, cells);
        if (s->valid && s->dropped >= 0 && dropped != s->dropped)
            for (int row = std::min(dropped, s->dropped); row <= std::max(dropped, s->dropped);
                 ++row)
                s->stale[row] = true;
        s->dropped = dropped;
    }
    if (!s->valid) {
        repaint(s, cells, out);
        std::memcpy(s->shown, cells, kScreenBytes);
        std::memset(s->stale, 0, sizeof s->stale);
        return;
    }
    int rows, cols, notice_row;
    term_visible(s, &rows, &cols, &notice_row);
    for (int row = 0; row < kScreenRows; ++row) {
        int at = term_row(s, row);
        if (at < 0) continue;
        for (int col = 0; col < cols; ++col) {
            if (!s->stale[row] && same_cell(s->shown, cells, row, col)) continue;
            if (resend_gap(s, cells, row, at, col)) {
                for (int c = s->cur_col; c < col; ++c) put_cell(s, cell_of(s, cells, row, c), out);
            } else {
                term_move(s, at, col, out);
            }
            put_cell(s, cell_of(s, cells, row, col), out);
        }
    }
    std::memcpy(s->shown, cells, kScreenBytes);
    std::memset(s->stale, 0, sizeof s->stale);
}

std::string cp437_text(const std::string &text, bool utf8) {
    std::string out;
    if (!utf8) {
        for (unsigned char c : text) out += kAsciiText.text[c][0];
        return out;
    }
    for (unsigned char c : text) out.append(kUtf8.text[c], kUtf8.size[c]);
    return out;
}

size_t cp437_put(char *out, const char *text, size_t size, bool utf8) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    if (!utf8) {
        for (size_t i = 0; i < size; ++i) out[i] = kAsciiText.text[p[i]][0];
        return size;
    }
    char *o = out;
    for (size_t i = 0; i < size; ++i) {
        std::memcpy(o, kUtf8.text[p[i]], 4);
        o += kUtf8.size[p[i]];
    }
    return static_cast<size_t>(o - out);
}

uint32_t cp437_unicode(uint8_t c) {
    return kCp437[c];
}

// ---------------------------------------------------------------- locale

const std::string &locale_codeset() {
    static const std::string codeset = [] {
        std::setlocale(LC_CTYPE, "");
        std::string name = nl_langinfo(CODESET);
        std::setlocale(LC_CTYPE, "C");
        return name;
    }();
    return codeset;
}

bool locale_is_utf8() {
    return locale_codeset() == "UTF-8";
}

namespace {

// One code point from the front of UTF-8 text, p moved past it; -1 for a
// malformed one (an overlong form, a surrogate, a cut sequence).
long utf8_next(const unsigned char *&p, const unsigned char *end) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0 || end - p < more) return -1;
    long cp = c & (0x3F >> more);
    for (int k = 0; k < more; ++k, ++p) {
        if ((*p & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (*p & 0x3F);
    }
    static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return -1;
    return cp;
}

} // namespace

bool locale_code_points(const std::string &text, std::vector<uint32_t> *out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    const std::string &codeset = locale_codeset();
    bool ok = true;
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") {
        while (ok && p < end) {
            long cp = utf8_next(p, end);
            if (cp < 0)
                ok = false;
            else
                out->push_back(static_cast<uint32_t>(cp));
        }
    } else {
        // Only the locale's own conversion reads its other encodings.
        std::setlocale(LC_CTYPE, "");
        std::mbstate_t state{};
        while (ok && p < end) {
            wchar_t wc;
            size_t n = std::mbrtowc(&wc, reinterpret_cast<const char *>(p),
                                    static_cast<size_t>(end - p), &state);
            if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
                ok = false;
                break;
            }
            if (n == 0) n = 1;
            out->push_back(static_cast<uint32_t>(wc));
            p += n;
        }
        std::setlocale(LC_CTYPE, "C");
    }
    return ok;
}
