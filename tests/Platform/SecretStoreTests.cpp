#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libsecret/secret.h>

#include "Platform/Linux/SecretServiceStore.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Support/PrivateKeyring.h"

namespace qm::secretstoretests {
namespace {

using test::insidePrivateKeyring;
using test::runInPrivateKeyring;

const QString kService = QStringLiteral("com.quillmere.app");
const QString kAccount = QStringLiteral("gemini-api-key");

// Object paths of the items the keyring holds for service and account, asked
// of the Secret Service directly rather than through the store under test.
QStringList keyringItems(const QString& service, const QString& account) {
    QProcess search;
    search.start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.secrets"),
         QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
         QStringLiteral("dict:string:string:service,%1,account,%2").arg(service, account)});
    if (!search.waitForFinished(10000) || search.exitCode() != 0) return {QStringLiteral("<search failed>")};
    QStringList items;
    for (const QString& line : QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("object path"))) items.append(trimmed.section(QLatin1Char('"'), 1, 1));
    }
    return items;
}

TEST(SecretServiceStoreTest, KeepsOneItemPerServiceAndAccountInTheLoginKeyring) {
    if (!insidePrivateKeyring()) return runInPrivateKeyring();
    SecretServiceStore store;

    EXPECT_EQ(store.read(kService, kAccount), std::nullopt);
    ASSERT_TRUE(store.write(kService, kAccount, "first-key"));
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("first-key"));

    // A second write replaces the data of the same item.
    ASSERT_TRUE(store.write(kService, kAccount, "second-key"));
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("second-key"));
    const QStringList items = keyringItems(kService, kAccount);
    ASSERT_EQ(items.size(), 1) << qPrintable(items.join(QLatin1Char(' ')));
    // The default collection, which a fresh keyring makes the login one.
    EXPECT_TRUE(items.first().startsWith(QStringLiteral("/org/freedesktop/secrets/collection/login/")))
        << qPrintable(items.first());

    // Service and account both name the item.
    const QString legacy = QStringLiteral("com.tandrel.app");
    EXPECT_EQ(store.read(legacy, kAccount), std::nullopt);
    EXPECT_EQ(store.read(kService, QStringLiteral("other")), std::nullopt);
    ASSERT_TRUE(store.write(legacy, kAccount, "legacy-key"));
    EXPECT_EQ(store.read(legacy, kAccount), QByteArray("legacy-key"));
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("second-key"));

    // Removing one item leaves the other; removing it again is no error.
    store.remove(kService, kAccount);
    EXPECT_EQ(store.read(kService, kAccount), std::nullopt);
    store.remove(kService, kAccount);
    EXPECT_EQ(store.read(legacy, kAccount), QByteArray("legacy-key"));
}

TEST(SecretServiceStoreTest, FindsAnItemOfAnotherSchemaByServiceAndAccount) {
    if (!insidePrivateKeyring()) return runInPrivateKeyring();
    // Another program's item: the same service and account under its own schema name.
    static const SecretSchema otherSchema = {
        "org.example.Passwords",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    GError* error = nullptr;
    const QByteArray service = kService.toUtf8();
    const QByteArray account = kAccount.toUtf8();
    ASSERT_TRUE(secret_password_store_sync(&otherSchema, SECRET_COLLECTION_DEFAULT, "Gemini", "stored-elsewhere",
                                           nullptr, &error, "service", service.constData(), "account",
                                           account.constData(), nullptr));
    ASSERT_EQ(error, nullptr);

    SecretServiceStore secrets;
    EXPECT_EQ(secrets.read(kService, kAccount), QByteArray("stored-elsewhere"));
    // A key written here is the one read back, whatever else the keyring holds.
    ASSERT_TRUE(secrets.write(kService, kAccount, "replacement"));
    EXPECT_EQ(secrets.read(kService, kAccount), QByteArray("replacement"));
    // Removing the key removes that item too, so it cannot come back at the next start.
    secrets.remove(kService, kAccount);
    EXPECT_EQ(secrets.read(kService, kAccount), std::nullopt);
    EXPECT_TRUE(keyringItems(kService, kAccount).isEmpty());
}

TEST(SecretServiceStoreTest, KeepsBytesExactly) {
    if (!insidePrivateKeyring()) return runInPrivateKeyring();
    SecretServiceStore store;
    // Not text: whether bytes make a key is for the caller to judge.
    const QByteArray bytes("\xff\xfe key\0with nul\n", 17);
    ASSERT_TRUE(store.write(kService, kAccount, bytes));
    EXPECT_EQ(store.read(kService, kAccount), bytes);
    ASSERT_TRUE(store.write(kService, kAccount, QByteArray()));
    EXPECT_EQ(store.read(kService, kAccount), QByteArray());
}

TEST(SecretServiceStoreTest, WithNoKeyringReadsFindNothingAndWritesFail) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus"))));

    SecretServiceStore store;
    EXPECT_FALSE(store.write(kService, kAccount, "key"));
    EXPECT_EQ(store.read(kService, kAccount), std::nullopt);
    store.remove(kService, kAccount);

    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

TEST(InMemorySecretStoreTest, UnavailableStoreRefusesWritesAndKeepsItsItems) {
    InMemorySecretStore store;
    ASSERT_TRUE(store.write(kService, kAccount, "kept"));
    store.setAvailable(false);
    EXPECT_FALSE(store.write(kService, kAccount, "lost"));
    EXPECT_EQ(store.read(kService, kAccount), std::nullopt);
    store.setAvailable(true);
    EXPECT_EQ(store.read(kService, kAccount), QByteArray("kept"));
}

}  // namespace
}  // namespace qm::secretstoretests
