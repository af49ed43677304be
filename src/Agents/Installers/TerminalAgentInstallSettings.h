#pragma once

#include <QString>

// Values fixed when the application is built: the official npm registry, the pinned
// content identity of each reviewed npm package, the vendors' installation pages, the
// global npm configuration path that must never exist and the Cursor agent's reviewed
// archive. Set in the build files.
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

// The Cursor agent's reviewed archive. Hosts are bare names: the manifest is
// "https://" web host "/install", archives come from the download host.
const QString& cursorWebHost();
const QString& cursorDownloadHost();
// This build's platform as the vendor names it: "linux", and "x64" or "arm64".
const QString& cursorOperatingSystem();
const QString& cursorArchitecture();
// The platform part of the package's native module names, "linux-x64" for
// "merkle-tree-napi.linux-x64.node".
const QString& cursorComponentStem();
// 64 lower-case hexadecimal digits each; empty when no release was reviewed.
const QString& cursorArchiveSHA256Arm64();
const QString& cursorArchiveSHA256X64();
const QString& cursorPtySHA256();
const QString& cursorSpawnHelperSHA256();
const QString& cursorSqliteSHA256();
const QString& cursorRgSHA256();
const QString& cursorMerkleTreeSHA256();
const QString& cursorFileServiceSHA256();
const QString& cursorNodeSHA256();

}  // namespace qm::TerminalAgentInstallSettings
