/*
 * Runs an emulator inside the test process on a temporary folder and talks to it over verified
 * HTTPS. A test calls StartEmulator first, since the request helpers take the port and certificate
 * from emu_. Get and Post build a new client for each request, so no connection state carries over
 * between calls. For an upload, CreateFile gives the UID, UploadUrl asks for a signed address, and
 * PutChunk sends the bytes there with the headers from Prescribed.
 */
#pragma once
// The fixture of the emulator's tests: an emulator in a fresh data folder,
// reached through its HTTPS interface as a client sees it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>
#include <set>

#include "emu_util.h"
#include "emulator.h"

namespace zemu_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr const char* kKey = "secret-key";

struct Url {
  std::string host;
  int port = 0;
  std::string target;  // path and query
};

inline Url ParseUrl(const std::string& url) {
  Url u;
  size_t hostStart = url.find("://") + 3;
  size_t pathStart = url.find('/', hostStart);
  std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  u.host = hostPort.substr(0, hostPort.find(':'));
  u.port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  u.target = url.substr(pathStart);
  return u;
}

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ztv-emu-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The emulator goes first, so it is no longer using the folder when that is deleted.
    emu_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Calling it again restarts the emulator on the same dir_, so a test can check what survives.
  // The old instance is destroyed before the new one opens the folder.
  void StartEmulator(int ttl = 3600, int stepMs = 2000) {
    emu_.reset();
    zemu::EmulatorOptions o;
    o.dataDir = dir_;
    o.key = kKey;
    o.signedUrlTtlSeconds = ttl;
    o.jobStepMs = stepMs;
    o.resourceLinkDelayMs = stepMs;
    // Runs after the defaults are set, so it can override them; configure_ must be assigned before
    // StartEmulator is called.
    if (configure_) configure_(o);
    emu_ = std::make_unique<zemu::Emulator>(o);
    // Start returns an error text, empty on success. A failed ASSERT leaves only this function,
    // not the calling test.
    ASSERT_EQ(emu_->Start(), "");
  }

  // A client that verifies the emulator's certificate for `host`.
  std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "127.0.0.1", int port = 0) {
    // Port 0 stands for the running emulator's own port.
    auto cli = std::make_unique<httplib::SSLClient>(host, port ? port : emu_->Port());
    cli->set_ca_cert_path(emu_->CertPath().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_read_timeout(30);
    return cli;
  }

  httplib::Headers Auth(const std::string& value = std::string("Key ") + kKey) { return {{"Authorization", value}}; }

  httplib::Result Get(const std::string& target, const httplib::Headers& headers) {
    return Client()->Get(target.c_str(), headers);
  }
  httplib::Result Post(const std::string& target, const std::string& body) {
    return Client()->Post(target.c_str(), Auth(), body, "application/json");
  }
  // Needs a result that holds a reply; a body that is not JSON makes parse throw.
  json JsonOf(const httplib::Result& r) { return json::parse(r->body); }

  // Opens a file and returns its UID.
  std::string CreateFile(const std::string& name) {
    auto r = Post("/api/create_file", json{{"name", name}, {"description", ""}, {"folder_id", ""}, {"scope", ""},
                                           {"parent_type", ""}, {"parent_id", ""}}.dump());
    EXPECT_EQ(r->status, 200);
    return JsonOf(r)["id"].get<std::string>();
  }

  // The upload-url reply for one chunk of `bytes`.
  json UploadUrl(const std::string& uid, int index, const std::string& bytes) {
    auto r = Get("/api/v2/files/" + uid + "/upload-url?index=" + std::to_string(index) +
                     "&md5=" + zemu::util::Md5Hex(bytes) + "&size=" + std::to_string(bytes.size()),
                 Auth());
    EXPECT_EQ(r->status, 200) << r->body;
    return JsonOf(r);
  }

  // PUTs `body` to a signed address with the prescribed headers (or others).
  int PutChunk(const std::string& url, const std::string& body, httplib::Headers headers) {
    // Connects to the host and port named in the signed address, so the certificate is verified
    // for that host too.
    Url u = ParseUrl(url);
    std::string type = "application/octet-stream";
    auto it = headers.find("Content-Type");
    if (it != headers.end()) {
      type = it->second;
      // Put takes the content type as its own argument, so it is removed from the headers to avoid
      // sending it twice.
      headers.erase(it);
    }
    auto r = Client(u.host, u.port)->Put(u.target.c_str(), headers, body, type.c_str());
    // -1 means that no HTTP reply came at all.
    return r ? r->status : -1;
  }
  httplib::Headers Prescribed(const json& reply) {
    httplib::Headers h;
    for (const auto& [name, value] : reply["headers"].items()) h.emplace(name, value.get<std::string>());
    return h;
  }

  std::string dir_;
  std::unique_ptr<zemu::Emulator> emu_;
  std::function<void(zemu::EmulatorOptions&)> configure_;  // options beyond StartEmulator's
};

}  // namespace zemu_test
