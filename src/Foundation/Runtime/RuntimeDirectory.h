#pragma once

#include <optional>

#include <QString>

namespace qm::RuntimeDirectory {

// The user's private runtime folder ($XDG_RUNTIME_DIR) where helper programs keep
// their sockets: only when it is an absolute path to a real folder (not a link)
// owned by this user and closed to others.
std::optional<QString> path();

}  // namespace qm::RuntimeDirectory
