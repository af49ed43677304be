#include "Agents/Installers/TerminalAgentInstallRecipe.h"

#include <algorithm>

#include "Foundation/Text/UnicodeCategories.h"

namespace qm {

namespace {

const QChar kUnitSeparator(0x1F);

bool isSafeDisplayScalar(char32_t c) {
    if (UnicodeCategories::isAlphanumeric(c)) return true;
    return c < 0x80 && QByteArrayView("@%_+=:,./-").contains(char(c));
}

}  // namespace

QString rawValue(TerminalAgentInstallRecipe::PackageManager manager) {
    return manager == TerminalAgentInstallRecipe::PackageManager::brew ? QStringLiteral("brew") : QStringLiteral("npm");
}

QString TerminalAgentInstallQuoting::displayQuote(const QString& word) {
    const QList<uint> scalars = word.toUcs4();
    const bool bare = !word.isEmpty() && std::all_of(scalars.begin(), scalars.end(),
                                                     [](uint c) { return isSafeDisplayScalar(char32_t(c)); });
    if (bare) return word;
    QString inner = word;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString TerminalAgentInstallRecipe::commandDisplay() const {
    QStringList words{TerminalAgentInstallQuoting::displayQuote(rawValue(packageManager))};
    for (const QString& argument : arguments) words.append(TerminalAgentInstallQuoting::displayQuote(argument));
    return words.join(QLatin1Char(' '));
}

QString TerminalAgentInstallRecipe::identifier() const {
    QStringList fields{agentRawValue, executableName, rawValue(packageManager)};
    fields.append(arguments);
    if (npmPackageIdentity) {
        fields.append({npmPackageIdentity->packageName, npmPackageIdentity->version, npmPackageIdentity->integrity,
                       npmPackageIdentity->minimumNodeMajor ? QString::number(*npmPackageIdentity->minimumNodeMajor)
                                                            : QStringLiteral("unspecified-node-major")});
    }
    return fields.join(kUnitSeparator);
}

QString TerminalAgentInstallProvider::identifier() const {
    if (!recipe) {
        return QStringList{QStringLiteral("cursor"), QStringLiteral("verified-archive"), QStringLiteral("v1")}.join(
            kUnitSeparator);
    }
    return QStringLiteral("package-manager") + kUnitSeparator + recipe->identifier();
}

}  // namespace qm
