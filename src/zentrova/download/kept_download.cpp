// A single-file download into a part file that outlives the run, with its record.
#include "zentrova/download/kept_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "helpers/pathclean.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/transfer_lock.h"
#include "helpers/strings.h"
#include "helpers/terminal/live_writer.h"
#include "helpers/terminal/output.h"
#include "zentrova/download/download_progress.h"
#include "zentrova/download/download_record.h"
#include "zentrova/download/local_file.h"
#include "zentrova/download/ranged_fetch.h"
#include "zentrova/download/stream_to_disk.h"
#include "zentrova/transfer_hint.h"
#include "zentrova/upload/upload_resume.h"

namespace zentrova {

namespace {

using helpers::Sprintf;

// Records and part files no run continued for a week are removed.
constexpr std::chrono::hours kKeptLifetime{24 * 7};
// A real record is well below this.
constexpr size_t kMaxDownloadRecordSize = 64 << 10;

std::optional<helpers::PrivateFolder> openDownloadRecords() {
  auto state = helpers::GetUserStateDir();
  if (!state) return std::nullopt;
  auto folder = helpers::PrivateFolder::Open(*state, {"ztv", "downloads"});
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// The lock file of a download beside its record: "<record name>.lock".
std::string lockNameOf(const DownloadIdentity& identity) { return identity.recordName() + ".lock"; }
bool isDownloadLockName(std::string_view name) {
  return name.ends_with(".lock") && isDownloadRecordName(name.substr(0, name.size() - 5));
}

DownloadIdentity identityOf(const ZTVClient& client, const std::string& uid, const std::string& target, int64_t size) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(helpers::PathFromUtf8(target), ec);
  return DownloadIdentity{RedactPassword(client.BaseURL), uid,
                          ec ? target : helpers::Utf8FromPath(absolute.lexically_normal()), size};
}

// Removes the part file a record names, when the file at its name is still
// that part (same device and inode): never another file put there since.
void removePartOf(const DownloadRecord& record) {
  auto folder = helpers::OpenFolder(folderPart(record.identity.path));
  if (!folder) return;
  const std::string part = record.identity.partName();
  auto info = helpers::LinkInfoAt(*folder, part, part);
  if (info && info->kind == helpers::PathKind::Regular && info->device == record.partDevice &&
      info->inode == record.partInode) {
    helpers::RemoveAt(*folder, part);
  }
}

// Writes the record of one download while its bytes arrive: at once on
// Flush, otherwise at most once per interval from a task of its own, so no
// range waits for the disk.
class RecordKeeper {
 public:
  RecordKeeper(const helpers::PrivateFolder& folder, DownloadRecord record)
      : folder_(folder), name_(record.identity.recordName()), record_(std::move(record)) {
    Flush();
    task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  ~RecordKeeper() { End(); }
  RecordKeeper(const RecordKeeper&) = delete;
  RecordKeeper& operator=(const RecordKeeper&) = delete;

  // The bytes now in the part file.
  void Note(const std::vector<RangeState>& ranges) {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < ranges.size() && i < record_.ranges.size(); ++i) record_.ranges[i].done = ranges[i].done;
    dirty_ = true;
  }
  // Writes what was noted now.
  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    if (removed_) return;
    // A record that cannot be written only costs a later run the bytes it would have kept.
    (void)folder_.Write(name_, encodeDownloadRecord(record_));
    dirty_ = false;
  }
  // The download needs no record any more.
  void Remove() {
    End();
    std::lock_guard<std::mutex> lock(mu_);
    removed_ = true;
    folder_.Remove(name_);
  }
  // The bytes the record counts.
  int64_t BytesHere() {
    std::lock_guard<std::mutex> lock(mu_);
    return record_.bytesHere();
  }
  // The last state written; the record stays.
  void End() {
    task_.request_stop();
    if (task_.joinable()) task_.join();
    if (dirty_) Flush();
  }

 private:
  void Run(std::stop_token stop) {
    std::mutex sleepMu;
    std::condition_variable_any sleep;
    std::unique_lock<std::mutex> lock(sleepMu);
    while (!sleep.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; }) &&
           !stop.stop_requested()) {
      bool dirty = false;
      {
        std::lock_guard<std::mutex> guard(mu_);
        dirty = dirty_;
      }
      if (dirty) Flush();
    }
  }

  const helpers::PrivateFolder& folder_;
  const std::string name_;
  std::mutex mu_;
  DownloadRecord record_;
  bool dirty_ = false;
  bool removed_ = false;
  std::jthread task_;
};

// The part file of an earlier run of this download, open, when its record,
// its file and the storage's content all still match; nothing otherwise.
helpers::UniqueFd earlierPart(const helpers::PrivateFolder& records, const helpers::FolderHandle& folder,
                              const DownloadIdentity& identity, const Validator& now, DownloadRecord& record) {
  auto text = records.Read(identity.recordName(), kMaxDownloadRecordSize);
  if (!text) return {};
  auto decoded = decodeDownloadRecord(*text);
  if (!decoded || !(decoded->identity == identity) || Validator{decoded->etag, decoded->lastModified} != now) return {};
  helpers::UniqueFd fd = helpers::OpenWritableAt(folder, identity.partName());
  if (!fd) return {};
  auto stamp = helpers::StampOfOpenFile(fd.get());
  if (!stamp || stamp->device != decoded->partDevice || stamp->inode != decoded->partInode ||
      stamp->size != identity.size) {
    return {};
  }
  record = std::move(*decoded);
  return fd;
}

// The ranges a new part file is fetched in: several when the file is large
// enough for that, else one.
std::vector<RecordedRange> freshRanges(const ZTVClient& client, int64_t size) {
  std::vector<RecordedRange> out;
  for (const ByteRange& r : splitRanges(size, size >= client.RangedDownloadMin ? kMaxRangeStreams : 1)) {
    out.push_back({r.offset, r.length, 0});
  }
  return out;
}

// The ranges a continuing run fetches: what the part holds stays one range
// each (adjacent ones joined), and the bytes still missing are cut so that
// up to `streams` ranges run at once, as many as a whole download of the
// file would use.
std::vector<RecordedRange> continuedRanges(const std::vector<RecordedRange>& recorded, int streams) {
  std::vector<RecordedRange> held, missing;
  for (const auto& r : recorded) {
    if (r.done > 0) {
      if (!held.empty() && held.back().offset + held.back().length == r.offset && held.back().done == held.back().length) {
        held.back().length += r.done;
        held.back().done += r.done;
      } else {
        held.push_back({r.offset, r.done, r.done});
      }
    }
    if (r.done < r.length) missing.push_back({r.offset + r.done, r.length - r.done, 0});
  }
  // The longest missing piece is halved while there are streams to spare.
  constexpr int64_t kSmallestSplit = int64_t{8} << 20;
  while (static_cast<int>(missing.size()) < streams) {
    auto longest = std::max_element(missing.begin(), missing.end(),
                                    [](const RecordedRange& a, const RecordedRange& b) { return a.length < b.length; });
    if (longest == missing.end() || longest->length < 2 * kSmallestSplit) break;
    const RecordedRange second{longest->offset + longest->length / 2, longest->length - longest->length / 2, 0};
    longest->length /= 2;
    missing.insert(longest + 1, second);
  }
  std::vector<RecordedRange> out = held;
  out.insert(out.end(), missing.begin(), missing.end());
  std::sort(out.begin(), out.end(), [](const RecordedRange& a, const RecordedRange& b) { return a.offset < b.offset; });
  return out;
}

}  // namespace

bool keepsPartFile(const ZTVClient& client, int64_t size) {
  return size > 0 && size >= client.ResumableDownloadMin && resumeEnabled();
}

void forgetKeptDownload(const ZTVClient& client, const std::string& uid, const std::string& target, int64_t size) {
  auto records = openDownloadRecords();
  if (!records) return;
  const DownloadIdentity identity = identityOf(client, uid, target, size);
  auto text = records->Read(identity.recordName(), kMaxDownloadRecordSize);
  if (!text) return;
  if (auto record = decodeDownloadRecord(*text)) removePartOf(*record);
  records->Remove(identity.recordName());
}

Result<void> downloadKeepingPart(const ZTVClient& client, const std::string& uid, const std::string& url,
                                 const std::string& target, int64_t size, bool showProgress, bool mayReplace) {
  auto plain = [&] { return DownloadFromUrl(client, url, target, size, showProgress, mayReplace, {}, nullptr, true); };
  // A link is followed and a special file written in place: the plain way.
  auto here = helpers::LinkInfo(target);
  if (!here || (here->kind != helpers::PathKind::Missing && here->kind != helpers::PathKind::Regular)) return plain();
  auto records = openDownloadRecords();
  if (!records) return plain();
  // Leftovers of downloads no run continued.
  for (const std::string& name : records->NamesOlderThan(kKeptLifetime, isDownloadRecordName)) {
    if (auto text = records->Read(name, kMaxDownloadRecordSize)) {
      if (auto old = decodeDownloadRecord(*text)) removePartOf(*old);
    }
    records->Remove(name);
  }

  const DownloadIdentity identity = identityOf(client, uid, target, size);
  // One run per download at a time: the part file and record are this run's.
  auto lock = helpers::TransferLock::Take(*records, lockNameOf(identity));
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return helpers::Fail(alreadyTransferring(target));
  helpers::TransferLock::RemoveUnheldOlderThan(*records, kKeptLifetime, isDownloadLockName);
  const std::string dir = folderPart(identity.path);
  auto opened = helpers::OpenFolder(dir);
  if (!opened) return helpers::Fail("cannot create a file in folder " + dir + ": " + opened.error().message());
  auto folder = std::make_shared<const helpers::FolderHandle>(std::move(*opened));
  const std::string partName = identity.partName();

  // The content as the storage serves it now; a storage that serves no
  // ranges, or names no validator, cannot continue a part file.
  auto validator = rangesServed(client, url, size);
  if (!validator || validator->ifRange().empty()) {
    forgetKeptDownload(client, uid, target, size);
    (*lock)->Finish();
    return plain();
  }
  DownloadRecord record;
  helpers::UniqueFd fd = earlierPart(*records, *folder, identity, *validator, record);
  const bool resumed = static_cast<bool>(fd);
  if (resumed) record.ranges = continuedRanges(record.ranges, size >= client.RangedDownloadMin ? kMaxRangeStreams : 1);
  if (!resumed) {
    // Whatever an earlier run left at the part's name does not hold these bytes.
    helpers::RemoveAt(*folder, partName);
    records->Remove(identity.recordName());
    if (helpers::CreatePrivateFileAt(*folder, partName, fd) != helpers::Placement::Done) {
      return helpers::Fail("cannot create a file in folder " + dir + ": " + helpers::LastErrorText());
    }
    auto stamp = helpers::StampOfOpenFile(fd.get());
    if (!stamp || !helpers::SetFileLength(fd.get(), size)) {
      const std::string why = helpers::LastErrorText();
      helpers::RemoveAt(*folder, partName);
      return helpers::Fail("write " + target + ": " + why);
    }
    record = DownloadRecord{identity, validator->etag, validator->lastModified, stamp->device, stamp->inode,
                            freshRanges(client, size)};
  }
  auto part = TempFile::Adopt(folder, helpers::PathBase(identity.path), target, partName, std::move(fd));
  RecordKeeper keeper(*records, record);
  // Ctrl-C or SIGTERM: the record's last state is written, and the user told.
  auto hint = [&] {
    if (!client.JsonResponse) printContinueHint(keeper.BytesHere(), size, "bytes");
  };
  helpers::InterruptHook onInterrupt([&] {
    keeper.Flush();
    hint();
  });

  RangeFetch fetch;
  for (const auto& r : record.ranges) fetch.ranges.push_back({{r.offset, r.length}, r.done});
  const int64_t already = record.bytesHere();
  if (resumed && !client.JsonResponse) {
    helpers::Print(Sprintf(">> Resuming download of %s: %s of %s already here\n",
                           helpers::ReplaceControlCharacters(target).c_str(), helpers::BinarySize(already).c_str(),
                           helpers::BinarySize(size).c_str()));
  }
  helpers::LiveWriter live(stdout);
  ProgressWriter progress = NewProgressWriter(size, live);
  progress.Downloaded = already;
  if (showProgress) live.Start(std::chrono::milliseconds(50));
  bool diskFull = false;
  fetch.beforeResume = [&] {
    keeper.Note(fetch.ranges);
    keeper.Flush();
  };
  auto fetched = fetchRanges(
      client, url, size, *validator, target,
      [&](std::string_view block, int64_t offset) {
        if (part->WriteAt(block, offset)) return true;
        diskFull = errno == ENOSPC;
        return false;
      },
      [&](std::string_view block) {
        keeper.Note(fetch.ranges);
        if (showProgress) progress.Write(block);
      },
      fetch);
  if (showProgress) {
    progress.Finish();
    live.Stop();
  }
  if (fetched) {
    auto placed = part->Place(mayReplace);
    keeper.Remove();
    (*lock)->Finish();
    return placed;
  }
  if (diskFull || fetch.refused) {
    // Nothing a later run could continue: the part goes with its record.
    keeper.Remove();
    (*lock)->Finish();
    return fetched;
  }
  part->Keep();
  keeper.End();
  hint();
  return fetched;
}

}  // namespace zentrova
