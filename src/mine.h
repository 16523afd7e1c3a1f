// Console output at screen positions with colour escapes, field clearing,
// direct cell writes, the banner, the line editor, and the status line's
// questions, errors, progress lines and waiting notice. What the module
// holds that draws nothing stands apart: the existence test in exists.h,
// the CONFIG.DAT loader in config.h.
#pragma once

#include <cstdint>
#include <string>

#include "hooks.h"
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
// The text formatted, then written with print where center puts it on row Y.
void print_centred(uint8_t Y, const char *format, ...) TIVOK_PRINTF(2, 3);
// Text (not a format) with print's escapes, centred on the rows from Y on,
// broken between words so that no row holds more than Width visible
// characters (a word longer than a row is broken where the row ends), on
// at most Rows rows; each row starts in the colours the text had reached.
// The rows written.
int print_centred_wrapped(uint8_t Y, uint8_t Width, int Rows, const std::string &text);
// The status line (columns 3-79 of row 21) cleared; and cleared, then written.
void status_clear();
void status_print(const char *format, ...) TIVOK_PRINTF(1, 2);
// The status line's one question or error: Text shown, then one key read
// as answer_key reads it. With Fresh, keys typed before it showed are
// dropped first, so that only a key pressed once it is visible answers.
int status_key(const char *Text, bool Fresh);
// Logs ErrorMessage, shows it on the status line and waits for a key; -1.
int16_t ReturnError(const char *ErrorMessage);
// The file layer's two questions on the status line, each answered by one
// key: whether the user named `name` is the one meant, and whether the
// search's match shown is the SSM wanted.
Answer ask_user_meant(const char *name);
Answer ask_match_wanted();
// The notice over the status line while a node holds `path`, and the
// status line as it was put back when the wait ends.
void wait_notice(const char *path);
void wait_notice_ends();
// The pack's progress line for SSM InControl of the last index NumberSSM:
// cleared and drawn whole at 0, then only what changed.
void pack_progress(int64_t InControl, int64_t NumberSSM);
// The send to all's progress line for user `user` of `last`; 0 clears it.
void send_progress(int32_t user, int32_t last);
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
// A search's match in the browser's fields: the counters, the SSM and its
// recipient's name (as draw_counters and draw_ssm show them).
void draw_match(int32_t index, int32_t last, const ShortMsgRec &rec, const char *name);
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
