#include "RemoteKit/Security/RemoteKeySchedule.h"

#include <QCryptographicHash>

#include "RemoteKit/Security/RemoteKitLabels.h"
#include "RemoteKit/Security/RemotePrimitives.h"

namespace qm::RemoteKeySchedule {

QByteArray label() {
    return QByteArray(RemoteKitLabels::protocolLabel.data(), qsizetype(RemoteKitLabels::protocolLabel.size()));
}

RemoteDirectionKeys keys(const QByteArray& ephemeral, const QByteArray& identity,
                         const std::optional<QByteArray>& token, const QByteArray& macPublicKey,
                         const QByteArray& devicePublicKey, const QByteArray& deviceEphemeral,
                         const QByteArray& macEphemeral) {
    QByteArray inputKeyMaterial = ephemeral + identity;
    if (token) inputKeyMaterial += *token;
    QCryptographicHash transcript(QCryptographicHash::Sha256);
    transcript.addData(label());
    transcript.addData(macPublicKey);
    transcript.addData(devicePublicKey);
    transcript.addData(deviceEphemeral);
    transcript.addData(macEphemeral);
    const QByteArrayView info(RemoteKitLabels::keyDerivationLabel.data(),
                              qsizetype(RemoteKitLabels::keyDerivationLabel.size()));
    const std::optional<QByteArray> output =
        RemotePrimitives::hkdfSha256(inputKeyMaterial, transcript.result(), info, 64);
    // HKDF over fixed-size inputs fails only when libcrypto itself is broken; no key
    // may be made up in its place.
    if (!output) qFatal("HKDF-SHA256 is unavailable");
    return {output->first(32), output->sliced(32)};
}

}  // namespace qm::RemoteKeySchedule
