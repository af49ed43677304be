#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include "Foundation/Runtime/ManualClock.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/RemoteFileModes.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "Support/PrivateKeyring.h"

namespace qm::remotedevicestoretests {
namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("com.quillmere.app");

using test::modeOf;

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QStringList setAsideFiles(const QString& directory, const QString& name) {
    return QDir(directory).entryList({name + QStringLiteral(".damaged-*")}, QDir::Files);
}

RemotePeerDevice phone(const QString& id, const QString& key) { return {id, id + QStringLiteral(" phone"), key}; }

class RemoteDeviceStoreTest : public ::testing::Test {
protected:
    QString folder() const { return m_root.path() + QStringLiteral("/support/RemoteControl"); }
    QString file(const char* name) const { return folder() + QLatin1Char('/') + QLatin1String(name); }
    std::shared_ptr<RemoteDeviceStore> open() {
        auto store = RemoteDeviceStore::open(folder(), m_clock, m_secrets);
        EXPECT_TRUE(store.has_value()) << (store ? "" : qPrintable(describe(store.error())));
        return store ? *store : nullptr;
    }

    QTemporaryDir m_root;
    ManualClock m_clock{QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0, 250), Qt::UTC)};
    InMemorySecretStore m_secrets;
};

TEST_F(RemoteDeviceStoreTest, AFreshFolderGetsAnIdentityWhoseSecretsStayInTheKeyring) {
    const auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(file(RemoteDeviceStore::identityFileName)), 0600);
    EXPECT_FALSE(QFile::exists(file(RemoteDeviceStore::devicesFileName)));

    const QJsonObject identity = QJsonDocument::fromJson(readAll(file(RemoteDeviceStore::identityFileName))).object();
    EXPECT_EQ(identity.keys(), (QStringList{QStringLiteral("macId"), QStringLiteral("roomId")}));
    EXPECT_EQ(identity.value(QLatin1String("macId")).toString(), store->macId());
    EXPECT_EQ(store->macId(), store->macId().toUpper());
    EXPECT_FALSE(QUuid::fromString(store->macId()).isNull());
    EXPECT_EQ(store->roomId().size(), 32);
    EXPECT_EQ(store->roomKey().size(), 43);
    EXPECT_EQ(identity.value(QLatin1String("roomId")).toString(), store->roomId());

    const QByteArray fileText = readAll(file(RemoteDeviceStore::identityFileName));
    EXPECT_FALSE(fileText.contains(store->roomKey().toLatin1()));
    EXPECT_FALSE(
        fileText.contains(RemoteEncodings::base64URLEncoded(store->identity().rawRepresentation()).toLatin1()));
    EXPECT_EQ(m_secrets.itemCount(), 2);

    // Reopening finds the same computer.
    const auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->macId(), store->macId());
    EXPECT_EQ(again->identity(), store->identity());
    EXPECT_EQ(again->roomId(), store->roomId());
    EXPECT_EQ(again->roomKey(), store->roomKey());
}

TEST_F(RemoteDeviceStoreTest, WithNoKeyringTheStoreDoesNotOpenAndSaysWhy) {
    m_secrets.setAvailable(false);
    const auto store = RemoteDeviceStore::open(folder(), m_clock, m_secrets);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, RemoteDeviceStoreError::Kind::noKeyring);
    EXPECT_TRUE(describe(store.error()).contains(QStringLiteral("keyring"))) << qPrintable(describe(store.error()));
    EXPECT_FALSE(QFile::exists(file(RemoteDeviceStore::identityFileName)));
}

TEST_F(RemoteDeviceStoreTest, AFolderThatCannotBeMadeFails) {
    writeFile(m_root.path() + QStringLiteral("/support"), "a file where the folder goes");
    const auto store = RemoteDeviceStore::open(folder(), m_clock, m_secrets);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, RemoteDeviceStoreError::Kind::folderUnavailable);
}

TEST_F(RemoteDeviceStoreTest, AnIdentityMissingAnyPartIsReplacedAndAnUndecodableFileKeptAside) {
    struct Case {
        const char* name;
        QByteArray identityFile;
        bool keepsKey;
        bool setAside;
    };
    const auto first = open();
    ASSERT_TRUE(first);
    const QString macId = first->macId();
    const QByteArray good = readAll(file(RemoteDeviceStore::identityFileName));
    const QByteArray noRoom = QByteArray(R"({"macId":")") + macId.toLatin1() + "\"}";
    const QByteArray otherMac = R"({"macId":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","roomId":"x"})";
    const Case cases[] = {
        {"no room: the key stays, a room is added", noRoom, true, false},
        {"a mac whose key the keyring lacks", otherMac, false, false},
        {"not JSON", "{not json", false, true},
        {"macId not a string", R"({"macId":7,"roomId":"x"})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        writeFile(file(RemoteDeviceStore::identityFileName), good);
        const auto reference = open();
        ASSERT_TRUE(reference);
        writeFile(file(RemoteDeviceStore::identityFileName), c.identityFile);

        const auto store = open();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->identity() == first->identity(), c.keepsKey);
        EXPECT_EQ(store->macId() == macId, c.keepsKey);
        EXPECT_FALSE(store->roomId().isEmpty());
        const QStringList aside = setAsideFiles(folder(), QLatin1String(RemoteDeviceStore::identityFileName));
        ASSERT_EQ(aside.size(), c.setAside ? 1 : 0);
        if (c.setAside) {
            EXPECT_EQ(readAll(folder() + QLatin1Char('/') + aside.first()), c.identityFile);
        }
        EXPECT_EQ(QJsonDocument::fromJson(readAll(file(RemoteDeviceStore::identityFileName)))
                      .object()
                      .value(QLatin1String("macId"))
                      .toString(),
                  store->macId());
    }
}

TEST_F(RemoteDeviceStoreTest, PairingsAreKeptOnePerPhoneInAPrivateSortedFile) {
    auto store = open();
    ASSERT_TRUE(store);
    const auto invite = store->makeInvite(QStringLiteral("Studio"), {QStringLiteral("127.0.0.1:47821")}, std::nullopt);
    ASSERT_TRUE(invite);
    store->completePairing(phone(QStringLiteral("A"), QStringLiteral("keyA")), invite->token);
    EXPECT_TRUE(store->activeTokens().isEmpty());
    m_clock.advance(60s);
    store->completePairing(phone(QStringLiteral("B"), QStringLiteral("keyB")), QByteArray());
    // The same id under a new key: one entry, renewed, at the end.
    store->completePairing(phone(QStringLiteral("A"), QStringLiteral("keyA2")), QByteArray());

    EXPECT_EQ(modeOf(file(RemoteDeviceStore::devicesFileName)), 0600);
    const QByteArray text = readAll(file(RemoteDeviceStore::devicesFileName));
    const QJsonArray entries = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(entries.size(), 2);
    const QJsonObject b = entries.at(0).toObject();
    EXPECT_EQ(b.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("lastSeenAt"), QStringLiteral("name"),
                                     QStringLiteral("pairedAt"), QStringLiteral("publicKey")}));
    EXPECT_EQ(b.value(QLatin1String("pairedAt")).toString(), QStringLiteral("2026-03-01T08:31:00Z"));
    EXPECT_EQ(entries.at(1).toObject().value(QLatin1String("publicKey")).toString(), QStringLiteral("keyA2"));
    EXPECT_TRUE(text.contains("\n    ")) << "pretty-printed";
    EXPECT_TRUE(store->isPaired(QStringLiteral("keyA2")));
    EXPECT_FALSE(store->isPaired(QStringLiteral("keyA")));

    m_clock.advance(30s);
    store->markSeen(QStringLiteral("keyB"));
    const QList<RemoteDeviceStore::Device> removed = store->remove(QStringLiteral("A"));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().publicKey, QStringLiteral("keyA2"));

    store.reset();
    const auto reopened = open();
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->devices().size(), 1);
    const RemoteDeviceStore::Device device = reopened->devices().first();
    EXPECT_EQ(device.id, QStringLiteral("B"));
    EXPECT_EQ(device.lastSeenAt, QDateTime(QDate(2026, 3, 1), QTime(8, 31, 30), Qt::UTC));
    EXPECT_EQ(device.pairedAt, QDateTime(QDate(2026, 3, 1), QTime(8, 31, 0), Qt::UTC));
}

TEST_F(RemoteDeviceStoreTest, OneKeyWrittenWithPaddingOrInStandardBase64IsOnePhone) {
    auto store = open();
    ASSERT_TRUE(store);
    const QByteArray raw = QByteArray::fromHex("fb0f3c2a8d91e4b7c6a5f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5");
    const QString canonical = RemoteEncodings::base64URLEncoded(raw);
    const QString padded = canonical + u'=';
    const QString standard = QString::fromLatin1(raw.toBase64());
    // A record kept in another form, as an earlier pairing may have written it.
    store->completePairing(phone(QStringLiteral("A"), padded), QByteArray());
    for (const QString& written : {canonical, padded, standard}) {
        SCOPED_TRACE(written.toStdString());
        EXPECT_TRUE(store->isPaired(written));
    }
    store->completePairing(phone(QStringLiteral("B"), canonical), QByteArray());
    ASSERT_EQ(store->devices().size(), 1);
    EXPECT_EQ(store->devices().first().id, QStringLiteral("B"));
    m_clock.advance(30s);
    store->markSeen(standard);
    EXPECT_EQ(store->devices().first().lastSeenAt, m_clock.now().toUTC());
    EXPECT_FALSE(store->isPaired(RemoteEncodings::base64URLEncoded(QByteArray(32, 'x'))));
}

TEST_F(RemoteDeviceStoreTest, ADevicesFileThatDoesNotDecodeLoadsEmptyAndIsKeptAside) {
    const QByteArray good = R"([{"id":"A","name":"n","pairedAt":"2025-03-01T08:30:00Z","publicKey":"k"}])";
    const QByteArray cases[] = {
        "[{",
        R"([{"name":"n","pairedAt":"2025-03-01T08:30:00Z","publicKey":"k"}])",
        R"([{"id":"A","name":"n","pairedAt":"yesterday","publicKey":"k"}])",
        R"({"id":"A"})",
    };
    ASSERT_TRUE(QDir().mkpath(folder()));
    writeFile(file(RemoteDeviceStore::devicesFileName), good);
    ASSERT_EQ(open()->devices().size(), 1);
    for (const QByteArray& bad : cases) {
        SCOPED_TRACE(bad.constData());
        for (const QString& old : setAsideFiles(folder(), QLatin1String(RemoteDeviceStore::devicesFileName)))
            QFile::remove(folder() + QLatin1Char('/') + old);
        writeFile(file(RemoteDeviceStore::devicesFileName), bad);
        const auto store = open();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->devices().isEmpty());
        const QStringList aside = setAsideFiles(folder(), QLatin1String(RemoteDeviceStore::devicesFileName));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(folder() + QLatin1Char('/') + aside.first()), bad);
    }
}

TEST_F(RemoteDeviceStoreTest, TokensLastTenMinutesOnTheClockAndOnlyTheThreeNewestLive) {
    const auto store = open();
    ASSERT_TRUE(store);
    const QStringList endpoints{QStringLiteral("192.168.1.5:47821")};
    const auto first = store->makeInvite(QStringLiteral("Studio"), endpoints, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->token.size(), 32);
    EXPECT_EQ(first->macId, store->macId());
    EXPECT_EQ(first->macPublicKey, store->identity().publicKeyBase64());
    EXPECT_EQ(first->endpoints, endpoints);
    EXPECT_EQ(first->expiresAt, double(m_clock.now().addSecs(600).toSecsSinceEpoch()));

    m_clock.advance(600s);
    EXPECT_EQ(store->activeTokens(), QList<QByteArray>{first->token});
    m_clock.advance(1ns);
    EXPECT_TRUE(store->activeTokens().isEmpty());

    QList<QByteArray> made;
    for (int i = 0; i < 4; ++i)
        made.append(store->makeInvite(QStringLiteral("Studio"), endpoints, std::nullopt)->token);
    EXPECT_EQ(store->activeTokens(), made.mid(1));
}

TEST(RemoteDeviceStoreKeyringTest, ThePrivateKeyAndRoomKeyLiveInTheDesktopKeyring) {
    if (!test::insidePrivateKeyring()) return test::runInPrivateKeyring();
    QTemporaryDir root;
    ManualClock clock;
    SecretServiceStore secrets;
    const QString folder = root.path() + QStringLiteral("/RemoteControl");
    const auto store = RemoteDeviceStore::open(folder, clock, secrets);
    ASSERT_TRUE(store.has_value()) << qPrintable(describe(store.error()));
    const QByteArray fileText = readAll(folder + QStringLiteral("/identity.json"));
    EXPECT_FALSE(fileText.contains((*store)->roomKey().toLatin1()));
    EXPECT_FALSE(fileText.contains("privateKey"));

    const std::optional<QByteArray> key =
        secrets.read(kService, QStringLiteral("remote-control-key/") + (*store)->macId());
    ASSERT_TRUE(key);
    EXPECT_EQ(RemoteEncodings::base64URLDecoded(QString::fromLatin1(*key)), (*store)->identity().rawRepresentation());
    EXPECT_EQ(secrets.read(kService, QStringLiteral("remote-room-key/") + (*store)->macId()),
              (*store)->roomKey().toLatin1());

    const auto reopened = RemoteDeviceStore::open(folder, clock, secrets);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)->identity(), (*store)->identity());
    EXPECT_EQ((*reopened)->roomKey(), (*store)->roomKey());
}

}  // namespace
}  // namespace qm::remotedevicestoretests
