#include "zentrova/listing_records.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "helpers/json/json_text.h"
#include "zentrova/transport/reply_decode.h"

namespace zentrova {

using nlohmann::json;

helpers::Result<jsonFileResponse> DecodeFileResponse(const json& value) {
  jsonFileResponse f;
  if (value.is_null()) return f;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("files[]", "an object", value));
  for (auto r : {ReadInt64(value, "id", f.Id), ReadText(value, "uid", f.Uid), ReadText(value, "name", f.Name),
                 ReadText(value, "type", f.Type), ReadBool(value, "locked", f.Locked),
                 ReadText(value, "state", f.State), ReadText(value, "added_by", f.AddedBy),
                 ReadText(value, "created_at", f.CreatedAt), ReadInt64(value, "file_size", f.Size),
                 ReadInt64(value, "children", f.Children)}) {
    if (!r) return std::unexpected(r.error());
  }
  return f;
}

helpers::Result<jsonListingResponse> DecodeListingResponse(const json& value) {
  jsonListingResponse r;
  if (value.is_null()) return r;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("(reply)", "an object", value));

  if (const json* meta = helpers::FindMemberCI(value, "meta"); meta != nullptr && !meta->is_null()) {
    if (!meta->is_object()) return std::unexpected(DecodeTypeError("meta", "an object", *meta));
    if (auto s = ReadText(*meta, "scope", r.Meta.Scope); !s) return std::unexpected(s.error());
    if (auto s = ReadText(*meta, "path", r.Meta.Path); !s) return std::unexpected(s.error());
  }

  if (const json* files = helpers::FindMemberCI(value, "files"); files != nullptr && !files->is_null()) {
    if (!files->is_array()) return std::unexpected(DecodeTypeError("files", "an array", *files));
    std::vector<jsonFileResponse> list;
    list.reserve(files->size());
    for (const auto& entry : *files) {
      auto f = DecodeFileResponse(entry);
      if (!f) return std::unexpected(f.error());
      list.push_back(std::move(*f));
    }
    r.Files = std::move(list);
  }
  return r;
}

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads a listing reply straight into its records, without a decoded value
// of the whole reply beside them. It takes only the plain form: members
// named exactly as the records name them, each at most once, of the kind
// its field has, integers within the 64-bit range. Anything else (another
// kind, a name differing only in letter case, a number the general decoder
// would refuse) ends the reading, and the caller decodes the reply the
// general way, whose rules and messages then apply.
class ListingReader final : public helpers::JSONEvents {
 public:
  // A first reading only counts the records, keeping none; the second one
  // is given that count, so the list is made once in its final size (a
  // list that grows holds its records twice while it moves them).
  static ListingReader Counting() { return ListingReader(true, 0); }
  static ListingReader Reading(size_t expected) { return ListingReader(false, expected); }

  bool complete() const { return where_ == Where::Done; }
  size_t count() const { return counted_; }
  jsonListingResponse Take() { return std::move(r_); }

  bool Open(char bracket) override {
    if (skip_ > 0 || slot_ == Slot::Ignore) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::Start:
        if (bracket != '{') return false;
        where_ = Where::Top;
        return true;
      case Where::Top:
        if (slot_ == Slot::Meta && bracket == '{') {
          where_ = Where::Meta;
        } else if (slot_ == Slot::Files && bracket == '[') {
          where_ = Where::Files;
          r_.Files.emplace().reserve(expected_);  // nothing for a count
        } else {
          return false;
        }
        slot_ = Slot::None;
        return true;
      case Where::Files:
        if (bracket != '{') return false;
        NewRecord();
        seen_ = 0;
        where_ = Where::Record;
        return true;
      default: return false;  // a container where a field's value belongs
    }
  }

  bool Close(char) override {
    if (skip_ > 0) {
      if (--skip_ == 0) slot_ = Slot::None;
      return true;
    }
    switch (where_) {
      case Where::Top: where_ = Where::Done; break;
      case Where::Meta:
      case Where::Files: where_ = Where::Top; break;
      case Where::Record: where_ = Where::Files; break;
      default: return false;
    }
    return true;
  }

  bool Key(std::string name) override {
    if (skip_ > 0) return true;
    static constexpr std::string_view kTop[] = {"meta", "files"};
    static constexpr std::string_view kMeta[] = {"scope", "path"};
    static constexpr std::string_view kRecord[] = {"id",    "uid",      "name",       "type",      "locked",
                                                   "state", "added_by", "created_at", "file_size", "children"};
    switch (where_) {
      case Where::Top: return Name(name, kTop, Slot::Meta);
      case Where::Meta: return Name(name, kMeta, Slot::Scope);
      case Where::Record: return Name(name, kRecord, Slot::Id);
      default: return false;
    }
  }

  bool String(std::string text) override {
    if (skip_ > 0) return true;
    switch (TakeSlot()) {
      case Slot::Ignore: return true;
      case Slot::Scope: r_.Meta.Scope = std::move(text); return true;
      case Slot::Path: r_.Meta.Path = std::move(text); return true;
      case Slot::Uid: record().Uid = std::move(text); return true;
      case Slot::Name: record().Name = std::move(text); return true;
      case Slot::Type: record().Type = std::move(text); return true;
      case Slot::State: record().State = std::move(text); return true;
      case Slot::AddedBy: record().AddedBy = std::move(text); return true;
      case Slot::CreatedAt: record().CreatedAt = std::move(text); return true;
      default: return false;
    }
  }

  bool Number(std::string_view text) override {
    if (skip_ > 0) return Finite(text);
    int64_t* field = nullptr;
    switch (TakeSlot()) {
      case Slot::Ignore: return Finite(text);
      case Slot::Id: field = &record().Id; break;
      case Slot::Size: field = &record().Size; break;
      case Slot::Children: field = &record().Children; break;
      default: return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *field);
    return ec == std::errc() && end == text.data() + text.size();
  }

  bool Literal(std::string_view word) override {
    if (skip_ > 0) return true;
    const Slot slot = TakeSlot();
    if (slot == Slot::Ignore) return true;
    if (word == "null") {
      // Null leaves a field at its zero value, meta empty, the list absent;
      // an element null is a record of zero values.
      if (where_ == Where::Files && slot == Slot::None) NewRecord();
      return slot != Slot::None || where_ == Where::Files;
    }
    if (slot != Slot::Locked) return false;
    record().Locked = word == "true";
    return true;
  }

 private:
  enum class Where { Start, Top, Meta, Files, Record, Done };
  // What the next value is for; the names of each level in their order.
  enum class Slot {
    None,
    Ignore,
    Meta, Files,
    Scope, Path,
    Id, Uid, Name, Type, Locked, State, AddedBy, CreatedAt, Size, Children,
  };

  // The general decoder refuses a whole reply for one number beyond the
  // range of a double, also in a member nobody reads.
  static bool Finite(std::string_view text) {
    if (text.size() < 18 && text.find_first_of(".eE") == std::string_view::npos) return true;
    return std::isfinite(std::strtod(std::string(text).c_str(), nullptr));
  }

  template <size_t N>
  bool Name(const std::string& name, const std::string_view (&names)[N], Slot first) {
    for (size_t k = 0; k < N; ++k) {
      if (name == names[k]) {
        // A member given twice: the general decoder decides which counts.
        const unsigned bit = 1u << (static_cast<unsigned>(first) + k);
        if ((seenAt() & bit) != 0) return false;
        seenAt() |= bit;
        slot_ = static_cast<Slot>(static_cast<size_t>(first) + k);
        return true;
      }
      if (EqualFoldASCII(name, names[k])) return false;
    }
    slot_ = Slot::Ignore;
    return true;
  }

  // The members seen so far of the object being read.
  unsigned& seenAt() { return where_ == Where::Record ? seen_ : where_ == Where::Meta ? seenMeta_ : seenTop_; }

  Slot TakeSlot() {
    const Slot slot = slot_;
    slot_ = Slot::None;
    return slot;
  }
  ListingReader(bool counting, size_t expected) : counting_(counting), expected_(expected) {}

  void NewRecord() {
    ++counted_;
    if (counting_) {
      scratch_ = jsonFileResponse();
    } else {
      r_.Files->emplace_back();
    }
  }
  jsonFileResponse& record() { return counting_ ? scratch_ : r_.Files->back(); }

  bool counting_;
  size_t expected_;
  size_t counted_ = 0;
  jsonFileResponse scratch_;  // the record being read while counting
  jsonListingResponse r_;
  Where where_ = Where::Start;
  Slot slot_ = Slot::None;
  size_t skip_ = 0;  // levels of an ignored member's value still open
  unsigned seenTop_ = 0, seenMeta_ = 0, seen_ = 0;
};

}  // namespace

helpers::Result<jsonListingResponse> ParseListingResponse(std::string_view body) {
  // A listing can be large: it is read straight into the records when it
  // has the plain form, so the reply is never held a second time as a
  // decoded value.
  ListingReader counter = ListingReader::Counting();
  if (helpers::ReadJSONEvents(body, counter) && counter.complete()) {
    ListingReader reader = ListingReader::Reading(counter.count());
    if (helpers::ReadJSONEvents(body, reader) && reader.complete()) return reader.Take();
  }
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  return DecodeListingResponse(*value);
}

nlohmann::ordered_json EncodeFileResponse(const jsonFileResponse& f) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = f.Id;
  o["uid"] = f.Uid;
  o["name"] = f.Name;
  o["type"] = f.Type;
  o["locked"] = f.Locked;
  o["state"] = f.State;
  o["added_by"] = f.AddedBy;
  o["created_at"] = f.CreatedAt;
  o["file_size"] = f.Size;
  if (f.Children != 0) o["children"] = f.Children;
  return o;
}

nlohmann::ordered_json EncodeListingResponse(const jsonListingResponse& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  meta["scope"] = r.Meta.Scope;
  meta["path"] = r.Meta.Path;
  o["meta"] = std::move(meta);
  if (r.Files) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : *r.Files) files.push_back(EncodeFileResponse(f));
    o["files"] = std::move(files);
  } else {
    o["files"] = nullptr;
  }
  return o;
}

}  // namespace zentrova
