#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Core/AppShell/Keychain.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/FakeServiceServer.h"
#include "Core/Stores/MakerService.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::reportcentertests {
namespace {

TEST(ReportCenterPresent, SeedsTheSheetThenShowsIt) {
    ReportCenter center;
    EXPECT_FALSE(center.isPresenting());
    EXPECT_EQ(center.seedKind(), ReportKind::bug);

    QStringList order;
    QObject::connect(&center, &ReportCenter::seedKindChanged, [&] { order << QStringLiteral("kind"); });
    QObject::connect(&center, &ReportCenter::seedDescriptionChanged, [&] { order << QStringLiteral("description"); });
    QObject::connect(&center, &ReportCenter::isPresentingChanged, [&] {
        // The seed is in place by the time the sheet opens.
        EXPECT_EQ(center.seedKindRawValue(), QStringLiteral("crash"));
        order << QStringLiteral("presenting");
    });
    center.present(ReportKind::crash, QStringLiteral("details"));
    EXPECT_EQ(order, (QStringList{"kind", "description", "presenting"}));
    EXPECT_EQ(center.seedDescription(), QStringLiteral("details"));

    center.setPresenting(false);  // the sheet closed; the seed stays
    EXPECT_EQ(center.seedKind(), ReportKind::crash);

    for (ReportKind kind : kAllReportKinds) EXPECT_EQ(reportKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(reportKindFromRawValue(QStringLiteral("Bug")), std::nullopt);
}

class ReportCenterSubmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->set(QLatin1String(MakerService::kBaseURLKey), server.baseURL());
        Keychain::write(*secrets, QStringLiteral("install-token"),
                        QLatin1String(MakerService::kInstallationTokenAccount));
    }
    void TearDown() override {
        EXPECT_TRUE(test::waitUntil([] { return MakerService::requestsInFlight() == 0; }));
    }

    ReportCenter::Outcome outcome(ReportKind kind, const QString& description, const QString& email = {},
                                  std::optional<ReportAttachment> attachment = std::nullopt) {
        auto task = center.submit(kind, description, email, std::move(attachment));
        return QCoro::waitFor(task);
    }
    bool submit(ReportKind kind, const QString& description, const QString& email = {},
                std::optional<ReportAttachment> attachment = std::nullopt) {
        return outcome(kind, description, email, std::move(attachment)).kind == ReportCenter::Outcome::Kind::sent;
    }

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    test::FakeServiceServer server;
    QTemporaryDir folder;
    const QString kept = folder.filePath(QStringLiteral("Reports"));
    ReportCenter center{Analytics::Services{defaults, secrets, true}, kept};
};

TEST_F(ReportCenterSubmitTest, SendsOneReportWithItsFields) {
    const QByteArray data("\x00\x01png-bytes\xff", 13);
    ASSERT_TRUE(submit(ReportKind::feedback, QStringLiteral("It works"), QStringLiteral("  me@example.org \n"),
                       ReportAttachment{QStringLiteral("shot.png"), QStringLiteral("image/png"), data}));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/report");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer install-token");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");

    const QJsonObject body = request.json();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(body.value(QStringLiteral("reportID")).toString())
                    .hasMatch());
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("feedback"));
    EXPECT_EQ(body.value(QStringLiteral("description")).toString(), QStringLiteral("It works"));
    EXPECT_EQ(body.value(QStringLiteral("appVersion")).toString(), MakerService::appVersion());
    EXPECT_TRUE(body.value(QStringLiteral("build")).isString());
    EXPECT_FALSE(body.value(QStringLiteral("osVersion")).toString().isEmpty());
    EXPECT_FALSE(body.value(QStringLiteral("deviceName")).toString().isEmpty());
    EXPECT_EQ(body.value(QStringLiteral("machineIDHash")).toString(), Analytics::machineIDHash());
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.org"));
    const QJsonObject attachment = body.value(QStringLiteral("attachment")).toObject();
    EXPECT_EQ(attachment.value(QStringLiteral("name")).toString(), QStringLiteral("shot.png"));
    EXPECT_EQ(attachment.value(QStringLiteral("mimeType")).toString(), QStringLiteral("image/png"));
    EXPECT_EQ(attachment.value(QStringLiteral("dataBase64")).toString(), QString::fromLatin1(data.toBase64()));
}

TEST_F(ReportCenterSubmitTest, CutsTheDescriptionByCharactersAndDropsLargeAttachmentsAndBlankEmail) {
    // "é" written as e + combining accent: one character, two code units.
    const QString accented = QStringLiteral("e\u0301");
    QString description;
    for (int i = 0; i < 6001; ++i) description += accented;
    ASSERT_TRUE(submit(ReportKind::bug, description, QStringLiteral("   "),
                       ReportAttachment{QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                        QByteArray(650'001, 'x')}));
    ASSERT_TRUE(submit(ReportKind::bug, QString(6000, QLatin1Char('a')), {},
                       ReportAttachment{QStringLiteral("fits.bin"), QStringLiteral("application/octet-stream"),
                                        QByteArray(650'000, 'x')}));
    ASSERT_EQ(server.requests().size(), 2u);

    const QJsonObject cut = server.requests()[0].json();
    EXPECT_EQ(cut.value(QStringLiteral("description")).toString(), description.left(6000 * accented.size()));
    EXPECT_FALSE(cut.contains(QStringLiteral("email")));
    EXPECT_FALSE(cut.contains(QStringLiteral("attachment")));

    const QJsonObject whole = server.requests()[1].json();
    EXPECT_EQ(whole.value(QStringLiteral("description")).toString().size(), 6000);
    EXPECT_EQ(QByteArray::fromBase64(whole.value(QStringLiteral("attachment"))
                                         .toObject()
                                         .value(QStringLiteral("dataBase64"))
                                         .toString()
                                         .toLatin1())
                  .size(),
              650'000);
}

TEST_F(ReportCenterSubmitTest, OnlyATwoHundredStatusCountsAsSent) {
    struct Case {
        int status;
        bool sent;
    } cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {401, false}, {500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.setStatus(c.status);
        EXPECT_EQ(submit(ReportKind::bug, QStringLiteral("x")), c.sent);
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(ReportCenterSubmitTest, NothingIsSentWithoutATokenOrAnAllowedAddress) {
    Keychain::remove(*secrets, QLatin1String(MakerService::kInstallationTokenAccount));
    // Never tried, and kept as a file only the user reads.
    const ReportCenter::Outcome unsendable = outcome(ReportKind::bug, QStringLiteral("the window froze"));
    EXPECT_EQ(unsendable.kind, ReportCenter::Outcome::Kind::notSendable);
    ASSERT_TRUE(unsendable.keptAt);
    EXPECT_TRUE(unsendable.keptAt->startsWith(kept + u'/'));
    QFile file(*unsendable.keptAt);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("description")).toString(),
              QStringLiteral("the window froze"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    Keychain::write(*secrets, QString(), QLatin1String(MakerService::kInstallationTokenAccount));
    EXPECT_FALSE(submit(ReportKind::bug, QStringLiteral("x")));

    // Plain http to the fake is refused unless loopback http is allowed.
    Keychain::write(*secrets, QStringLiteral("install-token"), QLatin1String(MakerService::kInstallationTokenAccount));
    ReportCenter strict(Analytics::Services{defaults, secrets, false});
    auto task = strict.submit(ReportKind::bug, QStringLiteral("x"), {}, std::nullopt);
    const ReportCenter::Outcome refused = QCoro::waitFor(task);
    EXPECT_EQ(refused.kind, ReportCenter::Outcome::Kind::notSendable);
    // A center told of no folder keeps nothing.
    EXPECT_FALSE(refused.keptAt);
    EXPECT_TRUE(server.requests().empty());

    // A refused connection is a failure too.
    defaults->set(QLatin1String(MakerService::kBaseURLKey), QStringLiteral("http://127.0.0.1:1"));
    const ReportCenter::Outcome unanswered = outcome(ReportKind::bug, QStringLiteral("x"));
    EXPECT_EQ(unanswered.kind, ReportCenter::Outcome::Kind::failed);
    EXPECT_TRUE(unanswered.keptAt);
}

}  // namespace
}  // namespace qm::reportcentertests
