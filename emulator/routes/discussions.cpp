// Discussions: new discussions, answers and comments, edits that append to
// them, and the listing of a space's discussions.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

namespace {

// An edit appends its content (after an empty line) and its attachments.
void AppendContent(json& target, const json& body) {
  // A missing "content" leaves the old text as it is, but one that is present must be a string, so
  // null is refused here, whereas null attachments count as absent.
  if (body.contains("content")) {
    if (!body["content"].is_string()) Fail(422, "InvalidBody", "\"content\" must be a text");
    std::string old = Str(target, "content");
    std::string add = body["content"].get<std::string>();
    // The separator goes in only when there is old text: "first" edited with "second" becomes
    // "first\n\nsecond", while an empty target takes "second" alone.
    target["content"] = old.empty() ? add : old + "\n\n" + add;
  }
  if (body.contains("attachments") && !body["attachments"].is_null()) {
    if (!body["attachments"].is_array()) Fail(422, "InvalidBody", "\"attachments\" must be a list");
    // push_back needs a list, so a target that has no attachments member, or one of another type,
    // gets an empty list first.
    if (!target.contains("attachments") || !target["attachments"].is_array()) target["attachments"] = json::array();
    for (const auto& a : body["attachments"]) target["attachments"].push_back(a);
  }
  // Set on every edit that gets this far, even when the body holds neither content nor
  // attachments.
  target["updatedAt"] = util::FormatUtc(util::NowSeconds());
}

}  // namespace

// Checks the body before it takes the lock, then stores the discussion under the space named in
// the path. A null title is refused, while null attachments are stored as an empty list.
void ApiCreateDiscussion(Store& store, Ctx& c) {
  json body = c.JsonBody();
  std::string content = Str(body, "content");
  if (content.empty()) Fail(422, "MissingMember", "\"content\" is required");
  if (body.contains("title") && !body["title"].is_string()) Fail(422, "InvalidBody", "\"title\" must be a text");
  if (body.contains("attachments") && !body["attachments"].is_null() && !body["attachments"].is_array()) {
    Fail(422, "InvalidBody", "\"attachments\" must be a list");
  }
  std::lock_guard<std::mutex> lock(store.mu);
  Space* s = FindSpace(store.spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  // The same counter numbers answers, comments and seeded members, so an id drawn from it is not
  // reused between these kinds. ApiEditReply relies on that to find a reply by its id alone.
  int64_t id = store.nextSmallId++;
  // Without a title, the first 40 chars of the content serve as one; shorter content is taken
  // whole.
  json d{{"id", id},
         {"uid", store.NewUid("discussion")},
         {"spaceId", s->id},
         {"title", Str(body, "title", content.substr(0, 40))},
         {"content", content},
         {"attachments", body.contains("attachments") && body["attachments"].is_array() ? body["attachments"] : json::array()},
         {"user", store.userName},
         {"createdAt", util::FormatUtc(util::NowSeconds())},
         {"answers", json::array()},
         {"comments", json::array()}};
  store.discussions[id] = d;
  store.SaveLocked();
  c.ReplyJson(200, d);
}

// Stores a reply in one of three places: an answer in its discussion's "answers", a comment with
// an answerId inside that answer, and a comment with only a discussionId in the discussion's own
// "comments". For a comment that gives both ids, answerId wins.
void ApiCreateReply(Store& store, Ctx& c) {
  json body = c.JsonBody();
  std::string type = Str(body, "replyType");
  std::string content = Str(body, "content");
  if (type != "answer" && type != "comment") Fail(422, "InvalidBody", "\"replyType\" must be \"answer\" or \"comment\"");
  if (content.empty()) Fail(422, "MissingMember", "\"content\" is required");
  auto discussionId = IntMember(body, "discussionId");
  auto answerId = IntMember(body, "answerId");
  std::lock_guard<std::mutex> lock(store.mu);
  // The next id is only read here and is used up after the reply has been attached, so a request
  // that fails below consumes no number.
  json reply{{"id", store.nextSmallId}, {"content", content}, {"user", store.userName},
             {"createdAt", util::FormatUtc(util::NowSeconds())}, {"attachments", json::array()}};
  if (type == "answer") {
    if (!discussionId) Fail(422, "MissingMember", "\"discussionId\" is required for an answer");
    auto it = store.discussions.find(*discussionId);
    if (it == store.discussions.end()) Fail(404, "NotFound", "Discussion " + std::to_string(*discussionId) + " not found");
    // These members have to be set before the push_back, which stores a copy; later changes to the
    // local reply would not reach the store.
    reply["comments"] = json::array();
    reply["discussionId"] = *discussionId;
    it->second["answers"].push_back(reply);
  } else if (answerId) {
    json* answer = nullptr;
    // Answers have no index of their own, so each discussion is searched. The pointer leads into
    // the stored JSON and is used before anything is added there that could move the answer.
    for (auto& [id, d] : store.discussions) {
      for (auto& a : d["answers"]) {
        if (a.value("id", int64_t{0}) == *answerId) answer = &a;
      }
    }
    if (answer == nullptr) Fail(404, "NotFound", "Answer " + std::to_string(*answerId) + " not found");
    reply["answerId"] = *answerId;
    (*answer)["comments"].push_back(reply);
  } else if (discussionId) {
    auto it = store.discussions.find(*discussionId);
    if (it == store.discussions.end()) Fail(404, "NotFound", "Discussion " + std::to_string(*discussionId) + " not found");
    reply["discussionId"] = *discussionId;
    it->second["comments"].push_back(reply);
  } else {
    Fail(422, "MissingMember", "\"discussionId\" or \"answerId\" is required");
  }
  ++store.nextSmallId;
  store.SaveLocked();
  c.ReplyJson(200, reply);
}

// Finds an answer or a comment by id, wherever it is nested, and appends to it in place. With both
// ids in the body, answerId decides and commentId is ignored.
void ApiEditReply(Store& store, Ctx& c) {
  json body = c.JsonBody();
  auto answerId = IntMember(body, "answerId");
  auto commentId = IntMember(body, "commentId");
  if (!answerId && !commentId) Fail(422, "MissingMember", "\"answerId\" or \"commentId\" is required");
  std::lock_guard<std::mutex> lock(store.mu);
  json* target = nullptr;
  // Comments sit at two levels, inside answers and directly in the discussion, so both are walked
  // for a commentId.
  for (auto& [id, d] : store.discussions) {
    for (auto& a : d["answers"]) {
      if (answerId && a.value("id", int64_t{0}) == *answerId) target = &a;
      for (auto& cm : a["comments"]) {
        if (commentId && !answerId && cm.value("id", int64_t{0}) == *commentId) target = &cm;
      }
    }
    for (auto& cm : d["comments"]) {
      if (commentId && !answerId && cm.value("id", int64_t{0}) == *commentId) target = &cm;
    }
  }
  if (target == nullptr) Fail(404, "NotFound", "Reply not found");
  AppendContent(*target, body);
  json out = *target;
  store.SaveLocked();
  c.ReplyJson(200, out);
}

// The path names the discussion; a discussionId in the body is optional but must agree. A PUT for
// discussion 7 whose body says 8 gets 422, and a path id that is no integer gets the same 404 as
// an unknown one.
void ApiEditDiscussion(Store& store, Ctx& c) {
  auto pathId = util::ParseInt(c.captures[0]);
  json body = c.JsonBody();
  if (!pathId) Fail(404, "NotFound", "Discussion " + c.captures[0] + " not found");
  auto bodyId = IntMember(body, "discussionId");
  if (bodyId && *bodyId != *pathId) Fail(422, "InvalidBody", "\"discussionId\" differs from the address");
  std::lock_guard<std::mutex> lock(store.mu);
  auto it = store.discussions.find(*pathId);
  if (it == store.discussions.end()) Fail(404, "NotFound", "Discussion " + c.captures[0] + " not found");
  AppendContent(it->second, body);
  json out = DiscussionSummary(it->second);
  store.SaveLocked();
  c.ReplyJson(200, out);
}

// ---------------------------------------------------------------- discussions

json DiscussionSummary(const json& discussion) {
  // Works on a copy, so the two counts appear in replies but are not stored. Comments within
  // answers are not counted: two answers with three comments each and one direct comment give
  // answersCount 2 and commentsCount 1.
  json s = discussion;
  s["answersCount"] = discussion.contains("answers") ? discussion["answers"].size() : 0;
  s["commentsCount"] = discussion.contains("comments") ? discussion["comments"].size() : 0;
  return s;
}

// Replies with the summaries of one space's discussions. A space without any gives an empty list,
// an unknown space 404.
void ApiListDiscussions(Store& store, Ctx& c) {
  std::lock_guard<std::mutex> lock(store.mu);
  Space* s = FindSpace(store.spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  json out = json::array();
  for (const auto& [id, d] : store.discussions) {
    if (d.value("spaceId", int64_t{0}) == s->id) out.push_back(DiscussionSummary(d));
  }
  c.ReplyJson(200, out);
}

// The part of the path matched by "*" reaches the handler as captures[0]: a space id in the
// "spaces" routes, a discussion id in the edit route.
void AddDiscussionRoutes(RouteTable& api) {
  api.Add("POST", "/api/v2/cli/spaces/*/discussions", ApiCreateDiscussion);
  api.Add("POST", "/api/v2/cli/discussions/reply", ApiCreateReply);
  // Before "/api/v2/cli/discussions/*", which would take "reply" as an id.
  api.Add("PUT", "/api/v2/cli/discussions/reply", ApiEditReply);
  api.Add("PUT", "/api/v2/cli/discussions/*", ApiEditDiscussion);
  api.Add("GET", "/api/v2/cli/spaces/*/discussions", ApiListDiscussions);
}

}  // namespace zemu
