#pragma once
// Owners of libcurl's handles: each handle is released exactly once, on
// every way out of the code that made it.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// One transfer's handle (curl_easy_init).
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlUrlCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
// A share object (curl_share_init) holding the DNS cache of every handle
// given it, guarded for use from several threads at once. TLS sessions are
// not shared: a session handed from one thread's handshake to another's is
// freed by whichever releases it last, through reference counts inside
// OpenSSL that the thread checker of the test builds cannot follow, and a
// shared session would spare only the first handshake of each handle.
class CurlShare {
 public:
  CurlShare() : handle_(curl_share_init()) {
    if (!handle_) return;  // handles then simply share nothing
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // Every handle that was given the share must be cleaned up before it.
  ~CurlShare() { curl_share_cleanup(handle_); }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* get() const { return handle_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->locks_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->locks_[Slot(data)].unlock();
  }
  static size_t Slot(curl_lock_data data) {
    const auto slot = static_cast<size_t>(data);
    return slot < CURL_LOCK_DATA_LAST ? slot : 0;
  }

  std::mutex locks_[CURL_LOCK_DATA_LAST];
  CURLSH* handle_;
};

// A parsed address (curl_url).
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
// A text that libcurl allocated for the caller.
using CurlText = std::unique_ptr<char, CurlFree>;

// One part of a parsed address (curl_url_get), or nothing when it has none.
inline std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, part, &raw, flags);
  CurlText owned(raw);
  if (rc != CURLUE_OK || !owned) return std::nullopt;
  return std::string(owned.get());
}

// The header lines of one request (CURLOPT_HTTPHEADER); they must outlive
// the transfer that uses them.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList() { curl_slist_free_all(head_); }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Adds one line; false when libcurl could not allocate it (the list
  // stays as it was).
  bool Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(head_, line.c_str());
    if (!grown) return false;
    head_ = grown;
    return true;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace zentrova
