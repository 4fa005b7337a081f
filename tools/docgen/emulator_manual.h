#pragma once
#include <string>

// The manual page ztv-emulator(1), from the emulator's own usage rows.
std::string EmulatorManualPage();
