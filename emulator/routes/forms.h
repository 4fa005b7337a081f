#pragma once
// The forms of stored records that the API routes answer with, shared by
// the route families.

#include <string>

#include "store/store.h"

namespace zemu {

// An area as the listing names it: "Public" for the public area.
std::string ScopeText(const std::string& scope);
// A node as a listing entry (the store's lock held: folders count their entries).
json ListingEntry(const Store& store, const NodeRec& n);

}  // namespace zemu
