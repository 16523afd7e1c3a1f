// The three full-screen images and the routine that shows them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Each image is 4000 bytes: character and attribute per cell, row by row.
// They are built when the program is compiled, hence references to arrays.
extern const uint8_t (&ERRORSCREEN)[kScreenBytes];
extern const uint8_t (&MAINSCREEN)[kScreenBytes];
extern const uint8_t (&HELPSCREEN)[kScreenBytes];

// Clears the screen and shows ERRORSCREEN (0), MAINSCREEN (1) or HELPSCREEN (2).
void DisplayScreen(uint8_t ScreenNumber);
