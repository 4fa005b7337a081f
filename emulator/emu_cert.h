#pragma once
// Self-signed TLS certificate for the emulator.

#include <string>

namespace zemu {

// Writes a new EC P-256 key and a self-signed SHA-256 certificate (CA:TRUE,
// server authentication, the common name and the subjectAltName entries
// given; no subjectAltName extension at all when `altNames` is empty) to the
// two paths. The key file is readable by its owner only. Empty on success,
// otherwise the reason.
std::string GenerateSelfSignedCert(const std::string& certPath, const std::string& keyPath,
                                   const std::string& commonName = "localhost",
                                   const std::string& altNames = "IP:127.0.0.1,IP:::1,DNS:localhost");

}  // namespace zemu
