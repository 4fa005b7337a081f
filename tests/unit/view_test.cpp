#include <gtest/gtest.h>

#include "fake_transport.h"
#include "zentrova/view.h"

using testing_support::FakeTransport;

TEST(HeadFile, OnlyAnOkReplyIsPrinted) {
  struct Case {
    int status;
    std::string out;
    std::string error;
  } cases[] = {
      {200, "a\nb\n", ""},
      {201, "", "error while getting file: 201 Created"},
      {403, "", "error while getting file: 403 Forbidden"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    zentrova::ZTVClient client("api.example.test", transport, {}, [](std::chrono::milliseconds) {});
    transport->Reply(c.status, "a\r\nb\n");
    testing::internal::CaptureStdout();
    auto result = zentrova::HeadFile(client, "https://storage.example.test/f", -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.status;
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
  }
}
