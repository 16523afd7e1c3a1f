// The console model every backend shares: the 80x25 cell memory, the
// cursor, the current attribute and the two-byte extended keys.
#include "platform/platform.h"

#include <cstring>

// Keeps the text screen as pairs of character and attribute bytes in one array; output calls edit
// it at a shared cursor and then tell the backend that cells changed. Keys come from the backend
// one byte per call, an extended key taking two calls. Key reads and delays also ask the backend
// whether the run must stop, which calls the stop handler at most once until con_reset().
const char kStopQuit[] = "The sysop quit on a terminal too small for the screen.";

namespace {

uint8_t cells[kScreenBytes];
int cursor_col = 1; // 1-based
int cursor_row = 1;
uint8_t attribute = 0x07;
bool cursor_visible = true;
int pending_scan = -1; // second byte of an extended key
void (*stop_handler)(const char *) = nullptr;
bool stop_reported = false;

uint8_t *cell_at(int col, int row) {
    // Column 3 of row 2 gives (1 * 80 + 2) * 2 = byte 164. Nothing is checked here, so callers
    // must pass a position on the screen.
    return &cells[((row - 1) * kScreenCols + (col - 1)) * 2];
}

void blank_row(int row) {
    for (int col = 1; col <= kScreenCols; ++col) {
        uint8_t *cell = cell_at(col, row);
        cell[0] = ' ';
        cell[1] = attribute;
    }
}

void scroll_up() {
    std::memmove(cells, cells + kScreenCols * 2, (kScreenRows - 1) * kScreenCols * 2);
    blank_row(kScreenRows);
}

// Once the run must stop, the handler (the shutdown) runs once; whatever
// waits for a key after that gets Enter at once.
bool must_stop() {
    if (!backend_stop_reason()) return false;
    if (!stop_reported) {
        // Set before the call, so a handler that itself reads a key or delays does not start the
        // handler again.
        stop_reported = true;
        if (stop_handler) stop_handler(backend_stop_reason());
    }
    return true;
}

} // namespace

int con_video_mode() {
    return kVideoModeColour;
}

uint8_t *con_cell_memory(int /*video_mode*/) {
    return cells;
}

void con_cells_changed() {
    backend_changed();
}

bool con_copy_image(const uint8_t *image, int video_mode) {
    if (!image) return false;
    std::memcpy(con_cell_memory(video_mode), image, kScreenBytes);
    backend_changed();
    return true;
}

void con_clrscr() {
    for (int row = 1; row <= kScreenRows; ++row) blank_row(row);
    cursor_col = cursor_row = 1;
    backend_changed();
}

void con_gotoxy(int col, int row) {
    // A position off the screen is ignored whole, which keeps the cursor valid for cell_at().
    if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
    cursor_col = col;
    cursor_row = row;
}

int con_wherex() {
    return cursor_col;
}
int con_wherey() {
    return cursor_row;
}

void con_putch(uint8_t c) {
    switch (c) {
    case 7: backend_bell(); return;
    case 8:
        if (cursor_col > 1) --cursor_col;
        return;
    case 10:
        if (cursor_row < kScreenRows)
            ++cursor_row;
        else
            scroll_up(), backend_changed();
        return;
    case 13: cursor_col = 1; return;
    default: break;
    }
    uint8_t *cell = cell_at(cursor_col, cursor_row);
    cell[0] = c;
    cell[1] = attribute;
    // The wrap comes at once: a character put in the last cell of the bottom row scrolls the
    // screen.
    if (++cursor_col > kScreenCols) {
        cursor_col = 1;
        if (cursor_row < kScreenRows)
            ++cursor_row;
        else
            scroll_up();
    }
    backend_changed();
}

void con_textcolor(uint8_t n) {
    // Keeps the background bits and takes bit 7 from n: 0x17 with n = 0x8E becomes 0x9E.
    attribute = (attribute & 0x70) | (n & 0x8F);
}

void con_textbackground(uint8_t n) {
    attribute = (attribute & 0x8F) | ((n & 7) << 4);
}

uint8_t con_attr() {
    return attribute;
}

void con_hide_cursor() {
    cursor_visible = false;
}
void con_show_cursor() {
    cursor_visible = true;
}
bool con_cursor_visible() {
    return cursor_visible;
}

namespace {

// One key byte; pasted keys are passed over unless `pasted` takes them.
int next_key_byte(bool pasted) {
    // Comes before the stop check, so a caller that got 0 still receives the second byte of that
    // key.
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    for (;;) {
        if (must_stop()) return 13;
        int key = backend_read_key();
        if (key < 0) {
            must_stop();
            return 13;
        }
        // Tested before the split, so a pasted extended key is dropped whole.
        if ((key & kKeyPasted) && !pasted) continue;
        if (key & kKeyExtended) {
            pending_scan = key & 0xFF;
            return 0;
        }
        return key & 0xFF;
    }
}

} // namespace

int con_getch() {
    return next_key_byte(false);
}

int con_getch_field() {
    return next_key_byte(true);
}

void con_drain_keys() {
    pending_scan = -1;
    backend_drain_keys();
}

bool con_escape_pressed(unsigned ms) {
    if (con_stopping()) return false;
    return backend_escape_pressed(ms);
}

void con_delay(unsigned ms) {
    if (must_stop()) return;
    backend_delay(ms);
    // A stop may have come during the delay.
    must_stop();
}

void con_on_stop(void (*handler)(const char *reason)) {
    stop_handler = handler;
    // Lets waits and retries in the file services end on a stop, without running the handler.
    dos_stop_requested = con_stopping;
}

bool con_stopping() {
    return backend_stop_reason() != nullptr;
}

void con_reset() {
    // Must precede con_clrscr(), which blanks the cells with the current attribute.
    attribute = 0x07;
    con_clrscr();
    cursor_visible = true;
    pending_scan = -1;
    stop_reported = false;
}
