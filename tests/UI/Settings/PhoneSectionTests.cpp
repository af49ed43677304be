#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Text/RelativeDateText.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Service/RemoteControlService.h"
#include "UI/Settings/RemotePairingCodeProvider.h"
#include "UI/Settings/RemotePhoneDeviceListModel.h"
#include "UI/Settings/RemotePhoneSectionModel.h"
#include "UI/Settings/RemotePhoneSectionPolicy.h"
#include "UI/Support/QmlHarness.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

// What zbarimg reads from the code drawn as the section draws it: scaled to 148 points
// without smoothing on a white ground with 8 points around it.
std::optional<QString> decodedAsShown(const QImage& code, const QString& folder) {
    QImage shown(164, 164, QImage::Format_Grayscale8);
    shown.fill(255u);
    {
        QPainter painter(&shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(8, 8, 148, 148), code);
    }
    const QString path = folder + QStringLiteral("/code.png");
    if (!shown.save(path)) return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

RemoteServerStatus listening(QStringList connected = {}, bool relay = false,
                             std::optional<QString> relayError = std::nullopt) {
    RemoteServerStatus status;
    status.isListening = true;
    status.port = 47821;
    status.connectedDeviceIds = std::move(connected);
    status.relayConnected = relay;
    status.relayError = std::move(relayError);
    return status;
}

TEST(PhoneSectionPolicyTest, TheStatusLineTakesTheFirstRuleThatApplies) {
    RemoteServerStatus stopped;
    RemoteServerStatus relayOnly;
    relayOnly.relayConnected = true;
    const struct {
        RemoteServerStatus status;
        QString line;
        bool ready;
    } cases[] = {
        {listening({QStringLiteral("a")}), QStringLiteral("1 phone connected"), true},
        {listening({QStringLiteral("a"), QStringLiteral("b")}, true), QStringLiteral("2 phones connected"), true},
        // Connected phones win even over a stopped listener.
        {[] {
             RemoteServerStatus s;
             s.connectedDeviceIds = {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")};
             return s;
         }(),
         QStringLiteral("3 phones connected"), false},
        {relayOnly, QStringLiteral("Ready: your phone can connect from anywhere"), true},
        {stopped, QStringLiteral("Starting…"), false},
        {listening(), QStringLiteral("Ready on this network"), true},
        {[&] {
             RemoteServerStatus s = listening();
             s.announcementMissing = true;
             return s;
         }(),
         QStringLiteral(
             "Ready on this network by pairing code: Avahi isn't running, so phones can't find this computer by name"),
         true},
        {listening({}, false, QStringLiteral("The relay did not answer.")),
         QStringLiteral(
             "This computer can't reach the internet right now, so your phone can only connect on the same Wi-Fi"),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemotePhoneSectionPolicy::statusLine(c.status), c.line);
        EXPECT_EQ(RemotePhoneSectionPolicy::statusIsReady(c.status), c.ready) << c.line.toStdString();
    }
}

TEST(PhoneSectionPolicyTest, TheWarningPrefersTheSetupErrorAndThePairingPartFollowsTheListener) {
    RemoteServerStatus failed;
    failed.lastError = QStringLiteral("Address in use");
    EXPECT_EQ(RemotePhoneSectionPolicy::warning(QStringLiteral("Couldn't set up phone control: no keyring"), failed),
              QStringLiteral("Couldn't set up phone control: no keyring"));
    EXPECT_EQ(RemotePhoneSectionPolicy::warning(std::nullopt, failed), QStringLiteral("Address in use"));
    EXPECT_EQ(RemotePhoneSectionPolicy::warning(std::nullopt, RemoteServerStatus{}), std::nullopt);

    EXPECT_FALSE(RemotePhoneSectionPolicy::showsPairing(false, RemoteServerStatus{}));
    EXPECT_TRUE(RemotePhoneSectionPolicy::showsPairing(true, RemoteServerStatus{}));
    // Switched off, the part stays exactly as long as the listener still listens.
    EXPECT_TRUE(RemotePhoneSectionPolicy::showsPairing(false, listening()));
}

// The relay is promised only by an invite that carries one.
TEST(PhoneSectionPolicyTest, TheRelaySentenceShowsOnlyWithARelay) {
    EXPECT_EQ(RemotePhoneSectionPolicy::expiryText(false),
              QStringLiteral("The code works once and expires after 10 minutes."));
    EXPECT_EQ(RemotePhoneSectionPolicy::expiryText(true),
              QStringLiteral("The code works once and expires after 10 minutes. Your phone connects from anywhere, on "
                             "Wi-Fi or cellular, through Quillmere's encrypted relay."));
}

TEST(PhoneSectionPolicyTest, LastSeenIsTheLargestWholeUnitInFullWords) {
    const RelativeDateText dates(QLocale(QLocale::English), RelativeDateText::Style::full);
    ASSERT_TRUE(dates.isAvailable());
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const struct {
        std::optional<qint64> secondsAgo;
        QString text;
    } cases[] = {
        {std::nullopt, QStringLiteral("Paired")},
        {45, QStringLiteral("Last connected 45 seconds ago")},
        {90, QStringLiteral("Last connected 1 minute ago")},
        {5 * 60 + 59, QStringLiteral("Last connected 5 minutes ago")},
        {2 * 3600, QStringLiteral("Last connected 2 hours ago")},
        {3 * 86400, QStringLiteral("Last connected 3 days ago")},
        {14 * 86400, QStringLiteral("Last connected 2 weeks ago")},
        {400 * 86400, QStringLiteral("Last connected 1 year ago")},
        // A phone's clock ahead of this one.
        {-120, QStringLiteral("Last connected in 2 minutes")},
    };
    for (const auto& c : cases) {
        std::optional<QDateTime> seen;
        if (c.secondsAgo) seen = now.addSecs(-*c.secondsAgo);
        EXPECT_EQ(RemotePhoneSectionPolicy::lastSeen(seen, now, dates), c.text);
    }
}

// A real invite from a device store: the code decodes to its link exactly, level M
// with eight pixels a module; the provider answers only the current generation.
TEST(PairingCodeTest, TheCodeOfARealInviteDecodesToItsLink) {
    QTemporaryDir folder;
    ManualClock clock;
    InMemorySecretStore secrets;
    auto store = RemoteDeviceStore::open(folder.filePath(QStringLiteral("RemoteControl")), clock, secrets);
    ASSERT_TRUE(store.has_value());
    const auto invite = (*store)->makeInvite(
        QStringLiteral("Studio «Ünï»"), {QStringLiteral("127.0.0.1:47821"), QStringLiteral("[::1]:47821")},
        RemoteRelayAddress{QUrl(QStringLiteral("wss://relay.example.test")), (*store)->roomId(), (*store)->roomKey()});
    ASSERT_TRUE(invite.has_value());
    const QString link = invite->linkText();

    const QImage code = RemotePairingCodeProvider::qrImage(link);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(code.width() % 8, 0);
    EXPECT_EQ(decodedAsShown(code, folder.path()), link);

    RemotePairingCodeProvider provider([&](quint64 generation) -> std::optional<QString> {
        if (generation != 7) return std::nullopt;
        return link;
    });
    QSize size;
    const QImage served = provider.requestImage(QStringLiteral("7"), &size, QSize());
    EXPECT_EQ(served, code);
    EXPECT_EQ(size, code.size());
    for (const QString& id : {QStringLiteral("6"), QStringLiteral("7x"), QString()}) {
        EXPECT_TRUE(provider.requestImage(id, &size, QSize()).isNull()) << id.toStdString();
        EXPECT_TRUE(size.isEmpty());
    }
    EXPECT_TRUE(RemotePairingCodeProvider::qrImage(QString()).isNull());
}

// Remote control is made on first use, after the window's first frame: the section asks
// for it once, when it first appears, and reads as off before that.
TEST(PhoneSectionModelTest, TheServiceIsAskedForOnlyWhenTheSectionFirstAppears) {
    QmlHarness ui;
    int asked = 0;
    RemotePhoneSectionModel section(
        [&]() -> RemoteControlService& {
            ++asked;
            return *ui.remoteControl;
        },
        ui.phoneClipboard, ui.clock);
    EXPECT_FALSE(section.enabled());
    EXPECT_FALSE(section.showsPairing());
    EXPECT_EQ(section.statusLine(), QStringLiteral("Starting…"));
    EXPECT_EQ(section.linkFor(0), std::nullopt);
    EXPECT_EQ(asked, 0);
    section.appear();
    section.appear();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(section.keepAwake());
}

// The section over a service that is off and stopped.
class PhoneSectionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the sheet does when it opens.
        ui.phoneSection->appear();
        ASSERT_NE(
            ui.loadInline("import QtQuick\nimport Quillmere.UI\nRectangle {\n    color: Theme.settingsBackground\n"
                          "    SettingsPhoneSection { x: 24; y: 24; width: 472; model: Env.settings.phone }\n}\n",
                          QSize(520, 720)),
            nullptr);
    }

    bool visible(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
    QString text(const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QString();
    }

    QmlHarness ui;
};

TEST_F(PhoneSectionViewTest, OffAndStoppedItShowsOnlyTheTitleTheExplanationAndTheSwitch) {
    EXPECT_TRUE(visible("settings.remoteControl.enabled"));
    EXPECT_EQ(text("settings.remoteControl.enabled"), QStringLiteral("Let my phone control Quillmere"));
    EXPECT_FALSE(ui.find(QStringLiteral("settings.remoteControl.enabled"))->property("checked").toBool());
    EXPECT_EQ(text("settings.remoteControl.explanation"),
              QStringLiteral("A phone remote built on Quillmere's remote kit can check on your agents, answer them "
                             "and start new work; no phone app ships with this build. The link is encrypted end to "
                             "end, and only phones that scan this code can connect."));
    EXPECT_FALSE(visible("settings.remoteControl.warning"));
    EXPECT_FALSE(visible("settings.remoteControl.pairing"));
    EXPECT_FALSE(visible("settings.remoteControl.keepAwake"));
    EXPECT_FALSE(visible("settings.remoteControl.devices"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-phone-off"), QRect(0, 0, 520, 200));
}

// Without an invite the copy does nothing and keeps its title; nothing is on the clipboard.
TEST_F(PhoneSectionViewTest, CopyingWithoutAnInviteDoesNothing) {
    ui.phoneSection->copyLink();
    ui.settle();
    EXPECT_FALSE(ui.phoneSection->copied());
    EXPECT_FALSE(ui.phoneClipboard.contents.text.has_value());
    EXPECT_EQ(text("settings.remoteControl.copyLink"), QStringLiteral("Copy link"));
    EXPECT_TRUE(ui.phoneSection->codeSource().isEmpty());
}

}  // namespace
}  // namespace qm
