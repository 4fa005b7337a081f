// App runs and jobs: `run` starts a job and, for an app that serves a web
// workstation, waits until the workstation's address is published;
// `terminate` asks the service to stop a job.

#include "zentrova/apps.h"

#include <memory>

#include "helpers/json/json_text.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/spinner.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

const std::set<std::string> httpsAppTerminalStates = {"failed", "terminated", "done"};

namespace {

using nlohmann::json;

// A JSON object (the literal null reads as an empty one), read as every
// reply is (ParseReply).
Result<json> decodeObject(std::string_view body) {
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return json::object();
  if (!value->is_object()) return helpers::Fail("cannot decode reply: expected a JSON object, not " +
                                                std::string(value->type_name()));
  return value;
}

// Members of a description; one that is missing or of another JSON type
// counts as absent.
std::string textMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* objectMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

bool servesWorkstation(const json& description) {
  const json* https = objectMember(description, "httpsApp");
  if (https == nullptr) return false;
  auto enabled = https->find("enabled");
  return enabled != https->end() && enabled->is_boolean() && enabled->get<bool>();
}

// While it lives, an interrupt that ends the process names the job that
// keeps running: a line on standard error with the command that stops it,
// or in JSON mode an error record carrying the job's UID, as the run's other
// errors do.
class InterruptNotice {
 public:
  InterruptNotice(const ZTVClient& client, const std::string& jobUID, bool afterSpinner) {
    if (client.JsonResponse) {
      nlohmann::ordered_json record;
      record["error"] = "interrupted while waiting for the workstation; the job keeps running";
      record["jobUid"] = jobUID;
      helpers::SetInterruptNotice(helpers::EncodeJSON(record) + "\n", true);
      return;
    }
    const std::string shownJob = helpers::ReplaceControlCharacters(jobUID);
    const std::string program = helpers::ReplaceControlCharacters(client.ProgramName);
    // The spinner's line is left where it was drawn: the notice starts below it.
    helpers::SetInterruptNotice(helpers::Sprintf("%s>> Job %s keeps running; stop it with: %s terminate %s\n",
                                                 afterSpinner ? "\n" : "", shownJob.c_str(), program.c_str(),
                                                 shownJob.c_str()));
  }
  ~InterruptNotice() { helpers::SetInterruptNotice(""); }
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;
};

}  // namespace

Result<void> ZTVClient::RunApp(const std::string& appUID, const std::string& jsonConfig) {
  auto reply = makeRequest("POST", BaseURL + "/api/v2/cli/apps/" + PathEscape(appUID) + "/run", jsonConfig);
  if (!reply) return std::unexpected(reply.error());
  auto started = decodeObject(*reply);
  if (!started) return std::unexpected(started.error());
  auto uid = started->find("jobUid");
  if (uid == started->end() || !uid->is_string()) return helpers::Fail("no jobUid in response");
  const std::string jobUID = uid->get<std::string>();
  const std::string execURL = buildExecURL(jsonConfig, jobUID);

  // The job runs (and costs) from now on: its UID is shown before anything
  // else can fail or be interrupted, so the user can always terminate it.
  if (!JsonResponse) {
    helpers::Print(helpers::Sprintf(">> Job UID: %s\n>> Execution URL: %s\n", helpers::ReplaceControlCharacters(jobUID).c_str(),
                                    helpers::ReplaceControlCharacters(execURL).c_str()));
  }

  auto finished = [&]() -> Result<void> {
    auto description = describeJob(jobUID);
    if (!description) return std::unexpected(description.error());
    if (servesWorkstation(*description)) return outputHTTPSAppResult(jobUID, execURL);
    return outputJobResult(jobUID, execURL);
  }();
  // A script reading the JSON error still learns which job it started, so
  // that it can stop it.
  if (!finished && JsonResponse && !finished.error().isReported()) {
    nlohmann::ordered_json record;
    record["error"] = finished.error().message();
    record["jobUid"] = jobUID;
    helpers::Print(helpers::EncodeJSON(record) + "\n");
    return helpers::Reported(finished.error().message());
  }
  return finished;
}

Result<json> ZTVClient::describeJob(const std::string& jobUID) const {
  auto reply = makeRequest("GET", BaseURL + "/api/v2/cli/" + PathEscape(jobUID) + "/describe", {});
  if (!reply) return std::unexpected(reply.error());
  return decodeObject(*reply);
}

std::string ZTVClient::buildExecURL(const std::string& jsonConfig, const std::string& jobUID) const {
  std::string scope = "private";
  if (auto config = decodeObject(jsonConfig)) {
    if (std::string given = textMember(*config, "scope"); !given.empty()) scope = given;
  }
  // The space ID is whatever follows "space-": the service judges it.
  constexpr std::string_view kSpace = "space-";
  if (scope != "private" && scope.starts_with(kSpace)) {
    return webAddress("/spaces/" + scope.substr(kSpace.size()) + "/executions/" + jobUID);
  }
  return webAddress("/home/executions/" + jobUID);
}

Result<void> ZTVClient::outputJobResult(const std::string& jobUID, const std::string& execURL) const {
  if (JsonResponse) {
    nlohmann::ordered_json record;
    record["jobUid"] = jobUID;
    record["executionUrl"] = execURL;
    helpers::PrettyPrint(record);
  }
  return {};
}

Result<void> ZTVClient::outputHTTPSAppResult(const std::string& jobUID, const std::string& execURL) const {
  auto url = pollForHTTPSAppURL(jobUID);
  if (!url) return std::unexpected(url.error());
  if (JsonResponse) {
    nlohmann::ordered_json record;
    record["jobUid"] = jobUID;
    record["executionUrl"] = execURL;
    record["workstationUrl"] = *url;
    helpers::PrettyPrint(record);
  } else {
    helpers::Print(helpers::Sprintf("%s>> Workstation URL: %s%s\n", "\033[32m", helpers::ReplaceControlCharacters(*url).c_str(), "\033[0m"));
  }
  return {};
}

Result<std::string> ZTVClient::pollForHTTPSAppURL(const std::string& jobUID) const {
  // Declared first, so it is stopped (and its line cleared) last, after the
  // ticker, on every way out and before the caller prints.
  // Only a terminal shows it: redirected output keeps only the lines printed.
  std::unique_ptr<helpers::Spinner> spinner;
  if (!JsonResponse && helpers::StdoutIsTerminal()) {
    spinner = helpers::NewSpinner("Waiting for workstation to launch...");
    spinner->Start();
  }
  // Interrupted, the wait ends but the job goes on: say how to stop it.
  const InterruptNotice notice(*this, jobUID, spinner != nullptr);
  helpers::Clock& clock = workstationWait.clock != nullptr ? *workstationWait.clock : helpers::SteadyClock();
  helpers::Ticker ticker(workstationWait.period, clock);
  const auto start = clock.Now();
  while (true) {
    auto url = getHTTPSAppURL(jobUID);
    if (!url) return url;
    if (!url->empty()) return url;
    ticker.Wait();
    if (clock.Now() - start > workstationWait.limit) {
      return helpers::Fail("timeout waiting for workstation URL after " +
                           helpers::FormatDuration(workstationWait.limit));
    }
  }
}

Result<std::string> ZTVClient::getHTTPSAppURL(const std::string& jobUID) const {
  auto description = describeJob(jobUID);
  if (!description) return helpers::Wrap("failed to describe job " + jobUID + ": ", description.error());
  const std::string state = textMember(*description, "state");
  if (httpsAppTerminalStates.contains(state)) {
    return helpers::Fail("job " + jobUID + " ended in terminal state: " + state);
  }
  if (state != "running") return std::string();
  const json* properties = objectMember(*description, "properties");
  if (properties == nullptr || textMember(*properties, "httpsAppState") != "running") return std::string();
  const json* https = objectMember(*description, "httpsApp");
  const json* dns = https != nullptr ? objectMember(*https, "dns") : nullptr;
  return dns != nullptr ? textMember(*dns, "url") : std::string();
}

Result<void> ZTVClient::TerminateJob(const std::string& jobUID) {
  auto reply = makeRequest("PATCH", BaseURL + "/api/v2/cli/jobs/" + PathEscape(jobUID) + "/terminate", {});
  if (!reply) return std::unexpected(reply.error());
  if (JsonResponse) helpers::PrintResult("Job termination started", true);
  else helpers::Print(">> Job termination requested successfully\n");
  return {};
}

}  // namespace zentrova
