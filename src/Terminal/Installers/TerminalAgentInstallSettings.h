#pragma once

#include <QString>

// Values fixed when the application is built: the official npm registry, the pinned
// content identity of each reviewed npm package, the vendors' installation pages and
// the global npm configuration path that must never exist. Set in the build files.
namespace qm::TerminalAgentInstallSettings {

// An https address whose path is "/".
const QString& npmRegistry();
// npm never reads a global configuration: this path names a folder that does not exist.
const QString& npmGlobalConfigPath();

// "sha512-" and the Base64 of the 64-byte digest of the pinned version's tarball.
const QString& claudeIntegrity();
const QString& codexIntegrity();
const QString& geminiIntegrity();
const QString& opencodeIntegrity();
const QString& grokIntegrity();

const QString& claudeDocumentation();
const QString& codexDocumentation();
const QString& geminiDocumentation();
const QString& opencodeDocumentation();
const QString& grokDocumentation();
const QString& cursorDocumentation();

}  // namespace qm::TerminalAgentInstallSettings
