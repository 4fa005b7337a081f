// upload-file: standard input, one file, one folder or several paths.
#include <filesystem>

#include "helpers/pathclean.h"
#include "helpers/platform.h"
#include "helpers/printer.h"
#include "helpers/strings.h"
#include "zentrova/upload_chunks.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

namespace fs = std::filesystem;

Outcome RunUploadFile(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintUploadFileHelp());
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
    return Finish(invokeUploadStdinFile(ctx.client, o.chunkSize, o.threads, o.name, o.folderId, ctx.spaceId, true),
                  ctx);
  }
  if (stdinIsSource) return FailWith("Cannot combine multiple file sources - use either args or stdin", ctx);

  if (paths.size() > 1) {
    return Finish(invokeUploadMultipleFiles(ctx.client, o.chunkSize, o.threads, paths, o.folderId, ctx.spaceId),
                  ctx);
  }

  const std::string path = helpers::CleanPath(paths[0]);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    return FailWith(helpers::Sprintf("Input path '%s' does not exist", path.c_str()), ctx);
  }
  if (ec) return FailWith(helpers::Sprintf("stat %s: %s", path.c_str(), ec.message().c_str()), ctx);
  if (fs::is_directory(st)) {
    return Finish(invokeUploadFolder(ctx.client, o.chunkSize, o.threads, path, o.folderId, ctx.spaceId), ctx);
  }
  int64_t fileSize = 0;
  if (fs::is_regular_file(st)) fileSize = static_cast<int64_t>(fs::file_size(path, ec));
  if (ec) fileSize = 0;  // the upload itself reports why the file cannot be read
  const int64_t chunkSize = zentrova::singleFileChunkSize(o.chunkSize, fileSize, ctx.client.MinChunkSize);
  return Finish(invokeUploadFile(ctx.client, chunkSize, o.threads, path, o.folderId, ctx.spaceId, true), ctx);
}

}  // namespace ztv
