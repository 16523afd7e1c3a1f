// The three full-screen images (the fatal-error screen, the browser's form
// and the command-line help) and DisplayScreen, which puts one on the screen.
#include "text.h"

#include <string_view>

#include "ldbt.h"

namespace {

struct Image {
    uint8_t cells[kScreenBytes];
};

// The images are drawn in the source with the glyphs they show; this gives
// each its code page 437 byte. Any other non-ASCII glyph stops the build.
constexpr uint8_t cp437(char32_t glyph) {
    switch (glyph) {
    case U'╔': return 0xC9;
    case U'╗': return 0xBB;
    case U'╚': return 0xC8;
    case U'╝': return 0xBC;
    case U'═': return 0xCD;
    case U'║': return 0xBA;
    case U'╠': return 0xCC;
    case U'╣': return 0xB9;
    case U'╓': return 0xD6;
    case U'╖': return 0xB7;
    case U'╙': return 0xD3;
    case U'╜': return 0xBD;
    case U'─': return 0xC4;
    case U'┌': return 0xDA;
    case U'┐': return 0xBF;
    case U'└': return 0xC0;
    case U'┘': return 0xD9;
    case U'│': return 0xB3;
    default: break;
    }
    if (glyph >= 0x20 && glyph < 0x7F) return static_cast<uint8_t>(glyph);
    throw "a glyph the screen images do not use";
}

// The code page 437 bytes of a UTF-8 text.
struct Glyphs {
    uint8_t bytes[kScreenCols];
    int count = 0;
};

constexpr Glyphs glyphs(std::u8string_view text) {
    Glyphs out{};
    for (size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra) c &= 0x3F >> extra;
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (text[i + k] & 0x3F);
        i += 1 + extra;
        if (out.count == kScreenCols) throw "a text wider than the screen";
        out.bytes[out.count++] = cp437(c);
    }
    return out;
}

constexpr int cell(int col, int row) {
    return ((row - 1) * kScreenCols + (col - 1)) * 2;
}

// Blanks over whole rows.
constexpr void blank_rows(Image &s, int first, int last, uint8_t attr) {
    for (int row = first; row <= last; ++row)
        for (int col = 1; col <= kScreenCols; ++col) {
            s.cells[cell(col, row)] = ' ';
            s.cells[cell(col, row) + 1] = attr;
        }
}

// Characters from (col, row); the attributes stay.
constexpr void put(Image &s, int col, int row, std::u8string_view text) {
    Glyphs g = glyphs(text);
    for (int i = 0; i < g.count; ++i) s.cells[cell(col + i, row)] = g.bytes[i];
}

// One attribute over columns first to last of a row; the characters stay.
constexpr void paint(Image &s, int row, int first, int last, uint8_t attr) {
    for (int col = first; col <= last; ++col) s.cells[cell(col, row) + 1] = attr;
}

// A full-width line of the frame: left corner, 78 times the line, right
// corner, all in one attribute ("╔═╗" draws a top edge).
constexpr void frame_line(Image &s, int row, std::u8string_view ends, uint8_t attr) {
    Glyphs g = glyphs(ends);
    s.cells[cell(1, row)] = g.bytes[0];
    for (int col = 2; col < kScreenCols; ++col) s.cells[cell(col, row)] = g.bytes[1];
    s.cells[cell(kScreenCols, row)] = g.bytes[2];
    paint(s, row, 1, kScreenCols, attr);
}

// The frame's two sides on a row, leaving the cells between as they are.
constexpr void frame_sides(Image &s, int row, uint8_t attr) {
    put(s, 1, row, u8"║");
    put(s, kScreenCols, row, u8"║");
    paint(s, row, 1, 1, attr);
    paint(s, row, kScreenCols, kScreenCols, attr);
}

// ------------------------------------------------------------ the browser

struct MenuRow {
    std::u8string_view left_key, left, right_key, right;
};

constexpr MenuRow kMenu[] = {
    {u8"]", u8"Go to the next message", u8"[", u8"Go to the last message"},
    {u8"}", u8"Jump 10 messages forward", u8"{", u8"Jump 10 messages backwards"},
    {u8"E", u8"Edit this message", u8"W", u8"Create a new message"},
    {u8"D", u8"Delete this message", u8"X", u8"Delete all messages to this user"},
    {u8"S", u8"Search on message text/user", u8"Q", u8"Quit this program"},
};
constexpr int kMenuFirstRow = 15;

// One entry of the menu from `col`: its key, ")" and the words up to
// column `last`.
constexpr void menu_entry(Image &s, int row, int col, std::u8string_view key,
                          std::u8string_view words, int last) {
    put(s, col, row, key);
    paint(s, row, col, col, 0x1A);
    put(s, col + 1, row, u8")");
    paint(s, row, col + 1, col + 2, 0x12);
    put(s, col + 3, row, words);
    paint(s, row, col + 3, last, 0x1D);
}

constexpr Image main_screen() {
    Image s{};
    blank_rows(s, 1, kScreenRows, 0x0F);

    // The title box: its line is written at start-up.
    frame_line(s, 4, u8"╔═╗", 0x03);
    frame_sides(s, 5, 0x03);
    frame_line(s, 6, u8"╠═╣", 0x03);

    // "Message: nnn of nnn", the counters from columns 40 and 47.
    frame_sides(s, 7, 0x03);
    put(s, 31, 7, u8"Message:");
    put(s, 44, 7, u8"of");
    paint(s, 7, 31, 39, 0x0B);
    paint(s, 7, 40, 42, 0x03);
    paint(s, 7, 43, 46, 0x0B);
    paint(s, 7, 47, 49, 0x03);
    frame_line(s, 8, u8"╙─╜", 0x03);

    // Row 9 holds the SSM, row 13 its recipient.
    frame_line(s, 10, u8"╓─╖", 0x03);
    frame_sides(s, 11, 0x03);
    put(s, 36, 11, u8"To User:");
    paint(s, 11, 36, 43, 0x0B);
    frame_line(s, 12, u8"╙─╜", 0x03);
    frame_line(s, 14, u8"╓─╖", 0x03);

    for (int i = 0; i < 5; ++i) {
        const MenuRow &m = kMenu[i];
        int row = kMenuFirstRow + i;
        frame_sides(s, row, 0x03);
        paint(s, row, 2, 2, 0x13);
        menu_entry(s, row, 3, m.left_key, m.left, 40);
        menu_entry(s, row, 41, m.right_key, m.right, 79);
    }
    // Quit stands out in red.
    paint(s, 19, 41, 41, 0x1C);
    paint(s, 19, 44, 79, 0x14);

    // The status line.
    frame_line(s, 20, u8"╠═╣", 0x03);
    frame_sides(s, 21, 0x03);
    frame_line(s, 22, u8"╚═╝", 0x03);
    return s;
}

// ------------------------------------------------------------ the help

struct SwitchRow {
    std::u8string_view name, description;
};

constexpr SwitchRow kSwitches[] = {
    {u8"/DEBUG", u8"Turn on the debug information in the log file."},
    {u8"/L", u8"Turn OFF reporting to the log file."},
    {u8"/?", u8"Hey, you're looking at it now!"},
};

// Rows 12-19, from column 2.
constexpr std::u8string_view kHelpText[] = {
    u8"",
    u8"  Start Tivok in the board's main directory, the one that holds CONFIG.DAT.",
    u8"  The short messages are taken from SMW.DAT in the data directory that",
    u8"  CONFIG.DAT names; every run is noted in TIVOK.LOG in this directory.",
    u8"",
    u8"  Switches may be given in any letter case:  TIVOK /debug /l",
    u8"",
    u8"  Press any key to leave.",
};

constexpr Image help_screen() {
    Image s{};
    blank_rows(s, 1, kScreenRows, 0x0F);
    blank_rows(s, 5, 20, 0x1F);

    // The title box: its line is written with the help title.
    frame_line(s, 5, u8"╔═╗", 0x1F);
    frame_sides(s, 6, 0x1F);
    frame_line(s, 7, u8"╠═╣", 0x1F);

    for (int i = 0; i < 3; ++i) {
        int row = 8 + i;
        frame_sides(s, row, 0x1F);
        put(s, 3, row, kSwitches[i].name);
        paint(s, row, 3, 10, 0x1D);
        put(s, 11, row, kSwitches[i].description);
        paint(s, row, 11, 79, 0x10);
    }
    frame_line(s, 11, u8"╠═╣", 0x1F);

    for (int i = 0; i < 8; ++i) {
        int row = 12 + i;
        frame_sides(s, row, 0x1F);
        paint(s, row, 2, 79, 0x1B);
        put(s, 2, row, kHelpText[i]);
    }
    frame_line(s, 20, u8"╚═╝", 0x1F);
    return s;
}

// ------------------------------------------------------------ the error

// Rows 7-14 from column 1: the word, and which of its cells are yellow on
// red (#): the outlines and what they enclose, but not the letters' holes.
constexpr std::u8string_view kErrorWord[] = {
    u8"         ┌─────────┐ ┌──────────┐ ┌──────────┐ ┌─────────┐ ┌──────────┐",
    u8"         └┐  ┌───┐ │ └┐  ┌───┐  │ └┐  ┌───┐  │ │  ┌───┐  │ └┐  ┌───┐  │",
    u8"          │  │   └─┘  │  │   │  │  │  │   │  │ │  │   │  │  │  │   │  │",
    u8"          │  └──┐     │  └───┘  │  │  └───┘  │ │  │   │  │  │  └───┘  │",
    u8"          │  ┌──┘     │  ┌┐  ┌──┘  │  ┌┐  ┌──┘ │  │   │  │  │  ┌┐  ┌──┘",
    u8"          │  │   ┌─┐  │  │└┐ └┐    │  │└┐ └┐   │  │   │  │  │  │└┐ └┐",
    u8"         ┌┘  └───┘ │ ┌┘  └┐└┐ └─┐ ┌┘  └┐└┐ └─┐ │  └───┘  │ ┌┘  └┐└┐ └─┐",
    u8"         └─────────┘ └────┘ └───┘ └────┘ └───┘ └─────────┘ └────┘ └───┘",
};
constexpr std::string_view kErrorMask[] = {
    ".........###########.############.############.###########.############.",
    ".........###########.############.############.###########.############.",
    "..........####...###..####...####..####...####.####...####..####...####.",
    "..........#######.....###########..###########.####...####..###########.",
    "..........#######.....###########..###########.####...####..###########.",
    "..........####...###..#########....#########...####...####..#########...",
    ".........###########.############.############.###########.############.",
    ".........###########.######.#####.######.#####.###########.######.#####.",
};
constexpr int kErrorFirstRow = 7;

constexpr Image error_screen() {
    Image s{};
    blank_rows(s, 1, 22, 0x0E);
    blank_rows(s, 7, 13, 0x0F);
    blank_rows(s, 23, 25, 0x0C);
    for (int i = 0; i < 8; ++i) {
        int row = kErrorFirstRow + i;
        put(s, 1, row, kErrorWord[i]);
        for (size_t col = 1; col <= kErrorMask[i].size(); ++col)
            if (kErrorMask[i][col - 1] == '#')
                paint(s, row, static_cast<int>(col), static_cast<int>(col), 0x4E);
    }
    return s;
}

constexpr Image kErrorImage = error_screen();
constexpr Image kMainImage = main_screen();
constexpr Image kHelpImage = help_screen();

} // namespace

const uint8_t (&ERRORSCREEN)[kScreenBytes] = kErrorImage.cells;
const uint8_t (&MAINSCREEN)[kScreenBytes] = kMainImage.cells;
const uint8_t (&HELPSCREEN)[kScreenBytes] = kHelpImage.cells;

void DisplayScreen(uint8_t ScreenNumber) {
    static const struct {
        const uint8_t *image;
        const char *name;
    } screens[] = {
        {ERRORSCREEN, "ERRORSCREEN"}, {MAINSCREEN, "MAINSCREEN"}, {HELPSCREEN, "HELPSCREEN"}};
    con_clrscr();
    if (ScreenNumber >= 3) return;
    if (con_copy_image(screens[ScreenNumber].image, con_video_mode())) return;
    // The error screen of a shutdown already under way: its lines go on
    // the cleared screen instead, and the shutdown is not begun again.
    if (bye_in_progress()) return;
    bye(4, "Error in %s display", screens[ScreenNumber].name);
}
