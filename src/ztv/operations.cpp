/*
 * Gives each operation variable its default value, a lambda that forwards its arguments to a
 * method of the IZTVClient it receives and hands the result back unchanged. The lambdas capture
 * nothing, so all state lives in the client passed in. Five of the uploads first go through Tune,
 * which puts the transfer settings on the client, and start the transfer only if that succeeds.
 * Messages and exit statuses are left to the callers.
 */
#include "ztv/operations.h"

namespace ztv {

namespace {
// Sets the chunk size first, then the worker count. If the first is refused, the second is not
// attempted and its error is returned; success means the client accepted both. Range checks are
// left to the setters.
Result<void> Tune(IZTVClient& c, int64_t chunkSize, int64_t threads) {
  if (auto r = c.SetChunkSize(chunkSize); !r) return r;
  return c.SetNumRoutines(threads);
}
}  // namespace

// Taking the type by decltype from the header's declaration keeps the signature in one place, and
// a lambda that cannot be called that way fails to compile. The return type is spelled out because
// the body has two return statements, whose types would otherwise have to match exactly.
decltype(invokeUploadFile) invokeUploadFile = [](IZTVClient& c, int64_t chunkSize, int64_t threads,
                                                 const std::string& path, const std::string& folderID,
                                                 const std::string& spaceID, bool progress) -> Result<void> {
  // Must come before the upload, as the settings reach it through the client and not as arguments.
  // On an error no upload is started.
  if (auto r = Tune(c, chunkSize, threads); !r) return r;
  return c.UploadFile(path, folderID, spaceID, progress);
};

// Takes a name where invokeUploadFile takes a path, because the content comes from standard input.
decltype(invokeUploadStdinFile) invokeUploadStdinFile =
    [](IZTVClient& c, int64_t chunkSize, int64_t threads, const std::string& name, const std::string& folderID,
       const std::string& spaceID, bool progress) -> Result<void> {
  if (auto r = Tune(c, chunkSize, threads); !r) return r;
  return c.UploadStdin(name, folderID, spaceID, progress);
};

// Has no progress argument, unlike the two single-file uploads above.
decltype(invokeUploadMultipleFiles) invokeUploadMultipleFiles =
    [](IZTVClient& c, int64_t chunkSize, int64_t threads, const Strings& paths, const std::string& folderID,
       const std::string& spaceID) -> Result<void> {
  if (auto r = Tune(c, chunkSize, threads); !r) return r;
  return c.UploadMultipleFiles(paths, folderID, spaceID);
};

// One path goes in, and walking the folder is the client's work; folderID and spaceID are passed
// in the same order as for files.
decltype(invokeUploadFolder) invokeUploadFolder = [](IZTVClient& c, int64_t chunkSize, int64_t threads,
                                                     const std::string& path, const std::string& folderID,
                                                     const std::string& spaceID) -> Result<void> {
  if (auto r = Tune(c, chunkSize, threads); !r) return r;
  return c.UploadFolder(path, folderID, spaceID);
};

// Tuned like the other uploads, but passes no folder or space. root, name and readme are all
// strings, so the compiler will not notice if two are swapped.
decltype(invokeUploadAsset) invokeUploadAsset = [](IZTVClient& c, int64_t chunkSize, int64_t threads,
                                                   const std::string& root, const std::string& name,
                                                   const std::string& readme) -> Result<void> {
  if (auto r = Tune(c, chunkSize, threads); !r) return r;
  return c.UploadAsset(root, name, readme);
};

// Does not call Tune, so the upload runs with whatever chunk size and worker count the client
// already holds.
decltype(invokeUploadResources) invokeUploadResources = [](IZTVClient& c, const Strings& paths,
                                                           const std::string& portalID) {
  return c.UploadResources(paths, portalID);
};

// isPublic and recursive are neighbouring bools, and output and overwrite neighbouring strings, so
// the order must match Download exactly; a swap would still compile. overwrite is passed on as
// text, not interpreted here.
decltype(invokeDownload) invokeDownload = [](IZTVClient& c, const Strings& args, const std::string& folderID,
                                             const std::string& spaceID, bool isPublic, bool recursive,
                                             const std::string& output, const std::string& overwrite) {
  return c.Download(args, folderID, spaceID, isPublic, recursive, output, overwrite);
};

// The duration is forwarded without any conversion of its unit or check of its range.
decltype(invokeFileViewLink) invokeFileViewLink = [](IZTVClient& c, const std::string& fileID, bool auth,
                                                     int64_t duration) {
  return c.FileViewLink(fileID, auth, duration);
};

// The option names in the map are not checked here; they have to be the ones Ls looks up.
decltype(invokeListing) invokeListing = [](IZTVClient& c, const std::string& folderID, const std::string& spaceID,
                                           const std::map<std::string, bool>& options) {
  return c.Ls(folderID, spaceID, options);
};

// Names stay together in one call, so how a failure on one affects the rest is decided in Mkdir.
decltype(invokeMkdir) invokeMkdir = [](IZTVClient& c, const Strings& names, const std::string& folderID,
                                       const std::string& spaceID, bool parents) {
  return c.Mkdir(names, folderID, spaceID, parents);
};

decltype(invokeDescribe) invokeDescribe = [](IZTVClient& c, const std::string& entityID) {
  return c.DescribeEntity(entityID);
};

decltype(invokeLsSpaces) invokeLsSpaces = [](IZTVClient& c, const std::string& state, const Strings& types,
                                             bool isProtected) { return c.LsSpaces(state, types, isProtected); };

// Like invokeLsWorkflows, passes its switches as a map from name to bool, so a new switch needs no
// change of signature.
decltype(invokeLsApps) invokeLsApps = [](IZTVClient& c, const std::string& spaceID,
                                         const std::map<std::string, bool>& flags) { return c.LsApps(spaceID, flags); };

decltype(invokeLsAssets) invokeLsAssets = [](IZTVClient& c, const std::string& scope) { return c.LsAssets(scope); };

decltype(invokeLsWorkflows) invokeLsWorkflows = [](IZTVClient& c, const std::string& spaceID,
                                                   const std::map<std::string, bool>& flags) {
  return c.LsWorkflows(spaceID, flags);
};

decltype(invokeLsExecutions) invokeLsExecutions = [](IZTVClient& c, const std::string& scope) {
  return c.LsExecutions(scope);
};

decltype(invokeLsMembers) invokeLsMembers = [](IZTVClient& c, const std::string& spaceID) {
  return c.LsMembers(spaceID);
};

decltype(invokeLsDiscussions) invokeLsDiscussions = [](IZTVClient& c, const std::string& spaceID) {
  return c.LsDiscussions(spaceID);
};

// Passes the arguments alone, whereas invokeRm also hands on a folder and a space.
decltype(invokeRmdir) invokeRmdir = [](IZTVClient& c, const Strings& args) { return c.Rmdir(args); };

decltype(invokeRm) invokeRm = [](IZTVClient& c, const Strings& args, const std::string& folderID,
                                 const std::string& spaceID) { return c.Rm(args, folderID, spaceID); };

// The line count is not checked, so a negative value reaches the client; invokeCat depends on Head
// accepting -1.
decltype(invokeHead) invokeHead = [](IZTVClient& c, const std::string& file, int64_t lines) {
  return c.Head(file, lines);
};

// cat prints the whole file: Head with -1 lines.
decltype(invokeCat) invokeCat = [](IZTVClient& c, const std::string& file) { return c.Head(file, -1); };

decltype(invokeGetScope) invokeGetScope = [](IZTVClient& c) { return c.GetScope(); };

// Tags arrive already split into a list, while invokeSetProperties passes its properties as one
// unparsed string.
decltype(invokeSetTags) invokeSetTags = [](IZTVClient& c, const std::string& entityID, const Strings& tags) {
  return c.SetTags(entityID, tags);
};

decltype(invokeSetProperties) invokeSetProperties = [](IZTVClient& c, const std::string& entityID,
                                                       const std::string& properties) {
  return c.SetProperties(entityID, properties);
};

// The space is an argument of its own here. The reply and edit operations below pass just the JSON
// body, so whatever identifies their target has to be inside it.
decltype(invokeCreateDiscussion) invokeCreateDiscussion = [](IZTVClient& c, const std::string& spaceID,
                                                             const std::string& jsonBody) {
  return c.CreateDiscussion(spaceID, jsonBody);
};

decltype(invokeCreateReply) invokeCreateReply = [](IZTVClient& c, const std::string& jsonBody) {
  return c.CreateReply(jsonBody);
};

decltype(invokeEditDiscussion) invokeEditDiscussion = [](IZTVClient& c, const std::string& jsonBody) {
  return c.EditDiscussion(jsonBody);
};

decltype(invokeEditReply) invokeEditReply = [](IZTVClient& c, const std::string& jsonBody) {
  return c.EditReply(jsonBody);
};

decltype(invokeGetDbClusterPassword) invokeGetDbClusterPassword = [](IZTVClient& c, const std::string& id) {
  return c.GetDbClusterPassword(id);
};

// Has the same signature as invokeGetDbClusterPassword, so the compiler cannot catch one being
// used for the other.
decltype(invokeRotateDbClusterPassword) invokeRotateDbClusterPassword = [](IZTVClient& c, const std::string& id) {
  return c.RotateDbClusterPassword(id);
};

// jsonConfig is forwarded as text and is not parsed or validated at this level.
decltype(invokeRunApp) invokeRunApp = [](IZTVClient& c, const std::string& appUID, const std::string& jsonConfig) {
  return c.RunApp(appUID, jsonConfig);
};

decltype(invokeTerminateJob) invokeTerminateJob = [](IZTVClient& c, const std::string& jobUID) {
  return c.TerminateJob(jobUID);
};

// Returns the client's string along with success, so the caller decides what to do with it;
// nothing is stored or printed here.
decltype(invokeRefreshToken) invokeRefreshToken = [](IZTVClient& c, bool autoRefresh) {
  return c.RefreshToken(autoRefresh);
};

decltype(invokeGetLatestVersion) invokeGetLatestVersion = [](IZTVClient& c) { return c.GetLatestVersion(); };

}  // namespace ztv
