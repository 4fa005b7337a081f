// The `run` and `terminate` branches and their help pages. Both words exist
// only in a build with job execution enabled (their command-table rows say
// so); elsewhere they answer as unknown commands, -help included.

#include <string>

#include "helpers/identifiers.h"
#include "helpers/parser.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/help_rows.h"

namespace ztv {

Outcome RunRunApp(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith("App UID is required: ztv run <app_uid> <json_config>", ctx);
  const std::string& appUID = ctx.args[0];
  // The job's scope is only what the configuration says: -space-id and the
  // configured scope play no part here.
  const std::string config = ctx.args.size() > 1 ? ctx.args[1] : "{}";
  if (!helpers::IsAppUid(appUID)) return FailWith("Invalid app UID format: '" + appUID + "'", ctx);
  if (!helpers::IsValidJSONObject(config)) {
    return FailWith("Invalid JSON config (must be a JSON object): '" + config + "'", ctx);
  }
  return Finish(ctx.client.RunApp(appUID, config), ctx);
}

Outcome RunTerminate(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith("Job UID is required: ztv terminate <job_uid>", ctx);
  const std::string& jobUID = ctx.args[0];
  if (!helpers::IsJobUid(jobUID)) return FailWith("Invalid job UID format: '" + jobUID + "'", ctx);
  return Finish(ctx.client.TerminateJob(jobUID), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// A text ending in a newline closes a block, so an example's command row has none and its
// explanation row does. The JSON in the examples stands in single quotes so that a shell leaves
// its double quotes alone.
constexpr HelpRow kRunSections[] = {
    {"  For:", "Launching an application with the specified configuration.\n"},
    {"  Usage:", "run <APP_UID> [JSON_CONFIG]\n"},
    {"  Examples:", ""},
    {"   ", "ztv run app-GJk3k5v85a4ZfgQ8bP5911Xg0-1"},
    {"   ", "  Launches the app with default configuration\n"},
    {"   ", "ztv run app-GJk3k5v85a4ZfgQ8bP5911Xg0-1 '{\"inputs\": {\"snapshot\": \"file-abc123\"}}'"},
    {"   ", "  Launches the app with a file input\n"},
    {"   ", "ztv run app-GJk3k5v85a4ZfgQ8bP5911Xg0-1 '{\"scope\": \"space-123\", \"instanceType\": \"baseline-8\"}'"},
    {"   ", "  Launches the app in a space with a specific instance type\n"},
    {"   ",
     "ztv run app-GJk3k5v85a4ZfgQ8bP5911Xg0-1 '{\"name\": \"my-analysis\", \"jobLimit\": 2.5, \"inputs\": "
     "{\"snapshot\": \"file-abc123\"}}'"},
    {"   ", "  Launches the app with a custom name, cost limit, and a file input\n"},
    {"  Arguments:", ""},
    {"   <APP_UID>", "The unique identifier of the application to run (required)"},
    {"   [JSON_CONFIG]", "JSON object with input parameters and configuration (optional)\n"},
    {"  Config options:", ""},
    {"   scope", "Execution scope: \"private\" (default) or \"space-<ID>\""},
    {"   instanceType", "Instance type, e.g. \"baseline-8\", \"baseline-16\", \"himem-32\""},
    {"   name", "Custom name for the job"},
    {"   jobLimit", "Cost limit for the job (positive number in US dollars)"},
    {"   outputFolderPath", "Path for the job's output folder"},
    {"   inputs", "App-specific inputs as a nested JSON object, e.g. {\"snapshot\": \"file-abc123\"}\n"},
};

constexpr HelpRow kTerminateSections[] = {
    {"  For:", "Terminating a running execution.\n"},
    {"  Usage:", "terminate <JOB_UID>\n"},
    {"  Examples:", "terminate job-GJk3k5v85a4ZfgQ8bP5911Xg-1 [Terminates the specified job]\n"},
    {"  Arguments:", ""},
    {"   <JOB_UID>", "The unique identifier of the job to terminate (required)\n"},
};

}  // namespace

// The flag rows come from the shared kJsonFlag, so this page needs no flag table of its own.
int PrintRunAppHelp() { return helpers::PrintHelpPage(kRunSections, kJsonFlag); }
int PrintTerminateHelp() { return helpers::PrintHelpPage(kTerminateSections, kJsonFlag); }

}  // namespace ztv
