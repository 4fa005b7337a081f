#pragma once
// Printing of file and folder listings (`ls`): JSON, the full table and the
// brief table. Ls itself is a ZTVClient operation (listing.cpp).

#include <string>
#include <vector>

#include "zentrova/listing_records.h"

namespace zentrova {

// Prints the listing as indented JSON (asJSON), the brief table (brief) or
// the full table.
void printListingResponse(const jsonListingResponse& response, bool asJSON, bool brief);
// The full table, preceded by the scope and path; nothing for an empty list.
void printListingVerbose(const std::vector<jsonFileResponse>& files, const jsonMetaResponse& meta);
// The two-column table of IDs and names; nothing for an empty list.
void printListingSimple(const std::vector<jsonFileResponse>& files);

// A file is addressed by its UID, a folder by its numeric id.
std::string getFileID(const jsonFileResponse& entry);
// The human-readable size of a file; empty for a folder.
std::string getFileSize(const jsonFileResponse& entry);

// A text from the service made safe for a table cell: control characters
// (TAB and line breaks included, which would break the columns, and ESC,
// which would reach the terminal) are shown as "?".
std::string tableCell(const std::string& text);

}  // namespace zentrova
