/*
 * Checks how the client builds requests, which headers it adds, and what a status, a reply body or
 * a broken address turns into. Tests that use the client put replies or failures on a fake
 * transport, make the call, then read back from Seen() what was sent, or that nothing was. The
 * table tests make a new client for each row, so the requests of one row cannot be taken for those
 * of another. The remaining tests call the free functions for error texts, query and path
 * escaping, body limits and status lines directly, without a client.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fake_transport.h"
#include "zentrova/ztvclient.h"

using testing_support::FakeTransport;
using zentrova::ZTVClient;

namespace {

using Client = testing_support::FakeClient;

}  // namespace

TEST(Requests, StandardHeadersGoOnEveryServiceRequest) {
  Client c;
  c.transport->Reply(200, "{}");
  ASSERT_TRUE(c.client.makeRequest("GET", c.client.BaseURL + "/api/files/cli?", {}));
  // at(0) throws when nothing was sent, so a missing request fails the test instead of reading
  // past the end.
  auto seen = c.transport->Seen().at(0);
  EXPECT_EQ(seen.Header("User-Agent"), "Zentrova CLI/9 (test/os)");
  EXPECT_EQ(seen.Header("Authorization"), "Key K1");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
}

// The key goes out only if scheme, host and port all match those of the service. The addresses
// differ in one of these each; the last starts with the full text of the service address, so
// comparing string prefixes would wrongly match it.
TEST(Requests, KeyIsSentOnlyToTheServiceOrigin) {
  const char* others[] = {"https://storage.example.test/api/x", "http://api.example.test/api/x",
                          "https://api.example.test:8443/api/x", "https://api.example.test.evil/x"};
  for (const char* url : others) {
    Client c;
    c.transport->Reply(200);
    ASSERT_TRUE(c.client.makeRequest("GET", url, {}));
    EXPECT_FALSE(c.transport->Seen().at(0).HasHeader("Authorization")) << url;
  }
  Client c;
  c.transport->Reply(200);
  // Upper case in the host and the written-out default port 443 still name the same origin, so the
  // key is sent.
  ASSERT_TRUE(c.client.makeRequest("GET", "https://API.example.test:443/x", {}));
  EXPECT_EQ(c.transport->Seen().at(0).Header("Authorization"), "Key K1");
}

// Without a key the header is left out altogether, not sent as "Key" with nothing behind it.
TEST(Requests, EmptyKeySendsNoAuthorization) {
  Client c;
  c.client.AuthKey = "";
  c.transport->Reply(200);
  ASSERT_TRUE(c.client.makeRequest("POST", c.client.BaseURL + "/api/x", "{}"));
  EXPECT_FALSE(c.transport->Seen().at(0).HasHeader("Authorization"));
}

// A caller's list takes the place of the standard headers as a whole and is not merged with them.
// Even on the service's own address, neither the key nor the content type nor the user agent is
// added.
TEST(Requests, CallerHeadersReplaceTheStandardOnes) {
  Client c;
  c.transport->Reply(200);
  std::vector<zentrova::HttpHeader> headers{{"content-md5", "abc"}, {"x-amz-meta-a", "1"}};
  ASSERT_TRUE(c.client.makeRequestWithHeaders("PUT", c.client.BaseURL + "/s", &headers, "bytes"));
  auto seen = c.transport->Seen().at(0);
  // The header was given as "content-md5"; it is found whatever the case of its name.
  EXPECT_EQ(seen.Header("Content-Md5"), "abc");
  EXPECT_EQ(seen.Header("X-Amz-Meta-A"), "1");
  EXPECT_FALSE(seen.HasHeader("Authorization"));
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  EXPECT_FALSE(seen.HasHeader("User-Agent"));
  EXPECT_EQ(seen.body, "bytes");
}

// The message comes from error.message in the body. A body that is not such JSON and one that
// lacks the message get two different fixed texts, and the status is named in either case.
TEST(Requests, FailingStatusTexts) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {404, R"({"error":{"code":"nf","message":"Not found","statusCode":404}})", "API error (status 404): Not found"},
      {404, "<html>nope</html>", "API error (status 404): Failed to parse error response."},
      {400, R"({"error":{}})", "API error (status 400): An unknown error occurred."},
      {501, R"({"error":{"message":"no such thing"}})", "API error (status 501): no such thing"},
  };
  for (const auto& k : cases) {
    Client c;
    c.transport->Reply(k.status, k.body);
    auto r = c.client.makeRequest("GET", c.client.BaseURL + "/api/x", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.message);
    // This holds for 501 too, unlike the 500 that the rmdir tests see tried six times.
    EXPECT_EQ(c.transport->Seen().size(), 1u);  // none of these is retried
  }
}

// This variant returns status and body next to an optional error, so a caller can look at the
// status even after a failure.
TEST(Requests, MakeRequestFailKeepsStatusAndBody) {
  Client c;
  c.transport->Reply(201, "made");
  auto ok = c.client.makeRequestFail("POST", c.client.BaseURL + "/api/x", "{}");
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, "made");

  // 304 counts as a failure although it is no 4xx or 5xx. The message has the same hint about 4xx
  // for it, and ends with a newline.
  c.transport->Reply(304, "");
  auto bad = c.client.makeRequestFail("GET", c.client.BaseURL + "/api/y", {});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.status, 304);
  EXPECT_EQ(bad.error->message(),
            "GET Request to 'https://api.example.test/api/y' failed with status 304 Not Modified. For 4xx status, "
            "check that the provided id and auth-key are still valid.\n");
}

TEST(Requests, SendFailureAndUnbuildableRequests) {
  Client c;
  // Too many redirects is not worth another try, hence "after 1 attempt(s)" in the message.
  c.transport->FailWith("Get \"x\": stopped after 10 redirects", zentrova::TransportFault::TooManyRedirects);
  auto r = c.client.makeRequest("GET", c.client.BaseURL + "/api/x", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "request failed: GET https://api.example.test/api/x giving up after 1 attempt(s): Get \"x\": stopped "
            "after 10 redirects");

  // The spaces make the address unparsable, and the method "GE T" below is invalid for the same
  // reason. makeRequest and makeRequestFail start their messages differently for such requests.
  auto bad = c.client.makeRequest("GET", "https://bad host/ x", {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to create request: ")) << bad.error().message();
  auto badFail = c.client.makeRequestFail("GE T", c.client.BaseURL, {});
  ASSERT_TRUE(badFail.error);
  EXPECT_TRUE(badFail.error->message().starts_with("request failed: ")) << badFail.error->message();
  EXPECT_EQ(c.transport->Seen().size(), 1u);  // nothing sent for the unbuildable ones
}

// There are three outcomes: the message itself, the "unknown" text when the reply decodes but its
// message is missing or empty, and the "failed to parse" text when it does not decode. Member
// names match in any case, and null decodes like an empty object.
TEST(Requests, ParseErrorMessage) {
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":"Space ID is required"}})"), "Space ID is required");
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"Error":{"Message":"case"}})"), "case");
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":""}})"), "An unknown error occurred.");
  EXPECT_EQ(zentrova::parseErrorMessage(R"({})"), "An unknown error occurred.");
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":"text"})"), "Failed to parse error response.");
  EXPECT_EQ(zentrova::parseErrorMessage("not json"), "Failed to parse error response.");
  EXPECT_EQ(zentrova::parseErrorMessage("null"), "An unknown error occurred.");
  EXPECT_EQ(zentrova::parseErrorMessage("[1]"), "Failed to parse error response.");
  // A member of the wrong type spoils the whole reply, the message included.
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":"m","statusCode":"404"}})"),
            "Failed to parse error response.");
  // code must be a string and statusCode a number; the next line has both right and gets its
  // message.
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":"m","code":7}})"), "Failed to parse error response.");
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":"m","code":"c","statusCode":404}})"), "m");
  // Nesting beyond the decoders' depth bound is not decoded, however small the reply.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(zentrova::parseErrorMessage(R"({"error":{"message":"m","x":)" + deep + "}}"),
            "Failed to parse error response.");
}

// Names are sorted, not kept in order of insertion: filters[filter], folder_id, space_id. In a
// query a space becomes + and a literal % becomes %25.
TEST(Query, EncodingSortsNamesAndEscapes) {
  zentrova::QueryParams p;
  p["space_id"] = {"24"};
  p["folder_id"] = {"42"};
  p["filters[filter]"] = {"%.txt a\\_b"};
  EXPECT_EQ(zentrova::EncodeQuery(p), "filters%5Bfilter%5D=%25.txt+a%5C_b&folder_id=42&space_id=24");
  EXPECT_EQ(zentrova::EncodeQuery({}), "");
  EXPECT_EQ(zentrova::QueryEscape("a-b_c.d~e/f?"), "a-b_c.d~e%2Ff%3F");
}

// Unlike in a query, a space becomes %20 here. A slash is escaped so that the value cannot split
// into two segments. Values made only of dots are escaped as well, because "." and ".." are steps
// within a path; "..a" is an ordinary name and stays.
TEST(Query, PathEscapeKeepsOneSegment) {
  struct Case {
    std::string value, segment;
  } cases[] = {
      {"app-GJk3k5v85a4ZfgQ8bP5911Xg-1", "app-GJk3k5v85a4ZfgQ8bP5911Xg-1"},
      {"A-Za-z0-9-._~", "A-Za-z0-9-._~"},
      {"a/b", "a%2Fb"},
      {"x?y#z%", "x%3Fy%23z%25"},
      {"sp ace+", "sp%20ace%2B"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "%2E%2E%2E"},
      {"..a", "..a"},
      {"\xff\n", "%FF%0A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::PathEscape(c.value), c.segment) << c.value;
}

// A plus sign stays a plus sign in a path. An escape with wrong digits or cut short is an error
// and is not passed through as text.
TEST(Query, PathUnescape) {
  EXPECT_EQ(zentrova::PathUnescape("a%20b+c%2Fd").value(), "a b+c/d");
  EXPECT_FALSE(zentrova::PathUnescape("bad%zz"));
  EXPECT_FALSE(zentrova::PathUnescape("end%4"));
}

// A reply without a version is no error but gives an empty string, and null does the same. A wrong
// type or a failing status is an error, even if the body holds a good version. The member name
// matches in any case.
TEST(Requests, LatestVersionReply) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> version;  // nullopt: an error
  } cases[] = {
      {200, R"({"version":"2.13.0"})", "2.13.0"}, {200, R"({"VERSION":"1.0"})", "1.0"},
      {200, R"({"other":1})", ""},                {200, "null", ""},
      {200, R"({"version":5})", std::nullopt},     {200, "[]", std::nullopt},
      {400, R"({"version":"2.13.0"})", std::nullopt},
  };
  for (const auto& k : cases) {
    Client c;
    c.client.AuthKey = "";
    c.transport->Reply(k.status, k.body);
    auto v = c.client.GetLatestVersion();
    EXPECT_EQ(v.has_value(), k.version.has_value()) << k.body;
    // The EXPECT above does not stop the test, so both values are checked before they are read.
    if (v && k.version) {
      EXPECT_EQ(*v, *k.version) << k.body;
    }
    EXPECT_EQ(c.transport->Seen().at(0).url, "https://api.example.test/api/v2/cli/version/latest");
  }
}

// Here the member name must be exactly "Key"; the lower-case one is refused. A failing status
// gives a fixed text instead of the service's own message "gone". Rows with an empty result check
// only that the call fails.
TEST(Requests, RefreshTokenReply) {
  struct Case {
    int status;
    std::string body;
    std::string result;  // the key, or the error text
    bool ok;
  } cases[] = {
      {200, R"({"Key":"new","other":1})", "new", true},
      {404, R"({"error":{"message":"gone"}})", "Something went wrong", false},
      {200, R"({"key":"lower case is not the member"})", "", false},
      {200, R"({"Key":12})", "", false},
      {200, "not json", "", false},
      {200, R"({"Key":"new","x":)" + std::string(10001, '[') + std::string(10001, ']') + "}", "exceeded max depth",
       false},
  };
  for (const auto& k : cases) {
    Client c;
    c.transport->Reply(k.status, k.body);
    auto key = c.client.RefreshToken(false);
    ASSERT_EQ(key.has_value(), k.ok) << k.body;
    if (k.ok) {
      EXPECT_EQ(*key, k.result);
    } else if (!k.result.empty()) {
      EXPECT_EQ(key.error().message(), k.result);
    }
    auto seen = c.transport->Seen().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.url, "https://api.example.test/api/auth_key");
    EXPECT_EQ(seen.Header("Authorization"), "Key K1");
  }
}

TEST(Requests, AStreamedRequestToAnAddressThatCannotBeBuiltFailsAtOnce) {
  // Such addresses come from the service ("fileUrl", "url"): retrying them
  // would only wait 31 seconds for the same failure.
  for (const char* url : {"", "not an address", "https://exa mple.test/x"}) {
    Client c;
    zentrova::HttpRequest request;
    request.url = url;
    auto reply = c.client.Do(request);
    ASSERT_FALSE(reply) << url;
    EXPECT_TRUE(reply.error().message().starts_with("cannot build request: parse \"" + std::string(url) + "\": "))
        << reply.error().message();
    // No reply was queued either; the address is rejected before the transport is reached.
    EXPECT_TRUE(c.transport->Seen().empty()) << url;
  }
}

// Successful bodies are refused beyond their limit, since a part of one would be useless, while
// error bodies are cut to a smaller limit and still used for their message.
TEST(ReplyBody, SuccessfulRepliesUpToTheirBoundErrorRepliesCut) {
  using zentrova::BodyGrowth;
  const std::string mib(1 << 20, 'x');
  std::string body;
  // 64 pieces of 1 MiB fill the limit of 64 MiB exactly, and each of them is kept whole.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zentrova::AppendReplyBody(body, mib, 200), BodyGrowth::Kept) << i;
  EXPECT_EQ(body.size(), zentrova::kMaxReplyBody);
  // Memory grew in powers of two up to the bound, not beyond it.
  EXPECT_EQ(body.capacity(), zentrova::kMaxReplyBody);
  // A single byte more is refused and the body stays as it was.
  EXPECT_EQ(zentrova::AppendReplyBody(body, "y", 200), BodyGrowth::TooLarge);
  EXPECT_EQ(body.size(), zentrova::kMaxReplyBody);

  std::string error;
  EXPECT_EQ(zentrova::AppendReplyBody(error, std::string(1000, 'e'), 404), BodyGrowth::Kept);
  // The first 1000 bytes fit. Of the next MiB only what fills the remaining room is added, and
  // Complete says that no more is wanted.
  EXPECT_EQ(zentrova::AppendReplyBody(error, mib, 404), BodyGrowth::Complete);
  EXPECT_EQ(error.size(), zentrova::kMaxErrorReplyBody);
  EXPECT_EQ(error.substr(0, 1000), std::string(1000, 'e'));
}

TEST(StatusLine, TheReasonAsReceivedOrTheStandardPhrase) {
  // 127 letters, then a three-byte character that the bound of 128 bytes would cut.
  const std::string letters(127, 'a');
  // The literal "\xc2\x9b" "31m" is split because a hex escape takes in all hex digits that
  // follow, so "\x9b31" would be read as one number.
  struct Case {
    std::string firstLine;
    int status;
    std::string want;
  } cases[] = {
      {"HTTP/1.1 503 Slow Down", 503, "503 Slow Down"},
      {"HTTP/2 503", 503, "503 Service Unavailable"},  // HTTP/2 carries no reason
      {"HTTP/1.1 403 ", 403, "403 Forbidden"},
      {"HTTP/1.1 599", 599, "599"},
      {"HTTP/1.1 500 Bad\x1b[2J\xc2\x9b" "31m", 500, "500 Bad?[2J?31m"},
      {"HTTP/1.1 500 " + letters + "\xe2\x82\xac tail", 500, "500 " + letters},
      {"HTTP/1.1 500 \xe2\x82\xac", 500, "500 \xe2\x82\xac"},
  };
  // A missing reason is replaced by the standard phrase, or by nothing for an unknown status such
  // as 599. Control characters become "?", the two bytes c2 9b giving a single one. The cut falls
  // between characters: 127 letters and 3 more bytes make 130, over 128, so the whole character is
  // dropped and 127 bytes remain.
  for (const auto& c : cases) EXPECT_EQ(zentrova::ReceivedStatusLine(c.firstLine, c.status), c.want) << c.firstLine;
}
