#pragma once

#include <QString>

// The control daemon's tool names that are spelled like tools of our own: the daemon's
// vocabulary, written here once so that no other place writes our tool's wire name.
namespace qm::CuaDaemonToolNames {

inline const QString typeText = QStringLiteral("type_text");

}  // namespace qm::CuaDaemonToolNames
