#pragma once
// Help rows that the pages of several commands share.

#include "helpers/terminal/printer.h"

namespace ztv {

// The flag row of a command whose one option is the JSON output.
inline constexpr helpers::HelpRow kJsonFlag[] = {
    {"   -json", "Displays response in JSON format"},
};

}  // namespace ztv
