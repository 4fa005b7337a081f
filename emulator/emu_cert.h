#pragma once
// Self-signed TLS certificate for the emulator.

#include <string>

namespace zemu {

// Writes a new EC P-256 key and a self-signed SHA-256 certificate (CA:TRUE,
// subjectAltName IP 127.0.0.1 and DNS localhost, server authentication) to
// the two paths. The key file is readable by its owner only. Empty on
// success, otherwise the reason.
std::string GenerateSelfSignedCert(const std::string& certPath, const std::string& keyPath);

}  // namespace zemu
