// The forms of stored records that the API routes answer with.

#include "routes/forms.h"

namespace zemu {

std::string ScopeText(const std::string& scope) {
  if (scope == "public") return "Public";
  return scope;
}

json ListingEntry(const Store& store, const NodeRec& n) {
  json e{{"id", n.id},
         {"uid", n.uid},
         {"name", n.name},
         {"type", n.type},
         {"locked", n.locked},
         {"state", n.state},
         {"added_by", n.addedBy},
         {"created_at", util::FormatUtc(n.createdAt)},
         {"file_size", n.IsFile() ? n.size : 0},
         {"children", n.IsFile() ? 0 : store.ChildCount(n.id)}};
  return e;
}

}  // namespace zemu
