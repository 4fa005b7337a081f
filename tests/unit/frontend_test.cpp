/*
 * Checks the front end's text helpers against tables of literal input: a command line split into
 * arguments up to the first flag, text tested for being JSON, and the configuration decoded from
 * text, encoded back and asked for its space number. The tests share nothing, and a failing row
 * streams its own text so that it can be found.
 */
#include <gtest/gtest.h>

#include "helpers/config.h"
#include "helpers/parser.h"

using helpers::ParseArgsUntilFlag;

// The index counts from the start of argv, program name and command word included, and stops at
// the first flag or one past the end: in the third row "-json" stands at 3, so "late" is not
// collected. Arguments are split at commas, trimmed, and dropped when blank, but a JSON object
// keeps its commas.
TEST(ParseArgsUntilFlag, SplitsUntilTheFirstFlag) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> args;
    size_t index;
  } cases[] = {
      {{"ztv", "rm", "a,b", "c"}, {"a", "b", "c"}, 4},
      {{"ztv", "rm", "x, ,y"}, {"x", "y"}, 3},
      {{"ztv", "rm", "a,,b", "-json", "late"}, {"a", "b"}, 3},
      {{"ztv", "x", R"({"x":1,"y":2})"}, {R"({"x":1,"y":2})"}, 3},
      {{"ztv", "x", " 42 ", "true", "1,2"}, {"42", "true", "1", "2"}, 5},
      {{"ztv", "download", "-json", "file-1"}, {}, 2},
      {{"ztv", "ls"}, {}, 2},
      {{"ztv", "x", " , "}, {}, 3},
  };
  for (const auto& c : cases) {
    auto [args, index] = ParseArgsUntilFlag(c.argv);
    EXPECT_EQ(args, c.args) << c.argv.back();
    EXPECT_EQ(index, c.index) << c.argv.back();
  }
}

// An object must also decode, so {"a":-1e999} is valid but not an object, while null counts as
// one.
TEST(JsonChecks, ValidAndObject) {
  struct Case {
    std::string text;
    bool valid;
    bool object;
  } cases[] = {
      {R"( {"a":1} )", true, true}, {"null", true, true},   {"[1,2]", true, false}, {"\"s\"", true, false},
      {"12", true, false},          {"{\"a\":", false, false}, {"", false, false},    {"{} {}", false, false},
      // The grammar has no range for numbers and lets an escape name half a
      // surrogate pair; a text must be UTF-8. Such an object does not decode.
      {"1e400", true, false},       {R"({"a":-1e999})", true, false}, {R"("\ud800")", true, false},
      {"\"\xff\"", false, false},   {"{\"\xc3\":1}", false, false}, {R"({"a":"\udc00"})", true, true},
      {std::string("{}\0junk", 7), false, false},  // a NUL byte ends no JSON text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::IsValidJSON(c.text), c.valid) << c.text;
    EXPECT_EQ(helpers::IsValidJSONObject(c.text), c.object) << c.text;
  }
}

// Null leaves a field empty and an unknown key is skipped, but a known key of the wrong type fails
// the whole decoding.
TEST(Config, DecodeMatchesKeysWithoutCaseAndRejectsWrongTypes) {
  auto r = helpers::DecodeConfig(R"({"KEY":"k","Server":"s","scope":null,"extra":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Key, "k");
  EXPECT_EQ(r->Server, "s");
  EXPECT_EQ(r->Scope, "");
  EXPECT_FALSE(helpers::DecodeConfig(R"({"key":5})"));
  EXPECT_FALSE(helpers::DecodeConfig(""));
  EXPECT_FALSE(helpers::DecodeConfig("[]"));
  EXPECT_FALSE(helpers::DecodeConfig("{"));
}

TEST(Config, DecodeErrorsNeverQuoteTheText) {
  // Keys that imitate the end of the decoder's message cannot slip through either.
  const std::string keys[] = {"s3cret", "s3cret'; expected end of input", "s3cret'; expected '}'"};
  for (const std::string& key : keys) {
    // The key is placed in an unfinished string, before trailing text and after a bad literal, so
    // decoding breaks at different points around it.
    for (const std::string& text : {"{\"key\":\"" + key, "{\"key\":\"" + key + "\"} x",
                                    "{\"key\":\"" + key + "\"} x'; expected end of input",
                                    "{\"server\":tru, \"key\":\"" + key + "\"}"}) {
      auto r = helpers::DecodeConfig(text);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos) << r.error().message();
      EXPECT_TRUE(r.error().message().starts_with("parse error at line 1, column ")) << r.error().message();
    }
  }
}

TEST(Config, EncodeKeepsKeyOrderAndEscapes) {
  // An empty field is still written.
  helpers::jsonConfig c{"a<b>&c", "", "space-1"};
  EXPECT_EQ(helpers::EncodeConfig(c), R"({"key":"a\u003cb\u003e\u0026c","server":"","scope":"space-1"})");
}

TEST(Config, SpaceIdOnlyFromAWholeSpaceScope) {
  struct Case {
    std::string scope, id;
  } cases[] = {{"space-12", "12"}, {"private", ""}, {"public", ""}, {"space-", ""}, {"space-12a", ""},
               {" space-1", ""}};
  for (const auto& c : cases) {
    helpers::jsonConfig config{"", "", c.scope};
    EXPECT_EQ(config.GetSpaceId(), c.id) << c.scope;
  }
}
