#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libsecret/secret.h>

#include "Platform/Linux/SecretServiceStore.h"
#include "PlatformFakes/InMemorySecretStore.h"

namespace qm {
namespace {

const QString kService = QStringLiteral("com.quillmere.app");
const QString kAccount = QStringLiteral("gemini-api-key");

// Set in the copy of this executable that runs inside a private session bus
// with its own unlocked keyring.
constexpr char kInsideKeyring[] = "QM_TEST_INSIDE_PRIVATE_KEYRING";

bool insidePrivateKeyring() { return qEnvironmentVariableIsSet(kInsideKeyring); }

QString currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

// Runs the current test again in a child under dbus-run-session, after starting
// gnome-keyring-daemon there with a fresh keyring in a temporary home. Both end
// with the session when the child exits.
void runInPrivateKeyring() {
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (session.isEmpty() || keyring.isEmpty()) {
        GTEST_SKIP() << "needs dbus-run-session (package dbus) and gnome-keyring-daemon (package gnome-keyring)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideKeyring), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());  // 0700, as the daemon wants
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The daemon reads the new keyring's password from standard input and
    // owns the Secret Service name by the time it returns.
    const QString script =
        QStringLiteral("printf test | \"$1\" --unlock --components=secrets >/dev/null || exit 97; shift; exec \"$@\"");
    child.start(session, {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                          QStringLiteral("sh"), keyring, QCoreApplication::applicationFilePath(),
                          QStringLiteral("--gtest_filter=") + currentTestName()});
    ASSERT_TRUE(child.waitForStarted(10000)) << qPrintable(child.errorString());
    ASSERT_TRUE(child.waitForFinished(60000)) << "the keyring session did not finish";
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_NE(child.exitCode(), 97) << "gnome-keyring-daemon did not start:\n" << qPrintable(output);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(output);
}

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
}  // namespace qm
