// The raw API call behind `ztv api`.
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

Result<void> ZTVClient::CallAPI(const std::string& route, const std::string& data, const std::string& outputFile) {
  const std::string lowered = helpers::ToLower(route);
  const std::string url = BaseURL + "/api/" + lowered;
  FailReply reply = makeRequestFail("POST", url, data);
  if (reply.error) return std::unexpected(*reply.error);

  if (!outputFile.empty()) {
    auto written = helpers::WriteFileTruncating(outputFile, reply.body);
    if (!written) return std::unexpected(written.error());
    helpers::Print(helpers::Sprintf("Downloaded response data for API call: %s (%zu bytes) to file '%s'\n",
                                    lowered.c_str(), *written, outputFile.c_str()));
    return {};
  }
  // On a terminal the reply's control characters could clear the screen,
  // set the window title or forge lines, so they are shown as "?" (line
  // breaks and TABs kept); into a pipe or a file the bytes stay exact.
  const std::string shown =
      helpers::StdoutIsTerminal() ? helpers::ReplaceControlCharacters(reply.body, "\n\t") : std::move(reply.body);
  helpers::Print("Return response data for API call '" + lowered + ":\n" + shown + "\n");
  return {};
}

}  // namespace zentrova
