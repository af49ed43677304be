#include "Core/Update/ReleaseTrust.h"

#include <QRegularExpression>

#include "Core/Update/ReleaseSettings.h"
#include "Foundation/Text/StrictBase64.h"

namespace qm {

namespace {

constexpr qsizetype publicKeyBytes = 32;

}  // namespace

ReleaseConfiguration builtInReleaseConfiguration() {
    ReleaseConfiguration configuration;
    static const QRegularExpression separators(QStringLiteral("[\\s;]+"));
    const QString keys = QString::fromLatin1(ReleaseSettings::publicKeys);
    for (const QString& text : keys.split(separators, Qt::SkipEmptyParts))
        if (auto key = decodeReleasePublicKey(text)) configuration.trust.publicKeys.append(std::move(*key));
    configuration.trust.publisherID = QString::fromUtf8(ReleaseSettings::publisherID).trimmed();
    const QUrl base(QString::fromUtf8(ReleaseSettings::updateBaseURL).trimmed(), QUrl::StrictMode);
    if (base.isValid() && base.scheme() == u"https" && !base.host().isEmpty()) configuration.updateBase = base;
    return configuration;
}

std::optional<QByteArray> decodeReleasePublicKey(QStringView base64) {
    if (base64.size() > 64) return std::nullopt;
    for (const QChar character : base64)
        if (character.unicode() > 0x7F) return std::nullopt;
    auto key = strictBase64Decoded(base64.toLatin1());
    if (!key || key->size() != publicKeyBytes) return std::nullopt;
    return key;
}

}  // namespace qm
