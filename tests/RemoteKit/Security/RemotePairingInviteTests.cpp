#include <gtest/gtest.h>

#include <QUrlQuery>

#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemotePairingInvite.h"
#include "RemoteKit/Security/RemoteSecurityFixtures.h"

using namespace qm;
using namespace qm::RemoteSecurityFixtures;

namespace {

RemotePairingInvite fullInvite() {
    return {.macId = QStringLiteral("5F0C6B1E-2A7D-4C3B-9E8F-1D2C3B4A5F6E"),
            .macName = QStringLiteral("Zoë's desk & lab = #1 + 100%"),
            .macPublicKey = bob().publicKeyBase64(),
            .token = pairingToken(),
            .endpoints = {QStringLiteral("192.168.1.20:47821"), QStringLiteral("[fe80::1]:47821")},
            .expiresAt = 1767139200,
            .relay = RemoteRelayAddress{QUrl(QStringLiteral("https://relay.example/base/")),
                                        RemoteEncodings::base64URLEncoded(countingBytes(1, 24)),
                                        RemoteEncodings::base64URLEncoded(countingBytes(0x40, 32))}};
}

QStringList itemNames(const RemotePairingInvite& invite) {
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(invite.url()).queryItems()) names.append(name);
    return names;
}

// A link made of the fixed key and token plus `extra` query text.
QString linkWith(const QString& extra) {
    return QStringLiteral("quillmere-remote://pair?v=1&id=mac-1&k=%1&t=%2")
               .arg(bob().publicKeyBase64(), RemoteEncodings::base64URLEncoded(pairingToken())) +
           extra;
}

}  // namespace

TEST(RemotePairingInviteTest, LinksCarryTheItemsInOrderAndParseBackEqual) {
    const RemotePairingInvite invite = fullInvite();
    EXPECT_EQ(invite.url().scheme(), QStringLiteral("quillmere-remote"));
    EXPECT_EQ(invite.url().host(), QStringLiteral("pair"));
    EXPECT_EQ(itemNames(invite), QStringList({"v", "id", "n", "k", "t", "h", "x", "r", "room", "rk"}));
    EXPECT_TRUE(invite.linkText().startsWith(QStringLiteral("quillmere-remote://pair?v=1&id=5F0C6B1E")));
    EXPECT_EQ(RemotePairingInvite::fromLinkText(invite.linkText()), invite);
    EXPECT_EQ(RemotePairingInvite::fromText(QStringLiteral("  ") + invite.linkText() + QStringLiteral("\r\n")), invite);

    RemotePairingInvite bare = invite;
    bare.expiresAt.reset();
    bare.relay.reset();
    bare.endpoints.clear();
    EXPECT_EQ(itemNames(bare), QStringList({"v", "id", "n", "k", "t", "h"}));
    EXPECT_TRUE(bare.linkText().endsWith(QStringLiteral("&h=")));
    EXPECT_EQ(RemotePairingInvite::fromLinkText(bare.linkText()), bare);

    // The link states whole seconds, cut toward zero.
    RemotePairingInvite fractional = bare;
    fractional.expiresAt = 1767139200.75;
    const auto parsed = RemotePairingInvite::fromLinkText(fractional.linkText());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->expiresAt, 1767139200.0);
}

TEST(RemotePairingInviteTest, TheComputersNameCarriesNoControlOrDirectionCharacter) {
    RemotePairingInvite invite = fullInvite();
    invite.macName = QStringLiteral("Desk\x1b[2J\nPay here\u202E");
    EXPECT_FALSE(invite.linkText().contains(QStringLiteral("%1B"), Qt::CaseInsensitive));
    EXPECT_FALSE(invite.linkText().contains(QStringLiteral("%0A"), Qt::CaseInsensitive));
    const auto written = RemotePairingInvite::fromLinkText(invite.linkText());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->macName, QStringLiteral("Desk[2JPay here"));
    // A link written elsewhere with them is read without them.
    const auto read = RemotePairingInvite::fromLinkText(linkWith(QStringLiteral("&n=Desk%1B%5B2J%0APay%E2%80%AE")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->macName, QStringLiteral("Desk[2JPay"));
    // An ordinary name is untouched.
    EXPECT_EQ(RemotePairingInvite::fromLinkText(fullInvite().linkText())->macName, fullInvite().macName);
}

TEST(RemotePairingInviteTest, WhatIsNotAPairingLinkYieldsNothing) {
    const QString key = bob().publicKeyBase64();
    const QString token = RemoteEncodings::base64URLEncoded(pairingToken());
    const QString good = linkWith({});
    ASSERT_TRUE(RemotePairingInvite::fromLinkText(good));
    const QString refused[] = {
        QString(good).replace(QStringLiteral("quillmere-remote:"), QStringLiteral("QUILLMERE-REMOTE:")),
        QString(good).replace(QStringLiteral("//pair?"), QStringLiteral("//PAIR?")),
        QString(good).replace(QStringLiteral("//pair?"), QStringLiteral("//pairs?")),
        QString(good).replace(QStringLiteral("quillmere-remote:"), QStringLiteral("https:")),
        QStringLiteral("quillmere-remote://pair"),
        QStringLiteral("quillmere-remote://pair?v=1&id&k=%1&t=%2&id=mac-1").arg(key, token),
        QStringLiteral("quillmere-remote://pair?v=1&k=%1&t=%2").arg(key, token),
        QStringLiteral("quillmere-remote://pair?v=1&id=m&k=%1&t=%2")
            .arg(RemoteEncodings::base64URLEncoded(countingBytes(1, 31)), token),
        QStringLiteral("quillmere-remote://pair?v=1&id=m&k=%1&t=%2")
            .arg(RemoteEncodings::base64URLEncoded(countingBytes(1, 33)), token),
        QStringLiteral("quillmere-remote://pair?v=1&id=m&k=%1&t=%2")
            .arg(key, RemoteEncodings::base64URLEncoded(countingBytes(1, 15))),
        QStringLiteral("quillmere-remote://pair?v=1&id=m&k=%1").arg(key),
        QStringLiteral("not a link at all"),
    };
    for (const QString& link : refused)
        EXPECT_EQ(RemotePairingInvite::fromLinkText(link), std::nullopt) << link.toStdString();

    const auto shortToken =
        RemotePairingInvite::fromLinkText(QStringLiteral("quillmere-remote://pair?id=&k=%1&t=%2")
                                              .arg(key, RemoteEncodings::base64URLEncoded(countingBytes(1, 16))));
    ASSERT_TRUE(shortToken);
    EXPECT_EQ(shortToken->macId, QString());
    EXPECT_EQ(shortToken->token.size(), 16);
}

TEST(RemotePairingInviteTest, ItemsReadAsTheComputerWroteThem) {
    struct Case {
        const char* name;
        QString extra;
        std::function<void(RemotePairingInvite&)> expect;
    };
    const Case cases[] = {
        {"no name", {}, [](RemotePairingInvite& i) { i.macName = QStringLiteral("Computer"); }},
        {"empty name", QStringLiteral("&n="), [](RemotePairingInvite& i) { i.macName = QString(); }},
        {"name without =", QStringLiteral("&n&n=Desk"),
         [](RemotePairingInvite& i) { i.macName = QStringLiteral("Computer"); }},
        {"plus stays plus", QStringLiteral("&n=a+b%20c"),
         [](RemotePairingInvite& i) { i.macName = QStringLiteral("a+b c"); }},
        {"endpoints", QStringLiteral("&h=,a:1,,b:2,"),
         [](RemotePairingInvite& i) {
             i.endpoints = {QStringLiteral("a:1"), QStringLiteral("b:2")};
         }},
        {"untrimmed endpoint", QStringLiteral("&h=a:1,%20b:2"),
         [](RemotePairingInvite& i) {
             i.endpoints = {QStringLiteral("a:1"), QStringLiteral(" b:2")};
         }},
        {"expiry in letters", QStringLiteral("&x=soon"), [](RemotePairingInvite&) {}},
        {"expiry after a space", QStringLiteral("&x=%20100"), [](RemotePairingInvite&) {}},
        {"expiry with trailing text", QStringLiteral("&x=100s"), [](RemotePairingInvite&) {}},
        {"expiry not finite", QStringLiteral("&x=1e999"), [](RemotePairingInvite&) {}},
        {"expiry as hex", QStringLiteral("&x=0x10"), [](RemotePairingInvite&) {}},
        {"expiry with a fraction", QStringLiteral("&x=100.25"), [](RemotePairingInvite& i) { i.expiresAt = 100.25; }},
        {"expiry with an exponent", QStringLiteral("&x=-1.5e2"), [](RemotePairingInvite& i) { i.expiresAt = -150; }},
        {"http on localhost", QStringLiteral("&r=http://localhost:8080&room=r1&rk=k1"),
         [](RemotePairingInvite& i) {
             i.relay = RemoteRelayAddress{QUrl(QStringLiteral("http://localhost:8080")), QStringLiteral("r1"),
                                          QStringLiteral("k1")};
         }},
        {"http on 127.0.0.1", QStringLiteral("&r=http://127.0.0.1:9&room=r1&rk=k1"),
         [](RemotePairingInvite& i) {
             i.relay = RemoteRelayAddress{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("r1"),
                                          QStringLiteral("k1")};
         }},
        {"http elsewhere", QStringLiteral("&r=http://10.0.0.1&room=r1&rk=k1"), [](RemotePairingInvite&) {}},
        {"https without rk", QStringLiteral("&r=https://relay.example&room=r1"), [](RemotePairingInvite&) {}},
        {"relay in capitals", QStringLiteral("&r=HTTPS://relay.example&room=r1&rk=k1"), [](RemotePairingInvite&) {}},
        {"relay not a URL", QStringLiteral("&r=https://re%20lay&room=r1&rk=k1"), [](RemotePairingInvite&) {}},
        {"other items", QStringLiteral("&v=99&zz=1"), [](RemotePairingInvite&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemotePairingInvite expected{.macId = QStringLiteral("mac-1"),
                                     .macName = QStringLiteral("Computer"),
                                     .macPublicKey = bob().publicKeyBase64(),
                                     .token = pairingToken(),
                                     .endpoints = {},
                                     .expiresAt = std::nullopt,
                                     .relay = std::nullopt};
        c.expect(expected);
        EXPECT_EQ(RemotePairingInvite::fromLinkText(linkWith(c.extra)), expected);
    }

    // The first "id" decides; the key text stays as written, standard base64 included.
    const QString standardKey = QString::fromLatin1(bob().publicKeyData().toBase64());
    const auto parsed =
        RemotePairingInvite::fromLinkText(QStringLiteral("quillmere-remote://pair?id=first&id=second&k=%1&t=%2")
                                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(standardKey)),
                                                   RemoteEncodings::base64URLEncoded(pairingToken())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->macId, QStringLiteral("first"));
    EXPECT_EQ(parsed->macPublicKey, standardKey);
}

TEST(RemotePairingInviteTest, ExpiryAndTheRecordOfAPairedComputer) {
    RemotePairingInvite invite = fullInvite();
    invite.expiresAt.reset();
    EXPECT_FALSE(invite.isExpired(2e9));
    invite.expiresAt = 1000;
    EXPECT_TRUE(invite.isExpired(1001));
    EXPECT_FALSE(invite.isExpired(940));

    EXPECT_EQ(RemotePairedMac::webSocketURL(QStringLiteral("192.168.1.20:47821")),
              QUrl(QStringLiteral("ws://192.168.1.20:47821/remote")));
    EXPECT_EQ(RemotePairedMac::webSocketURL(QStringLiteral("[fe80::1]:47821")),
              QUrl(QStringLiteral("ws://[fe80::1]:47821/remote")));
    EXPECT_EQ(RemotePairedMac::webSocketURL(QStringLiteral("bad host:1")), std::nullopt);
    EXPECT_EQ(RemotePairedMac::webSocketURL(QString()), std::nullopt);

    RemotePairedMac mac{.macId = QStringLiteral("mac-1"),
                        .macName = QStringLiteral("Desk"),
                        .macPublicKey = bob().publicKeyBase64(),
                        .endpoints = {QStringLiteral("a:1")},
                        .pairedAt = 1767139200.5,
                        .relay = fullInvite().relay};
    EXPECT_EQ(mac.id(), QStringLiteral("mac-1"));
    EXPECT_EQ(RemoteCoding::decoder().decode<RemotePairedMac>(*RemoteCoding::encoder().encode(mac)), mac);
    mac.relay.reset();
    const QByteArray withoutRelay = *RemoteCoding::encoder().encode(mac);
    EXPECT_FALSE(jsonObject(withoutRelay).contains(QStringLiteral("relay")));
    EXPECT_EQ(RemoteCoding::decoder().decode<RemotePairedMac>(withoutRelay), mac);
    QJsonObject nullRelay = jsonObject(withoutRelay);
    nullRelay.insert(QStringLiteral("relay"), QJsonValue::Null);
    EXPECT_EQ(RemoteCoding::decoder().decode<RemotePairedMac>(jsonBytes(nullRelay)), mac);
    QJsonObject noEndpoints = jsonObject(withoutRelay);
    noEndpoints.remove(QStringLiteral("endpoints"));
    EXPECT_FALSE(RemoteCoding::decoder().decode<RemotePairedMac>(jsonBytes(noEndpoints)));
}
