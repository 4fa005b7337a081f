// Database cluster passwords: read the current one, or have the service
// rotate it. The password exists only in the service's reply, which is
// printed as the command's output and kept nowhere else.

#include "helpers/terminal/output.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

std::string passwordURL(const std::string& baseURL, const std::string& dbClusterId) {
  return baseURL + "/api/v2/cli/dbclusters/" + PathEscape(dbClusterId) + "/password";
}

Result<void> printPassword(const Result<std::string>& reply) {
  if (!reply) return std::unexpected(reply.error());
  return helpers::PrintPrettyJSON(*reply);
}

}  // namespace

Result<void> ZTVClient::GetDbClusterPassword(const std::string& dbClusterId) {
  return printPassword(makeRequest("GET", passwordURL(BaseURL, dbClusterId), {}));
}

Result<void> ZTVClient::RotateDbClusterPassword(const std::string& dbClusterId) {
  return printPassword(makeRequest("POST", passwordURL(BaseURL, dbClusterId), {}));
}

}  // namespace zentrova
