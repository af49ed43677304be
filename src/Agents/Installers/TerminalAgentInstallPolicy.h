#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Installers/TerminalAgentInstallRecipe.h"

// Which agent programs the application may install by itself, from which source, at
// which pinned version and with which exact argument vector. Pure: nothing here runs a
// program, reads the network or writes a file. Any thread.
namespace qm::TerminalAgentInstallPolicy {

// The reviewed recipes of an agent raw value (any case), npm before brew; none for the
// Cursor agent, the shell and anything else.
QList<TerminalAgentInstallRecipe> recipes(const QString& agentRawValue);
// The archive for the Cursor agent; otherwise the consistent recipes, in order.
QList<TerminalAgentInstallProvider> providers(const QString& agentRawValue);
// The vendor's installation page of the agent's first provider.
std::optional<QString> documentationURL(const QString& agentRawValue);

bool npmPackageIdentityIsValid(const NpmPackageIdentity& identity);
QStringList npmIsolationArguments(const NpmPackageIdentity& identity);
QStringList npmInstallArguments(const NpmPackageIdentity& identity);

// Absolute, named exactly "brew" or "npm" as the manager says (a link's own name
// counts), and executable by the test.
bool packageManagerPathIsValid(const QString& path, TerminalAgentInstallRecipe::PackageManager manager,
                               const std::function<bool(const QString&)>& isExecutable);
bool packageManagerPathIsValid(const QString& path, TerminalAgentInstallRecipe::PackageManager manager);

// The major of what `node --version` printed ("v22.1.0"); none for any other shape.
std::optional<std::int64_t> nodeMajorVersion(const QString& versionOutput);

bool recipeIsInstallable(const TerminalAgentInstallRecipe& recipe);
// The read-only query of the pinned version's content identity; none unless the
// recipe is an installable npm recipe.
std::optional<QStringList> npmRegistryMetadataArguments(const TerminalAgentInstallRecipe& recipe);
// The query printed exactly the pinned integrity as one JSON string.
bool npmRegistryMetadataMatches(const QString& standardOutput, const TerminalAgentInstallRecipe& recipe);
// Where npm's registry layout keeps the pinned version's tarball under `registry` (an https
// address whose path ends in "/"); none for any other registry shape.
std::optional<QString> npmTarballURL(const NpmPackageIdentity& identity, const QString& registry);
// The SHA-512 digest is the one `integrity` ("sha512-" and Base64) names.
bool npmTarballMatches(const QByteArray& sha512Digest, const QString& integrity);
// The npm argument vector `arguments` with its one pinned package word replaced by the absolute
// path of a verified tarball, so that npm installs that file; none when the vector does not
// name the package exactly once or the path is not an absolute ".tgz" path.
std::optional<QStringList> tarballInstallationArguments(const QStringList& arguments,
                                                        const NpmPackageIdentity& identity, const QString& tarballPath);
// The final argument vector, npm's prefix placed in `homeDirectory`/.local; none when
// the recipe or the home directory cannot be bound safely.
std::optional<QStringList> resolvedInstallationArguments(const TerminalAgentInstallRecipe& recipe,
                                                         const QString& homeDirectory);
// As above, with npm's prefix placed in an absolute `prefix` (an existing npm
// installation's own).
std::optional<QStringList> installationArgumentsWithPrefix(const TerminalAgentInstallRecipe& recipe,
                                                           const QString& prefix);

}  // namespace qm::TerminalAgentInstallPolicy
