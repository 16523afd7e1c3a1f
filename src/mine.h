// Console output at screen positions with colour escapes, field clearing,
// direct cell writes, the banner, the line editor, the existence test for
// files with its debug messages, and the CONFIG.DAT loader.
#pragma once

#include <cstdint>
#include <string>

#include "tivok.h"

// Text with the escapes 0x03 (foreground) and 0x05 (background) from (X, Y).
void print(uint8_t X, uint8_t Y, const char *String, ...) TIVOK_PRINTF(3, 4);
// Text with WWIV's colour codes from (X, Y): 0x03 and a selector, and the
// pipe codes WWIV 5 writes ("|#d" as 0x03 d; "|00"-"|15" a foreground,
// "|16"-"|23" a background); any other "|" is shown as it is.
void printWWIV(uint8_t X, uint8_t Y, const char *String, ...) TIVOK_PRINTF(3, 4);
// The 1-based column that centres String in Width columns, escapes not counted.
uint8_t center(const char *String, uint8_t Width);
// center for an SSM's text: center's rule, and WWIV 5's pipe codes take no
// column either.
uint8_t center_wwiv(const char *text, uint8_t width);
// An SSM's text without its colour codes, read exactly as printWWIV reads them.
std::string strip_colour_codes(const std::string &ssm_text);
// The text formatted, then written with print where center puts it on row Y.
void print_centred(uint8_t Y, const char *format, ...) TIVOK_PRINTF(2, 3);
// The status line (columns 3-79 of row 21) cleared; and cleared, then written.
void status_clear();
void status_print(const char *format, ...) TIVOK_PRINTF(1, 2);
// The status line's cells, kept while a passing notice covers them.
struct SavedStatus {
    uint8_t cells[77 * 2];
};
void status_save(SavedStatus *saved);
void status_restore(const SavedStatus &saved);
// Paints Length cells from (X, Y) with full blocks in one colour.
void Cover_Up(int16_t X, int16_t Y, int16_t Length, int16_t Color);
// Stores text with one attribute straight into the cell memory (0-based).
void direct_write(uint8_t attr, uint8_t x, uint8_t y, const char *s, ...) TIVOK_PRINTF(4, 5);
// direct_write at 1-based (row = column, line = row).
void crlt(int16_t color, uint8_t row, uint8_t line, const char *text, ...) TIVOK_PRINTF(4, 5);
// The browser's two counters on row 7: the index shown at column 40 and
// the last index at column 47, at least three digits each; from four
// digits on, the whole "Message: N of M" moved left to end where they end.
void draw_counters(int32_t index, int32_t last);
// An SSM's fields: its text centred on row 9, and on row 13 its recipient
// `name`, or "UNKNOWN (User n)" for a null name, or nothing for an empty
// one; a free slot is shown as such whatever the name.
void draw_ssm(const ShortMsgRec &rec, const char *name);
// Fades Text in on Line through the sixteen foreground colours.
void Banner(const char *Text, uint8_t Line);
// The attribute of a WWIV colour code's selector.
uint8_t wwiv_colour(uint8_t selector);
// A letter a-z in capitals; every other byte as it is. Only these letters
// change, whatever the locale, as the board itself compares names.
inline char upper_case(int c) {
    return static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
}
// A whole text in capitals, by the same rule.
inline std::string upper_text(std::string s) {
    for (char &c : s) c = upper_case(c);
    return s;
}
// One key answering a question or dismissing an error, in capitals. A key
// without a character code is one key here (its 0 byte is the answer), so
// its scan code cannot go on to act as the next command.
int answer_key();
// The line editor: the typed text, at most Length characters. Left, Right,
// Home and End move in the text, typing inserts, Backspace and Delete take
// out the character before or under the cursor; Up in the empty field
// brings in `recall` (when given) to be edited.
std::string Input(uint8_t Lower, uint8_t Row, uint8_t Line, uint8_t Length, uint8_t Color,
                  const char *recall = nullptr);

// 1 when the file exists; otherwise 0, after SystemError has been told why.
uint8_t FileExist(const char *FileName);
// In debug mode, one DEBUG line for the run-time error number.
void SystemError(int16_t Error, const char *File);
// Loads CONFIG.DAT into syscfg; 0 after a failure that it has logged.
uint8_t ReadConfigDat();
