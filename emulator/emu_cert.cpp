/*
 * Makes an EC P-256 key and a certificate signed with that same key in memory through OpenSSL,
 * then writes both as PEM files. No file is touched until the signing has succeeded. Each file is
 * written under a ".tmp" name and renamed into place, the key before the certificate. Every
 * failure returns at once with a text that says which step failed.
 */
#include "emu_cert.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace zemu {

namespace {

// Takes the oldest entry from OpenSSL's error queue and appends its text; with an empty queue the
// result is `what` alone.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + (code != 0 ? std::string(": ") + buf : std::string());
}

// The certificate is passed as both issuer and subject, as it signs itself. The "hash" key
// identifier is computed from the public key, so the key must be set before this is called.
// X509_add_ext stores a copy, hence the free on both outcomes.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

std::string GenerateSelfSignedCert(const std::string& certPath, const std::string& keyPath,
                                   const std::string& commonName, const std::string& altNames) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return OpenSslError("generating the key failed");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert) return OpenSslError("creating the certificate failed");

  // The field counts from zero, and the extensions added below exist only in v3.
  X509_set_version(cert.get(), 2);  // v3
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // A first byte of 0x9C becomes 0x1C, so the encoded number needs no extra leading zero byte.
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting a day in the past lets a client whose clock runs somewhat behind accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 397L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zentrova emulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // Copies the finished subject, so both name entries must be in place by now.
  X509_set_issuer_name(cert.get(), name);

  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      (!altNames.empty() && !AddExtension(cert.get(), NID_subject_alt_name, altNames.c_str()))) {
    return OpenSslError("adding certificate extensions failed");
  }
  // The signature covers all the fields above; a change made after it would make the certificate
  // invalid.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return OpenSslError("signing the certificate failed");

  // The key file is created with owner-only permissions before anything is written.
  std::string keyTmp = keyPath + ".tmp";
  std::FILE* kf = std::fopen(keyTmp.c_str(), "w");
  if (kf == nullptr) return "cannot write " + keyTmp;
  chmod(keyTmp.c_str(), 0600);
  bool keyOk = PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write. It
  // also flushes, so a full disk may only show up here.
  keyOk = std::fclose(kf) == 0 && keyOk;
  if (!keyOk || std::rename(keyTmp.c_str(), keyPath.c_str()) != 0) return "cannot write " + keyPath;

  std::string certTmp = certPath + ".tmp";
  std::FILE* cf = std::fopen(certTmp.c_str(), "w");
  if (cf == nullptr) return "cannot write " + certTmp;
  bool certOk = PEM_write_X509(cf, cert.get()) == 1;
  certOk = std::fclose(cf) == 0 && certOk;
  if (!certOk || std::rename(certTmp.c_str(), certPath.c_str()) != 0) return "cannot write " + certPath;
  return "";
}

}  // namespace zemu
