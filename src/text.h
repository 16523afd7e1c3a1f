// The three full-screen images and the routine that shows them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern const uint8_t ERRORSCREEN[kScreenBytes];
extern const uint8_t MAINSCREEN[kScreenBytes];
extern const uint8_t HELPSCREEN[kScreenBytes];

// Clears the screen and shows ERRORSCREEN (0), MAINSCREEN (1) or HELPSCREEN (2).
void DisplayScreen(uint8_t ScreenNumber);
