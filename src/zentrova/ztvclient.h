#pragma once
// The one client object of a run and the interface the front end calls it
// through. Operations are defined in the file of their command family
// (listing.cpp, upload.cpp, download.cpp, ...); the request helpers in
// requests.cpp.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/error.h"
#include "helpers/identifiers.h"
#include "helpers/platform/io.h"
#include "zentrova/apps.h"
#include "zentrova/transport/curl_transport.h"
#include "zentrova/transport/http.h"
#include "zentrova/transport/retry.h"
#include "zentrova/upload/upload_defaults.h"

namespace zentrova {

using helpers::Error;
using helpers::Result;

class IZTVClient {
 public:
  virtual ~IZTVClient() = default;

  virtual Result<void> CallAPI(const std::string& route, const std::string& data, const std::string& outputFile) = 0;
  virtual Result<void> CreateDiscussion(const std::string& spaceID, const std::string& jsonBody) = 0;
  virtual Result<void> CreateReply(const std::string& jsonBody) = 0;
  virtual Result<void> DescribeEntity(const std::string& entityID) = 0;
  virtual Result<void> Download(const std::vector<std::string>& args, const std::string& folderID,
                                const std::string& spaceID, bool isPublic, bool recursive,
                                const std::string& outputFilePath, const std::string& overwrite) = 0;
  virtual Result<void> DownloadFile(const std::string& arg, const std::string& outputFilePath,
                                    const std::string& overwrite) = 0;
  virtual Result<void> EditDiscussion(const std::string& jsonBody) = 0;
  virtual Result<void> EditReply(const std::string& jsonBody) = 0;
  virtual Result<void> FileViewLink(const std::string& arg, bool preauthenticated, int64_t duration) = 0;
  virtual Result<void> GetDbClusterPassword(const std::string& dbClusterId) = 0;
  virtual Result<std::string> GetLatestVersion() = 0;
  virtual Result<void> GetScope() = 0;
  virtual Result<void> Head(const std::string& arg, int64_t lines) = 0;
  virtual Result<void> Ls(const std::string& folderID, const std::string& spaceID,
                          const std::map<std::string, bool>& flags) = 0;
  virtual Result<void> LsApps(const std::string& spaceID, const std::map<std::string, bool>& flags) = 0;
  virtual Result<void> LsAssets(const std::string& scope) = 0;
  virtual Result<void> LsDiscussions(const std::string& spaceID) = 0;
  virtual Result<void> LsExecutions(const std::string& scope) = 0;
  virtual Result<void> LsMembers(const std::string& spaceID) = 0;
  virtual Result<void> LsSpaces(const std::string& state, const std::vector<std::string>& types,
                                bool isProtected) = 0;
  virtual Result<void> LsWorkflows(const std::string& spaceID, const std::map<std::string, bool>& flags) = 0;
  virtual Result<void> Mkdir(const std::vector<std::string>& dirs, const std::string& folderID,
                             const std::string& spaceID, bool parents) = 0;
  virtual Result<std::string> RefreshToken(bool autoRefresh) = 0;
  virtual Result<void> Rm(const std::vector<std::string>& args, const std::string& folderID,
                          const std::string& spaceID) = 0;
  virtual Result<void> Rmdir(const std::vector<std::string>& args) = 0;
  virtual Result<void> RotateDbClusterPassword(const std::string& dbClusterId) = 0;
  virtual Result<void> RunApp(const std::string& appUID, const std::string& jsonConfig) = 0;
  virtual Result<void> SetChunkSize(int64_t chunkSize) = 0;
  virtual Result<void> SetNumRoutines(int64_t numRoutines) = 0;
  virtual Result<void> SetProperties(const std::string& entityID, const std::string& propertiesJSON) = 0;
  virtual Result<void> SetTags(const std::string& entityID, const std::vector<std::string>& tags) = 0;
  virtual Result<void> TerminateJob(const std::string& jobUID) = 0;
  virtual Result<void> Upload(helpers::ReadCloser& file, const std::string& path, const std::string& folderID,
                              const std::string& spaceID, int64_t size, bool withProgressBar) = 0;
  virtual Result<void> UploadAsset(const std::string& rootFolderPath, const std::string& name,
                                   const std::string& readmeFilePath) = 0;
  virtual Result<void> UploadFile(const std::string& path, const std::string& folderID, const std::string& spaceID,
                                  bool withProgressBar) = 0;
  virtual Result<void> UploadFolder(const std::string& folderPath, const std::string& folderID,
                                    const std::string& spaceID) = 0;
  virtual Result<void> UploadMultipleFiles(const std::vector<std::string>& paths, const std::string& folderID,
                                           const std::string& spaceID) = 0;
  virtual Result<void> UploadResources(const std::vector<std::string>& args, const std::string& portalID) = 0;
  virtual Result<void> UploadStdin(const std::string& fileName, const std::string& folderID,
                                   const std::string& spaceID, bool withProgressBar) = 0;
};

// What makeRequestFail hands back: the reply's status and body, also when the
// status is a failure (then `error` is set). No reply at all (the request
// could not be built or sent) leaves `status` 0 and `body` empty.
struct FailReply {
  int status = 0;
  std::string body;
  std::optional<Error> error;
  // An earlier attempt was sent and got no reply: the service may already
  // have done what the request asks, and this reply answers the repeat.
  bool earlierAttemptLost = false;
};

class ZTVClient : public IZTVClient {
 public:
  // A client on the given transport; NewZTVClient passes a CurlTransport.
  ZTVClient(const std::string& serverURL, std::shared_ptr<HttpTransport> transport,
            RetrySettings retry = {}, RetryingClient::Sleeper sleep = {});

  std::string BaseURL;
  std::string UserAgent;
  // The program as the user ran it, for the commands a message suggests.
  std::string ProgramName = "ztv";
  int64_t NumRoutines = kDefaultThreads;
  int64_t ChunkSize = kDefaultChunkSize;
  // The smallest chunk size -chunksize may give (a test hook lowers it).
  int64_t MinChunkSize = kMinChunkSize;
  // A single download of a file this large, or larger, may come as several
  // ranges at once (stream_to_disk.h).
  int64_t RangedDownloadMin = int64_t{256} << 20;
  // A single download of a file this large, or larger, keeps its part file
  // for a later run to continue when it stops early (kept_download.h).
  int64_t ResumableDownloadMin = int64_t{64} << 20;
  bool JsonResponse = false;
  std::shared_ptr<RetryingClient> Client;
  std::string AuthKey;
  // Waits between the polls of a slow service operation (the portal's
  // links); the sleeper given to the constructor when there is one.
  RetryingClient::Sleeper Pause;
  // How RunApp waits for a workstation (tests shorten it or give it a fake clock).
  WorkstationWait workstationWait;

  // The transport, to replace its TLS settings (null when not libcurl's).
  CurlTransport* Curl() const { return dynamic_cast<CurlTransport*>(transport_.get()); }
  // Replaces how the retry layer waits between attempts (same transport and
  // settings); only before any request is sent.
  void SetRetrySleeper(RetryingClient::Sleeper sleep);

  // ---- request helpers (requests.cpp) ----
  // `headers` non-null and non-empty: only those headers are sent.
  Result<std::string> makeRequestWithHeaders(const std::string& requestType, const std::string& url,
                                             const std::vector<HttpHeader>* headers, std::string_view data) const;
  // The same with a body read from its source while it is sent.
  Result<std::string> makeRequestWithHeaders(const std::string& requestType, const std::string& url,
                                             const std::vector<HttpHeader>* headers, const BodySource& body) const;
  Result<std::string> makeRequest(const std::string& requestType, const std::string& url,
                                  std::string_view data) const;
  // GET, then the body parsed as JSON (callers decode it into their record).
  Result<nlohmann::json> makeGetJSON(const std::string& url) const;
  FailReply makeRequestFail(const std::string& requestType, const std::string& url, std::string_view data) const;
  // Standard headers; "Authorization" only when the address has the origin of BaseURL.
  void setPostHeaders(HttpRequest& request) const;
  // Sends a prepared request through the retry layer (streaming transfers);
  // an address or method that cannot make a request fails at once with
  // "cannot build request: <why>".
  Result<HttpResponse> Do(const HttpRequest& request) const;
  // The address of one of the service's web pages (BaseURL and `path`) as
  // it is shown to the user: a password in it appears as "xxxxx".
  std::string webAddress(const std::string& path) const;

  // ---- operations ----
  Result<void> CallAPI(const std::string& route, const std::string& data, const std::string& outputFile) override;
  Result<void> CreateDiscussion(const std::string& spaceID, const std::string& jsonBody) override;
  Result<void> CreateReply(const std::string& jsonBody) override;
  Result<void> DescribeEntity(const std::string& entityID) override;
  Result<void> Download(const std::vector<std::string>& args, const std::string& folderID, const std::string& spaceID,
                        bool isPublic, bool recursive, const std::string& outputFilePath,
                        const std::string& overwrite) override;
  Result<void> DownloadFile(const std::string& arg, const std::string& outputFilePath,
                            const std::string& overwrite) override;
  Result<void> EditDiscussion(const std::string& jsonBody) override;
  Result<void> EditReply(const std::string& jsonBody) override;
  Result<void> FileViewLink(const std::string& arg, bool preauthenticated, int64_t duration) override;
  Result<void> GetDbClusterPassword(const std::string& dbClusterId) override;
  Result<std::string> GetLatestVersion() override;
  Result<void> GetScope() override;
  Result<void> Head(const std::string& arg, int64_t lines) override;
  Result<void> Ls(const std::string& folderID, const std::string& spaceID,
                  const std::map<std::string, bool>& flags) override;
  Result<void> LsApps(const std::string& spaceID, const std::map<std::string, bool>& flags) override;
  Result<void> LsAssets(const std::string& scope) override;
  Result<void> LsDiscussions(const std::string& spaceID) override;
  Result<void> LsExecutions(const std::string& scope) override;
  Result<void> LsMembers(const std::string& spaceID) override;
  Result<void> LsSpaces(const std::string& state, const std::vector<std::string>& types, bool isProtected) override;
  Result<void> LsWorkflows(const std::string& spaceID, const std::map<std::string, bool>& flags) override;
  Result<void> Mkdir(const std::vector<std::string>& dirs, const std::string& folderID, const std::string& spaceID,
                     bool parents) override;
  Result<std::string> RefreshToken(bool autoRefresh) override;
  Result<void> Rm(const std::vector<std::string>& args, const std::string& folderID,
                  const std::string& spaceID) override;
  Result<void> Rmdir(const std::vector<std::string>& args) override;
  // Removes files by UID in one request and prints each UID (remove.cpp).
  Result<void> RemoveFile(const std::vector<std::string>& uids);
  // Removes one folder by its id text.
  Result<void> RemoveDir(const std::string& id);
  Result<void> RotateDbClusterPassword(const std::string& dbClusterId) override;
  Result<void> RunApp(const std::string& appUID, const std::string& jsonConfig) override;
  Result<void> SetChunkSize(int64_t chunkSize) override;
  Result<void> SetNumRoutines(int64_t numRoutines) override;
  Result<void> SetProperties(const std::string& entityID, const std::string& propertiesJSON) override;
  Result<void> SetTags(const std::string& entityID, const std::vector<std::string>& tags) override;
  Result<void> TerminateJob(const std::string& jobUID) override;
  Result<void> Upload(helpers::ReadCloser& file, const std::string& path, const std::string& folderID,
                      const std::string& spaceID, int64_t size, bool withProgressBar) override;
  Result<void> UploadAsset(const std::string& rootFolderPath, const std::string& name,
                           const std::string& readmeFilePath) override;
  Result<void> UploadFile(const std::string& path, const std::string& folderID, const std::string& spaceID,
                          bool withProgressBar) override;
  Result<void> UploadFolder(const std::string& folderPath, const std::string& folderID,
                            const std::string& spaceID) override;
  Result<void> UploadMultipleFiles(const std::vector<std::string>& paths, const std::string& folderID,
                                   const std::string& spaceID) override;
  Result<void> UploadResources(const std::vector<std::string>& args, const std::string& portalID) override;
  Result<void> UploadStdin(const std::string& fileName, const std::string& folderID, const std::string& spaceID,
                           bool withProgressBar) override;

  // ---- app runs and jobs (apps.cpp) ----
  // The job's description: a JSON object (null reads as an empty one).
  Result<nlohmann::json> describeJob(const std::string& jobUID) const;
  // The job's page: in the space that the configuration's "scope" names
  // ("space-<ID>"), else in the user's home.
  std::string buildExecURL(const std::string& jsonConfig, const std::string& jobUID) const;
  // The result of a job without a workstation (JSON mode; the text lines are
  // printed as soon as the job is known).
  Result<void> outputJobResult(const std::string& jobUID, const std::string& execURL) const;
  // Waits for the workstation, then prints its address (or the JSON record).
  Result<void> outputHTTPSAppResult(const std::string& jobUID, const std::string& execURL) const;
  Result<std::string> pollForHTTPSAppURL(const std::string& jobUID) const;
  // The workstation's address; empty while it is not ready.
  Result<std::string> getHTTPSAppURL(const std::string& jobUID) const;

 private:
  // makeRequestWithHeaders on a request whose body is set.
  Result<std::string> sendWithHeaders(HttpRequest& request, const std::string& requestType, const std::string& url,
                                      const std::vector<HttpHeader>* headers) const;
  // Client->Do, except that a request refused by the proxy's login ends
  // the command: its error is printed once and the process ends with
  // status 1, also when the request came from one of several workers.
  Result<HttpResponse> send(const HttpRequest& request) const;

  std::shared_ptr<HttpTransport> transport_;
};

// The client of a run: libcurl transport, standard retry settings.
std::unique_ptr<ZTVClient> NewZTVClient(const std::string& serverURL);

// The message of a service error reply {"error":{"message":...}}.
std::string parseErrorMessage(std::string_view responseBody);

// Form-encodes a query: names in ascending byte order, names and values
// percent-encoded, a space as "+". A name may carry several values.
using QueryParams = helpers::QueryParams;
std::string EncodeQuery(const QueryParams& params);
std::string QueryEscape(std::string_view text);
// Percent-encodes a value put into an address as one path segment: only
// A-Z a-z 0-9 "-" "." "_" "~" stay as they are, and a value made only of
// dots is encoded whole, so it can never name another path.
std::string PathEscape(std::string_view segment);
// Percent-decoding of one path segment.
Result<std::string> PathUnescape(std::string_view segment);

}  // namespace zentrova
