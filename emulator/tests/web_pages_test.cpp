// The web pages of the addresses ztv prints: which address shows which
// entity, what a page holds, and that names stay text.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator.h"

namespace {

using json = nlohmann::json;

// Each test gets its own emulator on its own empty data directory, so entities never carry over
// between tests. Entities are set up directly through emu_ or over HTTPS through Api, and the
// pages are then read through client_.
class WebPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/ztv-web-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    zemu::EmulatorOptions options;
    options.dataDir = dir_;
    options.key = "k";
    emu_ = std::make_unique<zemu::Emulator>(options);
    // Start reports failure as a text, with an empty one meaning success. The port and the
    // certificate path are read only after it.
    ASSERT_EQ(emu_->Start(), "");
    client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", emu_->Port());
    client_->set_ca_cert_path(emu_->CertPath().c_str());
    client_->enable_server_certificate_verification(true);
  }
  // The emulator goes before its data directory, so nothing is removed under a running server. The
  // error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    emu_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Sends no Authorization header, unlike Api: the pages are expected to answer without the key.
  httplib::Result Page(const std::string& target) { return client_->Get(target.c_str()); }
  // The key matches options.key from SetUp. A status other than 200 is recorded without ending the
  // test, and a body that isn't JSON then makes parse throw.
  json Api(const std::string& target, const json& body) {
    auto r = client_->Post(target.c_str(), {{"Authorization", "Key k"}}, body.dump(), "application/json");
    EXPECT_EQ(r->status, 200) << target << ": " << r->body;
    return json::parse(r->body);
  }

  std::string dir_;
  std::unique_ptr<zemu::Emulator> emu_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(WebPagesTest, EachAddressShowsOnlyTheEntitiesOfItsArea) {
  emu_->Seed(R"({"kind":"space","id":12,"title":"Genomics"})");
  const int64_t homeFolder = emu_->AddFolder("private", 0, "home-folder");
  const int64_t spaceFolder = emu_->AddFolder("space-12", 0, "space-folder");
  const std::string homeFile = emu_->AddFile("private", homeFolder, "home.txt", "h");
  const std::string spaceFile = emu_->AddFile("space-12", spaceFolder, "space.txt", "s");
  const std::string app = emu_->AddApp("aligner", "space-12");
  const std::string job = Api("/api/v2/cli/apps/" + app + "/run", {{"scope", "space-12"}})["jobUid"];
  const std::string privateApp = emu_->AddApp("notebook");
  // json::object() sends {}, where a default json value would send null. With no scope given, the
  // job is expected under /home.
  const std::string privateJob = Api("/api/v2/cli/apps/" + privateApp + "/run", json::object())["jobUid"];

  struct Case {
    std::string target;
    int status;
    std::string shows;  // a text of the page when it is found
  };
  // Each file and job is asked for under its own area and under a wrong one, so a valid UID alone
  // must not be enough. Space 13 is never seeded, and malformed folder or space numbers get 404
  // too.
  const Case cases[] = {
      {"/home/files/" + homeFile, 200, "home.txt"},
      {"/spaces/12/files/" + spaceFile, 200, "space.txt"},
      {"/home/files/" + spaceFile, 404, ""},
      {"/spaces/12/files/" + homeFile, 404, ""},
      {"/spaces/13/files/" + spaceFile, 404, ""},
      {"/home/files/file-000000000000000000000000-1", 404, ""},
      {"/home/files", 200, "home-folder/"},
      {"/home/files?folder_id=" + std::to_string(homeFolder), 200, "home.txt"},
      {"/spaces/12/files", 200, "space-folder/"},
      {"/spaces/12/files?folder_id=" + std::to_string(spaceFolder), 200, "space.txt"},
      {"/home/files?folder_id=" + std::to_string(spaceFolder), 404, ""},
      {"/home/files?folder_id=abc", 404, ""},
      {"/spaces/x/files", 404, ""},
      {"/spaces/12/executions/" + job, 200, "aligner"},
      {"/home/executions/" + privateJob, 200, "notebook"},
      {"/home/executions/" + job, 404, ""},
      {"/spaces/12/executions/" + privateJob, 404, ""},
  };
  for (const Case& c : cases) {
    auto r = Page(c.target);
    // A transport failure leaves the result empty, so this has to stop the test before r is
    // dereferenced.
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    // The type and the policy are checked for the 404 answers as well, not just for found pages.
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.target;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    if (c.status == 200) {
      EXPECT_NE(r->body.find(c.shows), std::string::npos) << c.target;
    }
  }
}

TEST_F(WebPagesTest, AFilePageOffersAFreshDownloadOnceClosed) {
  const std::string bytes = "column\n1\n2\n";
  const std::string uid = emu_->AddFile("private", 0, "data.csv", bytes);
  Api("/api/set_tags", {{"taggable_uid", uid}, {"tags", "raw,2026"}});
  auto page = Page("/home/files/" + uid);
  ASSERT_EQ(page->status, 200);
  // The 11 B is the length of bytes: 7 for "column\n" and 2 for each of the two rows. The single
  // tags string "raw,2026" has to come out as two separate spans.
  for (const char* shown : {"data.csv", "11 B", "closed", "<span class=\"tag\">raw</span>",
                            "<span class=\"tag\">2026</span>", "Created"}) {
    EXPECT_NE(page->body.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  const std::string prefix = "class=\"download\" href=\"";
  const size_t at = page->body.find(prefix);
  ASSERT_NE(at, std::string::npos);
  // The address runs from the end of the prefix to the next double quote, which closes the href.
  const size_t start = at + prefix.size();
  const std::string url = page->body.substr(start, page->body.find('"', start) - start);
  const std::string origin = "https://localhost:" + std::to_string(emu_->Port());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(url.rfind(origin + "/storage/download/", 0), 0u) << url;
  httplib::SSLClient storage("localhost", emu_->Port());
  storage.set_ca_cert_path(emu_->CertPath().c_str());
  storage.enable_server_certificate_verification(true);
  auto download = storage.Get(url.substr(origin.size()).c_str());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, bytes);

  // An open file has no bytes to give yet.
  const std::string open = Api("/api/create_file", {{"name", "partial.bin"}, {"scope", "private"}})["id"];
  auto openPage = Page("/home/files/" + open);
  ASSERT_EQ(openPage->status, 200);
  EXPECT_NE(openPage->body.find("open"), std::string::npos);
  EXPECT_EQ(openPage->body.find("class=\"download\""), std::string::npos);
}

TEST_F(WebPagesTest, NamesAreTextNotMarkup) {
  const std::string name = "<script>alert(1) & \"q\" 'a'.txt";
  const int64_t folder = emu_->AddFolder("private", 0, "<b>bold");
  const std::string uid = emu_->AddFile("private", folder, name, "x");
  // The file's own page, the listing of its folder and the listing that holds the folder. The last
  // element is spelled as std::string because a braced list in a range-for needs elements of one
  // type.
  for (const std::string& target :
       {"/home/files/" + uid, "/home/files?folder_id=" + std::to_string(folder), std::string("/home/files")}) {
    auto r = Page(target);
    ASSERT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body.find("<script"), std::string::npos) << target;
    EXPECT_EQ(r->body.find("<b>bold"), std::string::npos) << target;
  }
  auto file = Page("/home/files/" + uid);
  // All five special characters of the name have to be escaped: < > & and both kinds of quote.
  EXPECT_NE(file->body.find("&lt;script&gt;alert(1) &amp; &quot;q&quot; &#39;a&#39;.txt"), std::string::npos);
  // The folder's entry links to the file page by its UID.
  auto listing = Page("/home/files?folder_id=" + std::to_string(folder));
  EXPECT_NE(listing->body.find("<a href=\"/home/files/" + uid + "\">&lt;script&gt;"), std::string::npos);
}

TEST_F(WebPagesTest, AnAssetPageAnswersForItsArchiveAndItsOwnUid) {
  // The inner list of paths becomes a JSON array, since its elements are plain strings; the outer
  // list becomes an object because each element is a pair starting with a string.
  json created = Api("/api/create_asset", {{"name", "genome.tar.gz"}, {"description", "reference"},
                                           {"paths", {"chr1.fa", "chr2.fa"}}});
  // Both UIDs from the answer have to lead to the same content. Nothing was uploaded or closed, so
  // the state shown is open.
  for (const std::string& id : {created["id"].get<std::string>(), created["asset_uid"].get<std::string>()}) {
    auto r = Page("/home/assets/" + id);
    ASSERT_EQ(r->status, 200) << id;
    for (const char* shown : {"genome.tar.gz", "reference", "<li>chr1.fa</li>", "<li>chr2.fa</li>", "open"}) {
      EXPECT_NE(r->body.find(shown), std::string::npos) << shown;
    }
  }
  EXPECT_EQ(Page("/home/assets/asset-000000000000000000000000-1")->status, 404);
}

}  // namespace
