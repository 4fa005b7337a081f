// The front end end to end: help, version, flags, configuration, api and refresh-key.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "pty_session.h"
#include "zentrova/ztvclient.h"

namespace e2e {
namespace {

// Each test gets a fresh emulator, home folder and working folder from the base class's SetUp,
// along with a configuration file that already holds the key and the emulator's address. A test
// that needs another starting point removes or rewrites that file first.
class FrontEndE2E : public EmulatorTest {
 protected:
  std::string UsagePage() {
    auto r = Ztv({"-help"});
    return r.out;
  }
};

TEST_F(FrontEndE2E, GeneralHelpPageWithoutKeyOrCommand) {
  // SetUp wrote a configuration with a key. Without it, the page has to come out with status 0
  // even though no key can be found.
  std::remove(ConfigPath().c_str());
  // The first element spells out its type because a bare pair of braces gives the loop nothing to
  // deduce from; the rest convert to it.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-help"}, {"-json"}, {"-json", "ls"}}) {
    // The update check asks the emulator, never the real service.
    args.insert(args.begin(), {"-server", emu().Server()});
    auto r = Ztv(args);
    // In the last case the inserted -server comes first, so "ls" stands behind flags. The help
    // page appears with status 0 instead of the missing key error that a real ls would give.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("********************************\nZTV COMMAND LINE TOOL v2.12.0\n")) << r.out;
    // No line break at the end of the page; the service reports this very version.
    EXPECT_TRUE(r.out.ends_with("\n   ztv view-link\n\nCommand specific help section with description, examples "
                                "and available flags:\n   ztv <COMMAND> -help\n\nTo print version info and exit:\n"
                                "   ztv -version\n\nFull documentation can be found in the Docs section of the "
                                "Zentrova website - https://zentrova.com/docs/guides/cli"))
        << r.out;
    // A word after the flags is no command word: it is not read, and said so.
    EXPECT_EQ(r.err, args.back() == "ls" ? "Warning: arguments after the first flag are not read: ls\n" : "");
  }
}

// The configuration from SetUp names the emulator, so no -server flag is needed here. The first
// run shows the matching version: the page ends at the documentation link with nothing behind it.
TEST_F(FrontEndE2E, UpdateCheckAgainstTheService) {
  auto same = Ztv({});
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(same.out.ends_with("/docs/guides/cli")) << same.out;

  // Any other version, older or empty included, gives the notice on a new line.
  for (std::string other : {"2.13.0", "2.11.9", ""}) {
    emu().SetLatestVersion(other);
    auto r = Ztv({"-version"});
    EXPECT_EQ(r.status, 0);
    // The notice follows the last line of the version report after one blank line, so the check
    // runs after the report has been put together.
    EXPECT_TRUE(r.out.ends_with("TLS 1.2\n\nThere is a newer version available for you to download - v" + other +
                                " \nVisit https://zentrova.com/docs/cli to get the latest version!\n"))
        << r.out;
  }
  // Back to the program's own version, so that the output below can come from the failing check
  // alone and not from a version notice.
  emu().SetLatestVersion("2.12.0");

  // The rule makes the version request fail with status 400. The command still ends with 0,
  // because the check has no say in the result.
  zemu::FaultRule fail;
  fail.pathPrefix = "/api/v2/cli/version/latest";
  fail.status = 400;
  emu().AddFault(fail);
  auto failed = Ztv({});
  EXPECT_EQ(failed.status, 0);
  // The two literals join into one string. The help page ends without a line break, so the message
  // follows directly on the link's last word, "cli".
  EXPECT_TRUE(failed.out.ends_with("/docs/guides/cli" "Error while checking for latest available version.\n"));
  // The update check never carries the key.
  for (const auto& j : emu().Journal()) {
    if (j.path == "/api/v2/cli/version/latest") {
      EXPECT_EQ(j.headers.count("authorization"), 0u);
    }
  }
}

// The flag wins wherever it stands. With "ls" in front of it the report is the same, and the
// journal loop below shows that no listing was requested.
TEST_F(FrontEndE2E, VersionReportWinsOverAnyCommand) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"}, {"ls", "-version"}}) {
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("\nzTV CLI Info\n  Commit ID   :    ")) << r.out;
    EXPECT_NE(r.out.find("  CLI Version :    2.12.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Os/Arch     :    linux/amd64\n"), std::string::npos);
    EXPECT_NE(r.out.find("  GCC Version :    "), std::string::npos);
    // Ending on the TLS line also shows that no update notice was added, since the emulator
    // reports the same version as the program.
    EXPECT_TRUE(r.out.ends_with("  TLS Version :    TLS 1.2\n")) << r.out;
  }
  for (const auto& j : emu().Journal()) EXPECT_NE(j.path, "/api/files/cli");  // ls never ran
  // With verification skipped, the TLS line reads Unknown instead of a version.
  auto skip = Ztv({"-version", "-skipverify", "true"});
  EXPECT_TRUE(skip.out.ends_with("  TLS Version :    Unknown\n")) << skip.out;
  // "yes" is not taken as a boolean. The run neither fails nor skips verification: the TLS line is
  // the same as without the flag.
  auto notABool = Ztv({"-version", "-skipverify", "yes"});
  EXPECT_TRUE(notABool.out.ends_with("  TLS Version :    TLS 1.2\n")) << notABool.out;
}

// Flag errors differ from command errors in two ways: they go to standard error, leaving standard
// output empty, and they end with status 2 instead of 1.
TEST_F(FrontEndE2E, FlagErrorsGoToStandardErrorWithStatusTwo) {
  auto r = Ztv({"ls", "-bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The usage heading names the program by its first argument, which RunProgram sets to the full
  // binary path. That is why ZTV_BINARY is expected here and not a bare name.
  EXPECT_TRUE(r.err.starts_with(std::string("flag provided but not defined: -bogus\nUsage of ") + ZTV_BINARY +
                                ":\n  -administrator\n    \t[optional] Only present administrator spaces\n"))
      << r.err;
  // The layout differs by flag: the one-letter -h has its description on the same line after a
  // tab, while longer names put it on the next line, indented.
  EXPECT_NE(r.err.find("  -h\t[optional] Print help info for the particular command\n"), std::string::npos);
  EXPECT_NE(r.err.find("  -skipverify string\n    \t[optional] Boolean string to skip certificate verification. "
                       "(default \"false\")\n"),
            std::string::npos);
  // The flag is known but is the last word, so there is no value left for it. The error is a
  // different one, with the same status.
  auto missing = Ztv({"api", "-route"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.starts_with("flag needs an argument: -route\n"));
}

// Arguments after the first flag are not read: said once on standard error.
// A command that reads no positional arguments goes on as it does without
// them; one that reads them and got none before the first flag would act on
// something else than what was asked (every file of the folder, say), so it
// stops there with status 1 and sends nothing.
TEST_F(FrontEndE2E, ArgumentsAfterTheFirstFlagAreReportedAsNotRead) {
  // The same file name exists in the root and in the subfolder, with different content. A command
  // that dropped its unread argument and went for the wrong place would change one of the counts
  // checked at the end.
  emu().AddFile("private", 0, "big.bin", "data");
  const int64_t folder = emu().AddFolder("private", 0, "sub");
  emu().AddFile("private", folder, "big.bin", "inner");
  const std::string folderId = std::to_string(folder);
  // In the second row reading stops at a.txt, so the flag and value behind it are unread as well
  // and are listed in the warning. In the last row the key is masked in both spellings, as a
  // separate word and after an equals sign.
  struct Case {
    std::vector<std::string> args;
    std::string unread;
    bool refused;
  } cases[] = {
      {{"mkdir", "-p", "a/b/c"}, "a/b/c", true},
      {{"rm", "-json", "a.txt", "-folder-id", "3"}, "a.txt -folder-id 3", true},
      {{"rm", "-folder-id", folderId, "big.bin"}, "big.bin", true},
      {{"download", "-folder-id", folderId, "big.bin"}, "big.bin", true},
      {{"ls", "-json", "x", "-key", "SECRET1", "--key=SECRET2"}, "x -key *** --key=***", false},  // never the key
  };
  for (const auto& c : cases) {
    // Each case starts with an empty journal, so the check that nothing was sent concerns this
    // command alone.
    emu().ClearJournal();
    auto r = Ztv(c.args);
    EXPECT_EQ(r.err, "Warning: arguments after the first flag are not read: " + c.unread + "\n") << c.unread;
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.unread;
      EXPECT_EQ(r.out, "") << c.unread;
      EXPECT_TRUE(emu().Journal().empty()) << c.unread << ": nothing sent";
      continue;
    }
    // The first two words are the command and its first flag, here "ls -json". That is the same
    // call without the unread words, and it must give the same output and status but no warning.
    auto without = Ztv({c.args[0], c.args[1]});
    EXPECT_EQ(r.out, without.out) << c.unread;
    EXPECT_EQ(r.status, without.status) << c.unread;
    EXPECT_EQ(without.err, "");
  }
  // The root holds big.bin and the folder sub, which makes two entries. A folder made by mkdir
  // would raise the count and a removed file would lower it.
  EXPECT_EQ(emu().Children("private", 0).size(), 2u) << "nothing made, nothing removed";
  EXPECT_EQ(emu().Children("private", folder).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(work_ + "/big.bin"));
  // Without any argument the folder is still downloaded, as before.
  auto whole = Ztv({"download", "-folder-id", folderId});
  EXPECT_EQ(whole.status, 0) << whole.out;
  EXPECT_EQ(whole.err, "");
}

TEST_F(FrontEndE2E, UnknownCommandsAndDisabledJobCommands) {
  // "LS" is in the list because command words are matched with their case: it is unknown although
  // ls exists.
  for (std::string word : {"bogus", "run", "terminate", "LS"}) {
    // The help flag does not rescue an unknown word. The lookup fails first, with status 1 and no
    // help page.
    auto r = Ztv({word, "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Command '" + word + "' not found ! Please check all available commands via -help flag\n");
    // run and terminate are words of a build with job execution: no other word is offered for them.
    EXPECT_EQ(r.err, "") << word;
  }
  // A misspelled command: the message, then the one command within two edits.
  emu().ClearJournal();
  // "dowload" lacks one letter, so it is one edit away from "download" and within the limit. The
  // suggestion goes to standard error, which leaves the error on standard output unchanged for
  // scripts.
  auto typo = Ztv({"dowload", "x"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.out, "Error: Command 'dowload' not found ! Please check all available commands via -help flag\n");
  EXPECT_EQ(typo.err, "Did you mean download?\n");
  EXPECT_TRUE(emu().Journal().empty()) << "nothing sent";
  // With -json the same message becomes the value of an "error" member, without the "Error: "
  // prefix.
  auto json = Ztv({"bogus", "-json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"error\":\"Command 'bogus' not found ! Please check all available commands via -help flag\"}\n");
}

TEST_F(FrontEndE2E, MissingKeyAndBrokenConfiguration) {
  std::remove(ConfigPath().c_str());
  auto r = Ztv({"ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Error: Missing authorization key - could not find config file and no key was provided with the "
            "command.\n");
  // The version report needs no key, so the missing file is no error here. The server is passed by
  // flag because the file that named it is gone.
  EXPECT_EQ(Ztv({"-version", "-server", emu().Server()}).status, 0);

  WriteConfig("{not json");
  // A file that is present but cannot be parsed stops even the calls that need no key, the version
  // report and the help page. This differs from a missing file.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"}, {}, {"ls"}}) {
    auto broken = Ztv(args);
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.out.starts_with("Error: ")) << broken.out;
  }
  // Valid JSON with a number where the key should be. The message names the file, the field and
  // both types but not the value itself.
  WriteConfig(R"({"key": 12})");
  auto wrongType = Ztv({"-version"});
  EXPECT_EQ(wrongType.status, 1);
  EXPECT_EQ(wrongType.out, "Error: configuration file " + ConfigPath() +
                               ": json: cannot unmarshal number into configuration field \"key\" of type string\n");

  // A folder in the file's place is reported as such, not as bad JSON.
  std::remove(ConfigPath().c_str());
  // std::remove took the file away just before, because mkdir fails on a path that exists.
  ASSERT_EQ(mkdir(ConfigPath().c_str(), 0700), 0);
  auto folder = Ztv({"-version", "-server", emu().Server()});
  rmdir(ConfigPath().c_str());
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, "Error: read " + ConfigPath() + ": is a directory\n");
}

TEST_F(FrontEndE2E, ConfigurationErrorsNeverShowTheKey) {
  // The columns expected below follow from the key's length. The opening {"key":" takes 8
  // characters and the key 15, so the first place after it is column 24. With the closing quote
  // and brace that makes 25, the space is 26 and the stray x is 27. Changing the key means
  // changing these numbers.
  const std::string key = "K3y-0f-the-User";
  const std::string parsed = "configuration file " + ConfigPath() + ": ";
  // In the oversized case the server value alone is 1 << 20 = 1048576 characters, so the whole
  // file is above the limit whatever else it holds. The limit is reported without any parsing
  // error.
  struct Case {
    const char* what;
    std::string text;      // the file's content; empty for the special files below
    std::string special;   // "fifo" or a path the file is a link to
    std::string message;   // the whole error text
  } cases[] = {
      // A file that does not parse is named, so the user knows which file to mend.
      {"truncated key", "{\"key\":\"" + key, "",
       parsed + "parse error at line 1, column 24: syntax error while parsing value - invalid string: missing closing quote"},
      {"trailing garbage", "{\"key\":\"" + key + "\"} x", "",
       parsed + "parse error at line 1, column 27: syntax error while parsing value - invalid literal; expected end of input"},
      {"a control character in the key", "{\"key\":\"" + key + "\x01\"}", "",
       parsed + "parse error at line 1, column 24: syntax error while parsing value - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001"},
      {"over 1 MiB", "{\"key\":\"" + key + "\",\"server\":\"" + std::string(1 << 20, 's') + "\"}", "",
       "read " + ConfigPath() + ": larger than 1048576 bytes"},
      {"a FIFO", "", "fifo", "read " + ConfigPath() + ": not a regular file"},
      {"a link to /dev/zero", "", "/dev/zero", "read " + ConfigPath() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    // The last round may have left a FIFO or a link here. Writing through it would block or reach
    // /dev/zero, and mkfifo and symlink both fail on a path that exists. For a link, std::remove
    // takes the link and not its target.
    std::remove(ConfigPath().c_str());
    if (c.special == "fifo") {
      ASSERT_EQ(mkfifo(ConfigPath().c_str(), 0600), 0);
    } else if (!c.special.empty()) {
      ASSERT_EQ(symlink(c.special.c_str(), ConfigPath().c_str()), 0);
    } else {
      WriteConfig(c.text);
    }
    RunOptions quick;
    quick.timeoutSeconds = 20;  // a read that waits on the FIFO would show as a kill
    auto text = Ztv({"ls"}, quick);
    EXPECT_EQ(text.status, 1) << c.what;
    EXPECT_EQ(text.out, "Error: " + c.message + "\n") << c.what;
    auto json = Ztv({"-version", "-json"}, quick);
    EXPECT_EQ(json.status, 1) << c.what;
    // dump() quotes and escapes the message as the program must. This matters for the control
    // character case, whose text holds a backslash that JSON doubles.
    EXPECT_EQ(json.out, "{\"error\":" + nlohmann::json(c.message).dump() + "}\n") << c.what;
    for (const auto& r : {text, json}) {
      EXPECT_FALSE(Contains(r.out + r.err, key)) << c.what << r.out;
      // The JSON library's own parse errors end with a "last read" part that quotes the text
      // around the error, which here would be the key. Its absence shows that this part was cut
      // off.
      EXPECT_FALSE(Contains(r.out + r.err, "last read")) << c.what << r.out;
    }
  }
  std::remove(ConfigPath().c_str());
}

TEST_F(FrontEndE2E, APasswordInTheServerAddressIsNeverShown) {
  // The address carries a user name and a password before the host. The form expected in output
  // keeps the user, replaces the password with xxxxx and gains the https scheme.
  const std::string server = "user:s3cr3t@" + emu().Server();
  const std::string shown = "https://user:xxxxx@" + emu().Server();
  WriteFile(work_ + "/data.csv", "a,b\n");
  // Uploading a folder prints a different link from uploading a file, one with a folder_id, so
  // both kinds are needed to cover the places where the address appears.
  ASSERT_EQ(mkdir((work_ + "/tree").c_str(), 0700), 0);
  WriteFile(work_ + "/tree/inner.txt", "inner");
  // The cases reach the address by three ways: the text link, the JSON url member and the error
  // text of a failed request.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;  // a part of the output that holds the address
  } cases[] = {
      {{"upload-file", "data.csv"}, 0, ">> Done! Access your file at " + shown + "/home/files/file-"},
      {{"upload-file", "data.csv", "-json"}, 0, "\"url\": \"" + shown + "/home/files/file-"},
      {{"upload-file", "tree"}, 0, ">> Done! Access your files at " + shown + "/home/files?folder_id="},
      {{"api", "-route", "no/such/route"}, 1, "POST Request to '" + shown + "/api/no/such/route' failed with status 404"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The flag goes to the end because words behind the first flag are not read as arguments; in
    // front it would hide the file name.
    args.insert(args.end(), {"-server", server});
    auto r = Ztv(args);
    EXPECT_EQ(r.status, c.status) << args[0] << r.out;
    EXPECT_TRUE(Contains(r.out, c.printed)) << r.out;
    // The password must be missing from both streams, not only from the part compared above.
    EXPECT_FALSE(Contains(r.out + r.err, "s3cr3t")) << r.out << r.err;
  }
}

TEST_F(FrontEndE2E, ApiCallPrintsOrWritesTheReply) {
  // The route is given partly in capitals. Both the printed line and the path the emulator
  // received have it in lower case.
  auto r = Ztv({"api", "-route", "FILES/create_folder", "-json-payload", R"({"name":"made by api"})"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("Return response data for API call 'files/create_folder:\n{")) << r.out;
  ASSERT_FALSE(emu().Journal().empty());
  auto last = emu().Journal().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.path, "/api/files/create_folder");
  // The journal keeps the Authorization value in a masked form, so the expected value goes through
  // the same masking instead of being written out as the key.
  EXPECT_EQ(last.headers["authorization"], emu().JournaledAuthorization(kTestKey));
  EXPECT_EQ(last.headers["content-type"], "application/json");
  EXPECT_EQ(last.headers["user-agent"], "Zentrova CLI/2.12.0 (linux/amd64)");

  auto toFile = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"second"})", "-output",
                     "reply.json"});
  EXPECT_EQ(toFile.status, 0);
  std::string saved = ReadFile(work_ + "/reply.json");
  // The byte count is taken from the file as it was written, so the message is checked against the
  // real size and does not depend on the reply's exact content.
  EXPECT_EQ(toFile.out, "Downloaded response data for API call: files/create_folder (" +
                            std::to_string(saved.size()) + " bytes) to file 'reply.json'\n");
  EXPECT_TRUE(nlohmann::json::accept(saved));
}

// Both mistakes are found before a request is made, which the empty journal at the end confirms
// for the two runs together.
TEST_F(FrontEndE2E, ApiArgumentChecks) {
  auto noRoute = Ztv({"api"});
  EXPECT_EQ(noRoute.status, 1);
  EXPECT_EQ(noRoute.out, "Error: API route is required - provide it as '-route <API_ROUTE_NAME>'.\n");
  auto badJson = Ztv({"api", "-route", "x", "-json-payload", "{oops"});
  EXPECT_EQ(badJson.status, 1);
  EXPECT_EQ(badJson.out, "Error: Provided JSON '{oops' is not valid - provide the input in valid JSON format.\n");
  EXPECT_TRUE(emu().Journal().empty());
}

TEST_F(FrontEndE2E, ApiRetriesAServiceUnavailableAndStopsAtNotImplemented) {
  // The rule applies once, so the second attempt gets through. A Retry-After of 0 keeps the test
  // from waiting between the two.
  zemu::FaultRule busy;
  busy.pathPrefix = "/api/files/create_folder";
  busy.status = 503;
  busy.retryAfter = "0";
  busy.times = 1;
  emu().AddFault(busy);
  auto retried = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"r"})"});
  EXPECT_EQ(retried.status, 0) << retried.out;
  // Two entries: the refused attempt and the one that succeeded. The journal records requests
  // answered by a fault rule too.
  EXPECT_EQ(emu().Journal().size(), 2u);

  // Without this the two entries from the first half would be counted in the check for a single
  // attempt below.
  emu().ClearJournal();
  zemu::FaultRule notImplemented;
  notImplemented.pathPrefix = "/api/files/create_folder";
  // 501 is a server error like 503 but is taken as final, so exactly one request is expected.
  notImplemented.status = 501;
  emu().AddFault(notImplemented);
  auto final = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"r"})", "-output", "x.out"});
  EXPECT_EQ(final.status, 1);
  EXPECT_EQ(final.out, "Error: POST Request to 'https://" + emu().Server() +
                           "/api/files/create_folder' failed with status 501 Not Implemented. For 4xx status, check "
                           "that the provided id and auth-key are still valid.\n\n");
  EXPECT_EQ(emu().Journal().size(), 1u);
  struct stat st;
  EXPECT_NE(stat((work_ + "/x.out").c_str(), &st), 0);  // no file for a failed call
}

TEST_F(FrontEndE2E, KeyGivenOnTheCommandLineIsSavedPrivately) {
  // With no file to start from, the save has to create one. The address must then come from the
  // flag.
  std::remove(ConfigPath().c_str());
  auto r = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"k"})", "-key", "test-key",
                "-server", emu().Server()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("Saved authorization key in '" + ConfigPath() + "'.\n")) << r.out;
  // The server given by flag applies to this run and is not stored: the new file holds an empty
  // server and scope beside the key.
  EXPECT_EQ(ReadFile(ConfigPath()), R"({"key":"test-key","server":"","scope":""})");
  struct stat st;
  ASSERT_EQ(stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // An existing file keeps its server and scope; JSON mode prints no save line.
  WriteConfig(R"({"key":"old","server":")" + emu().Server() + R"(","scope":"space-7"})");
  // The file is made readable for others on purpose. The save must bring it back to 0600 and not
  // keep the mode it found.
  chmod(ConfigPath().c_str(), 0644);
  auto json = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"j"})", "-key", "test-key",
                   "-json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.find("Saved authorization key"), std::string::npos);
  EXPECT_EQ(ReadFile(ConfigPath()), R"({"key":"test-key","server":")" + emu().Server() + R"(","scope":"space-7"})");
  ASSERT_EQ(stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A linked file is rewritten where the link points; the link stays.
  std::string target = home_ + "/dotfiles-config";
  // The configuration text is moved to another file and the usual path becomes a link to it. A
  // save that replaced the path with a new file would destroy the link and leave the target with
  // the old key.
  WriteFile(target, R"({"key":"old","server":")" + emu().Server() + R"(","scope":""})");
  std::remove(ConfigPath().c_str());
  ASSERT_EQ(symlink(target.c_str(), ConfigPath().c_str()), 0);
  auto linked = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"l"})", "-key", "test-key"});
  EXPECT_EQ(linked.status, 0) << linked.out;
  struct stat lst;
  // lstat looks at the link itself; stat would follow it and report a regular file in either case.
  ASSERT_EQ(lstat(ConfigPath().c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(ReadFile(target), R"({"key":"test-key","server":")" + emu().Server() + R"(","scope":""})");

  // A failing command saves nothing.
  auto failing = Ztv({"api", "-route", "no/such/route", "-key", "another"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(ReadFile(ConfigPath()).find("\"key\":\"test-key\""), std::string::npos);
}

TEST_F(FrontEndE2E, RefreshKeyReplacesTheStoredKey) {
  WriteConfig(R"({"key":"test-key","server":")" + emu().Server() + R"(","scope":"space-3"})");
  auto r = Ztv({"refresh-key", "-json"});
  EXPECT_EQ(r.status, 0) << r.out;
  // With -json a successful refresh prints nothing, not even the line about the saved key.
  EXPECT_EQ(r.out, "");
  // The new key is made by the service and not known here, so the test checks that it differs from
  // the old one, while server and scope stay as they were.
  auto saved = nlohmann::json::parse(ReadFile(ConfigPath()));
  EXPECT_NE(saved["key"], "test-key");
  EXPECT_EQ(saved["server"], emu().Server());
  EXPECT_EQ(saved["scope"], "space-3");

  // No key is passed, so this run uses the one the first refresh stored. Its success shows that
  // the saved key works.
  auto text = Ztv({"refresh-key"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "Saved authorization key in '" + ConfigPath() + "'.\n");

  // A refused refresh is reported with one fixed message that does not show the status or the
  // address.
  zemu::FaultRule gone;
  gone.pathPrefix = "/api/auth_key";
  gone.status = 404;
  emu().AddFault(gone);
  auto failed = Ztv({"refresh-key"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out,
            "Error: There was an error during key refresh action, please provide new Key from Zentrova website\n");
}

// Refreshing updates an existing file but does not create one, unlike a key given to the api
// command. The run ends with status 1 and the path is still free afterwards.
TEST_F(FrontEndE2E, RefreshKeyWithoutConfigurationFileSavesNothing) {
  std::remove(ConfigPath().c_str());
  auto r = Ztv({"refresh-key", "-key", "test-key", "-server", emu().Server()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Could not save authorization key in config file '" + ConfigPath() + "': open " +
                       ConfigPath() + ": no such file or directory\n");
  struct stat st;
  EXPECT_NE(stat(ConfigPath().c_str(), &st), 0);
  // The request has been sent, with the key from the command line, before the save fails. The
  // missing file is found out after the call, not ahead of it.
  ASSERT_FALSE(emu().Journal().empty());
  EXPECT_EQ(emu().Journal().back().headers["authorization"], emu().JournaledAuthorization(kTestKey));
}

TEST_F(FrontEndE2E, UntrustedCertificateIsNotRetried) {
  RunOptions untrusted;
  // Entries in options.env replace those of BaseEnv, so this empty certificate list takes the
  // place of the emulator's certificate and the program trusts nothing.
  untrusted.env = {{"SSL_CERT_FILE", "/dev/null"}};
  auto r = Ztv({"api", "-route", "files/create_folder", "-json-payload", "{}"}, untrusted);
  EXPECT_EQ(r.status, 1);
  // A certificate that is not trusted will not become so by waiting, so the message must name a
  // single attempt.
  EXPECT_NE(r.out.find("giving up after 1 attempt(s)"), std::string::npos) << r.out;
  // The same environment with verification skipped. Its success shows that the certificate was the
  // one reason for the failure above.
  auto skipped = Ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"s"})", "-skipverify",
                      "true"},
                     untrusted);
  EXPECT_EQ(skipped.status, 0) << skipped.out;
}

// The client's own transport (libcurl) following the service's redirect of a
// download to signed storage on another origin (localhost, not 127.0.0.1).
TEST_F(FrontEndE2E, RedirectToAnotherOriginDoesNotCarryTheKey) {
  std::string uid = emu().AddFile("private", 0, "r.txt", "redirected bytes");
  // The client runs inside this test process and not in a child, so BaseEnv does not reach it and
  // the variable has to be set here.
  setenv("SSL_CERT_FILE", emu().CertPath().c_str(), 1);
  auto client = zentrova::NewZTVClient(emu().Server());
  client->AuthKey = kTestKey;
  auto body = client->makeRequest("GET", client->BaseURL + "/api/files/" + uid + "/download?preauthenticated=true", {});
  // Taken back before the assertion, because a failing ASSERT leaves the function at once and
  // would keep the variable set for later tests.
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "redirected bytes");
  auto journal = emu().Journal();
  // One entry for the API call and one for the storage address it redirects to, in that order. The
  // first must carry the key and the second no Authorization header at all.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].headers["authorization"], emu().JournaledAuthorization(kTestKey));
  EXPECT_EQ(journal[1].headers.count("authorization"), 0u) << journal[1].path;
}

// The update check after a help page is advisory: one attempt, no waits.
TEST_F(FrontEndE2E, TheUpdateCheckIsTriedOnce) {
  // Nothing listens on this port, so the connection is refused at once and the check fails without
  // a timeout.
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  RunOptions options;
  options.env["ZTV_TEST_RETRY_WAITS"] = home_ + "/waits";
  for (std::vector<std::string> args : {std::vector<std::string>{"-help"}, {"-version"}}) {
    args.insert(args.end(), {"-server", closed});
    auto r = Ztv(args, options);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_TRUE(r.out.ends_with("Error while checking for latest available version.\n")) << r.out;
    // ReadFile returns an empty string for a missing file as well, so this holds whether or not
    // the file was created.
    EXPECT_EQ(ReadFile(home_ + "/waits"), "") << args[0] << ": no retry waited";
  }
}

// On a terminal a wait of more than two seconds between retries is one
// line on standard error; redirected, or with -json, nothing changes.
TEST_F(FrontEndE2E, LongRetryWaitsAreShownOnATerminal) {
  const std::string port = std::to_string(ClosedPort());
  const std::string line = ">> Cannot reach 127.0.0.1:" + port + ": Failed to connect to 127.0.0.1 port " + port;
  // PtySession is given the whole environment, not a set of changes like RunOptions, so the extra
  // variable is added to a copy of BaseEnv.
  auto env = BaseEnv();
  env["ZTV_TEST_RETRY_WAITS"] = home_ + "/waits";
  {
    PtySession s(ZTV_BINARY, {"ls", "-server", "127.0.0.1:" + port}, env, work_);
    ASSERT_TRUE(s.Started());
    // Status 1 after the last attempt: unlike the update check, a failing listing is an error.
    EXPECT_EQ(s.Wait(), 1);
    // Waits of 4, 8 and 16 seconds come before attempts 4, 5 and 6. A wait of 2 seconds is not
    // above the limit, so no line for it may appear. The lines end in \r\n because the terminal
    // turns each line break into that pair.
    for (const auto& [wait, attempt] : {std::pair{4, 4}, {8, 5}, {16, 6}}) {
      EXPECT_TRUE(Contains(s.Output(), "; trying again in " + std::to_string(wait) + " s (attempt " +
                                           std::to_string(attempt) + " of 6)\r\n"))
          << s.Output();
    }
    EXPECT_TRUE(Contains(s.Output(), line)) << s.Output();
    EXPECT_FALSE(Contains(s.Output(), "trying again in 2 s")) << s.Output();
  }
  {
    // The terminal is the same as above and the one difference is -json, so the missing lines are
    // due to the flag.
    PtySession s(ZTV_BINARY, {"ls", "-json", "-server", "127.0.0.1:" + port}, env, work_);
    ASSERT_TRUE(s.Started());
    EXPECT_EQ(s.Wait(), 1);
    EXPECT_FALSE(Contains(s.Output(), ">> Cannot reach")) << s.Output();
  }
  RunOptions options;
  options.env["ZTV_TEST_RETRY_WAITS"] = home_ + "/waits";
  // Here standard error is a pipe. The retries fail in the same way, but the stream has to stay
  // empty.
  auto redirected = Ztv({"ls", "-server", "127.0.0.1:" + port}, options);
  EXPECT_EQ(redirected.status, 1);
  EXPECT_EQ(redirected.err, "");
}

}  // namespace
}  // namespace e2e
