// Everything that puts text on the screen: positioned output with the
// program's colour escapes and WWIV's colour codes, centring, field
// clearing, direct cell writes, the banner and the line editor; and the
// existence test, its debug messages and the CONFIG.DAT loader.
#include "mine.h"

#include <cstdarg>
#include <cstring>

#include "ldbt.h"
#include "platform/platform.h"
#include "text.h"

ConfigRec syscfg;

namespace {

constexpr size_t kPrintRoom = 161; // 160 bytes and the terminator
constexpr size_t kDirectRoom = 81; // 80 bytes and the terminator
constexpr uint8_t kFullBlock = 0xDB;

// Writes text from (X, Y), one explicitly placed character at a time, with
// `escape` deciding what an escape byte and its selector do. A trailing
// escape without a selector ends the text and changes nothing.
template <typename Escape> void write_at(uint8_t X, uint8_t Y, const char *text, Escape escape) {
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (escape(p[0], 0, true)) {
            if (!p[1]) break;
            escape(p[0], p[1], false);
            ++p;
            continue;
        }
        con_gotoxy(X + n, Y);
        con_putch(*p);
        ++n;
    }
    con_textbackground(0);
}

} // namespace

void print(uint8_t X, uint8_t Y, const char *String, ...) {
    char text[kPrintRoom];
    va_list args;
    va_start(args, String);
    vsnprintf(text, sizeof text, String, args);
    va_end(args);
    write_at(X, Y, text, [](uint8_t esc, uint8_t sel, bool test) {
        if (esc != 0x03 && esc != 0x05) return false;
        if (test) return true;
        if (esc == 0x03)
            con_textcolor(static_cast<uint8_t>(upper_case(sel) - 64));
        else
            con_textbackground(static_cast<uint8_t>(upper_case(sel) - 48));
        return true;
    });
}

// Row 7 is first put back as the image has it from column 40 on, so that
// a counter wider than three digits leaves nothing behind when it shrinks.
void draw_counters(int32_t index, int32_t last) {
    uint8_t *cells = con_cell_memory(con_video_mode());
    size_t from = (6 * kScreenCols + 39) * 2;
    std::memcpy(cells + from, MAINSCREEN + from, (kScreenCols - 39) * 2);
    con_cells_changed();
    print(40, 7, "\x03o%03ld", static_cast<long>(index));
    print(47, 7, "\x03o%03ld", static_cast<long>(last));
}

uint8_t wwiv_colour(uint8_t selector) {
    static const uint8_t table[10] = {0x07, 0x0B, 0x0E, 0x05, 0x1F, 0x02, 0x0C, 0x09, 0x06, 0x03};
    return (selector >= '0' && selector <= '9') ? table[selector - '0'] : 0x0A;
}

void printWWIV(uint8_t X, uint8_t Y, const char *String, ...) {
    char text[kPrintRoom];
    va_list args;
    va_start(args, String);
    vsnprintf(text, sizeof text, String, args);
    va_end(args);
    write_at(X, Y, text, [](uint8_t esc, uint8_t sel, bool test) {
        if (esc != 0x03) return false;
        if (test) return true;
        uint8_t attr = wwiv_colour(sel);
        con_textbackground(attr >> 4);
        con_textcolor(attr & 0x0F);
        return true;
    });
}

uint8_t center(const char *String, uint8_t Width) {
    uint8_t count = static_cast<uint8_t>(std::strlen(String));
    for (const char *p = String; *p; ++p)
        if (*p == 0x03 || *p == 0x05) count = static_cast<uint8_t>(count - 2);
    int16_t column = static_cast<int16_t>((static_cast<int16_t>(Width) - count) / 2);
    return column < 1 ? 1 : static_cast<uint8_t>(column);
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

} // namespace

void direct_write(uint8_t attr, uint8_t x, uint8_t y, const char *s, ...) {
    char text[kDirectRoom];
    va_list args;
    va_start(args, s);
    vsnprintf(text, sizeof text, s, args);
    va_end(args);
    store_cells(attr, x, y, text);
}

void crlt(int16_t color, uint8_t row, uint8_t line, const char *text, ...) {
    char formatted[kDirectRoom];
    va_list args;
    va_start(args, text);
    vsnprintf(formatted, sizeof formatted, text, args);
    va_end(args);
    direct_write(static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>(row - 1),
                 static_cast<uint8_t>(line - 1), "%s", formatted);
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

std::string Input(uint8_t Lower, uint8_t Row, uint8_t Line, uint8_t Length, uint8_t Color) {
    char text[81] = {};
    if (Length > 80) Length = 80;
    int8_t i = 0;
    bool ended = false;
    uint8_t colour = Color;
    Cover_Up(Row, Line, Length, Color);
    // A paste is typed into the field; what overflows it is passed over by
    // the next plain key read.
    while (!ended && static_cast<uint8_t>(i) < Length) {
        int key = con_getch_field();
        if (key == 27) continue;
        if (key == 8) {
            if (i > 0) text[--i] = '\0';
            crlt(colour, static_cast<uint8_t>(Row + i), Line, " ");
            continue;
        }
        if (key == 13) {
            ended = true;
            continue;
        }
        uint8_t c = static_cast<uint8_t>(key);
        if (Lower == 0) c = static_cast<uint8_t>(upper_case(c));
        text[i] = static_cast<char>(c);
        if (i >= 1 && text[i - 1] == 0x03) colour = wwiv_colour(c);
        if (c == 0x03) colour = 0x07;
        crlt(colour, static_cast<uint8_t>(Row + i), Line, "%c", c);
        ++i;
    }
    return std::string(text); // a 0 byte from an extended key ends it there
}

uint8_t FileExist(const char *FileName) {
    if (dos_access(FileName) == 0) return 1;
    SystemError(static_cast<int16_t>(dos_errno), FileName);
    return 0;
}

void SystemError(int16_t Error, const char *File) {
    if (!OkDebug) return;
    switch (Error) {
    case kDosENOENT: Debug("ERR: Tivok could not locate %s!", File); break;
    case kDosEMFILE:
        Debug("ERR: Too many files open. Increase FILES= setting in CONFIG.SYS!");
        break;
    case kDosEACCES: Debug("ERR: Permission to access %s denied!", File); break;
    case kDosEBADF: Debug("ERR: Tivok error (BADF). Please notify Orvane"); break;
    case kDosENOMEM: Debug("ERR: %s requires more memory to run!", File); break;
    case kDosEINVACC: Debug("ERR: Tivok error (INVACC). Please notify Orvane!"); break;
    case kDosEINVAL: Debug("ERR: Tivok error (INVAL). Please notify Orvane"); break;
    case kDosE2BIG: Debug("ERR: Tivok error (2BIG). Please notify Orvane!"); break;
    case kDosENOEXEC: Debug("ERR: Tivok error (NOEXEC). Please notify Orvane!"); break;
    default: break;
    }
}

uint8_t ReadConfigDat() {
    const char *name = "CONFIG.DAT";
    int handle = dos_open(name, kDosRead, kShareDenyRW);
    if (handle < 0) {
        Log("Unknown error opening %s!", name);
        return 0;
    }
    if (dos_read(handle, &syscfg, sizeof syscfg) < 0) {
        Log("Unknown error reading %s!", name);
        dos_close(handle);
        return 0;
    }
    dos_close(handle);

    // Texts that fill their whole field are taken as their first n-1
    // characters, so that nothing reads past a field.
    syscfg.datadir[sizeof syscfg.datadir - 1] = '\0';
    syscfg.sysopname[sizeof syscfg.sysopname - 1] = '\0';
    // Today's boards keep datadir without a trailing separator ("data");
    // the file names are put straight behind it.
    size_t len = std::strlen(syscfg.datadir);
    if (len > 0 && len < sizeof syscfg.datadir - 1 && syscfg.datadir[len - 1] != '/' &&
        syscfg.datadir[len - 1] != '\\')
        syscfg.datadir[len] = '/';
    return 1;
}
