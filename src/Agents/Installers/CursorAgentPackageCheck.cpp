#include "Agents/Installers/CursorAgentPackageCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <QFile>
#include <QStringDecoder>

#include "Agents/Installers/CodeSignatureVerifier.h"
#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm::CursorAgentVerifiedInstaller {

namespace {

const QByteArray kWrapperHead = QByteArrayLiteral("#!/usr/bin/env bash\nset -euo pipefail\n");
const QByteArray kRequired[] = {QByteArrayLiteral("NODE_BIN=\"$SCRIPT_DIR/node\""),
                                QByteArrayLiteral("\"$SCRIPT_DIR/index.js\" \"$@\"")};
const QByteArray kRefused[] = {QByteArrayLiteral("curl "), QByteArrayLiteral("wget "), QByteArrayLiteral("sudo "),
                               QByteArrayLiteral("osascript"), QByteArrayLiteral("eval ")};

Expected<void> checkWrapper(const QString& path) {
    struct stat status;
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(encoded.constData(), X_OK) != 0)
        return fail(InstallError::Case::wrapper);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(InstallError::Case::wrapper);
    const QByteArray text = file.read(wrapperMaximumBytes + 1);
    if (file.error() != QFileDevice::NoError || !wrapperShapeIsReviewed(text)) return fail(InstallError::Case::wrapper);
    return {};
}

Expected<void> checkPlainFile(const QString& path) {
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::unexpected<Error>(systemError(QStringLiteral("Could not read ") + path, errno));
    if (!S_ISREG(status.st_mode)) return fail(InstallError::Case::packageLayout, path);
    return {};
}

}  // namespace

ReviewedComponents ReviewedComponents::build() {
    namespace Settings = TerminalAgentInstallSettings;
    return {Settings::cursorComponentStem(),     Settings::cursorPtySHA256(), Settings::cursorSpawnHelperSHA256(),
            Settings::cursorSqliteSHA256(),      Settings::cursorRgSHA256(),  Settings::cursorMerkleTreeSHA256(),
            Settings::cursorFileServiceSHA256(), Settings::cursorNodeSHA256()};
}

bool wrapperShapeIsReviewed(const QByteArray& text) {
    if (text.size() > wrapperMaximumBytes || !text.startsWith(kWrapperHead)) return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder(text);
    if (decoder.hasError()) return false;
    for (const QByteArray& fragment : kRequired)
        if (!text.contains(fragment)) return false;
    for (const QByteArray& fragment : kRefused)
        if (text.contains(fragment)) return false;
    return true;
}

Expected<void> verifyPackage(const QString& root, const ReviewedComponents& reviewed) {
    if (auto wrapper = checkWrapper(root + QStringLiteral("/cursor-agent")); !wrapper) return wrapper;
    for (const char* name : {"index.js", "package.json"}) {
        if (auto plain = checkPlainFile(root + u'/' + QLatin1String(name)); !plain) return plain;
    }
    const std::pair<QString, QString> components[] = {
        {QStringLiteral("pty.node"), reviewed.pty},
        {QStringLiteral("spawn-helper"), reviewed.spawnHelper},
        {QStringLiteral("node_sqlite3.node"), reviewed.sqlite},
        {QStringLiteral("rg"), reviewed.rg},
        {QStringLiteral("merkle-tree-napi.") + reviewed.componentStem + QStringLiteral(".node"), reviewed.merkleTree},
        {QStringLiteral("file_service.") + reviewed.componentStem + QStringLiteral(".node"), reviewed.fileService},
        {QStringLiteral("node"), reviewed.node},
    };
    for (const auto& [name, pin] : components) {
        if (!CodeSignatureVerifier::isReviewed(root + u'/' + name, pin))
            return fail(InstallError::Case::signature, name);
    }
    return {};
}

}  // namespace qm::CursorAgentVerifiedInstaller
