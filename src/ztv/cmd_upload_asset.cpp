// upload-asset: a local folder, packed by the archiver, as an asset; its help page.
#include <filesystem>

#include "helpers/platform/path_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

namespace fs = std::filesystem;

Outcome RunUploadAsset(CommandContext& ctx) {
  const Options& o = ctx.options;
  std::error_code ec;
  if (o.root.empty()) {
    return FailWith("Root directory for the asset is required - provide it as [-root <ASSET_ROOT>]", ctx);
  }
  if (!fs::is_directory(helpers::PathFromUtf8(o.root), ec)) {
    return FailWith(
        helpers::Sprintf("Input asset folder path '%s' does not exist or is not a directory", o.root.c_str()), ctx);
  }
  if (o.name.empty()) {
    return FailWith("Asset name (ending with .tar or .tar.gz) is required - provide it as [-name <ASSET_NAME>]",
                    ctx);
  }
  if (!o.name.ends_with(".tar") && !o.name.ends_with(".tar.gz")) {
    return FailWith(helpers::Sprintf("input asset name '%s' does not end with '.tar' or '.tar.gz'.", o.name.c_str()),
                    ctx);
  }
  if (o.readme.empty()) {
    return FailWith(
        "Readme file for the asset (ending with .txt or .md) is required - provide it as [-readme <ASSET_README>]",
        ctx);
  }
  // Its name's ending is not checked: any text file serves.
  const fs::file_status readme = fs::status(helpers::PathFromUtf8(o.readme), ec);
  if (ec || !fs::exists(readme) || fs::is_directory(readme)) {
    return FailWith(
        helpers::Sprintf("Input readme file path '%s' does not exist or is a directory", o.readme.c_str()), ctx);
  }
  if (auto tuned = TuneUploads(ctx.client, o.chunkSize, o.threads); !tuned) return Finish(tuned, ctx);
  return Finish(ctx.client.UploadAsset(o.root, o.name, o.readme), ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

// There is no arguments section, since the command takes its input from flags.
constexpr HelpRow kUploadAssetSections[] = {
    {"  For:", "Uploading an asset. Assets can be uploaded to the root of My Home only.\n"},
    {"  Usage:", "upload-asset -name <NAME> -root <PATH> -readme <README>\n"},
    {"  Examples:",
     "upload-asset -name asset01.tar.gz -root ./asset01 -readme ./readme.md [Uploads asset with specified root and "
     "readme]\n"},
};
// RunUploadAsset refuses to start without the first three; only -json is optional.
constexpr HelpRow kUploadAssetFlags[] = {
    {"   -name <NAME>", "Asset name (.tar or .tar.gz)"},
    {"   -root <PATH>", "Path to root folder"},
    {"   -readme <PATH>", "Path to readme file (.txt or .md)"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintUploadAssetHelp() { return helpers::PrintHelpPage(kUploadAssetSections, kUploadAssetFlags); }

}  // namespace ztv
