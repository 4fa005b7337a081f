#pragma once
// Bodies of the tag and property requests (`set-tags`, `set-properties`).

#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"

namespace zentrova {

// {"taggable_folder_id":...,"tags":...} for "folder-N", else
// {"taggable_uid":...,"tags":...}; tags joined with ",". Fails for an empty
// entity ID and for "folder-" with nothing after it.
helpers::Result<std::string> tagRequestBody(const std::string& entityID, const std::vector<std::string>& tags);

// {"properties":<the JSON value, compacted>,"targetId":...}. Fails when the
// properties text is not one valid JSON value.
helpers::Result<std::string> propertiesRequestBody(const std::string& entityID, std::string_view propertiesJSON);

}  // namespace zentrova
