// Downloads: name resolution, the single-file way with its progress line,
// the parallel batches, and the streaming of one address to disk.
#include "zentrova/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <system_error>

#include "helpers/identifiers.h"
#include "helpers/output.h"
#include "helpers/pathclean.h"
#include "helpers/platform.h"
#include "helpers/platform_cleanup.h"
#include "helpers/platform_handles.h"
#include "helpers/strings.h"
#include "helpers/workers.h"
#include "zentrova/lookup.h"

namespace zentrova {

namespace fs = std::filesystem;
using helpers::Fail;
using helpers::Sprintf;

namespace {

// Batches that parallelDownload runs at the same time. A batch saves its files one after another,
// so this also limits how many files of that download are streamed at once.
constexpr size_t kMaxBatchesAtOnce = 5;
// 1 MiB, allocated for each open TempFile, so five batches at work hold up to 5 MiB of buffers.
constexpr size_t kWriteBuffer = 1 << 20;

// Takes an unsigned char so that bytes from 0x80 up compare as 128 to 255 and not as negative
// numbers below 0x20; the bytes of UTF-8 letters therefore pass. The two-byte C1 controls are
// caught by sanitizeFileName, which can see the next byte.
bool IsUnsafeChar(unsigned char c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// Shared by the checks made before a transfer and by PlaceFile after it, so a file that appears in
// between is reported in the same words.
std::string AlreadyExists(const std::string& path) {
  return Sprintf("Path %s already exists but -overwrite flag not set to true - skipping download", path.c_str());
}

std::string MkdirError(const std::string& path, const std::error_code& ec) {
  return Sprintf("mkdir %s: %s", path.c_str(), ec.message().c_str());
}

// Creates a folder with its parents (0777 before the file-creation mask).
Result<void> MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Fail(MkdirError(path, ec));
  // Success depends on what stands at the path in the end: an ordinary file of that name is an
  // error even if the call above reported none.
  if (!fs::is_directory(path, ec)) return Fail(MkdirError(path, std::make_error_code(std::errc::not_a_directory)));
  return {};
}

Result<std::string> CurrentDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return cwd.string();
}

// The error is dropped, so a path that cannot be examined counts as absent. It is only an early
// look: when replacing is not allowed, PlaceFile tests the target again.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A temporary file beside its target, written through a large stream
// buffer. Created exclusively (permission 0666 before the file-creation
// mask, like the file it becomes); removed when its owner lets it go,
// unless it was put in place.
class TempFile {
 public:
  static Result<std::unique_ptr<TempFile>> CreateBeside(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block) { return std::fwrite(block.data(), 1, block.size(), file_.get()) == block.size(); }
  // Closes the file and moves it to `target` (see PlaceFile).
  Result<void> Place(const std::string& target, bool mayReplace);

 private:
  // Takes a slot that is already registered; the file is not open yet, and removeOnExit_ stays
  // false until CreateBeside has created it.
  TempFile(std::string path, int cleanupSlot) : path_(std::move(path)), cleanupSlot_(cleanupSlot) {}

  std::string path_;
  int cleanupSlot_;  // removes the file if the process is interrupted
  bool removeOnExit_ = false;  // set while the file is ours and not yet in place
  // Large writes instead of one per 4 KiB. Declared before the stream, so
  // it outlives it: the stream is closed first.
  std::unique_ptr<char[]> buffer_;
  helpers::UniqueFile file_;
};

// The temporary file goes into the target's own folder so that PlaceFile can hard-link or rename
// it there, without copying between file systems.
Result<std::unique_ptr<TempFile>> TempFile::CreateBeside(const std::string& target) {
  std::string dir = helpers::PathDir(target);
  std::string base = helpers::PathBase(target);
  // Keep the temporary name within file-name limits; cut on a character boundary.
  if (base.size() > 100) {
    // With 100 bytes kept, the whole name has at most 1 + 100 + 1 + 12 + 5 = 119 bytes. If a
    // three-byte character fills bytes 99 to 101, byte 100 is a continuation byte, so the cut
    // moves back to 99 and the character is dropped whole.
    size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  // One generator per thread: parallel batches come through here, and a shared one would need a
  // lock.
  thread_local std::mt19937_64 gen(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The mask keeps 48 bits, which is exactly 12 hex digits. For the target "a.pdf" and the
    // number 42 the name is ".a.pdf.00000000002a.part".
    std::string path = helpers::JoinPath(dir, Sprintf(".%s.%012llx.part", base.c_str(),
                                                      static_cast<unsigned long long>(gen() & 0xffffffffffffULL)));
    // Registered before it exists, so an interrupt arriving right after the
    // file is created still removes it.
    std::unique_ptr<TempFile> temp(new TempFile(path, helpers::RegisterInterruptCleanup(path)));
    // The "x" makes fopen fail when the name is taken, so a file that belongs to someone else is
    // not truncated.
    temp->file_.reset(std::fopen(path.c_str(), "wbx"));
    if (temp->file_) {
      // Set only after the open succeeded. After a failed attempt the destructor releases the slot
      // but leaves alone whatever file holds that name.
      temp->removeOnExit_ = true;
      temp->buffer_ = std::make_unique<char[]>(kWriteBuffer);
      // setvbuf has to come before the first write to the stream, and the buffer must live until
      // the stream is closed.
      std::setvbuf(temp->file_.get(), temp->buffer_.get(), _IOFBF, kWriteBuffer);
      return temp;
    }
    // Saved at once, because later calls may change errno. Only a taken name is worth another
    // attempt; an error such as a missing folder or a denied permission would just repeat.
    const int err = errno;
    if (err != EEXIST) return Fail("open " + target + ": " + std::strerror(err));
  }
  return Fail("open " + target + ": could not create a temporary file");
}

TempFile::~TempFile() {
  // The order matters: the file is closed first, since Windows may refuse to delete an open one,
  // then removed, and the interrupt slot is released last so that an interrupt in between still
  // finds the path registered. After a successful Place only the slot is left to release.
  file_.reset();
  if (removeOnExit_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  helpers::UnregisterInterruptCleanup(cleanupSlot_);
}

// Moves the finished temporary file into place.
Result<void> PlaceFile(const std::string& temp, const std::string& target, bool mayReplace) {
  std::error_code ec;
  if (!mayReplace) {
    // A hard link fails when the target exists, so a file that appeared
    // meanwhile is never replaced; where links are unsupported, check first.
    fs::create_hard_link(temp, target, ec);
    // Both names now lead to the same finished file, so dropping the temporary one completes the
    // move. An error in doing so is ignored because the target is already complete.
    if (!ec) {
      fs::remove(temp, ec);
      return {};
    }
    // The Exists test covers file systems where linking fails for another reason although the
    // target is there. Only with a free target does the code go on to the rename below.
    if (ec == std::errc::file_exists || Exists(target)) return Fail(AlreadyExists(target));
    ec.clear();
  } else if (auto st = fs::status(target, ec); !ec && fs::is_regular_file(st)) {
    // The new contents take the place of the old file, so they keep its
    // permission bits: a file the user made private stays private.
    fs::permissions(temp, st.permissions(), fs::perm_options::replace, ec);
  }
  // Failing to read or copy the permission bits does not stop the placement; the error is cleared
  // so that only the rename decides the result.
  ec.clear();
  fs::rename(temp, target, ec);
  if (ec) return Fail("rename " + target + ": " + ec.message());
  return {};
}

Result<void> TempFile::Place(const std::string& target, bool mayReplace) {
  // fclose writes out what is still buffered, up to 1 MiB, so a full disk may show only here; it
  // must be checked before the file is put in place. release() gives up ownership first, so the
  // destructor does not close the stream again, and no Write may follow.
  if (std::fclose(file_.release()) != 0) return Fail("close " + target + ": " + helpers::LastErrorText());
  // On failure removeOnExit_ is still true, so the destructor deletes the temporary file.
  if (auto placed = PlaceFile(path_, target, mayReplace); !placed) return placed;
  removeOnExit_ = false;
  return {};
}

}  // namespace

std::string sanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // True while the last character written stands for a run of replaced ones: "a:?b" becomes "a_b",
  // but "a: ?b" becomes "a_ _b" because the space ends the run.
  bool inRun = false;
  for (size_t i = 0; i < name.size(); ++i) {
    // U+0080 to U+009F (C2 80 to C2 9F) are the terminal's 8-bit controls.
    const bool c1 = static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c1 || IsUnsafeChar(static_cast<unsigned char>(name[i]))) {
      if (!inRun) out += '_';
      inRun = true;
      // Skips the second byte of the pair, which would otherwise be copied as a stray byte.
      if (c1) ++i;
    } else {
      out += name[i];
      inRun = false;
    }
  }
  // Dots are not replaced above, so the two names that mean a folder need this test of their own.
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

std::string localNameFromUrl(const std::string& url) {
  // The signature of a signed address lives in its query: it is no part of the name.
  std::string_view path = url;
  // Cut before the search for the last slash, because a query may contain slashes too:
  // "/f/plan.pdf?k=a/b" must give "plan.pdf", not "b".
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The "." and "/" set below for an address without a last element both end up as "_" after
  // sanitizing.
  std::string last;
  if (path.empty()) {
    last = ".";
  } else if (path == "/") {
    last = "/";
  } else {
    size_t slash = path.rfind('/');
    last = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  // Decoded only after the path was split, so an encoded slash does not act as a separator:
  // "a%2Fb" decodes to "a/b" and is saved as "a_b". Text that cannot be decoded is sanitized as it
  // stands.
  auto decoded = PathUnescape(last);
  return sanitizeFileName(decoded ? *decoded : last);
}

// The steps keep the number of batches at five or fewer up to 125 files, so all of them can run at
// once: 9 files make 5 batches of up to 2, 34 make 5 of up to 7, and 99 make 5 of up to 20. The
// result is at least 1, which the loop in downloadBatches needs to advance.
size_t downloadBatchSize(size_t count) {
  if (count < 5) return 1;
  if (count < 10) return 2;
  if (count < 20) return 4;
  if (count < 35) return 7;
  if (count < 50) return 10;
  if (count < 100) return 20;
  return 25;
}

std::vector<std::vector<std::string>> downloadBatches(const std::vector<std::string>& uids) {
  std::vector<std::vector<std::string>> batches;
  size_t size = downloadBatchSize(uids.size());
  for (size_t i = 0; i < uids.size(); i += size) {
    // The last batch takes what is left: 11 UIDs with size 4 give batches of 4, 4 and 3. An empty
    // list gives no batch.
    size_t end = std::min(uids.size(), i + size);
    batches.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(i), uids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

std::string progressText(int64_t downloaded, int64_t total) {
  const std::string indent(18, ' ');
  // Also keeps the division below from having a zero divisor. The percentage is not capped, so a
  // transfer longer than announced shows more than 100%.
  if (total <= 0) return indent + helpers::BinarySize(downloaded) + " received\n";
  double percent = 100.0 * static_cast<double>(downloaded) / static_cast<double>(total);
  return indent + Sprintf("%.1f%% (%s of %s)\n", percent, helpers::BinarySize(downloaded).c_str(),
                          helpers::BinarySize(total).c_str());
}

size_t ProgressWriter::Write(std::string_view block) {
  Downloaded += static_cast<int64_t>(block.size());
  // A new line every 0.1% of the file (64 KiB at least): the text hardly
  // changes in between, and formatting it for every block costs CPU time.
  const int64_t step = std::max<int64_t>(64 * 1024, Total / 1000);
  // For 100 MiB the step is 104857 bytes; for 10 MiB the minimum of 65536 applies. The second test
  // shows the full count at once, even when the last step is a short one.
  if (Downloaded - shown_ >= step || Downloaded == Total) Finish();
  return block.size();
}

void ProgressWriter::Finish() {
  // Since shown_ starts at -1, an empty transfer still gets its one line, while a second call with
  // the same count adds nothing.
  if (!Writer || shown_ == Downloaded) return;
  shown_ = Downloaded;
  Writer->Write(progressText(Downloaded, Total));
}

ProgressWriter NewProgressWriter(int64_t total, helpers::LiveWriter& writer) {
  ProgressWriter p;
  p.Total = total;
  // Only the address is kept, so the live writer must outlive the ProgressWriter; DownloadFromUrl
  // declares it first for that reason.
  p.Writer = &writer;
  return p;
}

Result<void> DownloadFromUrl(const ZTVClient& client, const std::string& url, const std::string& path, int64_t size,
                             bool showProgress, bool mayReplace) {
  // On every way out before it is placed, the temporary file is removed;
  // an interrupt (Ctrl-C) while the bytes arrive removes it too.
  auto created = TempFile::CreateBeside(path);
  if (!created) return std::unexpected(created.error());
  TempFile& temp = **created;

  HttpRequest request;
  request.method = "GET";
  request.url = url;
  client.setPostHeaders(request);

  helpers::LiveWriter live(stdout);
  ProgressWriter progress = NewProgressWriter(size, live);
  if (showProgress) live.Start(std::chrono::milliseconds(50));
  // Filled inside the sink at the moment a write fails, while the system's error is still current,
  // and read once the request is over.
  std::string writeError;
  request.bodySink = [&](std::string_view block) {
    if (!temp.Write(block)) {
      writeError = "write " + path + ": " + helpers::LastErrorText();
      return false;
    }
    if (showProgress) progress.Write(block);
    return true;
  };
  auto reply = client.Do(request);
  // Done before any of the error returns below, so the live display is stopped on failure too.
  // Finish hands over bytes received since the last full step.
  if (showProgress) {
    progress.Finish();
    live.Stop();
  }

  // Checked before the reply: when the sink refused a block, the local write error is the cause,
  // whatever the request itself reports.
  if (!writeError.empty()) return Fail(writeError);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) return Fail("error while getting file: " + reply->statusLine);
  // Reached only with a complete transfer and a 2xx status; on the earlier returns, bytes already
  // written vanish with the temporary file.
  return temp.Place(path, mayReplace);
}

Result<void> DownloadDirectly(const ZTVClient& client, const std::string& url, const std::string& outputPath,
                              const std::string& overwrite) {
  std::string name = localNameFromUrl(url);
  std::string target;
  if (!outputPath.empty()) {
    // An existing folder receives the file under its own name; any other path is taken as the name
    // of the file itself.
    target = IsDir(outputPath) ? helpers::JoinPath(outputPath, name) : helpers::CleanPath(outputPath);
  } else {
    auto cwd = CurrentDir();
    if (!cwd) return std::unexpected(cwd.error());
    target = helpers::JoinPath(*cwd, name);
  }
  // Only the exact text "true" replaces. An empty value means skip here, unlike in DownloadFile,
  // because a batch does not stop to ask.
  const bool replace = overwrite == "true";
  // Looking first spares the transfer. The same flag goes to DownloadFromUrl, which covers a file
  // that appears while the bytes arrive.
  if (!replace && Exists(target)) {
    helpers::PrintError(Error(AlreadyExists(target)), client.JsonResponse);
    return {};
  }
  auto saved = DownloadFromUrl(client, url, target, 0, false, replace);
  if (!saved) {
    helpers::PrintError(Error(Sprintf("Download of %s failed - %s.\n", name.c_str(), saved.error().message().c_str())),
                        client.JsonResponse);
  } else if (client.JsonResponse) {
    nlohmann::ordered_json record;
    record["file_name"] = name;
    record["path"] = target;
    helpers::PrettyPrint(record);
  } else {
    helpers::Print(Sprintf("Downloaded %s to %s\n", name.c_str(), target.c_str()));
  }
  return {};
}

void downloadByChunks(const ZTVClient& client, const std::vector<std::string>& batch, const std::string& outputPath,
                      const std::string& overwrite) {
  std::string joined;
  for (const auto& uid : batch) joined += (joined.empty() ? "" : ",") + uid;
  nlohmann::ordered_json payload;
  payload["ids"] = batch;
  std::string body = helpers::EncodeJSON(payload);
  FailReply reply = client.makeRequestFail("POST", client.BaseURL + "/api/files/bulk_download", body);
  if (reply.error) {
    helpers::PrintError(Error("unable to download: " + joined), client.JsonResponse);
    return;
  }
  nlohmann::json list = nlohmann::json::parse(reply.body, nullptr, false);
  // Text that is not JSON, or not an array, is treated as an empty list, so that each UID of the
  // batch is reported by the last loop.
  if (list.is_discarded() || !list.is_array()) list = nlohmann::json::array();

  std::set<std::string> served;
  for (const auto& entry : list) {
    const nlohmann::json* url = helpers::FindMemberCI(entry, "url");
    const nlohmann::json* uid = helpers::FindMemberCI(entry, "uid");
    // An object without both texts cannot be saved; its UID is then reported below.
    if (!url || !uid || !url->is_string() || !uid->is_string()) continue;
    if (auto r = DownloadDirectly(client, url->get<std::string>(), outputPath, overwrite); !r) {
      helpers::PrintError(r.error(), client.JsonResponse);
    }
    // Counted as served even when saving failed: that failure has been printed already, and the
    // loop below would report the file a second time.
    served.insert(uid->get<std::string>());
  }
  for (const auto& uid : batch) {
    if (served.count(uid)) continue;
    if (client.JsonResponse) {
      helpers::PrintError(Error("unable to download: " + uid), true);
    } else {
      helpers::Print(">> Unable to download: " + uid + "\n");
    }
  }
}

void parallelDownload(const ZTVClient& client, const std::vector<std::string>& uids, const std::string& outputPath,
                      const std::string& overwrite) {
  if (uids.empty()) return;
  if (!client.JsonResponse) helpers::Print(Sprintf(">> Preparing to download: %zu files \n", uids.size()));
  if (!outputPath.empty()) {
    // Made before the batches start, because DownloadDirectly would otherwise take the missing
    // folder's path for a file name and aim every file at it.
    if (auto made = MakeDirs(outputPath); !made) helpers::LogFatal(made.error().message());
  }
  const auto batches = downloadBatches(uids);
  // The calls borrow the batch list and the arguments by reference, so they must all have ended
  // before this function returns. Each one reads only its own batch.
  helpers::RunConcurrently(batches.size(), kMaxBatchesAtOnce,
                           [&](size_t i) { downloadByChunks(client, batches[i], outputPath, overwrite); });
}

Result<void> ZTVClient::DownloadFile(const std::string& arg, const std::string& outputFilePath,
                                     const std::string& overwrite) {
  std::string url = Sprintf("%s/api/v2/cli/files/%s/download", BaseURL.c_str(), arg.c_str());
  if (!JsonResponse) helpers::Print(">> Preparing to download\n");
  auto reply = makeGetJSON(url);
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json* fileUrl = helpers::FindMemberCI(*reply, "fileUrl");
  if (!fileUrl || !fileUrl->is_string()) return Fail("no fileUrl in response");
  const nlohmann::json* fileSize = helpers::FindMemberCI(*reply, "fileSize");
  if (!fileSize || !fileSize->is_number()) return Fail("no fileSize in response");
  const std::string address = fileUrl->get<std::string>();
  // A size outside what a file can have counts as unknown.
  const double reported = fileSize->get<double>();
  // The range is tested before the cast because converting a double that int64_t cannot hold is
  // undefined; 9.2e18 lies just below the limit of about 9.223e18. A reported -1 becomes 0, and
  // the progress line then shows only the bytes received.
  const int64_t size = reported >= 0 && reported < 9.2e18 ? static_cast<int64_t>(reported) : 0;

  std::string name = localNameFromUrl(address);
  if (!JsonResponse) {
    helpers::Print(Sprintf("   Downloading :  %s\n", name.c_str()));
    helpers::Print(Sprintf("     File Size :  %s\n", helpers::BinarySize(size).c_str()));
  }

  // For a file "a.txt": no output path gives the current folder, an existing folder "out" gives
  // "out/a.txt", "new/" is created and gives "new/a.txt", and "docs/b.txt" names the file itself.
  std::string target;
  if (outputFilePath.empty()) {
    auto cwd = CurrentDir();
    if (!cwd) return std::unexpected(cwd.error());
    target = helpers::JoinPath(*cwd, name);
  } else if (IsDir(outputFilePath)) {
    target = helpers::JoinPath(outputFilePath, name);
  } else if (outputFilePath.back() == '/' || outputFilePath.back() == helpers::PathSeparator) {
    if (auto made = MakeDirs(outputFilePath); !made) return made;
    target = helpers::JoinPath(outputFilePath, name);
  } else {
    std::string parent = helpers::PathDir(outputFilePath);
    // Without a trailing separator no folder is created, so a mistyped path is an error.
    if (!Exists(parent)) {
      return Fail(Sprintf("The parent directory %s of the specified output doesn't exist", parent.c_str()));
    }
    target = helpers::CleanPath(outputFilePath);
  }

  // Stays false when the target is free, so a file that appears during the transfer is kept and
  // the download fails.
  bool replace = false;
  if (Exists(target)) {
    // An empty flag asks the user, "false" refuses, and any other value replaces.
    if (overwrite.empty()) {
      helpers::Print(Sprintf(">> File %s already exists\n", target.c_str()));
      if (!yesNo("  Overwrite already existing path? ")) return Fail("Download cancelled");
    } else if (overwrite == "false") {
      return Fail(AlreadyExists(target));
    }
    replace = true;
  }

  if (!JsonResponse) helpers::Print(Sprintf(">> Output File :  %s\n", target.c_str()));
  if (auto saved = DownloadFromUrl(*this, address, target, size, !JsonResponse, replace); !saved) return saved;
  if (JsonResponse) {
    helpers::PrintResult(target, true);
  } else {
    helpers::Print(">> Done!\n\n");
  }
  return {};
}

Result<void> ZTVClient::Download(const std::vector<std::string>& args, const std::string& folderID,
                                 const std::string& spaceID, bool isPublic, bool recursive,
                                 const std::string& outputFilePath, const std::string& overwrite) {
  ContinueOnError = args.size() > 1;
  std::vector<std::string> given = args;
  // Without arguments one empty name is searched, which sets nameless below and takes every file
  // found.
  if (given.empty()) given.push_back("");

  std::vector<std::string> uids;
  std::vector<std::string> names;
  for (const auto& raw : given) {
    std::string arg = helpers::TrimSpace(raw);
    // UIDs need no search and go straight to the download list; the rest are looked up as names.
    if (helpers::IsFileUid(arg)) {
      uids.push_back(arg);
    } else {
      names.push_back(arg);
    }
  }
  const bool nameless = helpers::TrimSpace(given.front()).empty();

  for (const auto& name : names) {
    auto found = searchFilesByName(*this, name, folderID, spaceID, isPublic);
    if (!found) return std::unexpected(found.error());
    std::vector<jsonFileResponse> matches;
    if (found->Files) {
      for (const auto& entry : *found->Files) {
        if (entry.IsFile()) {
          matches.push_back(entry);
          continue;
        }
        if (!recursive) continue;
        // The folder name comes from the service, so it is sanitized before it becomes part of a
        // local path.
        std::string local = helpers::JoinPath(outputFilePath, sanitizeFileName(entry.Name));
        if (auto made = MakeDirs(local); !made) helpers::LogFatal(made.error().message());
        // The sub-folder is finished whole before this walk goes on; a failed
        // search inside it is reported and the walk continues.
        auto inner = Download({name}, std::to_string(entry.Id), spaceID, isPublic, true, local, overwrite);
        if (!inner) helpers::PrintError(inner.error(), JsonResponse);
      }
    }
    const size_t n = matches.size();
    // With three matches, a name containing a wildcard, or no name at all, takes all three; a
    // plain name makes the user pick one. A single match is taken without asking.
    if (n == 1 || (n > 1 && helpers::ContainsWildcard(name)) || nameless) {
      for (const auto& m : matches) uids.push_back(m.Uid);
    } else if (n > 1) {
      uids.push_back(pickFile(matches, "Multiple files found matching the given name, select which to download"));
    } else if (!recursive) {
      // A recursive run stays silent here, since the name may well match only inside sub-folders.
      HandleError(Error(Sprintf("Unable to find any files matching '%s' - verify it exists and you have access to it",
                                name.c_str())));
    }
  }

  // The parallel way treats the output path as a folder and asks nothing; the single way may take
  // it as a file name and may ask before overwriting. Several arguments or recursion choose the
  // parallel way even if just one file was found.
  if (uids.size() > 1 || args.size() > 1 || recursive) {
    parallelDownload(*this, uids, outputFilePath, overwrite);
  } else if (uids.size() == 1) {
    if (auto saved = DownloadFile(uids.front(), outputFilePath, overwrite); !saved) HandleError(saved.error());
  }
  return {};
}

}  // namespace zentrova
