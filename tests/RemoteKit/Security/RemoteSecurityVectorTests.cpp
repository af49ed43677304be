#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteHandshake.h"
#include "RemoteKit/Security/RemoteKeySchedule.h"
#include "RemoteKit/Security/RemoteKitLabels.h"
#include "RemoteKit/Security/RemotePrimitives.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Security/RemoteSecurityFixtures.h"

using namespace qm;
using namespace qm::RemoteSecurityFixtures;

// The standards' own vectors, through the very calls the channel and the schedule make.
TEST(RemoteSecurityVectorTest, PrimitivesGiveTheStandardsBytes) {
    // RFC 5869 A.1.
    const std::optional<QByteArray> okm = RemotePrimitives::hkdfSha256(
        QByteArray(22, char(0x0b)), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(okm->toHex(), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    // RFC 8439 section 2.8.2.
    const QByteArray key = countingBytes(0x80, 32);
    const QByteArray nonce = hex("070000004041424344454647");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plaintext(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    const QByteArray expected = hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
        "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
        "c64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
    QByteArray sealed(plaintext.size() + RemotePrimitives::aeadTagSize, Qt::Uninitialized);
    ASSERT_TRUE(RemotePrimitives::aeadSeal(key, nonce, aad, plaintext, sealed.data()));
    EXPECT_EQ(sealed.toHex(), expected.toHex());
    QByteArray opened(plaintext.size(), Qt::Uninitialized);
    ASSERT_TRUE(RemotePrimitives::aeadOpen(key, nonce, aad, expected, opened.data()));
    EXPECT_EQ(opened, plaintext);
    EXPECT_FALSE(RemotePrimitives::aeadOpen(key, nonce, hex("50515253c0c1c2c3c4c5c6c8"), expected, opened.data()));

    // RFC 7748 section 6.1.
    EXPECT_EQ(alice().publicKeyData().toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(bob().publicKeyData().toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(alice().sharedSecret(bob().publicKeyData())->toHex(), shared);
    EXPECT_EQ(bob().sharedSecret(alice().publicKeyData())->toHex(), shared);
}

TEST(RemoteSecurityVectorTest, LabelsAreTheSharedOnes) {
    EXPECT_EQ(RemoteKeySchedule::label(), "quillmere-remote-v1");
    EXPECT_EQ(RemoteKitLabels::keyDerivationLabel, "quillmere-remote-v1-keys");
    EXPECT_EQ(RemoteKitLabels::roomKeyPrefix, "quillmere-remote-room-v1");
    EXPECT_EQ(RemoteRelayAddress::keyHash(QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")),
              QStringLiteral("add5d89597826ecbdac825f54197cfe5ada74105c6dba115f8e176e6159b92a1"));
}

namespace {

struct FrozenRun {
    QString helloProof;
    QByteArray phoneToMac;
    QByteArray macToPhone;
    QByteArray phoneFirstFrame;
    QByteArray macFirstFrame;
    std::optional<QByteArray> usedToken;
};

// One whole handshake with the fixed keys, as the phone and the computer each run it.
FrozenRun runFrozen(const std::optional<QByteArray>& token, bool paired) {
    const auto client = RemoteClientHandshake::make(alice(), QStringLiteral("phone-1"), QStringLiteral("Phone"),
                                                    bob().publicKeyBase64(), token, phoneEphemeral());
    if (!client) return {};
    const auto outcome = RemoteServerHandshake::respond(
        client->helloData(), bob(), QStringLiteral("mac-1"), QStringLiteral("Desk"),
        [paired](const QString&) { return paired; }, {pairingToken()}, macEphemeral());
    const auto* accepted = std::get_if<RemoteServerHandshake::Accepted>(&outcome);
    if (!accepted) return {};
    const auto finished = client->finish(accepted->reply);
    if (!finished) return {};
    FrozenRun run;
    run.helloProof = client->hello().pairingProof.value_or(QString());
    run.phoneFirstFrame = finished->channel->seal(QByteArray()).value_or(QByteArray());
    run.macFirstFrame = accepted->channel->seal(QByteArray("abc")).value_or(QByteArray());
    run.usedToken = accepted->usedToken;
    // The computer opens what the phone sealed and the other way round: the keys agree.
    if (accepted->channel->open(run.phoneFirstFrame) != QByteArray()) return {};
    if (finished->channel->open(run.macFirstFrame) != QByteArray("abc")) return {};
    const RemoteDirectionKeys keys = RemoteKeySchedule::keys(
        *phoneEphemeral().sharedSecret(macEphemeral().publicKeyData()), *alice().sharedSecret(bob().publicKeyData()),
        run.usedToken, bob().publicKeyData(), alice().publicKeyData(), phoneEphemeral().publicKeyData(),
        macEphemeral().publicKeyData());
    run.phoneToMac = keys.phoneToMac;
    run.macToPhone = keys.macToPhone;
    return run;
}

}  // namespace

TEST(RemoteSecurityVectorTest, FrozenHandshakeGivesTheRecordedBytes) {
    EXPECT_EQ(alice().publicKeyBase64(), QStringLiteral("hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo"));
    EXPECT_EQ(RemoteEncodings::base64URLEncoded(RemotePairingProof::compute(
                  pairingToken(), alice().publicKeyData(), phoneEphemeral().publicKeyData(), bob().publicKeyData())),
              QStringLiteral("0djoPmNUvQ8iGeJTACPJZcPQMND5YbMghYHUo9oGwrk"));
    const QByteArray transcript = RemoteKeySchedule::label() + bob().publicKeyData() + alice().publicKeyData() +
                                  phoneEphemeral().publicKeyData() + macEphemeral().publicKeyData();
    EXPECT_EQ(transcript.size(), 147);
    EXPECT_EQ(QCryptographicHash::hash(transcript, QCryptographicHash::Sha256).toHex(),
              "f392dad366ce1eb7da454fb9c74467e77be0a62bdf3ee8c91026d96f3823e0c3");

    const FrozenRun paired = runFrozen(std::nullopt, true);
    EXPECT_EQ(paired.helloProof, QString());
    EXPECT_FALSE(paired.usedToken);
    EXPECT_EQ(paired.phoneToMac.toHex(), "9a8c3bfe7ff68509cfdcf04854dc4c6febfa6e22361f845b8efd6fa413179300");
    EXPECT_EQ(paired.macToPhone.toHex(), "19988405b84a7021d9461b3ea49c04ba1d198c22db2149adc363c335f443f259");
    EXPECT_EQ(paired.phoneFirstFrame.toHex(), "0000000000000001f4579ed6294b30a34ee75fc0fba257a8");
    EXPECT_EQ(paired.macFirstFrame.toHex(), "00000000000000011981cf689f62be92a1a314d7d070b9718ed80a");

    const FrozenRun pairing = runFrozen(pairingToken(), false);
    EXPECT_EQ(pairing.helloProof, QStringLiteral("0djoPmNUvQ8iGeJTACPJZcPQMND5YbMghYHUo9oGwrk"));
    EXPECT_EQ(pairing.usedToken, pairingToken());
    EXPECT_EQ(pairing.phoneToMac.toHex(), "c1146ea7ea308ba95bb6e46e9c9a72eea343465c44a0b66f7fcdffab9e914acf");
    EXPECT_EQ(pairing.macToPhone.toHex(), "22c1653287877c081717bd5491c3cb82ab687416b129343b2715cc3de909f6a1");
}

TEST(RemoteSecurityVectorTest, EveryInputOfTheScheduleChangesTheKeys) {
    const QByteArray e = countingBytes(0x01, 32);
    const QByteArray i = countingBytes(0x41, 32);
    const QByteArray k[] = {countingBytes(0x61, 32), countingBytes(0x81, 32), countingBytes(0xa1, 32),
                            countingBytes(0xc1, 32)};
    const RemoteDirectionKeys base = RemoteKeySchedule::keys(e, i, std::nullopt, k[0], k[1], k[2], k[3]);
    EXPECT_EQ(base.phoneToMac.size(), 32);
    EXPECT_EQ(base.macToPhone.size(), 32);
    EXPECT_NE(base.phoneToMac, base.macToPhone);
    const RemoteDirectionKeys withToken = RemoteKeySchedule::keys(e, i, pairingToken(), k[0], k[1], k[2], k[3]);
    EXPECT_NE(withToken.phoneToMac, base.phoneToMac);
    EXPECT_NE(withToken.macToPhone, base.macToPhone);
    EXPECT_NE(RemoteKeySchedule::keys(i, e, std::nullopt, k[0], k[1], k[2], k[3]), base);
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            QByteArray swapped[] = {k[0], k[1], k[2], k[3]};
            std::swap(swapped[a], swapped[b]);
            EXPECT_NE(RemoteKeySchedule::keys(e, i, std::nullopt, swapped[0], swapped[1], swapped[2], swapped[3]), base)
                << "swapped " << a << " and " << b;
        }
}
