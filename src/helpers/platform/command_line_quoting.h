#pragma once
// A program on Windows receives one command-line string and splits it into
// arguments itself (CommandLineToArgvW and the C runtimes follow the same
// rules). Starting a program with a list of arguments means joining them so
// that this split gives every one back exactly as it was.

#include <string>
#include <string_view>
#include <vector>

namespace helpers {

// One argument as the split reads it back: unchanged when it is not empty
// and holds no space, tab, line break or double quote; else in double
// quotes, with each quote preceded by a backslash and every backslash
// before a quote (or before the closing quote) doubled.
std::string QuoteWindowsArgument(std::string_view arg);

// The whole command line: the program's path (read back without backslash
// rules, so only quoted when it holds a space or tab) and the arguments,
// each quoted as above, separated by single spaces.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace helpers
