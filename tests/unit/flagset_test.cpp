/*
 * Checks a command-line flag parser by comparing values, leftover arguments and error messages as
 * exact text. The table-driven parse tests build a new SampleFlags for each case; its set writes
 * straight into the struct's own fields, where the test reads them back. The usage test declares
 * flags on its own sets and prints them without parsing. The last tests take the helpers ParseBool
 * and QuoteText alone, and the quoting also shapes the messages for bad integer values.
 */
#include "helpers/flagset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A small flag set of every kind, as the front end declares them.
struct SampleFlags {
  // The set is given the addresses of these fields, so a SampleFlags should stay where it was
  // built: a copied set would still write into the original.
  std::string key, skipverify;
  int64_t threads = 0, zero = 0;
  bool json = false, h = false, help = false;
  helpers::FlagSet set{"ztv"};

  SampleFlags() {
    set.String("key", &key, "", "Authorization key.");
    // This is a text flag in spite of its true/false meaning, so it needs a value, unlike the
    // switches declared with Bool.
    set.String("skipverify", &skipverify, "false", "[optional] Boolean string to skip certificate verification.");
    // The field starts at 0 and the declaration itself stores 10, which is why cases that don't
    // pass the flag expect 10.
    set.Int64("threads", &threads, 10, "[optional] Maximum number of upload threads.");
    set.Int64("zero", &zero, 0, "A number.");
    set.Bool("json", &json, false, "[optional] Present result as JSON");
    set.Bool("h", &h, false, "[optional] Print help info");
    set.Bool("help", &help, false, "[optional] Print help info");
  }
};

// The values are read before Parse runs, which shows that declaring a flag is enough to set its
// default. An empty argument list then parses without error.
TEST(FlagSetTest, DefaultsAreSetWhenDeclared) {
  SampleFlags f;
  EXPECT_EQ(f.skipverify, "false");
  EXPECT_EQ(f.threads, 10);
  EXPECT_FALSE(f.json);
  ASSERT_TRUE(f.set.Parse({}));
  EXPECT_TRUE(f.set.Args().empty());
}

// The prefix picks the base, and a bare leading zero means octal: "017" is 1*8 + 7 = 15, while
// "08" fails because 8 is no octal digit. A single underscore may stand between digits or right
// after a prefix, but not first, last or doubled.
TEST(FlagSetTest, IntegerValues) {
  struct Case {
    std::string value;
    int64_t want;      // when error is empty
    std::string error; // "" for success
  };
  const Case cases[] = {
      {"42", 42, ""},
      {"+5", 5, ""},
      {"-7", -7, ""},
      {"0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0x10", -16, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"1_000_000", 1000000, ""},
      {"0x_1F", 31, ""},
      {"0_17", 15, ""},
      {"9223372036854775807", 9223372036854775807, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0xFFFFFFFFFFFFFFFFF", 0, "value out of range"},
      {"99999999999999999999x", 0, "value out of range"},  // the overflow is seen first
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"+-5", 0, "parse error"},
      {" 5", 0, "parse error"},
  };
  for (const Case& c : cases) {
    SampleFlags f;
    // The value goes in as an entry of its own, so "-7" must be taken as a number and not as a
    // flag, and "" counts as an empty value, not as a missing one.
    auto r = f.set.Parse({"-threads", c.value});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.value << ": " << r.error().message();
      EXPECT_EQ(f.threads, c.want) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message(), "invalid value " + helpers::QuoteText(c.value) + " for flag -threads: " + c.error);
    }
  }
}

// Messages about a flag's name or value show one dash however it was typed, so "--bogus=1" reports
// -bogus, while a syntax error repeats the entry as given. Names are case-sensitive. An empty
// value is an error for a switch, though a text flag accepts it.
TEST(FlagSetTest, ProblemLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-json", "-?"}, "flag provided but not defined: -?"},
      {{"-Json"}, "flag provided but not defined: -Json"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-key"}, "flag needs an argument: -key"},
      {{"-json", "--threads"}, "flag needs an argument: -threads"},
      {{"-threads=x\n\"y"}, "invalid value \"x\\n\\\"y\" for flag -threads: parse error"},
      {{"-threads", "ten"}, "invalid value \"ten\" for flag -threads: parse error"},
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
  };
  for (const Case& c : cases) {
    SampleFlags f;
    auto r = f.set.Parse(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// A switch takes a value only through "=", so in "-json pos" the word stays an argument. The value
// starts after the first "=", which makes "-key=a=b" give "a=b". Of the two stop marks, "--" is
// dropped and a lone "-" is kept among the arguments.
TEST(FlagSetTest, ValuesDashesAndStopRules) {
  struct Case {
    std::vector<std::string> args;
    std::string key;
    bool json;
    int64_t threads;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"-json"}, "", true, 10, {}},
      {{"--json", "--key", "k"}, "k", true, 10, {}},
      {{"-json=false", "-threads=3"}, "", false, 3, {}},
      {{"-json=T", "-key=a=b"}, "a=b", true, 10, {}},
      {{"-json=0"}, "", false, 10, {}},
      {{"-key="}, "", false, 10, {}},
      // Text and integer flags take the next entry even when it starts with "-".
      {{"-key", "-json"}, "-json", false, 10, {}},
      {{"-threads", "-5", "-json"}, "", true, -5, {}},
      // The first non-flag, a lone "-" and "--" end the flags.
      {{"-json", "pos", "-key", "k"}, "", true, 10, {"pos", "-key", "k"}},
      {{"-", "-json"}, "", false, 10, {"-", "-json"}},
      {{"--", "-json"}, "", false, 10, {"-json"}},
      {{"-key", "k", "--"}, "k", false, 10, {}},
      // A later occurrence overrides an earlier one.
      {{"-threads", "1", "-threads", "2"}, "", false, 2, {}},
  };
  for (const Case& c : cases) {
    SampleFlags f;
    auto r = f.set.Parse(c.args);
    ASSERT_TRUE(r) << c.args[0] << ": " << r.error().message();
    EXPECT_EQ(f.key, c.key) << c.args[0];
    EXPECT_EQ(f.json, c.json) << c.args[0];
    EXPECT_EQ(f.threads, c.threads) << c.args[0];
    // Entries after the stop are kept unparsed, even ones that look like flags: "-key", "k" after
    // "pos" leaves key empty.
    EXPECT_EQ(f.set.Args(), c.rest) << c.args[0];
  }
}

TEST(FlagSetTest, HelpFlagsAreOrdinarySwitches) {
  SampleFlags f;
  // The help flag neither fails nor ends parsing, as the later -json still takes effect. Acting on
  // it is left to the caller.
  ASSERT_TRUE(f.set.Parse({"-h", "--help=false", "-json"}));
  EXPECT_TRUE(f.h);
  EXPECT_FALSE(f.help);
  EXPECT_TRUE(f.json);
  // Undeclared, they are unknown like any other name.
  helpers::FlagSet bare("prog");
  auto r = bare.Parse({"-help"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "flag provided but not defined: -help");
}

// Flags are listed by name, not in declaration order. Defaults of "", 0 and false are not
// mentioned, and text defaults are quoted. A one-letter switch has its description on the same
// line.
TEST(FlagSetTest, UsageListing) {
  helpers::FlagSet set("ztv");
  // Several flags share these variables, so each default must be remembered at declaration: n is 0
  // once "zero" is declared, yet "threads" still lists 10.
  std::string s;
  int64_t n;
  bool b;
  set.Bool("p", &b, false, "[optional] No error if existing");
  set.String("key", &s, "", "Authorization key.");
  set.Int64("threads", &n, 10, "[optional] Threads (Max 100).");
  set.String("skipverify", &s, "false", "[optional] Skip.");
  set.Int64("zero", &n, 0, "Zero.");
  set.Bool("json", &b, false, "[optional] Present result as JSON");
  set.Bool("on", &b, true, "Starts on.");
  set.String("quoted", &s, "a\tb", "Two\nlines.");
  EXPECT_EQ(set.Usage(),
            "Usage of ztv:\n"
            "  -json\n    \t[optional] Present result as JSON\n"
            "  -key string\n    \tAuthorization key.\n"
            "  -on\n    \tStarts on. (default true)\n"
            "  -p\t[optional] No error if existing\n"
            "  -quoted string\n    \tTwo\n    \tlines. (default \"a\\tb\")\n"
            "  -skipverify string\n    \t[optional] Skip. (default \"false\")\n"
            "  -threads int\n    \t[optional] Threads (Max 100). (default 10)\n"
            "  -zero int\n    \tZero.\n");
  // A name in back quotes becomes the placeholder.
  helpers::FlagSet named("x");
  named.String("out", &s, "", "Write to `path` instead.");
  EXPECT_EQ(named.Usage(), "Usage of x:\n  -out path\n    \tWrite to path instead.\n");
}

// Just these spellings count. Mixed case such as "tRUE" is refused, and the leading blank in "
// true" is not trimmed.
TEST(ParseBoolTest, Words) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(helpers::ParseBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(helpers::ParseBool(no), false) << no;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
    auto r = helpers::ParseBool(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "parse error");
  }
}

TEST(QuoteTextTest, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"a\xff", "\"a\\xff\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 <&>'", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 <&>'\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},
      {"\xe2\x80\x8b\xe2\x80\xa8", "\"\\u200b\\u2028\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::QuoteText(c.in), c.want) << c.want;
}

}  // namespace
