#pragma once
// Local names for what the service hands out: a name taken from the service
// never leaves the folder it is saved in and carries no character that a
// file system or a terminal would treat specially.

#include <string>
#include <string_view>

#include "helpers/platform/platform.h"

namespace zentrova {

// Replaces every run of the characters < > : " / \ | ? * and of control
// characters (C0, C1 and the bidirectional ones, as the terminal's
// replacement counts them) with one "_". A result that is empty, "." or ".." becomes "_",
// so a name from the service can never leave the folder it is saved in.
std::string sanitizeFileName(std::string_view name);

// Why no file of the name `name` can be made where device names are reserved
// (`reserved`; the platform's rule when not given), empty when one can: the
// name of a device (CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9, also with
// the digits ¹ ² ³, CONIN$, CONOUT$, in any case, alone or before an
// extension) would open the device instead of a file, and a last dot or
// space would be cut off, giving the file another name.
std::string unholdableNameReason(std::string_view name, bool reserved = helpers::DeviceNamesReserved);

// The local name of a signed address: the last element of its path
// (query and fragment left out), percent-decoded when that works, sanitized.
std::string localNameFromUrl(const std::string& url);

}  // namespace zentrova
