// Asset routes: an asset is registered with its name, readme and file list,
// its archive arrives as the chunks of an open file, and closing the asset
// assembles and keeps the archive's bytes; and the listing of assets.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

void ApiCreateAsset(Store& store, Ctx& c) {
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
  std::lock_guard<std::mutex> lock(store.mu);
  std::string fileUid = store.AddOpenFileLocked(name, "private", 0, "asset").uid;
  std::string assetUid = store.NewUid("asset");
  store.entities[assetUid] = json{{"kind", "asset"},
                            {"uid", assetUid},
                            {"name", name},
                            {"fileUid", fileUid},
                            {"description", Str(body, "description")},
                            {"paths", body["paths"]},
                            {"scope", "private"},
                            {"state", "open"},
                            {"added_by", store.userName},
                            {"created_at", util::FormatUtc(util::NowSeconds())}};
  store.SaveLocked();
  c.ReplyJson(200, json{{"id", fileUid}, {"asset_uid", assetUid}});
}

void ApiCloseAsset(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  std::string fileUid = Str(body, "id");
  if (fileUid.empty()) Fail(422, "MissingMember", "\"id\" is required");
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    const NodeRec* n = impl.FindFile(fileUid);
    if (n == nullptr || n->kind != "asset") Fail(404, "NotFound", "Asset file " + fileUid + " not found");
  }
  impl.CloseFileCommon(c, fileUid);
  std::lock_guard<std::mutex> lock(impl.mu);
  for (auto& [uid, e] : impl.entities) {
    if (Str(e, "kind") == "asset" && Str(e, "fileUid") == fileUid) {
      e["state"] = "closed";
      if (const NodeRec* n = impl.FindFile(fileUid)) e["file_size"] = n->size;
    }
  }
  impl.SaveLocked();
}

// ---------------------------------------------------------------- asset listing

void ApiListAssets(Store& store, Ctx& c) {
  std::lock_guard<std::mutex> lock(store.mu);
  c.ReplyJson(200, EntitiesIn(store, "asset", CheckScope(c.Param("scope"), store)));
}

void AddAssetRoutes(RouteTable& api) {
  api.Add("POST", "/api/create_asset", ApiCreateAsset);
  api.Add("POST", "/api/close_asset", ApiCloseAsset);
  api.Add("GET", "/api/v2/cli/assets", ApiListAssets);
}

}  // namespace zemu
