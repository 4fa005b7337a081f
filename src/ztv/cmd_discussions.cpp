// The discussion branches (`create-discussion`, `create-reply`,
// `edit-discussion`, `edit-reply`) and their help pages. Each takes one JSON
// body, passed to the service as given.

#include <string>

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/help_rows.h"

namespace ztv {

namespace {

// Passes the first argument as a JSON body to one of four operations that create or edit a
// discussion or a reply. The branches check only that a body is present; its syntax and keys are
// not examined here, so an error in them can show up no earlier than in the operation. A missing
// body is reported by one helper that adds the branch's own usage text, and an operation's result
// goes through Finish. Creating a discussion is the only branch that also needs a space.
Outcome MissingBody(const std::string& usage, const CommandContext& ctx) {
  return FailWith("JSON body is required - usage: " + usage, ctx);
}

}  // namespace

Outcome RunCreateDiscussion(CommandContext& ctx) {
  if (ctx.spaceId.empty()) return FailWith("Space ID is required", ctx);
  if (ctx.args.empty()) return MissingBody("create-discussion '<JSON_BODY>' -space-id <SPACE_ID>", ctx);
  return Finish(ctx.client.CreateDiscussion(ctx.spaceId, ctx.args[0]), ctx);
}

Outcome RunCreateReply(CommandContext& ctx) {
  if (ctx.args.empty()) return MissingBody("create-reply '<JSON_BODY>'", ctx);
  return Finish(ctx.client.CreateReply(ctx.args[0]), ctx);
}

Outcome RunEditDiscussion(CommandContext& ctx) {
  if (ctx.args.empty()) return MissingBody("edit-discussion '<JSON_BODY>'", ctx);
  return Finish(ctx.client.EditDiscussion(ctx.args[0]), ctx);
}

Outcome RunEditReply(CommandContext& ctx) {
  if (ctx.args.empty()) return MissingBody("edit-reply '<JSON_BODY>'", ctx);
  return Finish(ctx.client.EditReply(ctx.args[0]), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// The sample body is in single quotes so that a shell passes it on as one argument with its double
// quotes intact. Only args[0] is read, so a body split at its spaces would arrive cut short.
constexpr HelpRow kCreateDiscussionSections[] = {
    {"  For:",
     "Creating a new discussion in the selected space. Accepts JSON body with title, content (required), and "
     "attachments (optional).\n"},
    {"  Usage:", "create-discussion '<JSON_BODY>' -space-id <SPACE_ID> [FLAG...]\n"},
    {"  Examples:",
     "create-discussion '{\"title\":\"My Title\", \"content\":\"My content\"}' -space-id 12 [Creates discussion in "
     "given space]\n"},
    {"  Arguments:", ""},
    {"   <JSON_BODY>", "JSON object with title, content (required), and attachments (optional)\n"},
};
// This page has a flag of its own, so it needs its own table; copying kJsonFlag[0] keeps the -json
// row the same as on the other three pages.
constexpr HelpRow kCreateDiscussionFlags[] = {
    {"   -space-id <ID>", "Space ID (required)"},
    kJsonFlag[0],
};

// The wording says appending, so users should not expect the given content to replace what is
// already there.
constexpr HelpRow kEditDiscussionSections[] = {
    {"  For:",
     "Appending content and/or attachments to a discussion. Accepts JSON body with discussionId (required), "
     "content, and attachments.\n"},
    {"  Usage:", "edit-discussion '<JSON_BODY>' [FLAG...]\n"},
    {"  Examples:",
     "edit-discussion '{\"discussionId\":15, \"content\":\"Additional content\"}' [Appends content to discussion]\n"},
    {"  Arguments:", ""},
    {"   <JSON_BODY>", "JSON object with discussionId (required), content, and attachments\n"},
};

// The reply's kind is chosen by replyType in the body, which is why one command covers both
// answers and comments.
constexpr HelpRow kCreateReplySections[] = {
    {"  For:",
     "Creating a new reply in a discussion or answer. Accepts JSON with discussionId/answerId, replyType "
     "('answer'/'comment'), and content.\n"},
    {"  Usage:", "create-reply '<JSON_BODY>' [FLAG...]\n"},
    {"  Examples:",
     "create-reply '{\"discussionId\":15, \"replyType\":\"answer\", \"content\":\"My answer\"}' [Creates answer in "
     "discussion]\n"},
    {"  Arguments:", ""},
    {"   <JSON_BODY>", "JSON object with discussionId/answerId, replyType, and content (required)\n"},
};

constexpr HelpRow kEditReplySections[] = {
    {"  For:",
     "Appending content and/or attachments to a reply. Accepts JSON with answerId/commentId (required), content, "
     "and attachments.\n"},
    {"  Usage:", "edit-reply '<JSON_BODY>' [FLAG...]\n"},
    {"  Examples:", "edit-reply '{\"answerId\":25, \"content\":\"Additional content\"}' [Appends content to answer]\n"},
    {"  Arguments:", ""},
    {"   <JSON_BODY>", "JSON object with answerId/commentId (required), content, and attachments\n"},
};

}  // namespace

// Only this page passes its own flag table; the three below use kJsonFlag directly.
int PrintCreateDiscussionHelp() { return helpers::PrintHelpPage(kCreateDiscussionSections, kCreateDiscussionFlags); }
int PrintCreateReplyHelp() { return helpers::PrintHelpPage(kCreateReplySections, kJsonFlag); }
int PrintEditDiscussionHelp() { return helpers::PrintHelpPage(kEditDiscussionSections, kJsonFlag); }
int PrintEditReplyHelp() { return helpers::PrintHelpPage(kEditReplySections, kJsonFlag); }

}  // namespace ztv
