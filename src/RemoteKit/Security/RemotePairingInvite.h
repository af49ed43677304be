#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"

// What a pairing link carries, and the phone's record of a paired computer. The
// link's query is split by hand: QUrl lower-cases scheme and host, and QUrlQuery
// cannot tell "id" from "id=". Values; any thread.
namespace qm {

struct RemotePairingInvite {
    static constexpr const char* scheme = "quillmere-remote";

    QString macId;
    QString macName;
    // The 43-character text, kept exactly as written.
    QString macPublicKey;
    QByteArray token;
    // "host:port", in the computer's order.
    QStringList endpoints;
    // Seconds since 1970.
    std::optional<double> expiresAt;
    std::optional<RemoteRelayAddress> relay;

    QUrl url() const;
    // The link's own text, for display and the code; `url()` as text.
    QString linkText() const;
    // None for anything that is not a valid pairing link; no reason is given.
    static std::optional<RemotePairingInvite> fromLinkText(const QString& link);
    // Trims white space and line breaks first.
    static std::optional<RemotePairingInvite> fromText(const QString& text);
    bool isExpired(double nowSeconds) const;

    bool operator==(const RemotePairingInvite&) const = default;
};

struct RemotePairedMac {
    QString macId;
    QString macName;
    QString macPublicKey;
    QStringList endpoints;
    // Seconds since 1970.
    double pairedAt = 0;
    std::optional<RemoteRelayAddress> relay;

    const QString& id() const { return macId; }
    // "ws://" + endpoint + "/remote"; none when that is no valid URL.
    static std::optional<QUrl> webSocketURL(const QString& endpoint);

    bool operator==(const RemotePairedMac&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemotePairedMac decode(RemoteObjectReader& reader);
};

}  // namespace qm
