#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

namespace qm {

// The pinned npm package of a recipe: exactly this version, and the registry's content
// identity of it.
struct NpmPackageIdentity {
    QString packageName;
    QString version;
    QString integrity;
    // Lowest Node.js major the package accepts; none means any.
    std::optional<std::int64_t> minimumNodeMajor;

    friend bool operator==(const NpmPackageIdentity&, const NpmPackageIdentity&) = default;
};

// One reviewed way to install a coding agent's program with a package manager.
struct TerminalAgentInstallRecipe {
    enum class PackageManager { brew, npm };

    QString agentRawValue;
    QString agentDisplayName;
    QString executableName;
    PackageManager packageManager = PackageManager::npm;
    // Handed to the package manager, its own path excluded; npm's prefix is the
    // placeholder "~/.local" until it is resolved.
    QStringList arguments;
    QString documentationURL;
    // Present exactly when the manager is npm.
    std::optional<NpmPackageIdentity> npmPackageIdentity;

    // The unresolved command as a shell would read it, for messages.
    QString commandDisplay() const;
    // Every field that decides what runs, joined with U+001F.
    QString identifier() const;

    friend bool operator==(const TerminalAgentInstallRecipe&, const TerminalAgentInstallRecipe&) = default;
};

// "brew" or "npm".
QString rawValue(TerminalAgentInstallRecipe::PackageManager manager);

// A reviewed source of an agent's program: a package-manager recipe, or the Cursor
// agent's verified archive (no recipe).
struct TerminalAgentInstallProvider {
    std::optional<TerminalAgentInstallRecipe> recipe;

    static TerminalAgentInstallProvider packageManager(TerminalAgentInstallRecipe recipe) {
        return {std::move(recipe)};
    }
    static TerminalAgentInstallProvider cursorVerifiedArchive() { return {}; }
    bool isCursorVerifiedArchive() const { return !recipe; }

    // How the provider is named across calls: "package-manager" U+001F the recipe's
    // identifier, or "cursor" U+001F "verified-archive" U+001F "v1".
    QString identifier() const;

    friend bool operator==(const TerminalAgentInstallProvider&, const TerminalAgentInstallProvider&) = default;
};

namespace TerminalAgentInstallQuoting {
// A word shown bare when it is made only of letters, marks, digits and @%_+=:,./-,
// otherwise in single quotes with each inner quote written '\''.
QString displayQuote(const QString& word);
}  // namespace TerminalAgentInstallQuoting

}  // namespace qm
