// The `get-password` and `rotate-password` branches and their help pages.

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/help_rows.h"

namespace ztv {

namespace {

// Exactly one database cluster ID, or the message that says what is wrong.
const std::string* OneClusterId(const CommandContext& ctx, Outcome& failed) {
  // A null return and a filled `failed` belong together: each error path stores the outcome before
  // returning, so callers need only test the pointer.
  if (ctx.args.empty()) {
    failed = FailWith("DbCluster ID is required", ctx);
    return nullptr;
  }
  // A second ID is refused rather than ignored, so `get-password a b` acts on neither.
  if (ctx.args.size() > 1) {
    failed = FailWith("Only one DbCluster ID is allowed", ctx);
    return nullptr;
  }
  // Points into ctx.args and copies nothing, so it holds only while that vector is left unchanged.
  return &ctx.args[0];
}

}  // namespace

Outcome RunGetPassword(CommandContext& ctx) {
  Outcome failed;
  const std::string* id = OneClusterId(ctx, failed);
  if (id == nullptr) return failed;
  return Finish(ctx.client.GetDbClusterPassword(*id), ctx);
}

Outcome RunRotatePassword(CommandContext& ctx) {
  Outcome failed;
  const std::string* id = OneClusterId(ctx, failed);
  if (id == nullptr) return failed;
  return Finish(ctx.client.RotateDbClusterPassword(*id), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// Shared by both pages so their argument text stays the same. It must be a constant declared above
// the two tables, which copy it while they are being compiled.
constexpr HelpRow kClusterIdArgument = {"   <DBCLUSTER_ID>",
                                        "The unique identifier of the database cluster (required)\n"};

constexpr HelpRow kGetPasswordSections[] = {
    {"  For:", "Getting password of a database cluster.\n"},
    {"  Usage:", "get-password <DBCLUSTER_ID>\n"},
    {"  Examples:",
     "get-password dbcluster-Gy54pFQ0bgVjF542f2fq8q1b-1 [Gets password for the specified database cluster]\n"},
    {"  Arguments:", ""},
    kClusterIdArgument,
};

// The delay is told to the user here because the command returns the new password before it is
// sure to work.
constexpr HelpRow kRotatePasswordSections[] = {
    {"  For:",
     "Rotating password of a database cluster. Returns the new password. Note: it may take several minutes for the "
     "new password to take effect.\n"},
    {"  Usage:", "rotate-password <DBCLUSTER_ID>\n"},
    {"  Examples:",
     "rotate-password dbcluster-Gy54pFQ0bgVjF542f2fq8q1b-1 [Rotates password for the specified database cluster]\n"},
    {"  Arguments:", ""},
    kClusterIdArgument,
};

}  // namespace

int PrintGetPasswordHelp() { return helpers::PrintHelpPage(kGetPasswordSections, kJsonFlag); }
int PrintRotatePasswordHelp() { return helpers::PrintHelpPage(kRotatePasswordSections, kJsonFlag); }

}  // namespace ztv
