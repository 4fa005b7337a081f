#pragma once
// A command-line flag set with the conventions users of this tool expect:
// one or two leading dashes, -name value, -name=value, switches with an
// optional =true/=false, integers with base prefixes and "_" separators,
// parsing stops at the first non-flag or after "--".

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

class FlagSet {
 public:
  explicit FlagSet(std::string programName);

  void String(const std::string& name, std::string* target, const std::string& def, const std::string& usage);
  void Int64(const std::string& name, int64_t* target, int64_t def, const std::string& usage);
  void Bool(const std::string& name, bool* target, bool def, const std::string& usage);

  // Parses `args` (the entries after the program path or the positional
  // arguments). On a problem, returns an error whose text is the problem line
  // (e.g. "flag provided but not defined: -x"); the caller writes it and
  // Usage() to standard error and exits with status 2.
  Result<void> Parse(const std::vector<std::string>& args);

  // Entries left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:\n" followed by one entry per flag in name order.
  std::string Usage() const;

  // One flag as the usage listing shows it; generated documents (manual,
  // completion) read the same entries.
  struct Entry {
    std::string name = {};
    std::string placeholder = {};  // the value's name ("string", "int" or a back-quoted word); "" for a switch
    std::string usage = {};        // the description, back quotes removed
    std::string defaultText = {};  // as shown after "default ": "\"false\"", "10"; "" when not shown
    bool takesValue = false;  // text and integer flags
  };
  // One entry per name (the last definition, as parsing sees it), in name order.
  std::vector<Entry> Entries() const;

 private:
  enum class Kind { String, Int64, Bool };
  struct Flag {
    std::string name;
    Kind kind;
    std::string usage;
    std::string defText;  // default value as text; empty/"0"/"false" means no "(default ...)"
    void* target;
  };
  Flag* Find(const std::string& name);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// Reads a boolean word: 1, t, T, TRUE, true, True / 0, f, F, FALSE, false, False.
Result<bool> ParseBool(const std::string& text);

// Quotes text for a message: double quotes, backslash escapes for quotes,
// backslashes and non-printable characters.
std::string QuoteText(const std::string& text);

}  // namespace helpers
