// upload-file: standard input, one file, one folder or several paths; its help page.
#include <filesystem>

#include "helpers/pathclean.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/printer.h"
#include "zentrova/upload/upload_chunks.h"
#include "ztv/command_table.h"

namespace ztv {

namespace fs = std::filesystem;

helpers::Result<void> TuneUploads(zentrova::IZTVClient& client, int64_t chunkSize, int64_t threads) {
  if (auto set = client.SetChunkSize(chunkSize); !set) return set;
  return client.SetNumRoutines(threads);
}

Outcome RunUploadFile(CommandContext& ctx) {
  const Options& o = ctx.options;
  // A pipe or a redirected file is a source; a terminal is not.
  const bool stdinIsSource = !helpers::StdinIsCharDevice();
  std::vector<std::string> paths = ctx.args;
  if (!o.file.empty()) paths = {o.file};

  if (paths.empty()) {
    if (!stdinIsSource) return FailWith("Path for upload is required - provide it as an argument or stdin", ctx);
    if (o.name.empty()) {
      return FailWith("Filename for stdin input is required - provide it as [-name <FILE_NAME>]", ctx);
    }
    if (auto tuned = TuneUploads(ctx.client, o.chunkSize, o.threads); !tuned) return Finish(tuned, ctx);
    return Finish(ctx.client.UploadStdin(o.name, o.folderId, ctx.spaceId, true), ctx);
  }
  if (stdinIsSource) return FailWith("Cannot combine multiple file sources - use either args or stdin", ctx);

  if (paths.size() > 1) {
    if (auto tuned = TuneUploads(ctx.client, o.chunkSize, o.threads); !tuned) return Finish(tuned, ctx);
    return Finish(ctx.client.UploadMultipleFiles(paths, o.folderId, ctx.spaceId), ctx);
  }

  const std::string path = helpers::CleanPath(paths[0]);
  std::error_code ec;
  const fs::file_status st = fs::status(helpers::PathFromUtf8(path), ec);
  if (st.type() == fs::file_type::not_found) {
    return FailWith(helpers::Sprintf("Input path '%s' does not exist", path.c_str()), ctx);
  }
  if (ec) return FailWith(helpers::Sprintf("stat %s: %s", path.c_str(), ec.message().c_str()), ctx);
  if (fs::is_directory(st)) {
    if (auto tuned = TuneUploads(ctx.client, o.chunkSize, o.threads); !tuned) return Finish(tuned, ctx);
    return Finish(ctx.client.UploadFolder(path, o.folderId, ctx.spaceId), ctx);
  }
  int64_t fileSize = 0;
  if (fs::is_regular_file(st)) fileSize = static_cast<int64_t>(fs::file_size(helpers::PathFromUtf8(path), ec));
  if (ec) fileSize = 0;  // the upload itself reports why the file cannot be read
  const int64_t chunkSize = zentrova::singleFileChunkSize(o.chunkSize, fileSize);
  if (auto tuned = TuneUploads(ctx.client, chunkSize, o.threads); !tuned) return Finish(tuned, ctx);
  return Finish(ctx.client.UploadFile(path, o.folderId, ctx.spaceId, true), ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

constexpr HelpRow kUploadFileSections[] = {
    {"  For:",
     "Uploading a file or folder into a given location. If no location provided, the root of My Home is used. "
     "Supports uploading multiple files and stdin input.\n"},
    {"  Usage:", "upload-file <PATH/TO/FILE> [FLAG...]\n"},
    {"  Examples:", "upload-file script01.py [Uploads the file to the root folder of My Home]"},
    {"  ", "upload-file script01.py -space-id 12 [Uploads the file to the root folder of the space]"},
    {"  ", "upload-file script01.py -folder-id 10 [Uploads the file to the specified folder]"},
    {"  ", "upload-file data_folder/ -folder-id 10 [Uploads the folder and its content]"},
    {"  ", "upload-file script01.py parser.py -space-id 21 [Uploads multiple files to the specified space]"},
    {"  ", "upload-file -name piped_file.csv [Uploads file with given name provided via stdin]"},
    {"  ",
     "upload-file large_file.sql -threads 20 -chunksize 134217728 [Uploads large file with custom threads and "
     "chunksize]\n"},
    {"  Arguments:", ""},
    {"   <PATH/TO/FILE>", "Path to the file or folder to upload (required)\n"},
};
// The limits are help text only; RunUploadFile does not compare its options with them. The
// example's chunk size of 134217728 is 128 * 1024 * 1024 bytes.
constexpr HelpRow kUploadFileFlags[] = {
    {"   -space-id <ID>", "Uploads into the specified space"},
    {"   -folder-id <ID>", "Uploads into the specified folder"},
    {"   -name <NAME>", "Uploads a stdin file with given name (required for stdin input)"},
    {"   -threads <NUM>", "Number of upload threads (max 100)"},
    {"   -chunksize <BYTES>", "Size of each upload chunk (min 16MB, max 4GB)"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintUploadFileHelp() { return helpers::PrintHelpPage(kUploadFileSections, kUploadFileFlags); }

}  // namespace ztv
