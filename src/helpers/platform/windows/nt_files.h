#pragma once
// Windows: files reached by their names in an open folder, the counterpart
// of openat() and its kin. The system's native calls take a folder handle
// and a name, so once the folder is open, a folder or link put in place of
// it (or of one above it) cannot send an open anywhere else. A symbolic
// link or junction at the name itself is opened as what it is, never
// followed.

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers::windows {

// Opens `name` in `folder` (NtCreateFile with the folder as its root):
// `disposition` FILE_OPEN, FILE_CREATE or FILE_OPEN_IF, `options` such as
// FILE_DIRECTORY_FILE; `security` the descriptor of what is created (or
// null for the inherited one). Every sharing is allowed, deleting and
// renaming included.
NTSTATUS OpenAt(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                void* security, Handle& out);

// Whether the owner of `handle` is the current user (or the owner the
// user's token gives new files, the administrators for an elevated one).
bool OwnedByUser(HANDLE handle);

// The errno value and the text for a native status.
int ErrnoOfStatus(NTSTATUS status);
std::string StatusText(NTSTATUS status);

// What the open `handle` is; a symbolic link or a junction is a link.
Result<PathInfo> InfoOfHandle(HANDLE handle, const std::string& shown);

// Renames the open file `handle` to `name` in `folder`. With `replace`,
// what is at `name` itself is replaced (a link there too, never followed),
// also while another program holds it open for reading, where the system
// can; else STATUS_OBJECT_NAME_COLLISION when something is there.
NTSTATUS RenameHandle(HANDLE handle, HANDLE folder, const std::string& name, bool replace);
// Gives the open file `handle` a second name `name` in `folder`, never
// replacing what is there.
NTSTATUS LinkHandle(HANDLE handle, HANDLE folder, const std::string& name);
// Removes the open file `handle` (opened with DELETE access).
NTSTATUS DeleteHandle(HANDLE handle);

// Replaces the file `name` in `folder` with `bytes` as one step: a new file
// only the user may open (its name starts with `tempPrefix`), written and
// flushed to the disk, then renamed over the old one (which may be held
// open by readers sharing deletion). `shown` names the file in messages.
Result<void> ReplacePrivately(HANDLE folder, const std::string& name, const std::string& tempPrefix,
                              std::string_view bytes, const std::string& shown);

// Letters and digits drawn at random, for names no other run picks.
std::string RandomName(size_t count);

// The time of the last change of the open file, in 100 ns since 1601.
int64_t LastWriteTime(HANDLE handle);

}  // namespace helpers::windows
