#pragma once
// Files held while this process writes them, and the removal of the ones a
// process that ended left behind. A held file is locked (an advisory lock of
// the system's, dropped however the process ends) from its creation on, so
// a later run can tell a temporary file whose writer was killed from one
// that another run is still writing.

#include <functional>
#include <string>

#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"

namespace helpers {

// Creates `name` in `folder` exclusively, private (0600) and held for as
// long as it stays open; never through a link. Invalid (errno set) on
// failure; EEXIST when something is at that name.
UniqueFd CreateHeldFileAt(const FolderHandle& folder, const std::string& name);

// Removes every regular file of `folder` whose name `isOurs` accepts and
// that no process holds: files made by CreateHeldFileAt whose writer ended
// without removing them. A file still being set up, held, or that is not a
// regular file is left alone. Returns how many were removed.
int RemoveAbandonedFilesAt(const FolderHandle& folder, const std::function<bool(const std::string&)>& isOurs);

}  // namespace helpers
