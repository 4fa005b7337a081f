// upload-resource: local files as new resources of a data portal; its help page.
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunUploadResource(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith("Path to the resource(s) is required", ctx);
  if (ctx.options.portalId.empty()) return FailWith("Portal ID is required", ctx);
  return Finish(ctx.client.UploadResources(ctx.args, ctx.options.portalId), ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

constexpr HelpRow kUploadResourceSections[] = {
    {"  For:",
     "Uploading a new portal resource. Responds with sharable non-expiring link. Supports uploading multiple "
     "resources.\n"},
    {"  Usage:", "upload-resource <PATH/TO/FILE> -portal-id <PORTAL_ID> [FLAG...]\n"},
    {"  Examples:", "upload-resource script01.py -portal-id 12 [Creates a new resource in the specified portal]"},
    {"  ",
     "upload-resource script01.py results.pdf -portal-id dna-sequences-101 [Creates resources in portal by slug]\n"},
    {"  Arguments:", ""},
    {"   <PATH/TO/FILE>", "Path to the file to upload as a resource (required)\n"},
};
// -portal-id is listed among the flags, yet the branch fails without it.
constexpr HelpRow kUploadResourceFlags[] = {
    {"   -portal-id <ID>", "Portal ID or slug (required)"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintUploadResourceHelp() { return helpers::PrintHelpPage(kUploadResourceSections, kUploadResourceFlags); }

}  // namespace ztv
