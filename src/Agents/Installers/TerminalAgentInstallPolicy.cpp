#include "Agents/Installers/TerminalAgentInstallPolicy.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm::TerminalAgentInstallPolicy {

namespace {

using Manager = TerminalAgentInstallRecipe::PackageManager;
namespace Settings = TerminalAgentInstallSettings;

const QString kPrefixPlaceholder = QStringLiteral("~/.local");

TerminalAgentInstallRecipe npmRecipe(const QString& agent, const QString& name, const QString& executable,
                                     const QString& documentation, NpmPackageIdentity identity) {
    TerminalAgentInstallRecipe recipe{
        agent, name, executable, Manager::npm, npmInstallArguments(identity), documentation, std::move(identity)};
    return recipe;
}

TerminalAgentInstallRecipe brewRecipe(const QString& agent, const QString& name, const QString& executable,
                                      const QString& documentation, QStringList arguments) {
    return {agent, name, executable, Manager::brew, std::move(arguments), documentation, std::nullopt};
}

bool isStrictBase64Of64Bytes(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9+/]{86}==$"));
    if (!shape.match(text).hasMatch()) return false;
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The last character before the padding may only carry the digest's final bits.
    return decoded && decoded.decoded.size() == 64 && decoded.decoded.toBase64() == text.toLatin1();
}

bool isDefaultExecutable(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QList<TerminalAgentInstallRecipe> recipes(const QString& agentRawValue) {
    const QString agent = agentRawValue.toLower();
    if (agent == QLatin1String("claude")) {
        return {npmRecipe(
            agent, QStringLiteral("Claude Code"), QStringLiteral("claude"), Settings::claudeDocumentation(),
            {QStringLiteral("@anthropic-ai/claude-code"), QStringLiteral("2.1.206"), Settings::claudeIntegrity(), 22})};
    }
    if (agent == QLatin1String("codex")) {
        // Homebrew's Codex is a cask, which only macOS installs.
        return {
            npmRecipe(agent, QStringLiteral("Codex"), QStringLiteral("codex"), Settings::codexDocumentation(),
                      {QStringLiteral("@openai/codex"), QStringLiteral("0.144.1"), Settings::codexIntegrity(), 16})};
    }
    if (agent == QLatin1String("gemini")) {
        return {npmRecipe(
                    agent, QStringLiteral("Gemini CLI"), QStringLiteral("gemini"), Settings::geminiDocumentation(),
                    {QStringLiteral("@google/gemini-cli"), QStringLiteral("0.72.0"), Settings::geminiIntegrity(), 20}),
                brewRecipe(agent, QStringLiteral("Gemini CLI"), QStringLiteral("gemini"),
                           Settings::geminiDocumentation(), {QStringLiteral("install"), QStringLiteral("gemini-cli")})};
    }
    if (agent == QLatin1String("opencode")) {
        return {
            npmRecipe(agent, QStringLiteral("OpenCode"), QStringLiteral("opencode"), Settings::opencodeDocumentation(),
                      {QStringLiteral("opencode-ai"), QStringLiteral("1.17.18"), Settings::opencodeIntegrity(),
                       std::nullopt}),
            brewRecipe(agent, QStringLiteral("OpenCode"), QStringLiteral("opencode"), Settings::opencodeDocumentation(),
                       {QStringLiteral("install"), QStringLiteral("anomalyco/tap/opencode")})};
    }
    if (agent == QLatin1String("grok")) {
        return {
            npmRecipe(agent, QStringLiteral("Grok"), QStringLiteral("grok"), Settings::grokDocumentation(),
                      {QStringLiteral("@xai-official/grok"), QStringLiteral("1.0.41"), Settings::grokIntegrity(), 20})};
    }
    return {};
}

QList<TerminalAgentInstallProvider> providers(const QString& agentRawValue) {
    if (agentRawValue.toLower() == QLatin1String("cursor"))
        return {TerminalAgentInstallProvider::cursorVerifiedArchive()};
    QList<TerminalAgentInstallProvider> found;
    for (const TerminalAgentInstallRecipe& recipe : recipes(agentRawValue)) {
        if (recipeIsInstallable(recipe)) found.append(TerminalAgentInstallProvider::packageManager(recipe));
    }
    return found;
}

std::optional<QString> documentationURL(const QString& agentRawValue) {
    const QList<TerminalAgentInstallProvider> all = providers(agentRawValue);
    if (all.isEmpty()) return std::nullopt;
    if (all.front().isCursorVerifiedArchive()) return Settings::cursorDocumentation();
    return all.front().recipe->documentationURL;
}

bool npmPackageIdentityIsValid(const NpmPackageIdentity& identity) {
    static const QRegularExpression name(QStringLiteral("^(?:@[a-z0-9][a-z0-9._-]*/)?[a-z0-9][a-z0-9._-]*$"));
    static const QRegularExpression version(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+(?:-[0-9A-Za-z.-]+)?$"));
    if (!name.match(identity.packageName).hasMatch() || !version.match(identity.version).hasMatch()) return false;
    if (identity.minimumNodeMajor && *identity.minimumNodeMajor < 1) return false;
    if (!identity.integrity.startsWith(QLatin1String("sha512-"))) return false;
    return isStrictBase64Of64Bytes(identity.integrity.mid(7));
}

QStringList npmIsolationArguments(const NpmPackageIdentity& identity) {
    const QString registry = Settings::npmRegistry();
    QStringList arguments{QStringLiteral("--registry=") + registry, QStringLiteral("--strict-ssl=true"),
                          QStringLiteral("--userconfig=/dev/null"),
                          QStringLiteral("--globalconfig=") + Settings::npmGlobalConfigPath()};
    const qsizetype slash = identity.packageName.indexOf(QLatin1Char('/'));
    if (identity.packageName.startsWith(QLatin1Char('@')) && slash > 0) {
        arguments.append(QStringLiteral("--") + identity.packageName.left(slash) + QStringLiteral(":registry=") +
                         registry);
    }
    return arguments;
}

QStringList npmInstallArguments(const NpmPackageIdentity& identity) {
    QStringList arguments{QStringLiteral("install"), QStringLiteral("-g"),
                          identity.packageName + QLatin1Char('@') + identity.version, QStringLiteral("--prefix"),
                          kPrefixPlaceholder};
    arguments.append(npmIsolationArguments(identity));
    return arguments;
}

bool packageManagerPathIsValid(const QString& path, Manager manager,
                               const std::function<bool(const QString&)>& isExecutable) {
    if (!path.startsWith(QLatin1Char('/'))) return false;
    if (path.section(QLatin1Char('/'), -1) != rawValue(manager)) return false;
    return isExecutable && isExecutable(path);
}

bool packageManagerPathIsValid(const QString& path, Manager manager) {
    return packageManagerPathIsValid(path, manager, isDefaultExecutable);
}

std::optional<std::int64_t> nodeMajorVersion(const QString& versionOutput) {
    static const QRegularExpression shape(
        QStringLiteral("^v([0-9]+)\\.[0-9]+\\.[0-9]+(?:-[0-9A-Za-z.-]+)?(?:\\+[0-9A-Za-z.-]+)?$"));
    const QRegularExpressionMatch match = shape.match(versionOutput.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong major = match.captured(1).toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return std::int64_t(major);
}

bool recipeIsInstallable(const TerminalAgentInstallRecipe& recipe) {
    if (recipe.packageManager == Manager::brew) return !recipe.npmPackageIdentity;
    return recipe.npmPackageIdentity && npmPackageIdentityIsValid(*recipe.npmPackageIdentity) &&
           recipe.arguments == npmInstallArguments(*recipe.npmPackageIdentity);
}

std::optional<QStringList> npmRegistryMetadataArguments(const TerminalAgentInstallRecipe& recipe) {
    if (recipe.packageManager != Manager::npm || !recipeIsInstallable(recipe)) return std::nullopt;
    const NpmPackageIdentity& identity = *recipe.npmPackageIdentity;
    QStringList arguments{QStringLiteral("view"), identity.packageName + QLatin1Char('@') + identity.version,
                          QStringLiteral("dist.integrity"), QStringLiteral("--json"), QStringLiteral("--global")};
    arguments.append(npmIsolationArguments(identity));
    return arguments;
}

bool npmRegistryMetadataMatches(const QString& standardOutput, const TerminalAgentInstallRecipe& recipe) {
    if (recipe.packageManager != Manager::npm || !recipeIsInstallable(recipe)) return false;
    // QJsonDocument takes only objects and arrays; a top-level string is read inside one.
    QJsonParseError error{};
    const QJsonDocument wrapped =
        QJsonDocument::fromJson(QByteArray("[") + standardOutput.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1) return false;
    const QJsonValue value = wrapped.array().at(0);
    return value.isString() && value.toString() == recipe.npmPackageIdentity->integrity;
}

std::optional<QString> npmTarballURL(const NpmPackageIdentity& identity, const QString& registry) {
    if (!npmPackageIdentityIsValid(identity)) return std::nullopt;
    const QUrl base(registry, QUrl::StrictMode);
    if (!registry.startsWith(QLatin1String("https://")) || !registry.endsWith(QLatin1Char('/')) || !base.isValid() ||
        base.host().isEmpty() || base.hasQuery() || base.hasFragment())
        return std::nullopt;
    // A scoped package's file is named without its scope: "@scope/name" keeps "name-1.2.3.tgz".
    const QString file = identity.packageName.section(QLatin1Char('/'), -1);
    return registry + identity.packageName + QStringLiteral("/-/") + file + QLatin1Char('-') + identity.version +
           QStringLiteral(".tgz");
}

bool npmTarballMatches(const QByteArray& sha512Digest, const QString& integrity) {
    if (sha512Digest.size() != 64) return false;
    return integrity == QStringLiteral("sha512-") + QString::fromLatin1(sha512Digest.toBase64());
}

std::optional<QStringList> tarballInstallationArguments(const QStringList& arguments,
                                                        const NpmPackageIdentity& identity,
                                                        const QString& tarballPath) {
    const QString pinned = identity.packageName + QLatin1Char('@') + identity.version;
    if (arguments.count(pinned) != 1 || arguments.value(0) != QLatin1String("install")) return std::nullopt;
    if (!tarballPath.startsWith(QLatin1Char('/')) || !tarballPath.endsWith(QLatin1String(".tgz")) ||
        QDir::cleanPath(tarballPath) != tarballPath)
        return std::nullopt;
    QStringList resolved = arguments;
    resolved[resolved.indexOf(pinned)] = tarballPath;
    return resolved;
}

std::optional<QStringList> installationArgumentsWithPrefix(const TerminalAgentInstallRecipe& recipe,
                                                           const QString& prefix) {
    if (recipe.packageManager == Manager::brew) {
        if (recipe.npmPackageIdentity) return std::nullopt;
        return recipe.arguments;
    }
    if (!recipeIsInstallable(recipe)) return std::nullopt;
    if (!prefix.startsWith(QLatin1Char('/'))) return std::nullopt;
    if (recipe.arguments.count(kPrefixPlaceholder) != 1) return std::nullopt;
    QStringList arguments = recipe.arguments;
    arguments[arguments.indexOf(kPrefixPlaceholder)] = prefix;
    return arguments;
}

std::optional<QStringList> resolvedInstallationArguments(const TerminalAgentInstallRecipe& recipe,
                                                         const QString& homeDirectory) {
    if (recipe.packageManager == Manager::brew) return installationArgumentsWithPrefix(recipe, QString());
    if (!recipeIsInstallable(recipe)) return std::nullopt;
    if (!homeDirectory.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QString home = QUrl::fromLocalFile(homeDirectory).adjusted(QUrl::NormalizePathSegments).path();
    QString trimmed = home;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (!trimmed.startsWith(QLatin1Char('/')) || trimmed == QLatin1String("/")) return std::nullopt;
    const QString prefix = QDir::cleanPath(trimmed + QStringLiteral("/.local"));
    if (prefix != trimmed + QStringLiteral("/.local")) return std::nullopt;
    return installationArgumentsWithPrefix(recipe, prefix);
}

}  // namespace qm::TerminalAgentInstallPolicy
