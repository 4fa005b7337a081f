/*
 * Declares one global std::function per client operation, each taking the client as its first
 * argument, so callers need no knowledge of which implementation they drive. The defaults are set
 * in operations.cpp during start-up, so static initialisers in other source files must not call
 * them. A replacement stays in force for the whole process until the old value is put back, and
 * calling a variable that was left empty throws std::bad_function_call. Results report success or
 * an error, and the last two also carry a string.
 */
#pragma once
// The operation table: the dispatcher calls every client operation through
// one of these replaceable variables, so another IZTVClient or function can
// be put in its place (tests do).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "helpers/error.h"
#include "zentrova/ztvclient.h"

namespace ztv {

using helpers::Result;
using zentrova::IZTVClient;
using Strings = std::vector<std::string>;

// The five upload variables set the chunk size (-chunksize) and the worker
// count (-threads) first; an error from either is returned at once.
extern std::function<Result<void>(IZTVClient&, int64_t chunkSize, int64_t threads, const std::string& path,
                                  const std::string& folderID, const std::string& spaceID, bool progress)>
    invokeUploadFile;
// name labels data read from standard input; it is not a path to open.
extern std::function<Result<void>(IZTVClient&, int64_t chunkSize, int64_t threads, const std::string& name,
                                  const std::string& folderID, const std::string& spaceID, bool progress)>
    invokeUploadStdinFile;
// All paths share one folderID and spaceID.
extern std::function<Result<void>(IZTVClient&, int64_t chunkSize, int64_t threads, const Strings& paths,
                                  const std::string& folderID, const std::string& spaceID)>
    invokeUploadMultipleFiles;
extern std::function<Result<void>(IZTVClient&, int64_t chunkSize, int64_t threads, const std::string& path,
                                  const std::string& folderID, const std::string& spaceID)>
    invokeUploadFolder;
// The three trailing strings differ in name alone, so check their order at each call.
extern std::function<Result<void>(IZTVClient&, int64_t chunkSize, int64_t threads, const std::string& root,
                                  const std::string& name, const std::string& readme)>
    invokeUploadAsset;
// Not one of the five: it takes no chunk size or worker count and leaves the client's settings
// alone.
extern std::function<Result<void>(IZTVClient&, const Strings& paths, const std::string& portalID)>
    invokeUploadResources;
// The two bools and the two strings after them must be given in this order, as the types do not
// tell them apart. overwrite is a string rather than a bool, so it can hold more than two choices.
extern std::function<Result<void>(IZTVClient&, const Strings& args, const std::string& folderID,
                                  const std::string& spaceID, bool isPublic, bool recursive,
                                  const std::string& output, const std::string& overwrite)>
    invokeDownload;
extern std::function<Result<void>(IZTVClient&, const std::string& fileID, bool auth, int64_t duration)>
    invokeFileViewLink;
// Switches travel by name in the map, so a misspelt name compiles.
extern std::function<Result<void>(IZTVClient&, const std::string& folderID, const std::string& spaceID,
                                  const std::map<std::string, bool>& options)>
    invokeListing;
extern std::function<Result<void>(IZTVClient&, const Strings& names, const std::string& folderID,
                                  const std::string& spaceID, bool parents)>
    invokeMkdir;
extern std::function<Result<void>(IZTVClient&, const std::string& entityID)> invokeDescribe;
extern std::function<Result<void>(IZTVClient&, const std::string& state, const Strings& types, bool isProtected)>
    invokeLsSpaces;
extern std::function<Result<void>(IZTVClient&, const std::string& spaceID, const std::map<std::string, bool>& flags)>
    invokeLsApps;
// Takes a scope, as invokeLsExecutions does, where the listings of apps, workflows, members and
// discussions take a space ID. Both are plain strings, so the compiler does not tell them apart.
extern std::function<Result<void>(IZTVClient&, const std::string& scope)> invokeLsAssets;
extern std::function<Result<void>(IZTVClient&, const std::string& spaceID, const std::map<std::string, bool>& flags)>
    invokeLsWorkflows;
extern std::function<Result<void>(IZTVClient&, const std::string& scope)> invokeLsExecutions;
extern std::function<Result<void>(IZTVClient&, const std::string& spaceID)> invokeLsMembers;
extern std::function<Result<void>(IZTVClient&, const std::string& spaceID)> invokeLsDiscussions;
extern std::function<Result<void>(IZTVClient&, const Strings& args)> invokeRmdir;
extern std::function<Result<void>(IZTVClient&, const Strings& args, const std::string& folderID,
                                  const std::string& spaceID)>
    invokeRm;
// A count of -1 asks for the whole file.
extern std::function<Result<void>(IZTVClient&, const std::string& file, int64_t lines)> invokeHead;
// The default calls the client's Head directly and not invokeHead, so a test that replaces one of
// the two variables leaves the other as it was.
extern std::function<Result<void>(IZTVClient&, const std::string& file)> invokeCat;
extern std::function<Result<void>(IZTVClient&)> invokeGetScope;
extern std::function<Result<void>(IZTVClient&, const std::string& entityID, const Strings& tags)> invokeSetTags;
// One string holds all properties, unlike the list of tags above.
extern std::function<Result<void>(IZTVClient&, const std::string& entityID, const std::string& properties)>
    invokeSetProperties;
// The body is JSON text built by the caller.
extern std::function<Result<void>(IZTVClient&, const std::string& spaceID, const std::string& jsonBody)>
    invokeCreateDiscussion;
extern std::function<Result<void>(IZTVClient&, const std::string& jsonBody)> invokeCreateReply;
extern std::function<Result<void>(IZTVClient&, const std::string& jsonBody)> invokeEditDiscussion;
extern std::function<Result<void>(IZTVClient&, const std::string& jsonBody)> invokeEditReply;
extern std::function<Result<void>(IZTVClient&, const std::string& dbClusterId)> invokeGetDbClusterPassword;
extern std::function<Result<void>(IZTVClient&, const std::string& dbClusterId)> invokeRotateDbClusterPassword;
extern std::function<Result<void>(IZTVClient&, const std::string& appUID, const std::string& jsonConfig)>
    invokeRunApp;
extern std::function<Result<void>(IZTVClient&, const std::string& jobUID)> invokeTerminateJob;
// On success the Result holds a string, so check for an error before reading the value.
extern std::function<Result<std::string>(IZTVClient&, bool autoRefresh)> invokeRefreshToken;
extern std::function<Result<std::string>(IZTVClient&)> invokeGetLatestVersion;

}  // namespace ztv
