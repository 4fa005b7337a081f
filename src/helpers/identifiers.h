#pragma once
// Checks of the textual identifiers the service uses: UIDs ("file-<24
// letters or digits>-<number>"), decimal folder and space IDs, entity types,
// and the conversion of a user's name pattern into the service's search form.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"

namespace helpers {

// Query parameters: a name may carry several values (sent in order).
using QueryParams = std::map<std::string, std::vector<std::string>>;

// The UID form as a regular expression; the whole text must match and the
// first group is the kind. MatchUID applies exactly this pattern.
inline constexpr std::string_view uidPattern = "^([a-z]+)-([A-Za-z0-9]{24})-(\\d+)$";

// The kind of a text that matches uidPattern ("file" for a file UID), or
// nothing when it does not match.
std::optional<std::string> MatchUID(std::string_view arg);

// True when `arg` matches uidPattern and its kind equals `expectedType`
// exactly (case-sensitive).
bool IsValidUID(std::string_view arg, std::string_view expectedType);
bool IsFileUid(std::string_view arg);  // kind "file"
bool IsAppUid(std::string_view arg);   // kind "app"
bool IsJobUid(std::string_view arg);   // kind "job"

// True for a decimal integer (optional sign, digits only, 64-bit range)
// of at least 1: "12", "+12", "007".
bool IsFolderId(std::string_view arg);

// Reads `text` as a decimal integer: an optional "+" or "-", then one or
// more ASCII digits, within the signed 64-bit range.
std::optional<int64_t> ParseDecimalInt(std::string_view text);

// Empty `id`: nothing happens. Otherwise `id` must be a decimal integer (else
// the error "Invalid <paramName> - expected an integer" and `params` stays
// unchanged) and is appended, as written, to the values of `paramName`.
Result<void> ValidateID(const std::string& id, const std::string& paramName, QueryParams& params);

// True when `arg` contains "*" or "?".
bool ContainsWildcard(std::string_view arg);

// A name with the wildcards "*" and "?" in the service's pattern form: "\"
// becomes "\\" and "%" becomes "\%" (both literal), then "*" becomes "%",
// "_" becomes "\_" and "?" becomes "_" (in this order).
std::string TransformToSQLWildcards(std::string_view nameWithWildcards);

// The entity types the service describes, tags and sets properties on.
extern const std::set<std::string, std::less<>> validEntityTypes;

// The text before the first "-" of `uid` (the whole text when there is none)
// when it is one of validEntityTypes, else "".
std::string ParseEntityType(std::string_view uid);

}  // namespace helpers
