/*
 * Checks how identifiers and name patterns are recognised: the kind, 24-character body and number
 * of a UID, folder numbers, ID parameters added to a query, wildcards turned into SQL patterns,
 * and the entity type in front of a hyphen. UIDs are tested twice, by the helpers and by a regular
 * expression built from the pattern they state, and both must agree.
 */
#include "helpers/identifiers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

const std::string kOpaque = "GJk1kpQ05xgQd8bP54kJFjzk";  // 24 letters and digits

TEST(IdentifiersTest, UIDChecks) {
  struct Case {
    std::string arg;
    bool file, app, job;
  };
  // The refused rows each depart from a valid UID in one respect, such as body length, letter
  // case, a space at either end or a missing number. "workflow" has a valid shape but is none of
  // the three kinds.
  const Case cases[] = {
      {"file-" + kOpaque + "-1", true, false, false},
      {"file-" + kOpaque + "-1234567", true, false, false},
      {"app-" + kOpaque + "-2", false, true, false},
      {"job-" + kOpaque + "-3", false, false, true},
      {"workflow-" + kOpaque + "-3", false, false, false},
      {"file-" + kOpaque.substr(1) + "-1", false, false, false},  // 23 characters
      {"file-" + kOpaque + "x-1", false, false, false},           // 25 characters
      {"File-" + kOpaque + "-1", false, false, false},
      {"file-" + kOpaque + "-1\n", false, false, false},
      {"file-" + kOpaque + "-1 ", false, false, false},
      {" file-" + kOpaque + "-1", false, false, false},
      {"file-" + kOpaque + "-", false, false, false},
      {"file-" + kOpaque, false, false, false},
      {"file-" + kOpaque + "-1a", false, false, false},
      {"file-" + kOpaque.substr(0, 23) + "_-1", false, false, false},
      {"file-" + kOpaque.substr(0, 23) + "\xc3\xa9-1", false, false, false},
      {"-" + kOpaque + "-1", false, false, false},
      {"file1-" + kOpaque + "-1", false, false, false},
      {"", false, false, false},
  };
  const std::regex pattern{std::string(helpers::uidPattern)};
  for (const Case& c : cases) {
    EXPECT_EQ(helpers::IsFileUid(c.arg), c.file) << c.arg;
    EXPECT_EQ(helpers::IsAppUid(c.arg), c.app) << c.arg;
    EXPECT_EQ(helpers::IsJobUid(c.arg), c.job) << c.arg;
    // The hand-written matcher agrees with the stated pattern.
    std::smatch m;
    // regex_match needs the whole text to fit, so a trailing newline or space is a mismatch here
    // too.
    const bool matches = std::regex_match(c.arg, m, pattern);
    const auto kind = helpers::MatchUID(c.arg);
    EXPECT_EQ(kind.has_value(), matches) << c.arg;
    // Both are tested so that a disagreement, reported above, does not read an empty optional.
    if (matches && kind) {
      EXPECT_EQ(*kind, m[1].str()) << c.arg;
    }
  }
  // The kind is compared with its case, and need not be file, app or job.
  EXPECT_TRUE(helpers::IsValidUID("workflow-" + kOpaque + "-3", "workflow"));
  EXPECT_FALSE(helpers::IsValidUID("file-" + kOpaque + "-3", "File"));
}

TEST(IdentifiersTest, FolderIds) {
  struct Case {
    std::string arg;
    bool want;
  };
  // A folder number is a positive decimal that fits a signed 64-bit integer: 9223372036854775807
  // passes and one more is refused. A plus sign and leading zeros are allowed.
  const Case cases[] = {
      {"12", true},   {"+12", true}, {"007", true},  {"1", true},   {"9223372036854775807", true},
      {"0", false},   {"-3", false}, {"-0", false},  {"1.5", false}, {"12a", false},
      {"", false},    {"+", false},  {" 12", false}, {"1_000", false}, {"0x10", false},
      {"9223372036854775808", false},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::IsFolderId(c.arg), c.want) << c.arg;
}

TEST(IdentifiersTest, ValidateID) {
  helpers::QueryParams params;
  // An empty ID succeeds and adds no parameter.
  ASSERT_TRUE(helpers::ValidateID("", "folder_id", params));
  EXPECT_TRUE(params.empty());

  auto bad = helpers::ValidateID("abc", "folder_id", params);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid folder_id - expected an integer");
  EXPECT_TRUE(params.empty());

  for (const char* wrong : {"1.5", "12a", "99999999999999999999", "+", " 1"}) {
    EXPECT_FALSE(helpers::ValidateID(wrong, "space_id", params)) << wrong;
  }
  EXPECT_TRUE(params.empty());

  ASSERT_TRUE(helpers::ValidateID("42", "folder_id", params));
  // Unlike IsFolderId, this accepts zero and negative integers. Values under the same name collect
  // in call order, each kept as written.
  ASSERT_TRUE(helpers::ValidateID("-007", "space_id", params));
  ASSERT_TRUE(helpers::ValidateID("0", "folder_id", params));
  const helpers::QueryParams want = {{"folder_id", {"42", "0"}}, {"space_id", {"-007"}}};
  EXPECT_EQ(params, want);
}

TEST(IdentifiersTest, Wildcards) {
  struct Case {
    std::string in;
    bool wildcard;
    std::string sql;
  };
  // In data_?.csv the name's own underscore becomes \_ and the question mark a bare _, which gives
  // data\__.csv.
  const Case cases[] = {
      {"report.txt", false, "report.txt"},
      {"report?.txt", true, "report_.txt"},
      {"*.csv", true, "%.csv"},
      {"inputs*.csv", true, "inputs%.csv"},
      {"data_?.csv", true, "data\\__.csv"},
      {"*_?", true, "%\\__"},
      // The name's own "%" and backslash are literal, not patterns.
      {"100%_done", false, "100\\%\\_done"},
      {"a%b", false, "a\\%b"},
      {"c:\\x*", true, "c:\\\\x%"},
      {"\\%*", true, "\\\\\\%%"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helpers::ContainsWildcard(c.in), c.wildcard) << c.in;
    EXPECT_EQ(helpers::TransformToSQLWildcards(c.in), c.sql) << c.in;
  }
}

TEST(IdentifiersTest, EntityTypes) {
  struct Case {
    std::string uid;
    std::string want;
  };
  const Case cases[] = {
      {"folder-12", "folder"},
      {"dbcluster-" + kOpaque + "-1", "dbcluster"},
      {"file-" + kOpaque + "-1", "file"},
      {"app", "app"},
      {"job-", "job"},
      {"discussion-5", "discussion"},
      {"workflow-x", "workflow"},
      {"user-12", ""},
      {"Folder-12", ""},
      {"-folder", ""},
      {"", ""},
  };
  // The text before the first hyphen, or all of it without one, must be a known type in exact
  // case; otherwise the result is empty.
  for (const Case& c : cases) EXPECT_EQ(helpers::ParseEntityType(c.uid), c.want) << c.uid;
  EXPECT_EQ(helpers::validEntityTypes.size(), 7u);
}

}  // namespace
