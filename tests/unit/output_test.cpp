/*
 * Pins the exact text that the terminal output helpers produce, down to escapes, indentation and
 * final newlines. Most tests are tables: a case holds an input and the expected text, and one loop
 * runs them with the input as the failure message. Helpers that print are run inside CaptureOut,
 * which lends standard output to a temporary file and returns the bytes written, while helpers
 * that return a string are compared directly. The JSON tests cover two different paths:
 * PrettyPrintBytes parses into values and prints those, whereas PrintPrettyJSON only changes the
 * spacing of the original text and reports why a body is refused.
 */
#include "helpers/terminal/output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using helpers::Error;
using nlohmann::json;
using nlohmann::ordered_json;

// What `f` prints on standard output, byte for byte (the test framework's
// own capture reads it back as text, which on Windows drops the "\r" of
// "\r\n"): descriptor 1 points at a file of this test meanwhile.
template <class F>
std::string CaptureOut(F&& f) {
  // The random suffix keeps test processes that run at the same time from opening the same capture
  // file.
  const fs::path path = fs::temp_directory_path() / ("ztv-capture-" + std::to_string(std::random_device{}()));
  std::FILE* file = std::fopen(path.string().c_str(), "w+b");
  if (file == nullptr) return "<no capture file>";
  // Text already buffered in stdout has to leave before the switch, or it would end up at the
  // start of the capture.
  std::fflush(stdout);
  // The duplicate keeps the original output open while dup2 replaces the descriptor; without it
  // there would be nothing to restore.
  const int saved = dup(fileno(stdout));
  dup2(fileno(file), fileno(stdout));
  f();
  // What f printed may still sit in the stdio buffer. Flushing after the restore would send it to
  // the real output and leave the capture short.
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  // The duplicated descriptor shares its file offset with this stream, so the position is now
  // behind the captured bytes and reading must start over.
  std::rewind(file);
  std::string out;
  char buffer[4096];
  // Appending by count rather than as a C string keeps NUL bytes in the result.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  std::fclose(file);
  fs::remove(path);
  return out;
}

// The three error functions must print the same line for the same message. The text form adds its
// newline even when the message already ends with one, hence two in that case, and it keeps tabs
// and newlines while other control characters turn into a question mark. The JSON form also
// escapes the characters <, > and &.
TEST(PrintErrorTest, TextAndJSONForms) {
  struct Case {
    std::string message;
    bool asJSON;
    std::string want;
  };
  const Case cases[] = {
      {"Space ID is required", false, "Error: Space ID is required\n"},
      {"Space ID is required", true, "{\"error\":\"Space ID is required\"}\n"},
      {"a <b> & \"c\"", true, "{\"error\":\"a \\u003cb\\u003e \\u0026 \\\"c\\\"\"}\n"},
      {"a <b> & c", false, "Error: a <b> & c\n"},
      {"ends with break\n", false, "Error: ends with break\n\n"},
      {"ends with break\n", true, "{\"error\":\"ends with break\\n\"}\n"},
      // A service text cannot send terminal commands through an error line;
      // the JSON form escapes control characters anyway.
      {"bad\x1b[2J\rx\a\x7f\u0085\ttab\n", false, "Error: bad?[2J?x???\ttab\n\n"},
      {"bad\x1b[2J", true, "{\"error\":\"bad\\u001b[2J\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureOut([&] { helpers::PrintError(Error(c.message), c.asJSON); }), c.want) << c.message;
    EXPECT_EQ(CaptureOut([&] { helpers::ErrorFromError(Error(c.message), c.asJSON); }), c.want) << c.message;
    EXPECT_EQ(CaptureOut([&] { helpers::ErrorFromString(c.message, c.asJSON); }), c.want) << c.message;
  }
}

// The second argument lists control characters to leave alone, but it only works for those below
// 0x20: DEL is replaced even when listed. Replacement goes by code point, not by byte, so U+0085,
// two bytes in UTF-8, gives a single question mark. U+00A0, just past the C1 range, stays.
TEST(ControlCharactersTest, ReplacedForTheTerminal) {
  struct Case {
    std::string in, keep, out;
  } cases[] = {
      {"plain caf\u00e9 \u00a0text", "", "plain caf\u00e9 \u00a0text"},
      {"esc\x1b[2J bell\a del\x7f nul" + std::string(1, '\0'), "", "esc?[2J bell? del? nul?"},
      {"c1 \u0085 \u009b31m", "", "c1 ? ?31m"},
      // Bidirectional controls reorder the text after them.
      {"rtl\u202egnp.exe", "", "rtl?gnp.exe"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069", "", "???? ????"},
      // Their neighbours are ordinary characters.
      {"\u2029\u202f\u2065\u206a", "", "\u2029\u202f\u2065\u206a"},
      {"line\nbreak\ttab\r", "\n\t", "line\nbreak\ttab?"},
      {"del\x7f kept only as C0", "\x7f", "del? kept only as C0"},
      {"cut \xe2\x80", "", "cut \xe2\x80"},  // a truncated sequence is no control
  };
  for (const auto& c : cases) EXPECT_EQ(helpers::ReplaceControlCharacters(c.in, c.keep), c.out) << c.in;
}

// Unlike the records below, the result object has line breaks but no indentation.
TEST(PrintResultTest, TextAndJSONForms) {
  EXPECT_EQ(CaptureOut([] { helpers::PrintResult("Tags successfully set", false); }), "Tags successfully set\n");
  EXPECT_EQ(CaptureOut([] { helpers::PrintResult("Tags successfully set", true); }),
            "{\n\"result\": \"Tags successfully set\"\n}\n");
  EXPECT_EQ(CaptureOut([] { helpers::PrintResult("a&b", true); }), "{\n\"result\": \"a\\u0026b\"\n}\n");
}

TEST(PrettyPrintTest, RecordIndentedByTwo) {
  ordered_json record;
  record["url"] = "https://host/a?b=1&c=<2>";
  EXPECT_EQ(CaptureOut([&] { helpers::PrettyPrint(record); }),
            "{\n  \"url\": \"https://host/a?b=1\\u0026c=\\u003c2\\u003e\"\n}\n");
}

// Numbers pass through a double here, so 1.50 prints as 1.5 and 12345678901234567890 keeps 17
// digits followed by zeros. Keys come out sorted, the last of two equal keys wins, and a lone
// surrogate or an invalid byte becomes U+FFFD. A number too small for a double gives 0, while one
// too large counts as a failure.
TEST(PrettyPrintBytesTest, GenericValues) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"b": 1.50, "a": [1e2, 12345678901234567890, -0], "c": {}})",
       "{\n  \"a\": [\n    100,\n    12345678901234567000,\n    -0\n  ],\n  \"b\": 1.5,\n  \"c\": {}\n}\n"},
      {R"({"k": 1, "k": 2})", "{\n  \"k\": 2\n}\n"},
      {R"("<\u00e9>")", "\"\\u003c\xc3\xa9\\u003e\"\n"},
      {R"(["\ud83d\ude00", "\ud800"])", "[\n  \"\xf0\x9f\x98\x80\",\n  \"\xef\xbf\xbd\"\n]\n"},
      {"\"a\xff\"", "\"a\xef\xbf\xbd\"\n"},
      {"1e-400", "0\n"},
      // Not JSON, or a number no double can hold: an empty text.
      {"{bad", "\n"},
      {"1e400", "\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureOut([&] { helpers::PrettyPrintBytes(c.in); }), c.want) << c.in;
  }
}

// Number spellings, key order and string escapes must survive untouched; only the space between
// tokens changes. The newline that ends the body is kept and another is printed after it, which
// explains the empty last line.
TEST(PrintPrettyJSONTest, KeepsTokensAndOrder) {
  const std::string body = "  {\"z\": 1.50, \"a\" :[1e2, {}, [ ], -0.0E+01],\n \"s\":\"x\\u00e9 \\\"q\\\" <&>\", "
                           "\"n\":{\"t\":true,\"f\":false,\"u\":null}}\n";
  const std::string printed = CaptureOut([&] { EXPECT_TRUE(helpers::PrintPrettyJSON(body)); });
  EXPECT_EQ(printed,
            "{\n"
            "    \"z\": 1.50,\n"
            "    \"a\": [\n"
            "        1e2,\n"
            "        {},\n"
            "        [],\n"
            "        -0.0E+01\n"
            "    ],\n"
            "    \"s\": \"x\\u00e9 \\\"q\\\" <&>\",\n"
            "    \"n\": {\n"
            "        \"t\": true,\n"
            "        \"f\": false,\n"
            "        \"u\": null\n"
            "    }\n"
            "}\n"
            "\n");
}

// All twenty digits remain because the number is never converted.
TEST(PrintPrettyJSONTest, ScalarsAndTrailingSpace) {
  EXPECT_EQ(CaptureOut([] { EXPECT_TRUE(helpers::PrintPrettyJSON("12345678901234567890")); }),
            "12345678901234567890\n");
  EXPECT_EQ(CaptureOut([] { EXPECT_TRUE(helpers::PrintPrettyJSON("[1] \t\r\n")); }), "[\n    1\n] \t\r\n\n");
}

// The body is checked to its end before output starts, so even an error at the last byte leaves
// the capture empty. Input that stops early is told apart from a wrong character: "tru" could
// still become true, "trux" cannot. In "01" the 0 is already a complete value, so the 1 is
// reported as following it.
TEST(PrintPrettyJSONTest, InvalidBodiesPrintNothing) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul'", "invalid character '\\'' in literal null (expecting 'l')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    helpers::Result<void> r;
    // The result is carried out in r so that it is checked after standard output is restored.
    const std::string printed = CaptureOut([&] { r = helpers::PrintPrettyJSON(c.in); });
    EXPECT_EQ(printed, "") << c.in;
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), "failed to format JSON: " + c.message) << c.in;
  }
}

TEST(PrintPrettyJSONTest, NestingDepthIsBounded) {
  std::string printed = CaptureOut([] { EXPECT_TRUE(helpers::PrintPrettyJSON("[[[]]]")); });
  EXPECT_EQ(printed, "[\n    [\n        []\n    ]\n]\n");
  // Nesting beyond 10000 levels is refused before anything is printed, and
  // far deeper input does not exhaust the stack.
  for (size_t depth : {size_t{10001}, size_t{1000000}}) {
    // The brackets balance, so depth is the only reason to refuse this text.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    helpers::Result<void> r;
    printed = CaptureOut([&] { r = helpers::PrintPrettyJSON(deep); });
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error().message(), "failed to format JSON: exceeded max depth");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(CaptureOut([&] { helpers::PrettyPrintBytes(deep); }), "\n");
  }
}

// The unit is chosen before rounding: 1048575 is below 1 MB, so it is divided by 1024 and rounds
// up to 1024 KB. TB is the largest unit, which makes the maximum 2^63 / 2^40 = 8388608 TB.
TEST(SizeTextTest, HumanReadableSize) {
  struct Case {
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1126, "1.1 KB"},
      {1152, "1.12 KB"},  // 1.125 exactly: the tie goes to the even digit
      {1408, "1.38 KB"},  // 1.375 exactly
      {1536, "1.5 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1 GB"},
      {1099511627776, "1 TB"},
      {5497558138880, "5 TB"},
      {std::numeric_limits<int64_t>::max(), "8388608 TB"},
      {-5, "-5 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::HumanReadableSize(c.size), c.want) << c.size;
}

// Four significant digits are kept here instead of two decimals: 123456789 / 1048576 = 117.737...,
// printed as 117.7. Units go on to EiB, and a negative size stays in bytes whatever its magnitude.
TEST(SizeTextTest, BinarySize) {
  struct Case {
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1KiB"},
      {1536, "1.5KiB"},
      {1048575, "1024KiB"},
      {1048576, "1MiB"},
      {16777216, "16MiB"},
      {123456789, "117.7MiB"},
      {std::numeric_limits<int64_t>::max(), "8EiB"},
      {-2048, "-2048B"},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::BinarySize(c.size), c.want) << c.size;
}

// A set flag yields its label plus a separating space, an unset one just the space. The default
// replaces only a missing value, so a present but empty string stays empty.
TEST(CellHelpersTest, FormatValueAndDerefOrDefault) {
  EXPECT_EQ(helpers::FormatValue(true, "Locked"), "Locked ");
  EXPECT_EQ(helpers::FormatValue(false, "Locked"), " ");
  EXPECT_EQ(helpers::DerefOrDefault(std::string("x"), "-"), "x");
  EXPECT_EQ(helpers::DerefOrDefault(std::string(""), "-"), "");
  EXPECT_EQ(helpers::DerefOrDefault(std::nullopt, "-"), "-");
}

}  // namespace
