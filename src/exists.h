// The existence test for files, with its debug messages by run-time error
// number.
#pragma once

#include <cstdint>

// 1 when the file exists; otherwise 0, after SystemError has been told why.
uint8_t FileExist(const char *FileName);
// In debug mode, one DEBUG line for the run-time error number.
void SystemError(int16_t Error, const char *File);
