// `ztv refresh-key`: asks the service for a new key and stores it.
#include "helpers/config.h"
#include "helpers/terminal/output.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunRefreshKey(CommandContext& ctx) {
  auto key = ctx.client.RefreshToken(false);
  if (!key) {
    return FailWith("There was an error during key refresh action, please provide new Key from Zentrova website",
                    ctx);
  }
  if (ctx.configMissing) {
    return FailWith("Could not save authorization key in config file '" + helpers::ConfigPath() +
                        "': open " + helpers::ConfigPath() + ": no such file or directory",
                    ctx);
  }
  ctx.config.Key = *key;
  if (auto saved = helpers::SaveConfig(ctx.config, ctx.json()); !saved) {
    helpers::ErrorFromError(saved.error(), ctx.json());
    return ExitWith(1);
  }
  // The common ending does not run: it would put the -key value back.
  return ExitWith(0);
}

}  // namespace ztv
