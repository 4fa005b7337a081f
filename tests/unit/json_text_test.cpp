#include "helpers/json/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "helpers/config.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(QuoteJSONTest, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\b\f", 5), "\"\\u0000\\u0001\\u001f\\u0008\\u000c\""},
      {"\x7f", "\"\x7f\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      // Characters that act on a terminal: the 8-bit controls, the
      // bidirectional controls and marks. Their neighbours stay raw.
      {"\xc2\x80\xc2\x9b\xc2\x9f|\xc2\xa0", "\"\\u0080\\u009b\\u009f|\xc2\xa0\""},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       "\"\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\""},
      {"\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\"\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa\""},
      // Invalid UTF-8: each offending byte becomes one replacement character.
      {"a\xffz", "\"a\\ufffdz\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // an overlong form
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::QuoteJSON(c.in), c.want) << c.want;
}

TEST(EncodeJSONTest, NumberForms) {
  struct Case {
    json value;
    std::string want;
  };
  const Case cases[] = {
      {json(1.0), "1"},
      {json(0.1), "0.1"},
      {json(-2.5), "-2.5"},
      {json(-0.0), "-0"},
      {json(123456789.125), "123456789.125"},
      {json(1e20), "100000000000000000000"},
      {json(1e21), "1e+21"},
      {json(1.5e300), "1.5e+300"},
      {json(0.000001), "0.000001"},
      {json(1e-7), "1e-7"},
      {json(1.25e-10), "1.25e-10"},
      {json(5e-324), "5e-324"},
      {json(12345678901234567890.0), "12345678901234567000"},
      {json(0.30000000000000004), "0.30000000000000004"},
      // Integers stay integers, whatever their size.
      {json(int64_t{-5}), "-5"},
      {json(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::EncodeJSON(c.value), c.want) << c.want;
  // Values without a JSON text make the encoding fail as a whole.
  EXPECT_EQ(helpers::EncodeJSON(json::array({1, std::nan("")})), "");
  EXPECT_EQ(helpers::EncodeJSON(json(std::numeric_limits<double>::infinity())), "");
}

TEST(EncodeJSONTest, LayoutAndMemberOrder) {
  ordered_json record;
  record["zeta"] = "z";
  record["alpha"] = ordered_json::array({1, ordered_json::object()});
  record["empty"] = ordered_json::array();
  record["nested"] = {{"b", true}, {"a", nullptr}};
  EXPECT_EQ(helpers::EncodeJSON(record),
            "{\"zeta\":\"z\",\"alpha\":[1,{}],\"empty\":[],\"nested\":{\"b\":true,\"a\":null}}");
  EXPECT_EQ(helpers::EncodeJSON(record, 2),
            "{\n"
            "  \"zeta\": \"z\",\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"b\": true,\n"
            "    \"a\": null\n"
            "  }\n"
            "}");
  // Generic values come out with their members sorted.
  json generic = json::parse(R"({"b":1,"a":2,"B":3})");
  EXPECT_EQ(helpers::EncodeJSON(generic), "{\"B\":3,\"a\":2,\"b\":1}");
}

TEST(FindMemberCITest, ExactMatchPreferred) {
  const json object = json::parse(R"({"KEY": 1, "key": 2, "Server": 3})");
  ASSERT_NE(helpers::FindMemberCI(object, "key"), nullptr);
  EXPECT_EQ(*helpers::FindMemberCI(object, "key"), 2);
  EXPECT_EQ(*helpers::FindMemberCI(object, "KEY"), 1);
  EXPECT_EQ(*helpers::FindMemberCI(object, "server"), 3);
  EXPECT_EQ(helpers::FindMemberCI(object, "scope"), nullptr);
  EXPECT_EQ(helpers::FindMemberCI(object, "serve"), nullptr);
  EXPECT_EQ(helpers::FindMemberCI(json::array({1}), "key"), nullptr);
}

TEST(ReindentJSONTest, CompactFormKeepsTokens) {
  struct Case {
    std::string in;
    bool escapeHTML;
    std::string want;
  };
  const Case cases[] = {
      {" {\"b\" : [ 1.50 , -0E+1 ,\n{ } , [ ] ] ,\t\"a\":\"x y\"}\r\n", false, R"({"b":[1.50,-0E+1,{},[]],"a":"x y"})"},
      {R"({"<k>":"a&b"})", false, R"({"<k>":"a&b"})"},
      // With HTML escapes: raw characters inside strings (keys too) are
      // escaped, escapes already written stay as they are, and a quote
      // escaped inside a string does not end it.
      {R"({"<k>":"a&b"})", true, R"({"\u003ck\u003e":"a\u0026b"})"},
      {R"(["\"<", "\\", ">", "\u003c"])", true, R"(["\"\u003c","\\","\u003e","\u003c"])"},
      {"\"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa\"", true, "\"\\u2028|\\u2029|\\u202a\""},
      // Characters that act on a terminal are escaped in either mode, keys
      // too; escapes already written stay as written.
      {"{\"\xc2\x9b\":\"<\xe2\x80\xae\\u202e\xd8\x9c\"}", false, R"({"\u009b":"<\u202e\u202e\u061c"})"},
      {"[\"\xc2\x85&\xe2\x81\xa9\"]", true, R"(["\u0085\u0026\u2069"])"},
      {"\"a\xff\"", true, "\"a\xff\""},
      {"12", true, "12"},
  };
  for (const Case& c : cases) {
    auto r = helpers::ReindentJSON(c.in, {.indent = -1, .escapeHTML = c.escapeHTML});
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(ReindentJSONTest, IndentedFormDropsSurroundingSpace) {
  auto r = helpers::ReindentJSON("\n [1,{\"a\":{},\"b\":[2]}]  \n", {.indent = 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "[\n  1,\n  {\n    \"a\": {},\n    \"b\": [\n      2\n    ]\n  }\n]");
}

TEST(ReindentJSONTest, DepthLimitIsTheCallersChoice) {
  const std::string atLimit = std::string(10000, '[') + std::string(10000, ']');
  const std::string deeper = "[" + atLimit + "]";
  EXPECT_TRUE(helpers::ReindentJSON(atLimit, {}));
  auto refused = helpers::ReindentJSON(deeper, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "exceeded max depth");
  auto unlimited = helpers::ReindentJSON(deeper, {.maxDepth = SIZE_MAX});
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(*unlimited, deeper);
}

// The pieces a sink gets: together the whole text, each of a few KiB,
// however large the text grows.
struct Pieces {
  std::string text;
  size_t count = 0;
  size_t largest = 0;
  helpers::JSONSink Sink() {
    return [this](std::string_view piece) {
      text += piece;
      ++count;
      largest = std::max(largest, piece.size());
      return true;
    };
  }
};

TEST(WriteJSONTest, DeepTextsComeInBoundedPieces) {
  // Each level indents every line below it: 1,000 levels make megabytes.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "[\"\xc2\x9b\",";
  deep += std::string(1000, ']').insert(0, "0");
  const auto whole = helpers::ReindentJSON(deep, {.indent = 4});
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), size_t{4} << 20);
  Pieces reindented;
  ASSERT_TRUE(helpers::WriteReindentedJSON(deep, {.indent = 4}, reindented.Sink()));
  EXPECT_EQ(reindented.text, *whole);
  EXPECT_LT(reindented.largest, size_t{80} << 10);

  const auto value = helpers::DecodeGenericJSON(deep);
  ASSERT_TRUE(value);
  Pieces encoded;
  EXPECT_TRUE(helpers::WriteJSON(*value, 2, encoded.Sink()));
  EXPECT_EQ(encoded.text, helpers::EncodeJSON(*value, 2));
  EXPECT_LT(encoded.largest, size_t{80} << 10);

  // A sink that refuses gets nothing more, and the writing fails.
  size_t calls = 0;
  const helpers::JSONSink refusing = [&calls](std::string_view) {
    ++calls;
    return false;
  };
  EXPECT_FALSE(helpers::WriteJSON(*value, 2, refusing));
  EXPECT_EQ(calls, 1u);

  // An invalid text gives the sink nothing, however much of it is valid.
  Pieces none;
  auto invalid = helpers::WriteReindentedJSON(deep + "]", {.indent = 4}, none.Sink());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid character ']' after top-level value");
  EXPECT_EQ(none.count, 0u);
}

TEST(DecodeGenericJSONTest, NestedContainersLandInTheirParents) {
  // Many sibling containers, each with children: the value under
  // construction must not lose track of its parent as the siblings grow.
  std::string in = "[";
  std::string want = "[";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) {
      in += ",";
      want += ",";
    }
    in += "{\"z\":[" + std::to_string(i) + ",[{}]],\"a\":{\"k\":\"v\"}}";
    want += "{\"a\":{\"k\":\"v\"},\"z\":[" + std::to_string(i) + ",[{}]]}";
  }
  in += "]";
  want += "]";
  auto r = helpers::DecodeGenericJSON(in);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(helpers::EncodeJSON(*r), want);
  EXPECT_TRUE(r->at(0).at("z").at(0).is_number_float());
}

TEST(DecodeJSONTest, NulByteIsNoEndOfTheText) {
  // The library alone stops reading at the NUL and would take the text for "{}".
  auto r = helpers::DecodeJSON(std::string("{}\0{\"key\":1}", 11));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid character '\\x00' at byte 3");
  auto config = helpers::DecodeConfig(std::string("{\"key\":\"k\"}\0", 12));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "invalid character '\\x00' at byte 12");
}

TEST(DecodeJSONTest, NestingBeyondTheBoundIsRefusedBeforeDecoding) {
  const std::string atLimit = std::string(helpers::kMaxJSONDepth, '[') + std::string(helpers::kMaxJSONDepth, ']');
  const std::string deeper = "{\"a\":[" + atLimit + "]}";
  EXPECT_TRUE(helpers::DecodeJSON(atLimit));
  for (const auto& refused : {helpers::DecodeJSON(deeper), helpers::DecodeJSONWithoutExcerpt(deeper)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "exceeded max depth");
  }
  // A caller may choose another bound.
  EXPECT_TRUE(helpers::DecodeJSON(deeper, SIZE_MAX));
}

TEST(DecodeJSONTest, FailureCarriesTheLibraryMessageWithoutItsTag) {
  EXPECT_EQ(*helpers::DecodeJSON(R"({"a":[1]})"), json::parse(R"({"a":[1]})"));
  for (const std::string in : {"{bad", "", "1e400"}) {
    auto r = helpers::DecodeJSON(in);
    ASSERT_FALSE(r) << in;
    std::string what;
    try {
      what = json::parse(in).dump();
    } catch (const json::exception& e) {
      what = e.what();
    }
    ASSERT_TRUE(what.starts_with("[json.exception.")) << what;
    EXPECT_EQ(r.error().message(), what.substr(what.find("] ") + 2)) << in;
  }
}

TEST(ReplaceInvalidJSONTextTest, OnlyStringsAreRepaired) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"{\"a\xff\":\"b\xc0\"}", "{\"a" + fffd + "\":\"b" + fffd + "\"}"},
      {"[\xff]", "[\xff]"},  // outside strings: the decoder's to judge
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\udc00\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ud83d\ude0")", R"("\ufffd\ude0")"},  // the partner is cut short
      {R"("\u12")", R"("\u12")"},
      {"\"\\\"\xff\"", "\"\\\"" + fffd + "\""},  // an escaped quote does not end the string
      {"\"\\\\\"\xff", "\"\\\\\"\xff"},          // an escaped backslash does
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::ReplaceInvalidJSONText(c.in), c.want) << c.in;
}

}  // namespace
