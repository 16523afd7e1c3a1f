// Placeholder screens (replaced by the real images).
#include "text.h"

#include "ldbt.h"

const uint8_t ERRORSCREEN[kScreenBytes] = {};
const uint8_t MAINSCREEN[kScreenBytes] = {};
const uint8_t HELPSCREEN[kScreenBytes] = {};

void DisplayScreen(uint8_t ScreenNumber) {
    con_clrscr();
    const uint8_t *images[] = {ERRORSCREEN, MAINSCREEN, HELPSCREEN};
    if (ScreenNumber < 3) con_copy_image(images[ScreenNumber], con_video_mode());
}
