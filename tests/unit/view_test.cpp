/*
 * Feeds canned replies through a fake transport into a real client and checks two things: the text
 * printed to stdout and the error message returned. Each table row gets a fresh transport and
 * client, so no queued reply carries over to the next case.
 */
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "zentrova/download/view.h"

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
    // The mixed line endings are deliberate: the 200 row expects "a\r\nb\n" to print as "a\nb\n",
    // while the other rows expect this same body to stay unprinted.
    transport->Reply(c.status, "a\r\nb\n");
    testing::internal::CaptureStdout();
    auto result = zentrova::HeadFile(client, "https://storage.example.test/f", -1);
    // Ends the capture begun above; GoogleTest allows one stdout capture at a time, so every pass
    // must close its own before the next starts.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.status;
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
  }
}

TEST(FileViewLink, Replies) {
  struct Case {
    std::string body;
    std::string out;
    std::string error;
  } cases[] = {
      {R"({"file_url":"https://s.test/v.txt"})", "Url to view file: https://s.test/v.txt\n", ""},
      // Badly encoded text reads as U+FFFD, as in every other reply.
      {"{\"file_url\":\"https://s.test/\xff\"}", "Url to view file: https://s.test/\xEF\xBF\xBD\n", ""},
      {R"({"file_url":null})", "", "Error while getting the url"},
      {"{}", "", "Error while getting the url"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    zentrova::ZTVClient client("api.example.test", transport, {}, [](std::chrono::milliseconds) {});
    transport->Reply(200, c.body);
    testing::internal::CaptureStdout();
    auto result = client.FileViewLink("file-AAAAAAAAAAAAAAAAAAAAAAAA-1", false, 86400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.body;
    EXPECT_EQ(result ? "" : result.error().message(), c.error) << c.body;
  }
  // A reply that is not JSON gives the decoder's own message, not a fixed text.
  auto transport = std::make_shared<FakeTransport>();
  zentrova::ZTVClient client("api.example.test", transport, {}, [](std::chrono::milliseconds) {});
  transport->Reply(200, "<html>");
  auto result = client.FileViewLink("file-AAAAAAAAAAAAAAAAAAAAAAAA-1", false, 86400);
  // Stops the test here on an unexpected success, since the next line reads the error.
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("column 1"), std::string::npos) << result.error().message();
}
