#include <functional>

#include <gtest/gtest.h>

#include <QJsonValue>

#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteHandshake.h"
#include "RemoteKit/Security/RemoteSecurityFixtures.h"

using namespace qm;
using namespace qm::RemoteSecurityFixtures;
using HandshakeKind = RemoteCryptoError::Kind;

namespace {

const QString kNotPaired =
    QStringLiteral("This phone isn't paired with this computer. Scan the code in Quillmere › Settings › Phone.");
const QString kStaleCode =
    QStringLiteral("That pairing code isn't valid anymore. Show a new one in Quillmere › Settings › Phone.");

RemoteServerHandshake::Outcome respondTo(const QByteArray& hello, bool paired, const QList<QByteArray>& tokens) {
    return RemoteServerHandshake::respond(
        hello, bob(), QStringLiteral("mac-1"), QStringLiteral("Desk"), [paired](const QString&) { return paired; },
        tokens);
}

RemoteClientHandshake phoneHandshake(const std::optional<QByteArray>& token) {
    return *RemoteClientHandshake::make(alice(), QStringLiteral("phone-1"), QStringLiteral("Phone"),
                                        bob().publicKeyBase64(), token);
}

QString keyText(const QByteArray& raw) { return RemoteEncodings::base64URLEncoded(raw); }

QString proofText(const QByteArray& token, const QByteArray& deviceEphemeral, const QByteArray& macKey) {
    return keyText(RemotePairingProof::compute(token, alice().publicKeyData(), deviceEphemeral, macKey));
}

// A hello from Alice's phone with the fixed ephemeral key, then changed by `edit`.
QByteArray helloWith(const std::function<void(QJsonObject&)>& edit) {
    QJsonObject hello{{"t", "hello"},
                      {"v", 1},
                      {"deviceId", "phone-1"},
                      {"deviceName", "Phone"},
                      {"devicePublicKey", alice().publicKeyBase64()},
                      {"ephemeralPublicKey", phoneEphemeral().publicKeyBase64()}};
    edit(hello);
    return jsonBytes(hello);
}

std::function<void(QJsonObject&)> setting(const char* key, const QJsonValue& value) {
    return [key, value](QJsonObject& hello) { hello.insert(QLatin1String(key), value); };
}

std::function<void(QJsonObject&)> removing(const char* key) {
    return [key](QJsonObject& hello) { hello.remove(QLatin1String(key)); };
}

}  // namespace

// Every refusal, with the text the phone's user reads; a refused reply is the
// unsealed reject record carrying the same text.
TEST(RemoteHandshakeTest, RefusalsNameWhatWasWrong) {
    const QByteArray token = pairingToken();
    const QByteArray otherToken = countingBytes(0x90, 32);
    const QByteArray ephemeral = phoneEphemeral().publicKeyData();
    const QByteArray macKey = bob().publicKeyData();
    const auto proof = [](const QString& text) { return setting("pairingProof", text); };
    struct Case {
        const char* name;
        QByteArray hello;
        bool paired;
        QList<QByteArray> tokens;
        QString reason;
    };
    const Case cases[] = {
        {"not JSON", "hello there", true, {}, QStringLiteral("Unexpected first message.")},
        {"a JSON array", "[1]", true, {}, QStringLiteral("Unexpected first message.")},
        {"t in capitals", helloWith(setting("t", "Hello")), true, {}, QStringLiteral("Unexpected first message.")},
        {"no device name", helloWith(removing("deviceName")), true, {}, QStringLiteral("Unexpected first message.")},
        {"version as text", helloWith(setting("v", "1")), true, {}, QStringLiteral("Unexpected first message.")},
        {"version 2",
         helloWith(setting("v", 2)),
         true,
         {},
         QStringLiteral("Update Quillmere on this phone or computer: protocol 2 isn't supported.")},
        {"version 0",
         helloWith(setting("v", 0)),
         true,
         {},
         QStringLiteral("Update Quillmere on this phone or computer: protocol 0 isn't supported.")},
        {"version -3",
         helloWith(setting("v", -3)),
         true,
         {},
         QStringLiteral("Update Quillmere on this phone or computer: protocol -3 isn't supported.")},
        {"31-byte device key, unpaired",
         helloWith(setting("devicePublicKey", keyText(countingBytes(1, 31)))),
         false,
         {token},
         QStringLiteral("Bad keys.")},
        {"ephemeral not base64",
         helloWith(setting("ephemeralPublicKey", "not a key")),
         true,
         {},
         QStringLiteral("Bad keys.")},
        {"33-byte ephemeral",
         helloWith(setting("ephemeralPublicKey", keyText(countingBytes(1, 33)))),
         true,
         {},
         QStringLiteral("Bad keys.")},
        {"no proof", helloWith([](QJsonObject&) {}), false, {token}, kNotPaired},
        {"null proof", helloWith(setting("pairingProof", QJsonValue::Null)), false, {token}, kNotPaired},
        {"proof not base64", helloWith(proof("%%%")), false, {token}, kNotPaired},
        {"token no longer live",
         helloWith(proof(proofText(otherToken, ephemeral, macKey))),
         false,
         {token},
         kStaleCode},
        {"no live token", helloWith(proof(proofText(token, ephemeral, macKey))), false, {}, kStaleCode},
        {"proof for another computer",
         helloWith(proof(proofText(token, ephemeral, alice().publicKeyData()))),
         false,
         {token},
         kStaleCode},
        {"proof with another ephemeral",
         helloWith(proof(proofText(token, macEphemeral().publicKeyData(), macKey))),
         false,
         {token},
         kStaleCode},
        {"31-byte proof",
         helloWith(
             proof(keyText(RemotePairingProof::compute(token, alice().publicKeyData(), ephemeral, macKey).chopped(1)))),
         false,
         {token},
         kStaleCode},
        {"low-order ephemeral",
         helloWith(setting("ephemeralPublicKey", keyText(lowOrderKey()))),
         true,
         {},
         QStringLiteral("Key agreement failed.")},
        {"low-order identity",
         helloWith(setting("devicePublicKey", keyText(lowOrderKey()))),
         true,
         {},
         QStringLiteral("Key agreement failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = respondTo(c.hello, c.paired, c.tokens);
        const auto* rejected = std::get_if<RemoteServerHandshake::Rejected>(&outcome);
        ASSERT_NE(rejected, nullptr);
        EXPECT_EQ(rejected->reason, c.reason);
        EXPECT_EQ(jsonObject(rejected->reply), (QJsonObject{{"t", "reject"}, {"reason", c.reason}}));
        // The phone shows exactly the computer's reason.
        const auto finished = phoneHandshake(std::nullopt).finish(rejected->reply);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error(), RemoteCryptoError::rejectedWith(c.reason));
        EXPECT_EQ(describe(finished.error()), c.reason);
    }
}

TEST(RemoteHandshakeTest, APhoneWithALiveTokenIsPairedAndBothEndsAgree) {
    const QList<QByteArray> tokens{countingBytes(0x10, 32), countingBytes(0x30, 32), pairingToken()};
    const RemoteClientHandshake client = phoneHandshake(pairingToken());
    EXPECT_EQ(jsonObject(client.helloData()).size(), 7);
    EXPECT_EQ(phoneHandshake(std::nullopt).hello().pairingProof, std::nullopt);
    EXPECT_EQ(jsonObject(phoneHandshake(std::nullopt).helloData()).size(), 6);

    int asked = 0;
    QString askedWith;
    const auto outcome = RemoteServerHandshake::respond(
        client.helloData(), bob(), QStringLiteral("mac-1"), QStringLiteral("Desk"),
        [&](const QString& key) {
            ++asked;
            askedWith = key;
            return false;
        },
        tokens);
    const auto* accepted = std::get_if<RemoteServerHandshake::Accepted>(&outcome);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedWith, alice().publicKeyBase64());
    EXPECT_EQ(accepted->usedToken, pairingToken());
    EXPECT_EQ(accepted->device,
              (RemotePeerDevice{QStringLiteral("phone-1"), QStringLiteral("Phone"), alice().publicKeyBase64()}));
    const QJsonObject ack = jsonObject(accepted->reply);
    EXPECT_EQ(ack.value("t"), "helloAck");
    EXPECT_EQ(ack.value("v"), 1);
    EXPECT_EQ(ack.value("macId"), "mac-1");
    EXPECT_EQ(ack.value("macName"), "Desk");
    EXPECT_EQ(ack.value("macPublicKey"), bob().publicKeyBase64());
    EXPECT_EQ(ack.size(), 6);

    const auto finished = client.finish(accepted->reply);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->ack.macId, QStringLiteral("mac-1"));
    EXPECT_EQ(accepted->channel->open(*finished->channel->seal(QByteArray("ping"))), QByteArray("ping"));
    EXPECT_EQ(finished->channel->open(*accepted->channel->seal(QByteArray("pong"))), QByteArray("pong"));
}

// A paired phone gets in whatever its proof says; a proof of a live token still mixes
// the token in on both ends, so a rescan after a lost acknowledgement works.
TEST(RemoteHandshakeTest, APairedPhoneIsAdmittedAndAMatchingTokenIsStillUsed) {
    struct Case {
        const char* name;
        std::optional<QByteArray> phoneToken;
        QList<QByteArray> liveTokens;
        std::optional<QByteArray> usedToken;
        bool framesOpen;
    };
    const Case cases[] = {
        {"no token", std::nullopt, {pairingToken()}, std::nullopt, true},
        {"rescan with a live token", pairingToken(), {countingBytes(0x10, 32), pairingToken()}, pairingToken(), true},
        {"token no longer live", pairingToken(), {countingBytes(0x10, 32)}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteClientHandshake client = phoneHandshake(c.phoneToken);
        const auto outcome = respondTo(client.helloData(), true, c.liveTokens);
        const auto* accepted = std::get_if<RemoteServerHandshake::Accepted>(&outcome);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->usedToken, c.usedToken);
        const auto finished = client.finish(accepted->reply);
        ASSERT_TRUE(finished);
        const auto opened = accepted->channel->open(*finished->channel->seal(QByteArray("ping")));
        EXPECT_EQ(opened.has_value(), c.framesOpen);
        if (!c.framesOpen) {
            EXPECT_EQ(opened.error().kind, HandshakeKind::badFrame);
        }
    }
}

TEST(RemoteHandshakeTest, APhonesKeyIsAskedForAndRecordedInOneFormHoweverItIsWritten) {
    const QString canonical = alice().publicKeyBase64();
    const QByteArray raw = alice().publicKeyData();
    const QString padded = canonical + u'=';
    const QString standard = QString::fromLatin1(raw.toBase64());
    ASSERT_TRUE(standard.endsWith(u'='));
    for (const QString& written : {canonical, padded, standard}) {
        SCOPED_TRACE(written.toStdString());
        QStringList asked;
        const auto outcome = RemoteServerHandshake::respond(helloWith(setting("devicePublicKey", written)), bob(),
                                                            QStringLiteral("mac-1"), QStringLiteral("Desk"),
                                                            [&](const QString& key) {
                                                                asked.append(key);
                                                                return true;
                                                            },
                                                            {});
        const auto* accepted = std::get_if<RemoteServerHandshake::Accepted>(&outcome);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(asked, QStringList{canonical});
        EXPECT_EQ(accepted->device.publicKey, canonical);
    }
}

TEST(RemoteHandshakeTest, ThePhoneChecksTheAcknowledgement) {
    const RemoteClientHandshake client = phoneHandshake(std::nullopt);
    const auto outcome = respondTo(client.helloData(), true, {});
    const QJsonObject ack = jsonObject(std::get<RemoteServerHandshake::Accepted>(outcome).reply);
    const auto edited = [&](const std::function<void(QJsonObject&)>& edit) {
        QJsonObject copy = ack;
        edit(copy);
        return jsonBytes(copy);
    };
    struct Case {
        const char* name;
        QByteArray reply;
        std::optional<HandshakeKind> failure;
    };
    const Case cases[] = {
        {"version 2 is still taken", edited(setting("v", 2)), std::nullopt},
        {"not JSON", "garbage", HandshakeKind::unexpectedMessage},
        {"a reject without a reason", R"({"t":"reject"})", HandshakeKind::unexpectedMessage},
        {"another record", edited(setting("t", "hello")), HandshakeKind::unexpectedMessage},
        {"no computer name", edited(removing("macName")), HandshakeKind::unexpectedMessage},
        {"another computer's key", edited(setting("macPublicKey", alice().publicKeyBase64())),
         HandshakeKind::macKeyMismatch},
        {"another key, bad ephemeral too", edited([](QJsonObject& o) {
             o.insert("macPublicKey", "AAAA");
             o.insert("ephemeralPublicKey", "short");
         }),
         HandshakeKind::macKeyMismatch},
        {"31-byte ephemeral", edited(setting("ephemeralPublicKey", keyText(countingBytes(1, 31)))),
         HandshakeKind::badKey},
        {"low-order ephemeral", edited(setting("ephemeralPublicKey", keyText(lowOrderKey()))), HandshakeKind::badKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto finished = client.finish(c.reply);
        EXPECT_EQ(finished.has_value(), !c.failure);
        if (c.failure && !finished) {
            EXPECT_EQ(finished.error().kind, *c.failure);
        }
    }

    const auto badPin = RemoteClientHandshake::make(alice(), {}, {}, keyText(countingBytes(1, 31)), std::nullopt);
    ASSERT_FALSE(badPin);
    EXPECT_EQ(badPin.error().kind, HandshakeKind::badKey);
    EXPECT_FALSE(RemoteClientHandshake::make(alice(), {}, {}, QStringLiteral("not a key"), std::nullopt));
}

TEST(RemoteHandshakeTest, EachAttemptHasItsOwnEphemeralAndProof) {
    const RemoteClientHandshake first = phoneHandshake(pairingToken());
    const RemoteClientHandshake second = phoneHandshake(pairingToken());
    EXPECT_NE(first.hello().ephemeralPublicKey, second.hello().ephemeralPublicKey);
    EXPECT_NE(first.hello().pairingProof, second.hello().pairingProof);
    EXPECT_EQ(first.hello().ephemeralPublicKey.size(), 43);
    EXPECT_EQ(first.hello().pairingProof->size(), 43);

    // The records read back as written, "t" and "v" included.
    const RemoteHello hello{
        QStringLiteral("Hello"), 9,           QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("k"),
        QStringLiteral("e"),     std::nullopt};
    EXPECT_EQ(RemoteCoding::decoder().decode<RemoteHello>(*RemoteCoding::encoder().encode(hello)), hello);
    const RemoteReject reject{QStringLiteral("other"), QStringLiteral("why")};
    EXPECT_EQ(RemoteCoding::decoder().decode<RemoteReject>(*RemoteCoding::encoder().encode(reject)), reject);
}
