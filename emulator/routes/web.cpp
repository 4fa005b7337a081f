// Read-only web pages for the addresses ztv prints on the service's web
// site: a file, a folder with its entries, an asset and an execution, in
// My Home or in a space. Plain HTML with a little CSS, no script and nothing
// fetched from elsewhere (the Content-Security-Policy forbids both). Like the
// storage addresses they need no key: the emulator listens on 127.0.0.1 only.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

namespace {

using I = Emulator::Impl;

// ---------------------------------------------------------------- HTML

std::string Esc(std::string_view text) {
  // Builds the result in one pass over the input, so the ampersands it writes are not escaped a
  // second time. Both quote characters are covered, which lets the same function serve element
  // text and quoted attribute values.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Takes both arguments raw and escapes them here; text that was already escaped would show its
// entities to the reader. Percent-encoding of a path segment stays with the caller.
std::string Link(const std::string& href, std::string_view text) {
  return "<a href=\"" + Esc(href) + "\">" + Esc(text) + "</a>";
}

// "1.5 KiB (1536 bytes)"
std::string SizeText(int64_t size) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(size);
  size_t unit = 0;
  // The bound on the unit keeps the index inside the array, so anything from 1024 PiB up is still
  // given in PiB. 3145728 is divided twice and prints as "3.0 MiB (3145728 bytes)".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  // Below 1024 nothing was divided, so the exact count stands alone: 1023 gives "1023 B".
  if (unit == 0) std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  else std::snprintf(text, sizeof text, "%.1f %s (%lld bytes)", value, units[unit], static_cast<long long>(size));
  return text;
}

// Zero takes the plural, "0 entries".
std::string EntriesText(int64_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

// Returns finished HTML with each tag escaped, so callers put it in a Facts value without another
// Esc.
std::string TagsHtml(const std::vector<std::string>& tags) {
  if (tags.empty()) return "<span class=\"none\">none</span>";
  std::string out;
  for (const std::string& tag : tags) out += "<span class=\"tag\">" + Esc(tag) + "</span>";
  return out;
}

// A table of facts; the values are HTML already.
using Facts = std::vector<std::pair<std::string, std::string>>;

// Escapes the names but inserts the values untouched, so whoever fills a Facts list must escape
// every raw string in it.
std::string FactsHtml(const Facts& facts) {
  std::string out = "<table class=\"facts\">\n";
  for (const auto& [name, value] : facts) out += "<tr><th>" + Esc(name) + "</th><td>" + value + "</td></tr>\n";
  return out + "</table>\n";
}

// Goes inline into each page, because the policy ReplyPage sends lets no stylesheet be loaded from
// an address.
constexpr const char* kStyle =
    "body{font-family:sans-serif;color:#1d2733;background:#f6f8fa;margin:0}"
    "header{background:#1d3b5c;color:#fff;padding:.8rem 2rem;font-size:.95rem}"
    "header b{margin-right:1rem}"
    "main{max-width:56rem;margin:1.5rem auto;background:#fff;padding:1.5rem 2rem;border:1px solid #d8dee4;"
    "border-radius:6px}"
    "h1{font-size:1.4rem;margin:.2rem 0 1rem;word-break:break-all}"
    ".kind{color:#57606a;font-size:.85rem;text-transform:uppercase;letter-spacing:.05em}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:.35rem .8rem;border-bottom:1px solid #eaeef2;vertical-align:top}"
    "table.facts th{width:9rem;color:#57606a;font-weight:normal}"
    ".tag{display:inline-block;background:#ddf4ff;color:#0a3069;border-radius:1rem;padding:0 .6rem;"
    "margin-right:.3rem}"
    ".none{color:#8c959f}"
    "a{color:#0969da}"
    "a.download{display:inline-block;margin-top:1rem;background:#1f883d;color:#fff;padding:.4rem 1rem;"
    "border-radius:6px;text-decoration:none}"
    ".crumbs{margin-bottom:.5rem;font-size:.9rem}";

// Escapes the kind, title and area, but takes the body as finished HTML. The area follows the bold
// site name directly, so callers pass it with a leading space, or empty for none.
void ReplyPage(Ctx& c, int status, const std::string& kind, const std::string& title, const std::string& area,
               const std::string& body) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Esc(title) +
                     " - Zentrova</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<header><b>Zentrova</b>" +
                     Esc(area) + "</header>\n<main>\n<div class=\"kind\">" + Esc(kind) + "</div>\n<h1>" + Esc(title) +
                     "</h1>\n" + body + "</main>\n</body>\n</html>\n";
  c.res.status = status;
  // Everything is refused except inline styles. A page that gains a script or an image needs this
  // policy changed too, or the browser blocks it.
  c.res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  c.res.set_header("X-Content-Type-Options", "nosniff");
  // A file page carries a fresh signed address: never kept.
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(html, "text/html; charset=utf-8");
}

// `what` may repeat text from the request; it is passed on raw because ReplyPage escapes the
// title.
void NotFoundPage(Ctx& c, const std::string& what) {
  ReplyPage(c, 404, "Not found", what + " not found", "", "<p>There is nothing at this address.</p>\n");
}

// ---------------------------------------------------------------- areas

// The area an address names: My Home ("/home/...", private or public
// entities) or a space ("/spaces/N/...").
struct Area {
  std::string space;  // the space number, empty for My Home
  std::string scope;  // "private" or "space-N"
  std::string label;  // "My Home", "Space 12: Title"
  std::string base;   // "/home" or "/spaces/N"

  // My Home covers two entity scopes while its `scope` field names only "private", so membership
  // has to be tested here and not by comparing that field. A space holds exactly its own scope.
  bool Holds(const std::string& entityScope) const {
    return space.empty() ? entityScope == "private" || entityScope == "public" : entityScope == scope;
  }
};

// Without a space: My Home. A space number that is not one is no area.
std::optional<Area> AreaOf(const I& impl, const std::string& space) {
  // Reads the store's spaces without locking, so the caller must already hold impl.mu, as the
  // pages below do.
  if (space.empty()) return Area{"", "private", "My Home", "/home"};
  auto id = util::ParseInt(space);
  if (!id || impl.spaces.count(*id) == 0) return std::nullopt;
  // The lookup is sure to succeed after the count above. Number 12 with the title "Lab" gives the
  // scope "space-12", the label "Space 12: Lab" and the base "/spaces/12"; an empty title leaves
  // out the colon.
  const std::string& title = impl.spaces.at(*id).title;
  return Area{std::to_string(*id), "space-" + std::to_string(*id),
              "Space " + std::to_string(*id) + (title.empty() ? "" : ": " + title), "/spaces/" + std::to_string(*id)};
}

// Folder id 0 stands for the area's root and gets no query: "/home/files", against
// "/home/files?folder_id=7" for folder 7.
std::string FolderHref(const Area& area, int64_t id) {
  return area.base + "/files" + (id == 0 ? "" : "?folder_id=" + std::to_string(id));
}

// The folders from the area's root down to `folder`, each a link.
std::string Crumbs(const I& impl, const Area& area, const NodeRec* folder) {
  // Collected from the given folder upwards, then printed in reverse so the root comes first. A
  // null folder leaves just the area's own link.
  std::vector<const NodeRec*> chain;
  // The step limit ends the walk even if parent ids should form a loop.
  for (int guard = 0; folder != nullptr && guard < 10000; ++guard) {
    chain.push_back(folder);
    auto it = impl.nodes.find(folder->parentId);
    // A parent id of 0 means the root is reached; an id with no node also ends the walk, and the
    // crumbs then start at the last folder found.
    folder = folder->parentId != 0 && it != impl.nodes.end() ? &it->second : nullptr;
  }
  std::string out = "<div class=\"crumbs\">" + Link(FolderHref(area, 0), area.label);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += " / " + Link(FolderHref(area, (*it)->id), (*it)->name);
  return out + "</div>\n";
}

// A file directly in the root yields nullptr, which Crumbs takes as "no folders to show".
const NodeRec* ParentFolder(I& impl, const NodeRec& n) { return n.parentId != 0 ? impl.FindFolder(n.parentId) : nullptr; }

// ---------------------------------------------------------------- pages

void FilePage(I& impl, Ctx& c, const std::string& space, const std::string& uid) {
  // Held until the reply is built, since `n` points at a record that is read right up to the end.
  std::lock_guard<std::mutex> lock(impl.mu);
  const std::optional<Area> area = AreaOf(impl, space);
  const NodeRec* n = impl.FindFile(uid);
  // An unknown space, an unknown UID and a file that belongs to another area all get the same
  // page, so the answer does not tell them apart. The Holds test keeps a space's file from showing
  // under /home.
  if (!area || n == nullptr || n->kind != "file" || !area->Holds(n->scope)) return NotFoundPage(c, "File " + uid);
  // The size counts as known only in the state "closed"; before that the page says so instead of
  // printing a number.
  Facts facts = {{"UID", Esc(n->uid)},
                 {"Size", n->state == "closed" ? Esc(SizeText(n->size)) : "<span class=\"none\">not known yet</span>"},
                 {"State", Esc(n->state)},
                 {"Created", Esc(util::FormatUtc(n->createdAt))}};
  if (n->closedAt != 0) facts.push_back({"Closed", Esc(util::FormatUtc(n->closedAt))});
  facts.push_back({"Added by", Esc(n->addedBy)});
  if (!n->description.empty()) facts.push_back({"Description", Esc(n->description)});
  facts.push_back({"Tags", TagsHtml(n->tags)});
  std::string body = Crumbs(impl, *area, ParentFolder(impl, *n)) + FactsHtml(facts);
  if (n->state == "closed") {
    // Read once, so that the lifetime signed into the link and the one stated below it agree.
    const int64_t ttl = impl.opt.signedUrlTtlSeconds;
    body += "<a class=\"download\" href=\"" + Esc(impl.SignDownload(*n, ttl)) + "\">Download</a>\n";
    body += "<p class=\"none\">The download link is valid for " + std::to_string(ttl) + " seconds.</p>\n";
  }
  ReplyPage(c, 200, "File", n->name, " " + area->label, body);
}

void FolderPage(I& impl, Ctx& c, const std::string& space) {
  std::lock_guard<std::mutex> lock(impl.mu);
  const std::optional<Area> area = AreaOf(impl, space);
  if (!area) return NotFoundPage(c, "Space " + space);
  // Id 0 with a null folder means the area's root, and stays so when the request has no folder_id.
  int64_t id = 0;
  const NodeRec* folder = nullptr;
  if (c.HasParam("folder_id")) {
    auto parsed = util::ParseInt(c.Param("folder_id"));
    // Text that is not a number ends up as a null folder, just like an unknown id, and both lead
    // to the 404 below.
    folder = parsed ? impl.FindFolder(*parsed) : nullptr;
    if (folder == nullptr || !area->Holds(folder->scope)) return NotFoundPage(c, "Folder " + c.Param("folder_id"));
    id = folder->id;
  }
  // A folder is listed under its own scope: a public folder in My Home looks for "public"
  // children, which the area's "private" would miss. At the root there is no folder, so the area's
  // scope is used.
  const std::string scope = folder != nullptr ? folder->scope : area->scope;
  std::string rows;
  for (const NodeRec* child : impl.ChildrenOf(scope, id)) {
    const bool isFile = child->IsFile();
    // The UID becomes one path segment, so it is encoded here and decoded again by
    // RouteTable::Find. Folders have no path of their own and return to this page through
    // folder_id.
    const std::string href = isFile ? area->base + "/files/" + util::PercentEncodeSegment(child->uid)
                                    : FolderHref(*area, child->id);
    // The size column depends on the entry: a closed file shows its size, another file its state,
    // and a folder the number of its children.
    rows += "<tr><td>" + Link(href, child->name + (isFile ? "" : "/")) + "</td><td>" +
            (isFile ? Esc(child->state == "closed" ? SizeText(child->size) : child->state)
                    : Esc(EntriesText(impl.ChildCount(child->id)))) +
            "</td><td>" + Esc(util::FormatUtc(child->createdAt)) + "</td><td>" + TagsHtml(child->tags) + "</td></tr>\n";
  }
  std::string body = Crumbs(impl, *area, folder);
  if (folder != nullptr) {
    body += FactsHtml({{"ID", Esc(std::to_string(folder->id))},
                       {"Path", Esc(impl.FolderPath(folder))},
                       {"Created", Esc(util::FormatUtc(folder->createdAt))},
                       {"Tags", TagsHtml(folder->tags)}});
  }
  body += rows.empty() ? "<p class=\"none\">This folder is empty.</p>\n"
                       : "<h2>Entries</h2>\n<table class=\"entries\">\n<tr><th>Name</th><th>Size</th><th>Created</th>"
                         "<th>Tags</th></tr>\n" + rows + "</table>\n";
  ReplyPage(c, 200, "Folder", folder != nullptr ? folder->name : area->label, " " + area->label, body);
}

void AssetPage(I& impl, Ctx& c) {
  const std::string& id = c.captures[0];
  std::lock_guard<std::mutex> lock(impl.mu);
  // ztv prints the address of the asset's archive file; the asset's own UID works too.
  const json* asset = nullptr;
  // The map is keyed by the entity's own UID, so matching the archive's UID as well takes a scan
  // instead of a lookup.
  for (const auto& [uid, e] : impl.entities) {
    if (Str(e, "kind") == "asset" && (uid == id || Str(e, "fileUid") == id)) asset = &e;
  }
  if (asset == nullptr) return NotFoundPage(c, "Asset " + id);
  // May be null, so the size, the tags and the download link each test it before use.
  const NodeRec* archive = impl.FindFile(Str(*asset, "fileUid"));
  Facts facts = {{"UID", Esc(Str(*asset, "uid"))},
                 {"Archive", Esc(Str(*asset, "fileUid"))},
                 {"State", Esc(Str(*asset, "state"))},
                 {"Size", archive != nullptr && archive->state == "closed" ? Esc(SizeText(archive->size))
                                                                           : "<span class=\"none\">not known yet</span>"},
                 {"Created", Esc(Str(*asset, "created_at"))},
                 {"Added by", Esc(Str(*asset, "added_by"))}};
  if (!Str(*asset, "description").empty()) facts.push_back({"Description", Esc(Str(*asset, "description"))});
  facts.push_back({"Tags", TagsHtml(archive != nullptr ? archive->tags : std::vector<std::string>{})});
  std::string body = FactsHtml(facts);
  // The order matters: indexing a const json object with a key it lacks is undefined, so contains
  // comes first.
  if (asset->contains("paths") && (*asset)["paths"].is_array() && !(*asset)["paths"].empty()) {
    body += "<h2>Files</h2>\n<ul>\n";
    // An entry that is not a string becomes an empty item, as get would throw on it.
    for (const auto& p : (*asset)["paths"]) body += "<li>" + Esc(p.is_string() ? p.get<std::string>() : "") + "</li>\n";
    body += "</ul>\n";
  }
  if (archive != nullptr && archive->state == "closed") {
    body += "<a class=\"download\" href=\"" + Esc(impl.SignDownload(*archive, impl.opt.signedUrlTtlSeconds)) +
            "\">Download the archive</a>\n";
  }
  // The label is fixed because assets are routed under /home alone.
  ReplyPage(c, 200, "Asset", Str(*asset, "name"), " My Home", body);
}

void ExecutionPage(I& impl, Ctx& c, const std::string& space, const std::string& uid) {
  std::lock_guard<std::mutex> lock(impl.mu);
  const std::optional<Area> area = AreaOf(impl, space);
  auto it = impl.entities.find(uid);
  // The end test must come before the reads of it->second. Entities of other kinds share this map,
  // so the kind is checked too.
  if (!area || it == impl.entities.end() || Str(it->second, "kind") != "job" ||
      !area->Holds(Str(it->second, "scope", "private"))) {
    return NotFoundPage(c, "Execution " + uid);
  }
  // Kind and scope were checked on the stored entity, but everything shown from here on comes from
  // the view JobView returns.
  const json job = impl.JobView(it->second);
  Facts facts = {{"UID", Esc(Str(job, "uid"))},
                 {"App", Esc(Str(job, "appName")) + " (" + Esc(Str(job, "app")) + ")"},
                 {"State", Esc(Str(job, "state"))},
                 {"Instance type", Esc(Str(job, "instanceType"))},
                 {"Launched by", Esc(Str(job, "launched_by"))},
                 {"Created", Esc(Str(job, "created_at"))}};
  std::vector<std::string> tags;
  if (job.contains("tags") && job["tags"].is_array()) {
    // Tags that are not strings are skipped, since get would throw on them.
    for (const auto& t : job["tags"]) {
      if (t.is_string()) tags.push_back(t.get<std::string>());
    }
  }
  facts.push_back({"Tags", TagsHtml(tags)});
  ReplyPage(c, 200, "Execution", Str(job, "name"), " " + area->label, FactsHtml(facts));
}

}  // namespace

// Captures arrive decoded and in pattern order: "/spaces/12/files/abc" gives "12" and then "abc".
// The /home routes pass an empty space, which AreaOf reads as My Home.
void AddWebRoutes(RouteTable& api) {
  api.Add("GET", "/home/files", [](I& impl, Ctx& c) { FolderPage(impl, c, ""); });
  api.Add("GET", "/home/files/*", [](I& impl, Ctx& c) { FilePage(impl, c, "", c.captures[0]); });
  api.Add("GET", "/spaces/*/files", [](I& impl, Ctx& c) { FolderPage(impl, c, c.captures[0]); });
  api.Add("GET", "/spaces/*/files/*", [](I& impl, Ctx& c) { FilePage(impl, c, c.captures[0], c.captures[1]); });
  api.Add("GET", "/home/assets/*", AssetPage);
  api.Add("GET", "/home/executions/*", [](I& impl, Ctx& c) { ExecutionPage(impl, c, "", c.captures[0]); });
  api.Add("GET", "/spaces/*/executions/*",
          [](I& impl, Ctx& c) { ExecutionPage(impl, c, c.captures[0], c.captures[1]); });
}

}  // namespace zemu
