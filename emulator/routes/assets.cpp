// Asset routes: an asset is registered with its name, readme and file list,
// its archive arrives as the chunks of an open file, and closing the asset
// assembles and keeps the archive's bytes; and the listing of assets.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

void AddAssetRoutes(RouteTable& api) {
  using I = Emulator::Impl;
  api.Add("POST", "/api/create_asset", &I::ApiCreateAsset);
  api.Add("POST", "/api/close_asset", &I::ApiCloseAsset);
  api.Add("GET", "/api/v2/cli/assets", &I::ApiListAssets);
}

void Emulator::Impl::ApiCreateAsset(Ctx& c) {
  json body = c.JsonBody();
  std::string name = Str(body, "name");
  if (name.empty()) Fail(422, "MissingMember", "\"name\" is required");
  // The name is kept as given, folders and all: it is a name, not a place.
  if (!name.ends_with(".tar") && !name.ends_with(".tar.gz")) {
    Fail(422, "InvalidName", "An asset name must end with .tar or .tar.gz");
  }
  if (body.contains("description") && !body["description"].is_string()) {
    Fail(422, "InvalidBody", "\"description\" must be a text");
  }
  if (!body.contains("paths") || !body["paths"].is_array()) Fail(422, "MissingMember", "\"paths\" must be a list");
  for (const auto& p : body["paths"]) {
    if (!p.is_string()) Fail(422, "InvalidBody", "\"paths\" must hold texts");
  }
  std::lock_guard<std::mutex> lock(mu);
  std::string fileUid = AddOpenFileLocked(name, "private", 0, "asset").uid;
  std::string assetUid = NewUid("asset");
  entities[assetUid] = json{{"kind", "asset"},
                            {"uid", assetUid},
                            {"name", name},
                            {"fileUid", fileUid},
                            {"description", Str(body, "description")},
                            {"paths", body["paths"]},
                            {"scope", "private"},
                            {"state", "open"},
                            {"added_by", userName},
                            {"created_at", util::FormatUtc(util::NowSeconds())}};
  SaveLocked();
  c.ReplyJson(200, json{{"id", fileUid}, {"asset_uid", assetUid}});
}

void Emulator::Impl::ApiCloseAsset(Ctx& c) {
  json body = c.JsonBody();
  std::string fileUid = Str(body, "id");
  if (fileUid.empty()) Fail(422, "MissingMember", "\"id\" is required");
  {
    std::lock_guard<std::mutex> lock(mu);
    const NodeRec* n = FindFile(fileUid);
    if (n == nullptr || n->kind != "asset") Fail(404, "NotFound", "Asset file " + fileUid + " not found");
  }
  CloseFileCommon(c, fileUid);
  std::lock_guard<std::mutex> lock(mu);
  for (auto& [uid, e] : entities) {
    if (Str(e, "kind") == "asset" && Str(e, "fileUid") == fileUid) {
      e["state"] = "closed";
      if (const NodeRec* n = FindFile(fileUid)) e["file_size"] = n->size;
    }
  }
  SaveLocked();
}

// ---------------------------------------------------------------- asset listing

void Emulator::Impl::ApiListAssets(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  c.ReplyJson(200, EntitiesIn(*this, "asset", CheckScope(c.Param("scope"), *this)));
}

}  // namespace zemu
