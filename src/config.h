// CONFIG.DAT, WWIV's configuration, loaded into syscfg once a run begins.
#pragma once

#include <cstdint>

// Loads CONFIG.DAT into syscfg; 0 after a failure that it has logged.
uint8_t ReadConfigDat();
