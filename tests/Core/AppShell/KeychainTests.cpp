#include <gtest/gtest.h>

#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Core/AppShell/Keychain.h"
#include "PlatformFakes/InMemorySecretStore.h"

namespace qm::keychaintests {
namespace {

const QString kService = QString::fromLatin1(Keychain::kService);
const QString kLegacy = QString::fromLatin1(Keychain::kLegacyService);
const QString kAccount = QString::fromLatin1(Keychain::kApiKeyAccount);

// Remembers which services were read, to tell whether the earlier one was consulted.
class RecordingStore final : public InMemorySecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override {
        servicesRead.append(service);
        return InMemorySecretStore::read(service, account);
    }
    QStringList servicesRead;
};

TEST(KeychainTest, ReadsTextAndWritesUnderTheOwnService) {
    InMemorySecretStore store;
    EXPECT_EQ(Keychain::read(store, kService, kAccount), std::nullopt);

    ASSERT_TRUE(Keychain::write(store, QStringLiteral("schlüssel-1"), kAccount));
    EXPECT_EQ(store.read(kService, kAccount), QStringLiteral("schlüssel-1").toUtf8());
    EXPECT_EQ(Keychain::read(store, kService, kAccount), QStringLiteral("schlüssel-1"));
    EXPECT_EQ(Keychain::read(store, kLegacy, kAccount), std::nullopt);

    Keychain::remove(store, kAccount);
    EXPECT_EQ(Keychain::read(store, kService, kAccount), std::nullopt);
    Keychain::remove(store, kAccount);  // missing: nothing happens
}

TEST(KeychainTest, RefusesWhatIsNotUtf8Text) {
    InMemorySecretStore store;
    ASSERT_TRUE(store.write(kService, kAccount, QByteArray("\xc3\x28 broken", 9)));
    EXPECT_EQ(Keychain::read(store, kService, kAccount), std::nullopt);

    // A lone surrogate cannot be stored as the same text.
    const QString unpaired = QStringLiteral("key") + QChar(0xD800);
    EXPECT_FALSE(Keychain::write(store, unpaired, QStringLiteral("other")));
    EXPECT_EQ(store.read(kService, QStringLiteral("other")), std::nullopt);
}

TEST(KeychainTest, LoadsTheApiKeyCopyingItFromTheEarlierServiceOnce) {
    struct Case {
        const char* name;
        std::optional<QByteArray> own;
        std::optional<QByteArray> legacy;
        std::optional<QString> loaded;
        std::optional<QByteArray> ownAfter;
    };
    const Case cases[] = {
        {"own key wins", "new", "old", QStringLiteral("new"), "new"},
        {"earlier key is copied", std::nullopt, "old", QStringLiteral("old"), "old"},
        {"empty earlier key is no key", std::nullopt, "", std::nullopt, std::nullopt},
        {"no key anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // A stored key that could forge a header is never used, nor copied.
        {"own key with a line break", "KEY\r\nX-Injected: yes", "old", std::nullopt, "KEY\r\nX-Injected: yes"},
        {"earlier key with NUL", std::nullopt, QByteArray("KEY\0X", 5), std::nullopt, std::nullopt},
        {"earlier key too long", std::nullopt, QByteArray(100'000, 'A'), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemorySecretStore store;
        if (c.own) store.write(kService, kAccount, *c.own);
        if (c.legacy) store.write(kLegacy, kAccount, *c.legacy);
        EXPECT_EQ(Keychain::loadApiKey(store), c.loaded);
        EXPECT_EQ(store.read(kService, kAccount), c.ownAfter);
        EXPECT_EQ(store.read(kLegacy, kAccount), c.legacy);  // never touched
    }
}

TEST(KeychainTest, NextStartReadsTheCopyAndNotTheEarlierService) {
    RecordingStore store;
    store.write(kLegacy, kAccount, "old");
    ASSERT_EQ(Keychain::loadApiKey(store), QStringLiteral("old"));
    EXPECT_EQ(store.servicesRead, (QStringList{kService, kLegacy}));

    store.servicesRead.clear();
    EXPECT_EQ(Keychain::loadApiKey(store), QStringLiteral("old"));
    EXPECT_EQ(store.servicesRead, QStringList{kService});
}

TEST(KeychainTest, SavesTheEnteredKeyTrimmedOrReportsThatItWasNotSaved) {
    InMemorySecretStore store;
    EXPECT_EQ(Keychain::saveApiKey(store, QStringLiteral(" \tAIza-key\r\n")), QStringLiteral("AIza-key"));
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("AIza-key"));

    // A key with a control character inside, or of no plausible length, is never written.
    for (const QString& refused : {QStringLiteral("KEY\r\nX-Injected: yes"), QStringLiteral("KEY") + QChar(u'\0'),
                                   QString(100'000, u'A'), QStringLiteral(" \n ")}) {
        const auto saved = Keychain::saveApiKey(store, refused);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), APIKeyPersistenceError::refusedKey);
        EXPECT_EQ(store.read(kService, kAccount), QByteArray("AIza-key"));
    }
    EXPECT_EQ(describe(APIKeyPersistenceError::refusedKey),
              QStringLiteral("That key is empty, too long or holds a control character, so it was not saved. Your "
                             "previous saved key has not been replaced."));

    store.setAvailable(false);
    const auto failed = Keychain::saveApiKey(store, QStringLiteral("replacement"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), APIKeyPersistenceError::writeFailed);
    EXPECT_EQ(describe(failed.error()),
              QStringLiteral("The key connected successfully, but could not be saved in the keyring. Unlock your "
                             "login keyring and try again. Your previous saved key has not been replaced."));
    EXPECT_FALSE(describe(failed.error()).contains(QStringLiteral("replacement")));
    store.setAvailable(true);
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("AIza-key"));
}

}  // namespace
}  // namespace qm::keychaintests
