#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <sys/stat.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include "Core/AppShell/Keychain.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/FakeServiceServer.h"
#include "Core/Stores/MakerService.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/ScriptedFilePicker.h"
#include "Support/ImageFixtures.h"
#include "Support/TestSupport.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/ReportSheetModel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

bool sameColour(const QColor& a, const QColor& b) {
    return std::abs(a.redF() - b.redF()) < 0.01 && std::abs(a.greenF() - b.greenF()) < 0.01 &&
           std::abs(a.blueF() - b.blueF()) < 0.01 && std::abs(a.alphaF() - b.alphaF()) < 0.01;
}

// The sheet over the root view, sending to a fake report service on loopback.
class ReportSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.reportDefaults->set(QLatin1String(MakerService::kBaseURLKey), server.baseURL());
        Keychain::write(*ui.reportSecrets, QStringLiteral("install-token"),
                        QLatin1String(MakerService::kInstallationTokenAccount));
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), QSize(900, 700)), nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(test::waitUntil([] { return MakerService::requestsInFlight() == 0; }));
    }

    void open(ReportKind kind = ReportKind::bug, const QString& seed = {}) {
        ui.reports->present(kind, seed);
        ui.settle();
    }
    QQuickItem* item(const char* name) const { return ui.find(QString::fromLatin1(name)); }
    QString text(const char* name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }
    bool settleUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            ui.settle();
            return done();
        });
    }
    void send() {
        ui.click(item("report.send"));
        ASSERT_TRUE(settleUntil([&] { return !model().submitting(); }));
    }
    // Chooses the file in the scripted picker and waits until it is prepared.
    void attach(const QString& path) {
        ui.reportFiles->enqueue({path});
        ui.reveal(item("report.attach"));
        ui.click(item("report.attach"));
        ASSERT_TRUE(settleUntil([&] { return !model().preparingAttachment(); }));
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        EXPECT_TRUE(test::images::write(path, bytes));
        return path;
    }
    ReportSheetModel& model() const { return *ui.reportSheet; }

    test::FakeServiceServer server;
    QTemporaryDir files;
    QmlHarness ui;
};

TEST_F(ReportSheetTest, ALongDescriptionTurnsTheCounterAndOnlyItsFirst6000CharactersGo) {
    open();
    QQuickItem* editor = item("report.description");
    ASSERT_NE(editor, nullptr);
    editor->setProperty("text", QString(6000, QLatin1Char('a')));
    ui.settle();
    EXPECT_EQ(text("report.counter"), QStringLiteral("6000/6000"));
    EXPECT_TRUE(sameColour(item("report.counter")->property("color").value<QColor>(), QColor::fromRgbF(1, 1, 1, 0.35)));

    editor->setProperty("text", QString(7000, QLatin1Char('a')));
    ui.settle();
    EXPECT_EQ(model().description().size(), 7000);
    EXPECT_EQ(text("report.counter"), QStringLiteral("7000/6000"));
    EXPECT_TRUE(
        sameColour(item("report.counter")->property("color").value<QColor>(), QColor::fromRgbF(1.0, 0.45, 0.38, 1)));
    EXPECT_TRUE(item("report.send")->isEnabled()) << "over the limit is still sendable";

    send();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().json().value(QStringLiteral("description")).toString(),
              QString(6000, QLatin1Char('a')));
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast sent = ui.errors->toasts().first();
    EXPECT_EQ(sent.style, ToastStyle::success);
    EXPECT_EQ(sent.title, QStringLiteral("Report sent"));
    EXPECT_EQ(sent.message, QStringLiteral("Thanks — we've got it. We'll follow up if you left an email."));
    EXPECT_FALSE(ui.reports->isPresenting());
    EXPECT_EQ(item("reportCard"), nullptr);

    ui.clock.advance(5900ms);
    ui.settle();
    EXPECT_EQ(ui.errors->toasts().size(), 1);
    ui.clock.advance(200ms);
    ASSERT_TRUE(settleUntil([&] { return ui.errors->toasts().isEmpty(); }));
}

// The build a user runs has no report service: the sheet says so, saves the report, says
// where, and closes, its work done.
TEST_F(ReportSheetTest, ABuildWithoutAReportServiceSaysSoAndKeepsTheReport) {
    open();
    EXPECT_EQ(text("report.destination"), QStringLiteral("Goes straight to the Quillmere team."));
    ui.reports->setPresenting(false);
    Keychain::remove(*ui.reportSecrets, QLatin1String(MakerService::kInstallationTokenAccount));
    open();
    EXPECT_EQ(text("report.destination"),
              QStringLiteral("This build cannot send reports: it is saved as a file for you to attach elsewhere."));
    EXPECT_EQ(text("report.send"), QStringLiteral("Save report"));
    item("report.description")->setProperty("text", QStringLiteral("The pill froze"));
    send();
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const QDir kept(ui.home.filePath(QStringLiteral("Reports")));
    const QStringList files = kept.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(ui.errors->toasts().first().style, ToastStyle::success);
    EXPECT_EQ(ui.errors->toasts().first().title, QStringLiteral("Report saved"));
    EXPECT_EQ(ui.errors->toasts().first().message,
              QStringLiteral("It is saved at %1, to attach elsewhere.").arg(kept.filePath(files.first())));
    EXPECT_FALSE(ui.reports->isPresenting());
}

TEST_F(ReportSheetTest, AFailedSendKeepsEveryFieldAndASecondClickSendsAgain) {
    server.setStatus(500);
    open();
    ui.click(item("report.kind.feedback"));
    item("report.description")->setProperty("text", QStringLiteral("It froze twice"));
    item("report.email")->setProperty("text", QStringLiteral("me@example.org"));
    attach(file(QStringLiteral("app.log"), "log line\n"));
    ASSERT_TRUE(model().hasAttachment());

    send();
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast failed = ui.errors->toasts().first();
    EXPECT_EQ(failed.style, ToastStyle::error);
    EXPECT_EQ(failed.title, QStringLiteral("Couldn't send report"));
    // The report is kept as a file the user can attach elsewhere.
    const QDir kept(ui.home.filePath(QStringLiteral("Reports")));
    const QStringList files = kept.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(failed.message, QStringLiteral("The report service did not take it; try again later. The report is "
                                             "saved at %1, to attach elsewhere.")
                                  .arg(kept.filePath(files.first())));
    QFile keptFile(kept.filePath(files.first()));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(keptFile.readAll()).object().value(QStringLiteral("description")).toString(),
              QStringLiteral("It froze twice"));
    EXPECT_EQ(keptFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});

    EXPECT_TRUE(ui.reports->isPresenting());
    EXPECT_EQ(text("report.description"), QStringLiteral("It froze twice"));
    EXPECT_EQ(text("report.email"), QStringLiteral("me@example.org"));
    EXPECT_EQ(model().kind(), QStringLiteral("feedback"));
    EXPECT_EQ(text("report.attachmentName"), QStringLiteral("app.log"));
    EXPECT_EQ(text("report.attachmentSize"), QStringLiteral("9 B"));
    EXPECT_TRUE(item("report.send")->isEnabled());
    EXPECT_TRUE(item("report.cancel")->isEnabled());

    ui.clock.advance(8900ms);
    ui.settle();
    EXPECT_EQ(ui.errors->toasts().size(), 1) << "an error shows for 9 seconds";

    server.setStatus(200);
    send();
    ASSERT_EQ(server.requests().size(), 2u);
    const QJsonObject again = server.requests().back().json();
    EXPECT_EQ(again.value(QStringLiteral("type")).toString(), QStringLiteral("feedback"));
    EXPECT_EQ(again.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.org"));
    EXPECT_EQ(again.value(QStringLiteral("attachment")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("app.log"));
    EXPECT_FALSE(ui.reports->isPresenting());
}

TEST_F(ReportSheetTest, AFifoCannotBeReadAndTheWindowKeepsDrawingMeanwhile) {
    open();
    const QString fifo = files.filePath(QStringLiteral("pipe.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ui.reportFiles->enqueue({fifo});

    model().pickFile();
    // Handed to another thread: the main thread is back in its loop before the file is read.
    EXPECT_TRUE(model().preparingAttachment());
    EXPECT_FALSE(item("report.attach")->isEnabled());
    ASSERT_TRUE(settleUntil([&] { return !model().preparingAttachment(); }));

    EXPECT_FALSE(model().hasAttachment());
    ASSERT_TRUE(item("report.attachError")->isVisible());
    EXPECT_EQ(text("report.attachError"), QStringLiteral("Couldn't read that file."));
    EXPECT_TRUE(item("report.attach")->isVisible());
    ASSERT_EQ(ui.reportFiles->asked().size(), 1);
    const FilePickerRequest& asked = ui.reportFiles->asked().first().request;
    EXPECT_EQ(asked.message, QStringLiteral("Attach a screenshot or log (large images are auto-compressed)."));
    EXPECT_EQ(asked.selection, FilePickerSelection::one);
    EXPECT_TRUE(asked.nameFilters.isEmpty());

    // The next use of the button clears the sentence before the chooser answers; cancelling adds none.
    ui.reveal(item("report.attach"));
    ui.click(item("report.attach"));
    EXPECT_FALSE(item("report.attachError")->isVisible());
    EXPECT_FALSE(model().hasAttachment());
}

TEST_F(ReportSheetTest, ALargeScreenshotReachesTheServiceAsJpegWhileTheLoopRuns) {
    open(ReportKind::bug, QStringLiteral("The canvas went blank"));
    const QByteArray png = test::images::encoded(test::images::noise({840, 840}, 8), "PNG");
    ASSERT_GE(png.size(), 2'000'000);
    ui.reportFiles->enqueue({file(QStringLiteral("shot.png"), png)});

    int ticksWhilePreparing = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (model().preparingAttachment()) ++ticksWhilePreparing;
    });
    ticker.start(0);
    ui.reveal(item("report.attach"));
    ui.click(item("report.attach"));
    ASSERT_TRUE(settleUntil([&] { return !model().preparingAttachment(); }));
    ticker.stop();
    EXPECT_GT(ticksWhilePreparing, 0) << "the event loop ran while the image was re-encoded";

    ASSERT_TRUE(model().hasAttachment()) << model().attachError().toStdString();
    EXPECT_EQ(text("report.attachmentName"), QStringLiteral("shot.jpg"));
    send();
    ASSERT_EQ(server.requests().size(), 1u);
    const QJsonObject attachment = server.requests().front().json().value(QStringLiteral("attachment")).toObject();
    EXPECT_EQ(attachment.value(QStringLiteral("name")).toString(), QStringLiteral("shot.jpg"));
    EXPECT_EQ(attachment.value(QStringLiteral("mimeType")).toString(), QStringLiteral("image/jpeg"));
    const QByteArray data =
        QByteArray::fromBase64(attachment.value(QStringLiteral("dataBase64")).toString().toLatin1());
    EXPECT_GT(data.size(), 0);
    EXPECT_LE(data.size(), 650'000);
    EXPECT_TRUE(data.startsWith("\xff\xd8"));
}

TEST_F(ReportSheetTest, ACrashReportOffersCrashUntilAnotherKindIsPicked) {
    open(ReportKind::crash, QStringLiteral("What were you doing when it crashed?\n\nSIGSEGV: Segmentation fault"));
    EXPECT_EQ(model().pickableKinds(), (QStringList{"bug", "feedback", "crash"}));
    for (const char* name : {"report.kind.bug", "report.kind.feedback", "report.kind.crash"})
        EXPECT_NE(item(name), nullptr) << name;
    EXPECT_EQ(model().kind(), QStringLiteral("crash"));
    EXPECT_EQ(text("report.title"), QStringLiteral("Report an issue"));
    EXPECT_EQ(item("report.headerSymbol")->property("name").toString(), QStringLiteral("exclamationmark.bubble.fill"));
    EXPECT_TRUE(text("report.description").endsWith(QStringLiteral("SIGSEGV: Segmentation fault")));
    EXPECT_TRUE(text("report.metadataNote")
                    .startsWith(QStringLiteral("We'll include your app version (1.2.3) and system version to help "
                                               "debug. Canvas content, terminal output, and keys are not attached")));
    item("report.email")->setProperty("text", QStringLiteral("me@example.org"));
    attach(file(QStringLiteral("crash-notes.txt"), QByteArray(1499, 'x')));
    ui.reveal(item("report.metadataNote"));
    ui.saveScreenshotIfAsked(QStringLiteral("report-sheet-crash-foot"), QRect(0, 0, 900, 700));
    ui.reveal(item("report.kind.crash"));
    ui.saveScreenshotIfAsked(QStringLiteral("report-sheet-crash-top"), QRect(0, 0, 900, 700));

    ui.reveal(item("report.kind.feedback"));
    ui.click(item("report.kind.feedback"));
    EXPECT_EQ(item("report.kind.crash"), nullptr);
    EXPECT_EQ(text("report.title"), QStringLiteral("Send feedback"));
    EXPECT_EQ(item("report.headerSymbol")->property("name").toString(), QStringLiteral("text.bubble.fill"));
    EXPECT_EQ(model().descriptionLabel(), QStringLiteral("What's on your mind?"));
    ui.click(item("report.kind.bug"));
    EXPECT_EQ(model().pickableKinds(), (QStringList{"bug", "feedback"}));
    EXPECT_EQ(text("report.title"), QStringLiteral("Report an issue"));
    EXPECT_EQ(model().descriptionLabel(), QStringLiteral("What happened?"));
}

TEST_F(ReportSheetTest, SendingNeedsThreeCharactersOnceTrimmedAndBlocksASecondSend) {
    open();
    const struct {
        QString description;
        bool sendable;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("  \n\t \n"), false},
        {QStringLiteral("   ok  \n"), false},
        // Two user-perceived characters, four code units.
        {QStringLiteral(" e\u0301e\u0301 "), false},
        {QStringLiteral("bug"), true},
    };
    QQuickItem* button = item("report.send");
    for (const auto& c : cases) {
        item("report.description")->setProperty("text", c.description);
        ui.settle();
        EXPECT_EQ(model().canSubmit(), c.sendable) << c.description.toStdString();
        EXPECT_EQ(button->isEnabled(), c.sendable);
        EXPECT_DOUBLE_EQ(button->opacity(), c.sendable ? 1.0 : 0.5);
    }

    QObject* escape = item("reportSheet")->findChild<QObject*>(QStringLiteral("report.escape"));
    ASSERT_NE(escape, nullptr);
    EXPECT_TRUE(escape->property("enabled").toBool());
    // Straight to the model: a click would let the loop run, and the fake answers at once.
    model().send();
    EXPECT_TRUE(model().submitting());
    EXPECT_FALSE(escape->property("enabled").toBool()) << "Escape waits, as Cancel does";
    EXPECT_EQ(text("report.send"), QStringLiteral("Sending…"));
    EXPECT_TRUE(item("report.sendingSpinner")->isVisible());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(item("report.cancel")->isEnabled());
    model().send();  // a second send while the first is in flight does nothing
    ASSERT_TRUE(settleUntil([&] { return !model().submitting(); }));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ReportSheetTest, EachPresentationStartsAfreshFromItsSeed) {
    open();
    item("report.description")->setProperty("text", QStringLiteral("half a thought"));
    item("report.email")->setProperty("text", QStringLiteral("me@example.org"));
    attach(file(QStringLiteral("a.txt"), "a"));
    ui.click(item("report.cancel"));
    EXPECT_FALSE(ui.reports->isPresenting());
    EXPECT_EQ(item("reportCard"), nullptr);
    EXPECT_TRUE(server.requests().empty());

    open();
    EXPECT_EQ(text("report.description"), QString());
    EXPECT_EQ(text("report.email"), QString());
    EXPECT_FALSE(model().hasAttachment());
    EXPECT_EQ(text("report.counter"), QStringLiteral("0/6000"));
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.reports->isPresenting()) << "Escape is Cancel";

    open(ReportKind::feedback, QStringLiteral("Seeded"));
    EXPECT_EQ(text("report.description"), QStringLiteral("Seeded"));
    EXPECT_EQ(model().kind(), QStringLiteral("feedback"));
    EXPECT_EQ(model().pickableKinds(), (QStringList{"bug", "feedback"}));
}

// A file name from outside is one plain line: no markup, no line break, no reordering.
TEST_F(ReportSheetTest, TheAttachmentsNameIsShownAsOnePlainLine) {
    open();
    attach(file(QStringLiteral("<img src=x>\u202Egol.txt"), "x"));
    ASSERT_TRUE(model().hasAttachment());
    EXPECT_EQ(model().attachment()->name, QStringLiteral("<img src=x>\u202Egol.txt")) << "sent as named";
    EXPECT_EQ(text("report.attachmentName"), QStringLiteral("<img src=x> gol.txt"));
    EXPECT_EQ(item("report.attachmentName")->property("textFormat").toInt(), int(Qt::PlainText));
    ui.reveal(item("report.removeAttachment"));
    ui.click(item("report.removeAttachment"));
    EXPECT_FALSE(model().hasAttachment());
    EXPECT_TRUE(item("report.attach")->isVisible());
}

}  // namespace
}  // namespace qm
