#pragma once
// Discussions of a space: the fields that `edit-discussion` reads from the
// user's body before sending it unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace zentrova {

// Member names are matched without regard to letter case; other members
// are ignored; a missing or null member leaves the zero value.
struct jsonDiscussionEdit {
  int64_t DiscussionID = 0;     // "discussionId", an integer
  std::string Content;          // "content", a text
  nlohmann::json Attachments;   // "attachments", any JSON value
};

// Fails when the body is not JSON, not an object (null passes), or holds a
// member of the wrong type.
helpers::Result<jsonDiscussionEdit> DecodeDiscussionEdit(std::string_view jsonBody);

}  // namespace zentrova
