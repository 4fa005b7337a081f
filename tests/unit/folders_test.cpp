// Folder creation: an "already exists" answer to a repeat of a request
// whose earlier attempt went out and got no reply names the folder that
// attempt made; any other "already exists" answer is a failure.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "zentrova/folders.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::FakeTransport;

constexpr const char* kExists = R"({"id":41,"path":"/tree","message":{"type":"error"}})";
constexpr const char* kMade = R"({"id":41,"path":"/tree","message":{"type":"success"}})";

zentrova::TransportFailure NoReply(bool requestSent) {
  zentrova::TransportFailure f{"Post \"https://api.test/api/files/create_folder\": connection cut"};
  f.requestSent = requestSent;
  return f;
}

TEST(CreateNewFolder, ExistsAnswerAfterALostAttemptIsTheFolderItMade) {
  enum class First { None, SentNoReply, NotSent, Status503 };
  struct Case {
    const char* what;
    std::vector<First> before;  // attempts ahead of the final reply
    const char* finalBody;
    bool created;  // no error, and the folder is tagged
  } cases[] = {
      {"exists at once", {}, kExists, false},
      {"made at once", {}, kMade, true},
      {"sent, reply lost, then exists", {First::SentNoReply}, kExists, true},
      {"lost among other failures, then exists", {First::NotSent, First::SentNoReply, First::Status503}, kExists, true},
      {"never sent, then exists", {First::NotSent}, kExists, false},
      {"server error reply, then exists", {First::Status503}, kExists, false},
      {"sent, reply lost, then made", {First::SentNoReply}, kMade, true},
  };
  // Each case runs on its own: a failed assertion ends that case only.
  auto check = [](const Case& c) {
    auto transport = std::make_shared<FakeTransport>();
    for (First f : c.before) {
      if (f == First::Status503) transport->Reply(503);
      else transport->Fail(NoReply(f == First::SentNoReply));
    }
    transport->Reply(200, c.finalBody);
    transport->Reply(200, "");  // the tag request, when one is sent
    zentrova::ZTVClient client("api.test", transport, {}, [](std::chrono::milliseconds) {});

    zentrova::CreatedFolder made = zentrova::createNewFolder(client, "tree", "7", "");

    EXPECT_EQ(made.id, "41") << c.what;
    if (c.created) {
      EXPECT_FALSE(made.error) << c.what << ": " << made.error->message();
    } else {
      ASSERT_TRUE(made.error) << c.what;
      EXPECT_EQ(made.error->message(), "unable to create folder: tree - already exists in target location") << c.what;
    }
    auto seen = transport->Seen();
    ASSERT_EQ(seen.size(), c.before.size() + (c.created ? 2 : 1)) << c.what;
    for (size_t i = 0; i <= c.before.size(); ++i) {
      EXPECT_EQ(seen[i].url, "https://api.test/api/files/create_folder") << c.what;
      EXPECT_EQ(seen[i].body, R"({"name":"tree","parent_folder_id":"7"})") << c.what;
    }
    if (c.created) {
      EXPECT_EQ(seen.back().url, "https://api.test/api/set_tags") << c.what;
      EXPECT_EQ(seen.back().body, R"({"taggable_folder_id":"41","tags":"CLI_created"})") << c.what;
    }
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
