// TLS through OpenSSL: the roots trusted, the peer's name checked against
// its alternative names only, and the suites, groups and signatures the
// handshake offers.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zentrova/transport/curl_handles.h"
#include "zentrova/transport/tls.h"

namespace zentrova {

namespace {

// TLS 1.2 suites limited to ECDHE key exchange with AES-GCM; TLS 1.3 suites
// with AES-GCM; groups P-256 and P-384; RSA and ECDSA signatures over SHA-2.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
constexpr const char* kTls13Ciphers = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
constexpr const char* kCurves = "P-256:P-384";
constexpr const char* kSigAlgs =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512";

// The trusted certificates, parsed once for the whole process: every
// request opens its own connection, and parsing a system bundle of ~150
// roots costs about 24 ms each time. SSL_CERT_FILE / SSL_CERT_DIR when set,
// else libcurl's own default bundle and directory.
X509_STORE* TrustedRoots() {
  static X509_STORE* const store = [] {
    X509_STORE* roots = X509_STORE_new();
    std::string file, dir;
    const char* envFile = std::getenv("SSL_CERT_FILE");
    const char* envDir = std::getenv("SSL_CERT_DIR");
    if ((envFile && *envFile) || (envDir && *envDir)) {
      if (envFile) file = envFile;
      if (envDir) dir = envDir;
    } else if (CurlEasy probe{curl_easy_init()}) {
      char* value = nullptr;  // libcurl's own text, not to be freed
      if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
      value = nullptr;
      if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) dir = value;
    }
    if (!file.empty()) X509_STORE_load_file(roots, file.c_str());
    if (!dir.empty()) X509_STORE_load_path(roots, dir.c_str());
    ERR_clear_error();  // a missing bundle shows later as a failed verification
    return roots;
  }();
  return store;
}

// Whether the peer's own certificate names the host in a subject
// alternative name; its subject's common name is never looked at. The host
// is the name sent in the handshake (SNI). An address has no such name:
// the certificate must then carry IP address entries, and libcurl matches
// the address against those alone.
bool NamesHostInAltNames(X509* leaf, const SSL* ssl) {
  const char* host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
  if (host && *host) {
    return X509_check_host(leaf, host, std::strlen(host), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1;
  }
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  bool hasAddress = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    hasAddress = hasAddress || sk_GENERAL_NAME_value(names, i)->type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return hasAddress;
}

int VerifyPeer(int preverified, X509_STORE_CTX* store) {
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (NamesHostInAltNames(X509_STORE_CTX_get_current_cert(store), ssl)) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

CURLcode ConfigureSslContext(CURL*, void* sslctx, void* verify) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set1_sigalgs_list(ctx, kSigAlgs);
  if (verify) {
    SSL_CTX_set1_cert_store(ctx, TrustedRoots());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyPeer);
  }
  return CURLE_OK;
}

}  // namespace

void ConfigureTlsBackend(CURL* curl, bool verify) {
  static int verifyMark;  // any pointer that is not null: the context verifies
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(curl, CURLOPT_SSL_EC_CURVES, kCurves);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, ConfigureSslContext);
  // libcurl loads no bundle of its own; the context gets the shared roots.
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, verify ? static_cast<void*>(&verifyMark) : nullptr);
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

}  // namespace zentrova
