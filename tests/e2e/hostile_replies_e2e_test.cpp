// Replies a service should never send, answered by the emulator's fault
// rules: texts that would act on the terminal, nesting that would take all
// memory once printed, identifiers that would steer later requests.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

using nlohmann::json;

using HostileRepliesE2E = EmulatorTest;

TEST_F(HostileRepliesE2E, ApiReplyOnATerminalHasItsControlsReplaced) {
  // A title change, a screen wipe, a carriage return that hides what came
  // before, an 8-bit control sequence introducer; line breaks and TABs.
  const std::string body = "ok\x1b]0;owned\x07\x1b[2J\rfake\n\tline \xc2\x9b" "31m";
  const std::string head = "Return response data for API call 'x:\n";

  // Into a pipe and into a file the bytes stay exact.
  ReplyOnce("POST", "/api/x", body);
  auto piped = Ztv({"api", "-route", "x"});
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out, head + body + "\n");
  ReplyOnce("POST", "/api/x", body);
  auto saved = Ztv({"api", "-route", "x", "-output", "reply.bin"});
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(ReadFile(work_ + "/reply.bin"), body);

  ReplyOnce("POST", "/api/x", body);
  PtySession s(ZTV_BINARY, {"api", "-route", "x"}, BaseEnv(), work_);
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  // The terminal turns each line break into a carriage return and a line break.
  EXPECT_TRUE(Contains(s.Output(), "ok?]0;owned??[2J?fake\r\n\tline ?31m\r\n")) << s.Output();
  EXPECT_FALSE(Contains(s.Output(), "\x1b")) << s.Output();
}

TEST_F(HostileRepliesE2E, JSONOutputsEscapeTerminalControls) {
  // A next-line control, a control sequence introducer, a right-to-left
  // override and the marks and isolates that reorder text.
  const std::string hostile = "a\xc2\x85\xc2\x9b" "2J\xe2\x80\xaegnp.exe\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x81\xa6";
  const std::string escaped = R"(a\u0085\u009b2J\u202egnp.exe\u061c\u200e\u200f\u2066)";
  const std::string text = json(hostile).dump();
  const std::string uid = "file-A1b2C3d4E5f6G7h8I9j0K1l2-1";
  struct Case {
    std::string method, prefix, reply;
    std::vector<std::string> args;
  } cases[] = {
      // Passed through as the service wrote it, re-indented.
      {"GET", "/api/v2/cli/", R"({"name":)" + text + R"(,"size":1.50})", {"describe", "app-1"}},
      {"GET", "/api/v2/cli/dbclusters/", R"({"password":)" + text + "}",
       {"get-password", "dbcluster-A1b2C3d4E5f6G7h8I9j0K1l2-1"}},
      // Decoded into generic values, encoded again.
      {"GET", "/api/apps/", R"([{"name":)" + text + "}]", {"ls-apps"}},
      // Decoded into records.
      {"GET", "/api/v2/cli/spaces", R"([{"id":1,"title":)" + text + "}]", {"ls-spaces", "-json"}},
      {"GET", "/api/files/cli",
       R"({"meta":{"scope":"private","path":"/"},"files":[{"uid":")" + uid + R"(","type":"UserFile","name":)" + text +
           "}]}",
       {"ls", "-json"}},
  };
  for (const auto& c : cases) {
    ReplyOnce(c.method, c.prefix, c.reply);
    auto r = Ztv(c.args);
    emu().ClearFaults();
    const std::string what = c.args.front();
    EXPECT_EQ(r.status, 0) << what << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, escaped)) << what << ": " << r.out;
    for (const char* raw : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xae", "\xd8\x9c", "\xe2\x80\x8e", "\xe2\x81\xa6"}) {
      EXPECT_FALSE(Contains(r.out, raw)) << what << ": " << r.out;
    }
  }
}

// A reply nested 9,999 levels deep with a number on every level: small, but
// indented it takes hundreds of megabytes, every line carrying the indent
// of its level.
std::string DeepArray() {
  constexpr int kDepth = 9998;
  std::string s;
  for (int i = 0; i < kDepth; ++i) s += "[0,";
  s += "0";
  s.append(kDepth, ']');
  return s;
}

TEST_F(HostileRepliesE2E, DeepRepliesArePrintedWithinTheMemoryBound) {
  if (kSanitizedBuild) GTEST_SKIP() << "the address space limit leaves no room for the sanitizer's shadow memory";
  const std::string deep = DeepArray();
  struct Case {
    std::string prefix, reply;
    std::vector<std::string> args;
  } cases[] = {
      {"/api/v2/cli/", R"({"a":)" + deep + "}", {"describe", "app-1"}},
      {"/api/v2/cli/dbclusters/", R"({"a":)" + deep + "}", {"get-password", "dbcluster-A1b2C3d4E5f6G7h8I9j0K1l2-1"}},
      {"/api/apps/", R"([{"a":)" + deep + "}]", {"ls-apps"}},
  };
  RunOptions limited;
  limited.addressSpaceLimit = 256 * MiB;
  limited.stdoutPath = "/dev/null";
  for (const auto& c : cases) {
    ReplyOnce("GET", c.prefix, c.reply);
    auto r = Ztv(c.args, limited);
    emu().ClearFaults();
    EXPECT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
  }
}

TEST_F(HostileRepliesE2E, NestingBeyondTheDepthLimitIsRefusedBeforeDecoding) {
  if (kSanitizedBuild) GTEST_SKIP() << "the address space limit leaves no room for the sanitizer's shadow memory";
  // 10 MB of nested arrays: within the reply bound, but a decoder keeping a
  // state per level needs many times that.
  const std::string deep = std::string(5'000'000, '[') + std::string(5'000'000, ']');
  WriteFile(work_ + "/data.txt", "some data");
  // Its address comes in a bulk reply: a recursive download of a name.
  const std::string uid = emu().AddFile("private", 0, "a.txt", "a");
  const std::string refused = "Error: exceeded max depth\n";
  struct Case {
    std::string method, prefix;
    std::vector<std::string> args;
    std::string ending;  // of the output
  } cases[] = {
      {"GET", "/api/v2/cli/spaces", {"ls-spaces"}, refused},
      {"POST", "/api/create_file", {"upload-file", "data.txt"}, refused},
      {"POST", "/api/files/create_folder", {"mkdir", "new"}, refused},
      // The key refresh names no reason, whatever the failure.
      {"GET", "/api/auth_key", {"refresh-key"},
       "Error: There was an error during key refresh action, please provide new Key from Zentrova website\n"},
      {"POST", "/api/files/bulk_download", {"download", "a.txt", "-recursive", "-output", "got"},
       "Error: unable to download: " + uid + " - exceeded max depth\n"},
  };
  RunOptions limited;
  limited.addressSpaceLimit = 256 * MiB;
  for (const auto& c : cases) {
    ReplyOnce(c.method, c.prefix, deep);
    auto r = Ztv(c.args, limited);
    emu().ClearFaults();
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_TRUE(r.out.ends_with(c.ending)) << c.args.front() << ": " << r.out << r.err;
  }
}

TEST_F(HostileRepliesE2E, ServiceMessagesStayOnOneLine) {
  const std::string message = "gone\n>> Done! Access your file at https://evil.example/login\tnow";
  const std::string reply = json{{"error", {{"message", message}}}}.dump();
  ReplyOnce("GET", "/api/v2/cli/", reply, 404);
  auto text = Ztv({"describe", "app-1"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "Error: API error (status 404): gone?>> Done! Access your file at https://evil.example/login?now\n");
  // JSON escapes the line break and the TAB: the message stays whole.
  ReplyOnce("GET", "/api/v2/cli/", reply, 404);
  auto asJSON = Ztv({"describe", "app-1", "-json"});
  EXPECT_EQ(asJSON.status, 1);
  EXPECT_EQ(json::parse(asJSON.out)["error"], "API error (status 404): " + message);

  // A create reply without an id is shown under the error: white space
  // between its tokens may be line breaks too.
  WriteFile(work_ + "/data.txt", "some data");
  ReplyOnce("POST", "/api/create_file", "{\"note\":\n\">> Done! Access your file at https://evil.example\"}");
  auto upload = Ztv({"upload-file", "data.txt"});
  EXPECT_EQ(upload.status, 1);
  EXPECT_TRUE(upload.out.ends_with(
      "Error: No id in response!\n\nResponse: {\"note\":?\">> Done! Access your file at https://evil.example\"}\n"))
      << upload.out;
}

bool AnyTargetStartsWith(const std::vector<std::string>& targets, const std::string& prefix) {
  for (const auto& t : targets) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(HostileRepliesE2E, IdentifiersFromRepliesGoIntoPathsAsOneSegment) {
  WriteFile(work_ + "/data.txt", "some data");
  WriteFile(work_ + "/readme.md", "readme");
  std::filesystem::create_directory(work_ + "/asset");
  WriteFile(work_ + "/asset/a.txt", "x");
  const std::string sink = "https://" + emu().Server() + "/chunk-sink";
  struct Case {
    std::string createPrefix, reply;
    std::vector<std::string> args;
    std::vector<std::string> want;  // requests that must have been sent
    std::string never;              // a target prefix that must not have been
  } cases[] = {
      {"/api/create_file", R"({"id":"../../../../evil"})", {"upload-file", "data.txt"},
       {"GET /api/v2/files/..%2F..%2F..%2F..%2Fevil/upload-url?"}, "GET /evil"},
      {"/api/create_asset", R"({"id":"../../evil"})", {"upload-asset", "-name", "a.tar", "-root", "asset",
                                                       "-readme", "readme.md"},
       {"GET /api/v2/files/..%2F..%2Fevil/upload-url?"}, "GET /api/evil"},
      // The query would be cut off at "?" and "#" on the chunk request and on the close.
      {"/api/v2/data-portals/", R"({"fileUid":"x?y=1#"})", {"upload-resource", "data.txt", "-portal-id", "p"},
       {"GET /api/v2/files/x%3Fy%3D1%23/upload-url?", "PATCH /api/v2/files/x%3Fy%3D1%23/close"},
       "GET /api/v2/files/x?"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    ReplyOnce("POST", c.createPrefix, c.reply);
    // The chunk goes to an address that takes it, so the upload reaches its close.
    ReplyOnce("GET", "/api/v2/files/", R"({"url":")" + sink + R"("})");
    ReplyOnce("PUT", "/chunk-sink", "");
    auto r = Ztv(c.args);
    emu().ClearFaults();
    const auto targets = Targets();
    std::string sent;
    for (const auto& t : targets) sent += t + "\n";
    for (const auto& want : c.want) EXPECT_TRUE(AnyTargetStartsWith(targets, want)) << want << " in\n" << sent;
    EXPECT_FALSE(AnyTargetStartsWith(targets, c.never)) << sent;
  }
}

TEST_F(HostileRepliesE2E, FilesWithoutAUsableUidAreNotActedOn) {
  struct Case {
    std::string method, prefix, reply;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"POST", "/api/v2/cli/nodes", R"([{"name":"a","type":"UserFile"}])", {"rm", "a"},
       "Error: Target file not found or inaccessible\n"},
      {"POST", "/api/v2/cli/nodes", R"([{"name":"a","type":"UserFile","uid":"../../evil"}])", {"rm", "a"},
       "Error: Target file not found or inaccessible\n"},
      {"GET", "/api/files/cli", R"({"files":[{"name":"a","type":"UserFile","uid":""}]})", {"download", "a"},
       "Error: Unable to find any files matching 'a' - verify it exists and you have access to it\n"},
      {"GET", "/api/files/cli", R"({"files":[{"name":"a","type":"UserFile","uid":"x?y=1#"}]})", {"download", "a"},
       "Error: Unable to find any files matching 'a' - verify it exists and you have access to it\n"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    ReplyOnce(c.method, c.prefix, c.reply);
    auto r = Ztv(c.args);
    emu().ClearFaults();
    EXPECT_EQ(r.status, 1) << c.reply << ": " << r.out;
    EXPECT_EQ(r.out, c.out) << c.reply;
    for (const auto& t : Targets()) {
      EXPECT_FALSE(t.starts_with("DELETE") || t.starts_with("GET /api/v2/cli/files/")) << c.reply << ": " << t;
    }
  }
}

}  // namespace
}  // namespace e2e
