// `ztv api`: any API route called directly.
#include "helpers/parser.h"
#include "ztv/command_table.h"

namespace ztv {

// Sends one route chosen by the caller straight through the client; the route must not be empty,
// and a payload is checked as JSON only when one was given.
Outcome RunApi(CommandContext& ctx) {
  const Options& o = ctx.options;
  if (o.route.empty()) return FailWith("API route is required - provide it as '-route <API_ROUTE_NAME>'.", ctx);
  if (!o.jsonPayload.empty() && !helpers::IsValidJSON(o.jsonPayload)) {
    return FailWith("Provided JSON '" + o.jsonPayload + "' is not valid - provide the input in valid JSON format.",
                    ctx);
  }
  return Finish(ctx.client.CallAPI(o.route, o.jsonPayload, o.output), ctx);
}

}  // namespace ztv
