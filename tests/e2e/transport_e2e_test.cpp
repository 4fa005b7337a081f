// The libcurl transport against the emulator: a connection that stops
// delivering ends instead of waiting for ever.

#include <chrono>
#include <memory>
#include <string>

#include "harness.h"
#include "zentrova/curl_transport.h"

namespace e2e {
namespace {

zemu::FaultRule Stall(const std::string& pathPrefix, int64_t afterBytes) {
  zemu::FaultRule rule;
  rule.pathPrefix = pathPrefix;
  rule.dropAfterBytes = afterBytes;
  rule.stallMs = 60000;
  return rule;
}

class TransportE2E : public EmulatorTest {};

TEST_F(TransportE2E, ASilentConnectionFailsAsABrokenOne) {
  const std::string uid = emu().AddFile("private", 0, "big.bin", RandomBytes(1 << 20));
  struct Case {
    const char* where;
    std::string url;
    zemu::FaultRule stall;
    bool bodyStarted;  // decides whether the retry layer tries again
  } cases[] = {
      {"before the reply", "https://" + emu().Server() + "/api/v2/cli/version/latest",
       Stall("/api/v2/cli/version/latest", 0), false},
      // One byte: libcurl averages the speed over a few seconds, so a larger
      // first burst would only make the test longer.
      {"in the middle of a body", emu().SignedDownloadUrl(uid), Stall("/storage/download/", 1), true},
  };
  for (auto& c : cases) {
    emu().AddFault(c.stall);
    // A stall limit of one second instead of two minutes.
    zentrova::CurlTransport transport(std::chrono::seconds(1));
    zentrova::TlsSettings tls;
    tls.skipVerify = true;
    transport.SetTls(tls);
    zentrova::HttpRequest request;
    request.url = c.url;
    size_t received = 0;
    request.bodySink = [&](std::string_view block) {
      received += block.size();
      return true;
    };
    auto attempt = transport.RoundTrip(request);
    ASSERT_FALSE(attempt) << c.where;
    EXPECT_EQ(attempt.error().kind, zentrova::TransportFault::Connection) << c.where;
    EXPECT_EQ(attempt.error().bodyStarted, c.bodyStarted) << c.where;
    EXPECT_EQ(received, c.bodyStarted ? 1u : 0u) << c.where;
  }
}

}  // namespace
}  // namespace e2e
