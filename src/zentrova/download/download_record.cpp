#include "zentrova/download/download_record.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "zentrova/upload/md5.h"

namespace zentrova {

namespace {

constexpr int kDownloadRecordVersion = 1;
constexpr std::string_view kDownloadRecordPrefix = "download-";
constexpr std::string_view kDownloadRecordSuffix = ".json";

// The text member `name` of `in`; nothing when absent or of another type.
std::optional<std::string> textOf(const nlohmann::json& in, const char* name) {
  auto it = in.find(name);
  if (it == in.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The non-negative integer member `name` of `in`, within int64_t.
std::optional<int64_t> countOf(const nlohmann::json& in, const char* name) {
  auto it = in.find(name);
  if (it == in.end() || !it->is_number_unsigned()) return std::nullopt;
  const uint64_t n = it->get<uint64_t>();
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::string identityDigest(const DownloadIdentity& id) {
  // Fields joined by a byte none of them can hold in a request or a path.
  Md5 digest;
  const std::string size = std::to_string(id.size);
  for (const std::string* part : {&id.server, &id.uid, &id.path, &size}) {
    digest.Update(part->data(), part->size());
    digest.Update("", 1);
  }
  auto hex = digest.HexDigest();
  return hex ? *hex : std::string(32, '0');
}

}  // namespace

std::string DownloadIdentity::recordName() const {
  return std::string(kDownloadRecordPrefix) + identityDigest(*this) + std::string(kDownloadRecordSuffix);
}

std::string DownloadIdentity::partName() const {
  std::string base = helpers::PathBase(path);
  // Within file-name limits; cut on a character boundary.
  if (base.size() > 100) {
    size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return "." + base + "." + identityDigest(*this).substr(0, 12) + ".partial";
}

int64_t DownloadRecord::bytesHere() const {
  int64_t total = 0;
  for (const auto& r : ranges) total += r.done;
  return total;
}

bool isDownloadRecordName(std::string_view name) {
  if (name.starts_with('.')) {
    // ".<record name>.tmp-<random>": a record being replaced
    const size_t tmp = name.find(".tmp-");
    return tmp != std::string_view::npos && isDownloadRecordName(name.substr(1, tmp - 1));
  }
  return name.size() == kDownloadRecordPrefix.size() + 32 + kDownloadRecordSuffix.size() &&
         name.starts_with(kDownloadRecordPrefix) && name.ends_with(kDownloadRecordSuffix);
}

std::string encodeDownloadRecord(const DownloadRecord& record) {
  nlohmann::ordered_json out;
  out["version"] = kDownloadRecordVersion;
  out["server"] = record.identity.server;
  out["uid"] = record.identity.uid;
  out["path"] = record.identity.path;
  out["size"] = record.identity.size;
  out["etag"] = record.etag;
  out["last_modified"] = record.lastModified;
  out["part_device"] = record.partDevice;
  out["part_inode"] = record.partInode;
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  for (const auto& r : record.ranges) ranges.push_back({{"offset", r.offset}, {"length", r.length}, {"done", r.done}});
  out["ranges"] = std::move(ranges);
  return helpers::EncodeJSON(out) + "\n";
}

std::optional<DownloadRecord> decodeDownloadRecord(std::string_view text) {
  auto decoded = helpers::DecodeJSON(text);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  const nlohmann::json& in = *decoded;
  if (countOf(in, "version") != kDownloadRecordVersion) return std::nullopt;
  auto server = textOf(in, "server"), uid = textOf(in, "uid"), path = textOf(in, "path");
  auto etag = textOf(in, "etag"), lastModified = textOf(in, "last_modified");
  auto size = countOf(in, "size"), device = countOf(in, "part_device"), inode = countOf(in, "part_inode");
  auto ranges = in.find("ranges");
  if (!server || !uid || !path || !etag || !lastModified || !size || !device || !inode || *size <= 0 ||
      ranges == in.end() || !ranges->is_array() || ranges->empty() || ranges->size() > 64) {
    return std::nullopt;
  }
  DownloadRecord record{{*server, *uid, *path, *size}, *etag, *lastModified, static_cast<uint64_t>(*device),
                        static_cast<uint64_t>(*inode), {}};
  int64_t next = 0;
  for (const auto& r : *ranges) {
    if (!r.is_object()) return std::nullopt;
    auto offset = countOf(r, "offset"), length = countOf(r, "length"), done = countOf(r, "done");
    // In order, without gap or overlap, each done within its range.
    if (!offset || !length || !done || *offset != next || *length <= 0 || *length > *size - next || *done > *length) {
      return std::nullopt;
    }
    record.ranges.push_back({*offset, *length, *done});
    next += *length;
  }
  if (next != *size) return std::nullopt;
  return record;
}

}  // namespace zentrova
