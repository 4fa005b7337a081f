#pragma once
// setenv and unsetenv, with which tests set a variable for the code under
// test, over the C runtime's _putenv_s (an empty value removes the
// variable). Included into every unit test of the Windows build.

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
