// The file services of mine that draw nothing: the existence test for files
// with its debug messages, and the CONFIG.DAT loader.
#pragma once

#include <cstdint>

// 1 when the file exists; otherwise 0, after SystemError has been told why.
uint8_t FileExist(const char *FileName);
// In debug mode, one DEBUG line for the run-time error number.
void SystemError(int16_t Error, const char *File);
// Loads CONFIG.DAT into syscfg; 0 after a failure that it has logged.
uint8_t ReadConfigDat();
