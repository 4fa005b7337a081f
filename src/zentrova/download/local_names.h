#pragma once
// Local names for what the service hands out: a name taken from the service
// never leaves the folder it is saved in and carries no character that a
// file system or a terminal would treat specially.

#include <string>
#include <string_view>

namespace zentrova {

// Replaces every run of the characters < > : " / \ | ? * and of control
// characters (C0, C1 and the bidirectional ones, as the terminal's
// replacement counts them) with one "_". A result that is empty, "." or ".." becomes "_",
// so a name from the service can never leave the folder it is saved in.
std::string sanitizeFileName(std::string_view name);

// The local name of a signed address: the last element of its path
// (query and fragment left out), percent-decoded when that works, sanitized.
std::string localNameFromUrl(const std::string& url);

}  // namespace zentrova
