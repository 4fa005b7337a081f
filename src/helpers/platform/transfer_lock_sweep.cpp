// Old lock files that no run holds: the same on every system, made of
// Take and Finish, which each system's transfer_lock brings.
#include "helpers/platform/transfer_lock.h"

namespace helpers {

void TransferLock::RemoveUnheldOlderThan(const PrivateFolder& folder, std::chrono::seconds age,
                                         const std::function<bool(std::string_view)>& ours) {
  for (const auto& name : folder.NamesOlderThan(age, ours)) {
    auto lock = Take(folder, name);
    if (lock && *lock) (*lock)->Finish();
  }
}

}  // namespace helpers
