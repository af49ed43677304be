#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>

#include "Foundation/Text/StrictBase64.h"
#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemotePeerDevice.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Security/RemoteSecurityFixtures.h"

using namespace qm;
using namespace qm::RemoteSecurityFixtures;

namespace {

bool isLowerHexDigest(const QString& text) {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return digest.match(text).hasMatch();
}

}  // namespace

TEST(RemoteEncodingTest, KeysTravelAsUnpaddedBase64url) {
    const RemoteIdentity identity = RemoteIdentity::generate();
    const QString text = identity.publicKeyBase64();
    EXPECT_EQ(text.size(), 43);
    EXPECT_FALSE(text.contains(u'=') || text.contains(u'+') || text.contains(u'/'));
    EXPECT_EQ(RemoteEncodings::base64URLDecoded(text), identity.publicKeyData());
    const QString standard = QString::fromLatin1(identity.publicKeyData().toBase64());
    EXPECT_EQ(RemoteEncodings::base64URLDecoded(standard), identity.publicKeyData());
    // 0xfb 0xff: "+/8" in standard base64, "-_8" in base64url.
    EXPECT_EQ(RemoteEncodings::base64URLEncoded(hex("fbff")), QStringLiteral("-_8"));
    EXPECT_EQ(RemoteEncodings::base64URLEncoded(countingBytes(0, 16)).size(), 22);
    EXPECT_EQ(RemoteEncodings::base64URLEncoded(QByteArray()), QString());
    EXPECT_EQ(RemoteEncodings::base64URLDecoded(QString()), QByteArray());
}

TEST(RemoteEncodingTest, DecodingRefusesWhatNoAlphabetHolds) {
    const QString valid = RemoteEncodings::base64URLEncoded(countingBytes(0, 32));
    const QString refused[] = {
        QStringLiteral(" ") + valid,
        valid + QStringLiteral("\n"),
        valid.left(20) + QStringLiteral(" ") + valid.mid(20),
        valid.left(42) + QStringLiteral("*"),
        valid.left(42) + QStringLiteral("é"),
        valid.left(42) + QStringLiteral("€"),
        QStringLiteral("abcde"),
        QStringLiteral("abcdefghi"),
        QStringLiteral("abcdefghijklm"),
        QStringLiteral("a==="),
        QStringLiteral("ab=c"),
    };
    for (const QString& text : refused)
        EXPECT_EQ(RemoteEncodings::base64URLDecoded(text), std::nullopt) << text.toStdString();

    EXPECT_EQ(strictBase64Decoded("QQ=="), QByteArray("A"));
    EXPECT_EQ(strictBase64Decoded("QQ"), std::nullopt);
    EXPECT_EQ(strictBase64Decoded("QQ=\n"), std::nullopt);
    EXPECT_EQ(strictBase64Decoded("-_8="), std::nullopt);
}

TEST(RemoteEncodingTest, DigestsAreSixtyFourLowerHexDigits) {
    EXPECT_EQ(RemoteEncodings::sha256Hex("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_TRUE(isLowerHexDigest(RemoteEncodings::sha256Hex(QByteArray())));
    const QString key = RemoteEncodings::base64URLEncoded(countingBytes(0, 32));
    QString changed = key;
    changed[10] = changed[10] == u'A' ? u'B' : u'A';
    EXPECT_TRUE(isLowerHexDigest(RemoteRelayAddress::keyHash(key)));
    EXPECT_NE(RemoteRelayAddress::keyHash(key), RemoteRelayAddress::keyHash(changed));
}

TEST(RemoteEncodingTest, IdentitiesRebuildOnlyFromThirtyTwoBytes) {
    const RemoteIdentity original = RemoteIdentity::generate();
    const auto copy = RemoteIdentity::fromRawRepresentation(original.rawRepresentation());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->publicKeyData(), original.publicKeyData());
    EXPECT_EQ(*copy, original);
    EXPECT_NE(RemoteIdentity::generate().publicKeyData(), original.publicKeyData());
    for (const int size : {0, 31, 33}) {
        const auto refused = RemoteIdentity::fromRawRepresentation(QByteArray(size, 'k'));
        ASSERT_FALSE(refused) << size;
        EXPECT_EQ(refused.error().kind, RemoteCryptoError::Kind::badKey);
    }
    for (const QByteArray& peer : {lowOrderKey(), QByteArray(32, '\0'), countingBytes(1, 31)}) {
        const auto secret = original.sharedSecret(peer);
        ASSERT_FALSE(secret) << peer.toHex().constData();
        EXPECT_EQ(secret.error().kind, RemoteCryptoError::Kind::badKey);
    }
}

TEST(RemoteEncodingTest, ErrorsReadAsTheUserSeesThem) {
    using ErrorKind = RemoteCryptoError::Kind;
    EXPECT_EQ(describe(RemoteCryptoError::rejectedWith(QStringLiteral("Key agreement failed."))),
              QStringLiteral("Key agreement failed."));
    EXPECT_EQ(describe({ErrorKind::badKey}), QStringLiteral("The key is not valid."));
    EXPECT_EQ(describe({ErrorKind::badFrame}), QStringLiteral("A message could not be decrypted."));
    EXPECT_EQ(describe({ErrorKind::replayedFrame}), QStringLiteral("A message arrived twice or out of order."));
    EXPECT_EQ(describe({ErrorKind::macKeyMismatch}),
              QStringLiteral("This computer's key doesn't match the one you paired with."));
    EXPECT_EQ(describe({ErrorKind::unexpectedMessage}), QStringLiteral("The other side sent something unexpected."));
    EXPECT_NE(RemoteCryptoError::rejectedWith(QStringLiteral("a")),
              RemoteCryptoError::rejectedWith(QStringLiteral("b")));
}

TEST(RemoteEncodingTest, PeerDevicesAndRelayAddressesCodeAsTheirObjects) {
    const RemotePeerDevice device{QStringLiteral("phone-1"), QStringLiteral("Phone"), QStringLiteral("key text")};
    EXPECT_EQ(RemoteCoding::decoder().decode<RemotePeerDevice>(*RemoteCoding::encoder().encode(device)), device);
    EXPECT_EQ(RemoteCoding::decoder().decode<RemotePeerDevice>(
                  R"({"id":"phone-1","name":"Phone","publicKey":"key text","extra":1})"),
              device);
    EXPECT_FALSE(RemoteCoding::decoder().decode<RemotePeerDevice>(R"({"id":"phone-1","name":"Phone"})"));
    EXPECT_FALSE(RemoteCoding::decoder().decode<RemotePeerDevice>(R"({"id":"p","name":"P","publicKey":3})"));

    const RemoteRelayAddress relay{QUrl(QStringLiteral("https://relay.example/base/")), QStringLiteral("room"),
                                   QStringLiteral("key")};
    const QByteArray json = *RemoteCoding::encoder().encode(relay);
    EXPECT_EQ(jsonObject(json),
              (QJsonObject{{"baseURL", "https://relay.example/base/"}, {"roomId", "room"}, {"roomKey", "key"}}));
    EXPECT_EQ(RemoteCoding::decoder().decode<RemoteRelayAddress>(json), relay);
    EXPECT_FALSE(RemoteCoding::decoder().decode<RemoteRelayAddress>(R"({"baseURL":"https://r","roomId":"x"})"));
}

TEST(RemoteEncodingTest, RelayAddressesMustBeHttpsOrLoopback) {
    struct Case {
        const char* url;
        bool acceptable;
    };
    const Case cases[] = {
        {"https://relay.example", true},
        {"https://relay.example:8443/x", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"http://10.0.0.1", false},
        {"http://localhost.example", false},
        {"ws://127.0.0.1", false},
        {"ftp://relay.example", false},
        {"https://", false},
        {"relay.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteRelayAddress::isAcceptableBaseURL(QUrl(QString::fromLatin1(c.url))), c.acceptable) << c.url;
    // This build names no relay service.
    EXPECT_EQ(RemoteRelayAddress::production(), std::nullopt);
}
