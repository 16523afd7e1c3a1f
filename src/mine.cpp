// Everything that puts text on the screen: positioned output with the
// program's colour escapes and WWIV's colour codes, centring, field
// clearing, direct cell writes, the banner, the line editor, and what the
// status line shows for the file layer (questions, errors, progress, the
// waiting notice).
#include "mine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "colour.h"
#include "ldbt.h"
#include "platform/platform.h"
#include "records.h"

namespace {

constexpr size_t kPrintRoom = 161; // 160 bytes and the terminator
constexpr size_t kDirectRoom = 81; // 80 bytes and the terminator
constexpr uint8_t kFullBlock = 0xDB;

// Whose colour codes a text holds: the program's own, or an SSM's.
enum class Codes { kProgram, kWwiv };

// The program's escapes (0x03 a foreground letter, 0x05 a background
// digit), or an SSM's colour codes. An escape that ends the text has no
// selector: it takes its byte and changes nothing.
ColourCode read_code(const unsigned char *p, Codes codes) {
    if (codes == Codes::kWwiv) return wwiv_code_at(p);
    if (p[0] != 0x03 && p[0] != 0x05) return {};
    if (!p[1]) return {1};
    if (p[0] == 0x03) return {2, -1, static_cast<uint8_t>(upper_case(p[1]) - 64)};
    return {2, static_cast<uint8_t>(upper_case(p[1]) - 48), -1};
}

// print and printWWIV: formats, then writes from (X, Y) one explicitly
// placed character at a time, the colour codes taking no column.
void write_text(uint8_t X, uint8_t Y, Codes codes, const char *format, va_list args)
    TIVOK_PRINTF(4, 0);
void write_text(uint8_t X, uint8_t Y, Codes codes, const char *format, va_list args) {
    char text[kPrintRoom];
    vsnprintf(text, sizeof text, format, args);
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        ColourCode code = read_code(p, codes);
        if (code.length) {
            if (code.background >= 0) con_textbackground(static_cast<uint8_t>(code.background));
            if (code.foreground >= 0) con_textcolor(static_cast<uint8_t>(code.foreground));
            p += code.length;
            continue;
        }
        con_gotoxy(X + n, Y);
        con_putch(*p++);
        ++n;
    }
    con_textbackground(0);
}

} // namespace

void print(uint8_t X, uint8_t Y, const char *String, ...) {
    va_list args;
    va_start(args, String);
    write_text(X, Y, Codes::kProgram, String, args);
    va_end(args);
}

void printWWIV(uint8_t X, uint8_t Y, const char *String, ...) {
    va_list args;
    va_start(args, String);
    write_text(X, Y, Codes::kWwiv, String, args);
    va_end(args);
}

void print_centred(uint8_t Y, const char *format, ...) {
    char text[kPrintRoom];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    print(center(text, 80), Y, "%s", text);
}

namespace {

// One row of a wrapped text: where it starts and ends in the text, and the
// escapes in force at its start.
struct WrappedRow {
    size_t from, to;
    std::string colours;
};

// The rows of text at most `width` visible characters wide, broken at the
// last blank that fits; the blank at a break is left out.
std::vector<WrappedRow> wrap_rows(const std::string &text, size_t width) {
    std::vector<WrappedRow> rows;
    std::string fg, bg; // the last escape of each kind, with its selector
    size_t at = 0;
    while (at < text.size()) {
        WrappedRow row{at, text.size(), bg + fg};
        size_t visible = 0, blank = std::string::npos;
        std::string fg_at_blank, bg_at_blank;
        size_t i = at;
        for (; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c == 0x03 || c == 0x05) && i + 1 < text.size()) {
                (c == 0x03 ? fg : bg) = text.substr(i, 2);
                ++i;
                continue;
            }
            if (visible == width) break;
            if (c == ' ') blank = i, fg_at_blank = fg, bg_at_blank = bg;
            ++visible;
        }
        if (i >= text.size()) {
            rows.push_back(row);
            break;
        }
        if (blank != std::string::npos && blank > at && text[i] != ' ') {
            row.to = blank;
            fg = fg_at_blank, bg = bg_at_blank;
            at = blank + 1;
        } else {
            row.to = i;
            at = text[i] == ' ' ? i + 1 : i;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

int print_centred_wrapped(uint8_t Y, uint8_t Width, int Rows, const std::string &text) {
    std::vector<WrappedRow> rows = wrap_rows(text, Width);
    int n = 0;
    for (const WrappedRow &row : rows) {
        if (n == Rows) break;
        std::string line = row.colours + text.substr(row.from, row.to - row.from);
        print(center(line.c_str(), 80), static_cast<uint8_t>(Y + n), "%s", line.c_str());
        ++n;
    }
    return n;
}

void status_clear() {
    Cover_Up(3, 21, 77, 0);
}

void status_print(const char *format, ...) {
    status_clear();
    va_list args;
    va_start(args, format);
    write_text(3, 21, Codes::kProgram, format, args);
    va_end(args);
}

int status_key(const char *Text, bool Fresh) {
    if (Fresh) con_drain_keys();
    status_print("%s", Text);
    return answer_key();
}

int16_t ReturnError(const char *ErrorMessage) {
    Log("%s", ErrorMessage);
    char text[kPrintRoom];
    std::snprintf(text, sizeof text, "\x03l%s  Press any key!", ErrorMessage);
    status_key(text, true);
    return -1;
}

namespace {

// Unlike a confirmation, these questions take keys typed ahead: the sysop
// may answer question after question.
Answer answer_to(const char *question) {
    int key = status_key(question, false);
    return key == 'Y' ? Answer::kYes : key == 'Q' ? Answer::kQuit : Answer::kNo;
}

} // namespace

Answer ask_user_meant(const char *name) {
    char question[80];
    std::snprintf(question, sizeof question,
                  "\x03"
                  "eDo you mean\x03o: \x03m%s\x03"
                  "e?",
                  name);
    return answer_to(question);
}

Answer ask_match_wanted() {
    return answer_to("\x03nDo you want this SSM?");
}

namespace {

uint8_t *status_cells() {
    return con_cell_memory(con_video_mode()) + (20 * kScreenCols + 2) * 2;
}

// The status line's cells while the waiting notice covers them: one wait
// at a time, as the file layer waits for one file at a time.
uint8_t saved_status[77 * 2];

} // namespace

void wait_notice(const char *path) {
    std::memcpy(saved_status, status_cells(), sizeof saved_status);
    status_print("\x03"
                 "l%s is in use by another program; waiting... Esc gives up",
                 path);
}

void wait_notice_ends() {
    std::memcpy(status_cells(), saved_status, sizeof saved_status);
    con_cells_changed();
}

namespace {

// The column of the progress line's first counter, after "Packing SSM file: ".
constexpr uint8_t kCountersCol = 21;
// Beyond the records a board can hold the line is drawn for every 1024th
// record and the last, which the eye cannot tell apart.
constexpr int64_t kEveryRecordUpTo = 32768;

// The first counter as last drawn ("%03lld"), and the index it shows.
char shown_counter[24];
size_t shown_width = 0;
int64_t shown_index = -1;

// The next index is the last one plus one: its digits are the last ones
// counted up, and only those the carry reached need drawing.
bool count_up() {
    size_t at = shown_width;
    while (at > 0 && shown_counter[at - 1] == '9') shown_counter[--at] = '0';
    if (at == 0) return false; // one digit more: the line is drawn whole
    ++shown_counter[at - 1];
    con_textcolor('M' - 64); // the counter's colour, as "\x03m" gives it
    for (size_t k = at - 1; k < shown_width; ++k) {
        con_gotoxy(kCountersCol + static_cast<int>(k), 21);
        con_putch(static_cast<uint8_t>(shown_counter[k]));
    }
    con_textbackground(0);
    return true;
}

} // namespace

// The screen is the same as if the whole line were drawn for every record
// (as the words before the counters and the last index never change, only
// the first counter's digits that changed are drawn again), at a fraction
// of the cost.
void pack_progress(int64_t InControl, int64_t NumberSSM) {
    if (InControl == 0) status_clear();
    if (InControl > 0 && NumberSSM >= kEveryRecordUpTo && InControl % 1024 != 0 &&
        InControl != NumberSSM)
        return;
    bool next = InControl > 0 && InControl == shown_index + 1;
    shown_index = InControl;
    if (next && count_up()) return;
    shown_width = static_cast<size_t>(std::snprintf(shown_counter, sizeof shown_counter, "%03lld",
                                                    static_cast<long long>(InControl)));
    if (InControl == 0)
        print(3, 21,
              "\x03jPacking SSM file\x03n: \x03m%s \x03"
              "eof \x03m%03lld",
              shown_counter, static_cast<long long>(NumberSSM));
    else
        print(kCountersCol, 21,
              "\x03m%s \x03"
              "eof \x03m%03lld",
              shown_counter, static_cast<long long>(NumberSSM));
}

void send_progress(int32_t user, int32_t last) {
    if (user == 0) {
        status_clear();
        return;
    }
    print(3, 21,
          "\x03"
          "bSending SSM to user \x03"
          "j%04d \x03"
          "b0f \x03"
          "j%04d...",
          static_cast<int>(user), static_cast<int>(last));
}

// Row 7 is drawn whole from column 2 to 79 every time, labels included, so
// that a counter wider than three digits leaves nothing behind when it
// narrows. Up to 999 the cells are the image's with the two numbers in it;
// beyond, "Message: N of M" ends in column 49 as the three-digit layout does.
void draw_counters(int32_t index, int32_t last) {
    char n[16], m[16];
    int n_len = std::snprintf(n, sizeof n, "%03ld", static_cast<long>(index));
    int m_len = std::snprintf(m, sizeof m, "%03ld", static_cast<long>(last));
    constexpr int kLabel = 9, kOf = 4, kEnd = 50; // "Message: ", " of ", after column 49
    int from = n_len <= 3 && m_len <= 3 ? 31 : kEnd - (kLabel + n_len + kOf + m_len);
    print(2, 7,
          "\x05"
          "0\x03o%78s",
          "");
    print(static_cast<uint8_t>(from), 7, "\x03kMessage: \x03o%s\x03k of \x03o%s", n, m);
}

uint8_t center(const char *String, uint8_t Width) {
    uint8_t count = static_cast<uint8_t>(std::strlen(String));
    for (const char *p = String; *p; ++p)
        if (*p == 0x03 || *p == 0x05) count = static_cast<uint8_t>(count - 2);
    int16_t column = static_cast<int16_t>((static_cast<int16_t>(Width) - count) / 2);
    return column < 1 ? 1 : static_cast<uint8_t>(column);
}

// center's own count, escape bytes and all, of the text without its pipe
// codes (as printWWIV reads them: a "|" that is a code's selector is none).
uint8_t center_wwiv(const char *text, uint8_t width) {
    std::string rest;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        ColourCode code = wwiv_code_at(p);
        int length = code.length ? code.length : 1;
        if (!(code.length && p[0] == '|')) rest.append(reinterpret_cast<const char *>(p), length);
        p += length;
    }
    return center(rest.c_str(), width);
}

void draw_ssm(const ShortMsgRec &rec, const char *name) {
    Cover_Up(1, 9, 80, 0);
    std::string text = ssm_text(rec);
    printWWIV(center_wwiv(text.c_str(), 80), 9, "%s", text.c_str());
    Cover_Up(1, 13, 80, 0);
    if (is_free_slot(rec))
        print_centred(13, "\x03"
                          "f(\x03"
                          "nfree slot: read and cleared by the board\x03"
                          "f)");
    else if (!name)
        print_centred(13,
                      "\x03"
                      "oUNKNOWN \x03"
                      "f(\x03"
                      "nUser %d\x03"
                      "f)",
                      static_cast<int>(rec.touser));
    else if (*name)
        print_centred(13, "\x03o%s", name);
}

void draw_match(int32_t index, int32_t last, const ShortMsgRec &rec, const char *name) {
    draw_counters(index, last);
    draw_ssm(rec, name);
}

void Cover_Up(int16_t X, int16_t Y, int16_t Length, int16_t Color) {
    int16_t fill = Color > 128 ? static_cast<int16_t>(Color - 128) : Color;
    con_textcolor(static_cast<uint8_t>(fill > 15 ? fill / 16 : fill));
    con_gotoxy(X, Y);
    for (int16_t i = 0; i < Length; ++i) con_putch(kFullBlock);
    con_gotoxy(X, Y);
    con_textcolor(7);
}

namespace {

void store_cells(uint8_t attr, uint8_t x, uint8_t y, const char *text) {
    uint8_t *memory = con_cell_memory(con_video_mode());
    uint16_t cell = static_cast<uint16_t>(y * 80 + x);
    for (const char *p = text; *p && cell < kScreenCols * kScreenRows; ++p, ++cell) {
        memory[cell * 2] = static_cast<uint8_t>(*p);
        memory[cell * 2 + 1] = attr;
    }
    con_cells_changed();
}

void format_cells(uint8_t attr, uint8_t x, uint8_t y, const char *format, va_list args)
    TIVOK_PRINTF(4, 0);
void format_cells(uint8_t attr, uint8_t x, uint8_t y, const char *format, va_list args) {
    char text[kDirectRoom];
    vsnprintf(text, sizeof text, format, args);
    store_cells(attr, x, y, text);
}

} // namespace

void direct_write(uint8_t attr, uint8_t x, uint8_t y, const char *s, ...) {
    va_list args;
    va_start(args, s);
    format_cells(attr, x, y, s, args);
    va_end(args);
}

void crlt(int16_t color, uint8_t row, uint8_t line, const char *text, ...) {
    va_list args;
    va_start(args, text);
    format_cells(static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>(row - 1),
                 static_cast<uint8_t>(line - 1), text, args);
    va_end(args);
}

void Banner(const char *Text, uint8_t Line) {
    uint8_t column = center(Text, 80);
    for (int16_t step = 0; step < 16; ++step) {
        crlt(step, column, Line, "%s", Text);
        con_delay(50);
    }
}

int answer_key() {
    int c = con_getch();
    if (c == 0) {
        con_getch();
        return 0;
    }
    return static_cast<uint8_t>(upper_case(c));
}

namespace {

// The field drawn from its text: every character in the colour that the
// colour codes before it give, read from the start, then blanks in the
// colour a character typed at the end would take, over the cells the text
// has used; cells never used keep the painted field.
void draw_field(const std::string &text, uint8_t Row, uint8_t Line, uint8_t Color, size_t used) {
    uint8_t colour = Color;
    for (size_t p = 0; p < text.size(); ++p) {
        uint8_t c = static_cast<uint8_t>(text[p]);
        if (p >= 1 && text[p - 1] == 0x03) colour = wwiv_colour(c);
        if (c == 0x03) colour = 0x07;
        crlt(colour, static_cast<uint8_t>(Row + p), Line, "%c", c);
    }
    for (size_t p = text.size(); p < used; ++p)
        crlt(colour, static_cast<uint8_t>(Row + p), Line, " ");
}

} // namespace

std::string Input(uint8_t Lower, uint8_t Row, uint8_t Line, uint8_t Length, uint8_t Color,
                  const char *recall) {
    if (Length > 80) Length = 80;
    std::string text;
    size_t at = 0;   // the cursor: where the next character goes
    size_t used = 0; // cells the text has reached, to be blanked when it shrinks
    Cover_Up(Row, Line, Length, Color);
    bool cursor_was_visible = con_cursor_visible();
    // A paste is typed into the field; what overflows it is passed over by
    // the next plain key read.
    while (Length > 0) {
        con_gotoxy(Row + static_cast<int>(at), Line);
        con_show_cursor();
        int key = con_getch_field();
        if (key == 13) break;
        if (key == 27) continue;
        if (key == 8) {
            if (at > 0)
                text.erase(--at, 1);
            else if (text.empty())
                used = std::max<size_t>(used, 1); // the first cell is blanked all the same
        } else if (key == 0) {
            switch (con_getch_field()) {
            case kScanLeft:
                if (at > 0) --at;
                break;
            case kScanRight:
                if (at < text.size()) ++at;
                break;
            case kScanHome: at = 0; break;
            case kScanEnd: at = text.size(); break;
            case kScanDel:
                if (at < text.size()) text.erase(at, 1);
                break;
            case kScanUp:
                if (text.empty() && recall) {
                    text.assign(recall, strnlen(recall, Length));
                    at = text.size();
                }
                break;
            default: break; // no other key without a character code edits
            }
        } else if ((key < 0x20 && key != 0x03) || key == 0x7F) {
            // A control byte would reach every user's terminal as it is;
            // Ctrl-C's byte is the colour escape.
            continue;
        } else if (text.size() < Length) { // a recalled text may fill the field
            uint8_t c = static_cast<uint8_t>(key);
            if (Lower == 0) c = static_cast<uint8_t>(upper_case(c));
            text.insert(at++, 1, static_cast<char>(c));
            used = std::max(used, text.size());
            draw_field(text, Row, Line, Color, used);
            if (text.size() == Length) break; // full: no Enter is waited for
            continue;
        }
        used = std::max(used, text.size());
        draw_field(text, Row, Line, Color, used);
    }
    if (!cursor_was_visible) con_hide_cursor();
    con_gotoxy(Row, Line);
    return text;
}
