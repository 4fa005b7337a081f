// The raw API call behind `ztv api`.
#include <fcntl.h>
#include <unistd.h>

#include "helpers/output.h"
#include "helpers/platform.h"
#include "helpers/strings.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

Result<void> ZTVClient::CallAPI(const std::string& route, const std::string& data, const std::string& outputFile) {
  const std::string lowered = helpers::ToLower(route);
  const std::string url = BaseURL + "/api/" + lowered;
  FailReply reply = makeRequestFail("POST", url, data);
  if (reply.error) return std::unexpected(*reply.error);

  if (!outputFile.empty()) {
    int fd = ::open(outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return helpers::Fail("open " + outputFile + ": " + helpers::LastErrorText());
    size_t written = 0;
    while (written < reply.body.size()) {
      ssize_t n = ::write(fd, reply.body.data() + written, reply.body.size() - written);
      if (n < 0) {
        std::string why = helpers::LastErrorText();
        ::close(fd);
        return helpers::Fail("write " + outputFile + ": " + why);
      }
      written += static_cast<size_t>(n);
    }
    helpers::Print(helpers::Sprintf("Downloaded response data for API call: %s (%zu bytes) to file '%s'\n",
                                    lowered.c_str(), written, outputFile.c_str()));
    if (::close(fd) != 0) return helpers::Fail("close " + outputFile + ": " + helpers::LastErrorText());
    return {};
  }
  helpers::Print("Return response data for API call '" + lowered + ":\n" + reply.body + "\n");
  return {};
}

}  // namespace zentrova
