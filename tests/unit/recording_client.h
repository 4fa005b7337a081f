/*
 * Stands in for the real client so that a test can check which operations were requested and in
 * what order. An override turns its arguments into strings, in parameter order, and hands them to
 * Record, which appends them to calls and returns the preset reply. The two operations that return
 * a string append their entry themselves and return textReply instead. A test sets the replies
 * first, runs the code under test, then compares calls with the entries it expects. Nothing here
 * takes a lock, so calls must not be made from several threads at once.
 */
#pragma once
// A client that records every operation a branch calls, with its arguments
// as text, and answers with the result the test sets: the front end's
// branches are tested without a transport.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zentrova/ztvclient.h"

namespace testing_support {

// Equality is memberwise: the operation name, the number of arguments, their order and their exact
// text must all agree for two calls to match.
struct RecordedCall {
  std::string operation;
  std::vector<std::string> args;
  bool operator==(const RecordedCall&) const = default;
};

class RecordingClient : public zentrova::IZTVClient {
 public:
  using Strings = std::vector<std::string>;
  using Flags = std::map<std::string, bool>;
  template <class T = void>
  using Result = helpers::Result<T>;

  // Entries stay in call order and are not cleared here, so a test that reuses one client sees the
  // earlier calls too.
  std::vector<RecordedCall> calls;
  // Handed out as a copy, so a failure set here is returned again by later calls until the test
  // assigns something else.
  Result<void> reply;                      // what every operation without a value returns
  Result<std::string> textReply = "text";  // RefreshToken and GetLatestVersion

  Result<void> CallAPI(const std::string& route, const std::string& data, const std::string& out) override {
    return Record("CallAPI", {route, data, out});
  }
  Result<void> CreateDiscussion(const std::string& spaceID, const std::string& body) override {
    return Record("CreateDiscussion", {spaceID, body});
  }
  Result<void> CreateReply(const std::string& body) override { return Record("CreateReply", {body}); }
  Result<void> DescribeEntity(const std::string& id) override { return Record("DescribeEntity", {id}); }
  // A list is joined into one entry, which keeps the positions fixed: folderID is the second
  // argument however many names args holds.
  Result<void> Download(const Strings& args, const std::string& folderID, const std::string& spaceID, bool isPublic,
                        bool recursive, const std::string& output, const std::string& overwrite) override {
    return Record("Download", {Join(args), folderID, spaceID, Bool(isPublic), Bool(recursive), output, overwrite});
  }
  Result<void> DownloadFile(const std::string& arg, const std::string& output, const std::string& overwrite) override {
    return Record("DownloadFile", {arg, output, overwrite});
  }
  Result<void> EditDiscussion(const std::string& body) override { return Record("EditDiscussion", {body}); }
  Result<void> EditReply(const std::string& body) override { return Record("EditReply", {body}); }
  // The duration is recorded as plain decimal digits, without a unit or a range check.
  Result<void> FileViewLink(const std::string& arg, bool auth, int64_t duration) override {
    return Record("FileViewLink", {arg, Bool(auth), std::to_string(duration)});
  }
  Result<void> GetDbClusterPassword(const std::string& id) override { return Record("GetDbClusterPassword", {id}); }
  // Record returns a result without a value, so this override appends its own entry. A failure set
  // in reply has no effect here; it has to be set in textReply.
  Result<std::string> GetLatestVersion() override {
    calls.push_back({"GetLatestVersion", {}});
    return textReply;
  }
  Result<void> GetScope() override { return Record("GetScope", {}); }
  Result<void> Head(const std::string& arg, int64_t lines) override {
    return Record("Head", {arg, std::to_string(lines)});
  }
  // The flags become one entry, with those that are false written out as well, so an expected call
  // must name every flag in the map.
  Result<void> Ls(const std::string& folderID, const std::string& spaceID, const Flags& flags) override {
    return Record("Ls", {folderID, spaceID, Join(flags)});
  }
  Result<void> LsApps(const std::string& spaceID, const Flags& flags) override {
    return Record("LsApps", {spaceID, Join(flags)});
  }
  Result<void> LsAssets(const std::string& scope) override { return Record("LsAssets", {scope}); }
  Result<void> LsDiscussions(const std::string& spaceID) override { return Record("LsDiscussions", {spaceID}); }
  Result<void> LsExecutions(const std::string& scope) override { return Record("LsExecutions", {scope}); }
  Result<void> LsMembers(const std::string& spaceID) override { return Record("LsMembers", {spaceID}); }
  Result<void> LsSpaces(const std::string& state, const Strings& types, bool isProtected) override {
    return Record("LsSpaces", {state, Join(types), Bool(isProtected)});
  }
  Result<void> LsWorkflows(const std::string& spaceID, const Flags& flags) override {
    return Record("LsWorkflows", {spaceID, Join(flags)});
  }
  Result<void> Mkdir(const Strings& dirs, const std::string& folderID, const std::string& spaceID,
                     bool parents) override {
    return Record("Mkdir", {Join(dirs), folderID, spaceID, Bool(parents)});
  }
  Result<std::string> RefreshToken(bool autoRefresh) override {
    calls.push_back({"RefreshToken", {Bool(autoRefresh)}});
    return textReply;
  }
  Result<void> Rm(const Strings& args, const std::string& folderID, const std::string& spaceID) override {
    return Record("Rm", {Join(args), folderID, spaceID});
  }
  Result<void> Rmdir(const Strings& args) override { return Record("Rmdir", {Join(args)}); }
  Result<void> RotateDbClusterPassword(const std::string& id) override {
    return Record("RotateDbClusterPassword", {id});
  }
  Result<void> RunApp(const std::string& appUID, const std::string& config) override {
    return Record("RunApp", {appUID, config});
  }
  // The number is recorded as it arrives, with no limit applied: -1 becomes "-1". A test can thus
  // see exactly what the caller passed on.
  Result<void> SetChunkSize(int64_t chunkSize) override { return Record("SetChunkSize", {std::to_string(chunkSize)}); }
  Result<void> SetNumRoutines(int64_t n) override { return Record("SetNumRoutines", {std::to_string(n)}); }
  Result<void> SetProperties(const std::string& id, const std::string& properties) override {
    return Record("SetProperties", {id, properties});
  }
  Result<void> SetTags(const std::string& id, const Strings& tags) override {
    return Record("SetTags", {id, Join(tags)});
  }
  Result<void> TerminateJob(const std::string& jobUID) override { return Record("TerminateJob", {jobUID}); }
  // The reader is left unnamed because it is neither read, closed nor recorded. The size entry is
  // therefore the caller's figure, not a count of bytes.
  Result<void> Upload(helpers::ReadCloser&, const std::string& path, const std::string& folderID,
                      const std::string& spaceID, int64_t size, bool progress) override {
    return Record("Upload", {path, folderID, spaceID, std::to_string(size), Bool(progress)});
  }
  Result<void> UploadAsset(const std::string& root, const std::string& name, const std::string& readme) override {
    return Record("UploadAsset", {root, name, readme});
  }
  Result<void> UploadFile(const std::string& path, const std::string& folderID, const std::string& spaceID,
                          bool progress) override {
    return Record("UploadFile", {path, folderID, spaceID, Bool(progress)});
  }
  Result<void> UploadFolder(const std::string& path, const std::string& folderID, const std::string& spaceID) override {
    return Record("UploadFolder", {path, folderID, spaceID});
  }
  // Paths keep the caller's order, so {"b", "a"} is recorded as "[b,a]" and differs from the
  // reverse.
  Result<void> UploadMultipleFiles(const Strings& paths, const std::string& folderID,
                                   const std::string& spaceID) override {
    return Record("UploadMultipleFiles", {Join(paths), folderID, spaceID});
  }
  Result<void> UploadResources(const Strings& paths, const std::string& portalID) override {
    return Record("UploadResources", {Join(paths), portalID});
  }
  // Standard input is not touched, so a test can run this without supplying any.
  Result<void> UploadStdin(const std::string& name, const std::string& folderID, const std::string& spaceID,
                           bool progress) override {
    return Record("UploadStdin", {name, folderID, spaceID, Bool(progress)});
  }

 private:
  // The entry is appended before the reply is returned, so an operation set to fail is recorded
  // like one that succeeds. Both parameters are taken by value and moved into the entry.
  Result<void> Record(std::string operation, Strings args) {
    calls.push_back({std::move(operation), std::move(args)});
    return reply;
  }
  static std::string Bool(bool value) { return value ? "true" : "false"; }
  // The comma goes in front of an item once out holds text, so none trails at the end. The
  // brackets make an empty list visible as "[]", distinct from an empty string argument.
  static std::string Join(const Strings& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return "[" + out + "]";
  }
  // The map iterates in key order, so the text does not depend on how the caller filled it:
  // recursive=true inserted before brief=false still gives "{brief=false,recursive=true}". Braces
  // set flags apart from a list, and an empty map gives "{}".
  static std::string Join(const Flags& flags) {
    std::string out;
    for (const auto& [name, on] : flags) out += (out.empty() ? "" : ",") + name + "=" + Bool(on);
    return "{" + out + "}";
  }
};

}  // namespace testing_support
