// Tests of the emulator program's command line, read through its usage table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_usage.h"

namespace {

// Turns lists of arguments into the argv form that zemu::ParseCommandLine reads, and compares the
// options or the error that come back. Parse passes the arguments alone, with no program name in
// front. Its pointers lead into its own copy of the strings, which ends on return, so a result
// must not refer to them. The tests cover accepted values, refused lines and help.
std::expected<zemu::CommandLine, zemu::UsageError> Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return zemu::ParseCommandLine(argv);
}

TEST(EmulatorCommandLine, EveryOptionOfTheTableSetsItsValue) {
  // Both spellings occur, --key=k and --listen ::1. An empty value after = is accepted, and -5 is
  // the value of --url-ttl despite its dash.
  auto c = Parse({"--data", "/d", "--key=k", "--listen", "::1", "--port", "8443", "--cert", "c.pem",
                  "--cert-key", "k.pem", "--storage-host=", "--storage-url", "https://s:1", "--threads", "4",
                  "--url-ttl", "-5", "--latest-version", "3.0.1"});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_FALSE(c->help);
  EXPECT_EQ(c->options.dataDir, "/d");
  EXPECT_EQ(c->options.key, "k");
  EXPECT_EQ(c->options.listenAddress, "::1");
  EXPECT_EQ(c->options.port, 8443);
  EXPECT_EQ(c->options.certFile, "c.pem");
  EXPECT_EQ(c->options.certKeyFile, "k.pem");
  EXPECT_EQ(c->options.storageHost, "");
  EXPECT_EQ(c->options.storageUrl, "https://s:1");
  EXPECT_EQ(c->options.threads, 4);
  EXPECT_EQ(c->options.signedUrlTtlSeconds, -5);
  EXPECT_EQ(c->latestVersion, "3.0.1");
  // Each option that takes a value is read through its row.
  for (const zemu::OptionRow& row : zemu::OptionRows()) {
    if (row.option == "-h, --help") EXPECT_EQ(row.take, nullptr);
    else EXPECT_NE(row.take, nullptr) << row.option;
  }
}

TEST(EmulatorCommandLine, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool showUsage;
  };
  // A bad value is reported ahead of missing required options: --port 8x fails on the port
  // although --data and --key are absent. An empty --data= counts as missing.
  const Case cases[] = {
      {{"--data", "/d", "--key"}, "option --key needs a value", true},
      {{"--data", "/d", "--bogus", "x"}, "unknown option --bogus", true},
      {{"--help=1"}, "unknown option --help", true},
      {{"--data", "/d", "--key", "k", "--port", "65536"}, "invalid value for --port: 65536", false},
      {{"--port", "8x"}, "invalid value for --port: 8x", false},
      {{"--threads", "0"}, "invalid value for --threads: 0", false},
      {{"--url-ttl", ""}, "invalid value for --url-ttl: ", false},
      {{"--data", "/d"}, "--data and --key are required", true},
      {{"--key", "k", "--data="}, "--data and --key are required", true},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message, c.message);
    EXPECT_EQ(parsed.error().showUsage, c.showUsage) << c.message;
  }
}

TEST(EmulatorCommandLine, HelpStopsTheReadingWhereItStands) {
  // Reading ends at -h, so neither --bogus nor the absent --data and --key cause an error.
  auto help = Parse({"--port", "1", "-h", "--bogus"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  // The bad port stands before --help and fails first.
  EXPECT_FALSE(Parse({"--port", "x", "--help"}));
}

}  // namespace
