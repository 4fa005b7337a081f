// Database cluster passwords at the client.

#include <gtest/gtest.h>

#include "fake_transport.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::kFakeServiceBase;

// Checks both password calls of the client against a fake transport: a queued reply goes in, and
// the tests look at the request seen, the text printed and the error returned. Reading and
// rotating share one address and differ in the method alone.
constexpr const char* kCluster = "dbcluster-Gy54pFQ0bgVjF542f2fq8q1b-1";

TEST(DbClusterPassword, GetReadsAndRotatePostsToTheSameAddress) {
  // The `<&>` and the 1.0 show that the reply is only indented anew: no character is escaped and
  // the number is not shortened to 1.
  const std::string reply = R"({"dbclusterUid":"x","password":"p<&>w","n":1.0})";
  struct Case {
    bool rotate;
    std::string method;
  } cases[] = {{false, "GET"}, {true, "POST"}};
  for (const auto& c : cases) {
    // JSON mode makes no difference to the output, so both settings expect the same text.
    for (bool jsonMode : {false, true}) {
      testing_support::FakeClient f;
      f.client.JsonResponse = jsonMode;
      f.transport->Reply(200, reply);
      testing::internal::CaptureStdout();
      auto r = c.rotate ? f.client.RotateDbClusterPassword(kCluster) : f.client.GetDbClusterPassword(kCluster);
      std::string out = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(out, "{\n    \"dbclusterUid\": \"x\",\n    \"password\": \"p<&>w\",\n    \"n\": 1.0\n}\n");
      auto seen = f.transport->Seen();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, c.method);
      EXPECT_EQ(seen[0].url, kFakeServiceBase + "/api/v2/cli/dbclusters/" + kCluster + "/password");
      EXPECT_EQ(seen[0].body, "");
    }
  }
}

TEST(DbClusterPassword, AnyIdIsSentAsOneSegment) {
  struct Case {
    // An encoded slash keeps "../apps/x/run" from reaching another address, and a lone "." would
    // be dropped as a path step if sent bare.
    std::string id, segment;
  } cases[] = {{"cluster-7", "cluster-7"}, {"../apps/x/run", "..%2Fapps%2Fx%2Frun"}, {".", "%2E"}, {"a b", "a%20b"}};
  for (const auto& c : cases) {
    testing_support::FakeClient f;
    f.transport->Reply(200, "{}");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.client.GetDbClusterPassword(c.id));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.transport->Seen().at(0).url, kFakeServiceBase + "/api/v2/cli/dbclusters/" + c.segment + "/password");
  }
}

TEST(DbClusterPassword, AReplyThatIsNotJsonNeverShowsThePassword) {
  // A missing closing brace, a trailing comma and an empty body.
  for (std::string reply : {R"({"password":"Secret-Pw-123")", R"({"password":"Secret-Pw-123",})", ""}) {
    testing_support::FakeClient f;
    f.transport->Reply(200, reply);
    testing::internal::CaptureStdout();
    auto r = f.client.RotateDbClusterPassword(kCluster);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to format JSON: ")) << r.error().message();
    // The parse error must not quote the text it failed on.
    EXPECT_EQ(r.error().message().find("Secret"), std::string::npos) << r.error().message();
  }
}

}  // namespace
