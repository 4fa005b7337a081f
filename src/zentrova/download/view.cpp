// cat, head and view-link: a file's lines streamed to the console, and its
// viewing address.
#include "zentrova/download/view.h"

#include <cstdio>

#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/download/file_fetch.h"
#include "zentrova/download/lookup.h"
#include "zentrova/transport/reply_decode.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

namespace {

constexpr size_t kMaxLine = 1 << 20;  // a line, its line end included, must fit in 1 MiB
constexpr int64_t kLargeFile = 10000000;

// Cuts arriving blocks into lines and prints them, a block's worth of lines
// in one write, so output appears as the file arrives.
class LinePrinter {
 public:
  explicit LinePrinter(int64_t limit) : limit_(limit) {}

  // False when reading should stop: enough lines, a line over the limit, or
  // standard output that takes no more.
  bool Feed(std::string_view block) {
    std::string out;
    while (!block.empty()) {
      size_t nl = block.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(block);
        if (partial_.size() >= kMaxLine) {
          tooLong_ = true;
          break;
        }
        break;
      }
      partial_.append(block.substr(0, nl));
      block.remove_prefix(nl + 1);
      if (partial_.size() + 1 > kMaxLine) {
        tooLong_ = true;
        break;
      }
      Emit(out);
      if (Done()) break;
    }
    if (!helpers::Print(out)) writeFailed_ = true;
    return !tooLong_ && !Done() && !writeFailed_;
  }

  // The end of the body: a last line without a line end still counts.
  void Finish() {
    if (partial_.empty() || Done() || tooLong_ || writeFailed_) return;
    std::string out;
    Emit(out);
    if (!helpers::Print(out)) writeFailed_ = true;
  }

  bool Done() const { return limit_ > 0 && printed_ >= limit_; }
  bool TooLong() const { return tooLong_; }
  bool WriteFailed() const { return writeFailed_; }

 private:
  void Emit(std::string& out) {
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    out += partial_;
    out += '\n';
    partial_.clear();
    ++printed_;
  }

  int64_t limit_;
  int64_t printed_ = 0;
  bool tooLong_ = false;
  bool writeFailed_ = false;
  std::string partial_;
};

}  // namespace

Result<void> HeadFile(const ZTVClient& client, const std::string& url, int64_t lines) {
  LinePrinter printer(lines);
  // Any reply but 200 is an error, and nothing of it is printed. The printer
  // stops the transfer once it has enough lines: the rest is not fetched.
  auto fetched = streamGet(client, url, 200, [&](std::string_view block) { return printer.Feed(block); });
  if (printer.TooLong()) return Fail(Sprintf("line too long: a line of the file exceeds %zu bytes", kMaxLine));
  if (!fetched) return fetched;
  printer.Finish();
  // Output that could not be written ends the transfer at once.
  if (printer.WriteFailed()) return Fail(helpers::StdoutWriteError().value_or("write error"));
  return {};
}

Result<void> ZTVClient::Head(const std::string& arg, int64_t lines) {
  if (!helpers::IsFileUid(arg)) return Fail("invalid file-id provided: " + arg);
  auto file = getFileURL(*this, arg);
  if (!file) return std::unexpected(file.error());
  if (lines == -1 && file->FileSize > static_cast<double>(kLargeFile)) {
    auto confirmed = yesNo("The size of the file is over 10Mb - are you sure you want to display the whole content?");
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return Fail("cat cancelled");
  }
  return HeadFile(*this, file->FileUrl, lines);
}

std::string viewLinkURL(const std::string& baseURL, const std::string& uid, bool preauthenticated, int64_t duration) {
  QueryParams params{
      {"duration", {std::to_string(duration)}},
      {"format", {"json"}},
      {"inline", {"true"}},
      {"preauthenticated", {preauthenticated ? "true" : "false"}},
  };
  return Sprintf("%s/api/files/%s/download", baseURL.c_str(), uid.c_str()) + "?" + EncodeQuery(params);
}

Result<void> ZTVClient::FileViewLink(const std::string& arg, bool preauthenticated, int64_t duration) {
  FailReply reply = makeRequestFail("GET", viewLinkURL(BaseURL, arg, preauthenticated, duration), {});
  if (reply.error) {
    if (reply.status == 404) {
      return Fail(arg + " not found. Please check that this file exists and you have access to it");
    }
    return std::unexpected(*reply.error);
  }
  auto value = ParseReply(reply.body);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json* fileUrl = helpers::FindMemberCI(*value, "file_url");
  if (!fileUrl || !fileUrl->is_string()) return Fail("Error while getting the url");
  if (JsonResponse) {
    nlohmann::ordered_json record;
    record["url"] = fileUrl->get<std::string>();
    helpers::PrettyPrint(record);
  } else {
    helpers::Print("Url to view file: " + helpers::ReplaceControlCharacters(fileUrl->get<std::string>()) + "\n");
  }
  return {};
}

}  // namespace zentrova
