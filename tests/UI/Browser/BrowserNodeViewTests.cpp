#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Support/ScriptedBrowserEngine.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "UI/Browser/WebPagesModule.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

class ViewedScriptedEngine : public test::ScriptedBrowserEngine {
public:
    QObject* visualItem() const override { return &m_item; }

private:
    mutable QQuickItem m_item;
};

// One browser card on the harness's canvas, its engine scripted, its view loaded alone.
class BrowserNodeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEngine::installFactory([this](const BrowserEngineOptions&) -> std::unique_ptr<BrowserEngine> {
            auto made = std::make_unique<ViewedScriptedEngine>();
            engine = made.get();
            return made;
        });
        const CanvasNode node =
            ui.canvas->addBrowserCommitted(QUrl(QStringLiteral("https://start.example/")), std::nullopt, true);
        model = std::get<BrowserNodeContent>(node.content).model;
        nodeID = node.id.toString(QUuid::WithoutBraces).toUtf8();
        ASSERT_TRUE(engine);
        ASSERT_TRUE(loadView());
    }
    void TearDown() override { BrowserEngine::installFactory({}); }

    QQuickItem* loadView() {
        return ui.loadInline(
            "import QtQuick\nimport Quillmere.UI\nBrowserNodeView { node: ({canvas: Env.canvas, "
            "nodeID: \"" +
                nodeID + "\"}) }",
            QSize(800, 600));
    }
    // The scripted engine says nothing to the model: a published change of the model
    // stands in for the one the model makes when its page moves.
    void publish(const QString& address) {
        model->setAddressText(address);
        ui.settle();
    }
    QQuickItem* part(const char* name) { return ui.find(QString::fromLatin1(name)); }

    QmlHarness ui;
    ViewedScriptedEngine* engine = nullptr;
    std::shared_ptr<BrowserNodeModel> model;
    QByteArray nodeID;
};

TEST_F(BrowserNodeViewTest, ArrowsFollowTheHistoryAndTheReloadButtonReloadsEvenWhileLoading) {
    QQuickItem* back = part("browserBackButton");
    QQuickItem* forward = part("browserForwardButton");
    QQuickItem* reload = part("browserReloadButton");
    ASSERT_TRUE(back && forward && reload);
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    engine->setHistory(true, false);
    engine->startProvisional();
    publish(QStringLiteral("https://second.example/"));
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_EQ(reload->property("symbol").toString(), QStringLiteral("xmark"));
    EXPECT_TRUE(part("browserLoadingIndicator")->isVisible());
    ui.click(reload);
    EXPECT_EQ(engine->reloads, 1);
    EXPECT_EQ(engine->stops, 0);

    engine->commit(QUrl(QStringLiteral("https://second.example/")));
    engine->finish();
    publish(QStringLiteral("https://second.example/"));
    EXPECT_EQ(reload->property("symbol").toString(), QStringLiteral("arrow.clockwise"));
    EXPECT_FALSE(part("browserLoadingIndicator")->isVisible());
}

TEST_F(BrowserNodeViewTest, TypedTextSurvivesAnAddressChangeWhileTheFieldHasFocus) {
    QQuickItem* field = part("browserAddressField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Search or enter address"));
    publish(QStringLiteral("https://first.example/"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("https://first.example/"));

    ui.click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    ui.key(Qt::Key_End);
    ui.key(Qt::Key_X);
    publish(QStringLiteral("https://redirected.example/"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("https://first.example/x"));

    // Return takes focus from the field; the next address change shows again.
    ui.key(Qt::Key_Return);
    EXPECT_FALSE(field->hasActiveFocus());
    publish(QStringLiteral("https://third.example/"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("https://third.example/"));
}

// Return on a refused address: the refusal shows under the field, above the page, and
// the field names the page again; the next load that starts takes the refusal away.
TEST_F(BrowserNodeViewTest, ARefusedAddressIsToldUnderTheFieldWhichNamesThePageAgain) {
    QQuickItem* field = part("browserAddressField");
    QQuickItem* refusal = part("browserAddressRefusal");
    QQuickItem* page = part("browserPage");
    ASSERT_TRUE(field && refusal && page);
    publish(QStringLiteral("https://first.example/"));
    EXPECT_FALSE(refusal->isVisible());

    ui.click(field);
    ui.key(Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : QStringLiteral("http://insecure.example/")) QTest::keyClick(ui.window(), c.toLatin1());
    ui.key(Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("https://first.example/"));
    ASSERT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->property("text").toString(),
              QStringLiteral("Not opened: Only encrypted https destinations are allowed in the canvas browser."));
    const QRectF fieldBox = field->mapRectToScene(field->boundingRect());
    const QRectF refusalBox = refusal->mapRectToScene(refusal->boundingRect());
    const QRectF pageBox = page->mapRectToScene(page->boundingRect());
    EXPECT_GE(refusalBox.top(), fieldBox.bottom());
    EXPECT_GE(pageBox.top(), refusalBox.bottom());
    EXPECT_TRUE(engine->loads.isEmpty());

    engine->startProvisional();
    ui.settle();
    EXPECT_FALSE(refusal->isVisible());
}

TEST_F(BrowserNodeViewTest, ARebuiltViewShowsTheSamePage) {
    QQuickItem* page = qobject_cast<QQuickItem*>(engine->visualItem());
    QQuickItem* host = part("browserPage");
    ASSERT_TRUE(page && host);
    EXPECT_EQ(page->parentItem(), host);
    EXPECT_EQ(page->size(), host->size());

    // The canvas drops the old view after it made the new one: the page stays where it went.
    std::unique_ptr<QQuickItem> first(ui.root());
    QQuickItem* second = loadView();
    ASSERT_TRUE(second);
    QQuickItem* rebuilt = itemNamed(second, QStringLiteral("browserPage"));
    ASSERT_TRUE(rebuilt);
    first.reset();
    EXPECT_EQ(page->parentItem(), rebuilt);
    EXPECT_EQ(page->size(), rebuilt->size());
    EXPECT_EQ(qobject_cast<QQuickItem*>(engine->visualItem()), page);
}

// Offline, or a name that does not resolve: the card says the page can't be reached
// instead of showing a blank page, and a load that starts again takes the words away.
TEST_F(BrowserNodeViewTest, APageThatCannotBeReachedIsSaidInTheCard) {
    QQuickItem* problem = part("browserPageProblem");
    ASSERT_NE(problem, nullptr);
    EXPECT_FALSE(problem->isVisible()) << "a card with its page says nothing";

    engine->startProvisional();
    engine->failProvisional(QStringLiteral("net::ERR_INTERNET_DISCONNECTED"));
    ui.settle();
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(part("browserPageProblemText")->property("text").toString(),
              QStringLiteral("This page can't be reached. net::ERR_INTERNET_DISCONNECTED"));
    ui.saveScreenshotIfAsked(QStringLiteral("browser-unreachable"), QRect(0, 0, 800, 600));

    engine->startProvisional();
    ui.settle();
    EXPECT_FALSE(problem->isVisible()) << "the next load starts afresh";
    engine->commit(QUrl(QStringLiteral("https://start.example/")));
    engine->finish();
    ui.settle();
    EXPECT_FALSE(problem->isVisible());
}

// Where pages can run: as a user, as root with the sandbox off, and under a ceiling on
// address space that leaves a page's process room (or none at all); and where not, why.
TEST(BrowserNodeViewUnavailableTest, PagesRunOnlyWhereTheSandboxStartsAndAPagesProcessFits) {
    using WebEngineEnvironment::Sandbox;
    constexpr qint64 gigabyte = qint64(1) << 30;
    const struct {
        bool root;
        Sandbox sandbox;
        std::optional<qint64> ceiling;
        const char* reason;
    } cases[] = {
        {false, Sandbox::on, std::nullopt, nullptr},
        {true, Sandbox::offForTestsAsRoot, std::nullopt, nullptr},
        {false, Sandbox::on, 48 * gigabyte, nullptr},
        {false, Sandbox::on, 1024 * gigabyte, nullptr},
        {true, Sandbox::on, std::nullopt, "Web pages can't open while Quillmere runs as root"},
        {false, Sandbox::on, 8 * gigabyte,
         "Web pages can't open here: this computer limits the memory Quillmere may reserve (ulimit -v) to 8 GB, "
         "and a page needs 48 GB. Start Quillmere without that limit to browse."},
        {true, Sandbox::offForTestsAsRoot, 48 * gigabyte - 1, "to 48 GB, and a page needs 48 GB"},
        {false, Sandbox::on, gigabyte * 3 / 2, "to 1.5 GB,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ceiling.value_or(-1));
        const std::optional<QString> reason =
            WebEngineEnvironment::pagesUnavailableReason(c.root, c.sandbox, c.ceiling);
        if (!c.reason) {
            EXPECT_EQ(reason, std::nullopt);
            continue;
        }
        ASSERT_TRUE(reason);
        EXPECT_TRUE(reason->contains(QString::fromUtf8(c.reason))) << reason->toStdString();
    }
}

// Where no page can run (as root Chromium's sandbox cannot start and would end the whole
// application), a card gets no engine and no web view, and says why.
TEST(BrowserNodeViewUnavailableTest, ACardWherePagesCannotRunSaysWhyAndMakesNoView) {
    QmlHarness ui;
    const std::optional<QString> reason =
        WebEngineEnvironment::pagesUnavailableReason(true, WebEngineEnvironment::Sandbox::on, std::nullopt);
    ASSERT_TRUE(reason);
    int enginesMade = 0;
    BrowserEngine::installFactory([&](const BrowserEngineOptions&) -> std::unique_ptr<BrowserEngine> {
        ++enginesMade;
        return std::make_unique<ViewedScriptedEngine>();
    });
    BrowserEngine::installUnavailable(*reason);
    const auto restore = qScopeGuard([] { BrowserEngine::installFactory({}); });

    const CanvasNode node = ui.canvas->addBrowserCommitted(QUrl(QStringLiteral("https://start.example/")));
    const auto model = std::get<BrowserNodeContent>(node.content).model;
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(enginesMade, 0);
    ASSERT_NE(ui.loadInline("import QtQuick\nimport Quillmere.UI\nBrowserNodeView { node: ({canvas: Env.canvas, "
                            "nodeID: \"" +
                                node.id.toString(QUuid::WithoutBraces).toUtf8() + "\"}) }",
                            QSize(800, 600)),
              nullptr);
    ui.settle();
    EXPECT_TRUE(ui.find(QStringLiteral("browserPageProblem"))->isVisible());
    EXPECT_EQ(ui.find(QStringLiteral("browserPageProblemText"))->property("text").toString(), *reason);
    EXPECT_TRUE(ui.find(QStringLiteral("browserPage"))->childItems().isEmpty()) << "no page view was made";
    ui.saveScreenshotIfAsked(QStringLiteral("browser-unavailable"), QRect(0, 0, 800, 600));
}

// The engine's library is loaded with the first card: one that cannot be loaded leaves that
// card and every later one saying why, and the rest of the application goes on.
TEST(BrowserNodeViewUnavailableTest, ACardWhoseEngineLibraryCannotLoadSaysWhy) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notALibrary = folder.filePath(QStringLiteral("libqmWebPages.so"));
    {
        QFile file(notALibrary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }
    const QString absent = folder.filePath(QStringLiteral("absent/libqmWebPages.so"));
    const struct {
        const char* name;
        QString path;
        QString detail;
    } cases[] = {
        {"missing", absent, absent + QStringLiteral(" is missing")},
        {"not a library", notALibrary, notALibrary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        QQmlEngine pages;
        BrowserEngine::installFactory(WebPagesModule::factory(pages, c.path));
        const auto restore = qScopeGuard([] { BrowserEngine::installFactory({}); });
        const CanvasNode first = ui.canvas->addBrowserCommitted(QUrl(QStringLiteral("https://start.example/")));
        EXPECT_EQ(std::get<BrowserNodeContent>(first.content).model->engine(), nullptr);
        const CanvasNode node = ui.canvas->addBrowserCommitted(QUrl(QStringLiteral("https://start.example/")));
        EXPECT_EQ(std::get<BrowserNodeContent>(node.content).model->engine(), nullptr);
        ASSERT_NE(ui.loadInline("import QtQuick\nimport Quillmere.UI\nBrowserNodeView { node: ({canvas: Env.canvas, "
                                "nodeID: \"" +
                                    node.id.toString(QUuid::WithoutBraces).toUtf8() + "\"}) }",
                                QSize(800, 600)),
                  nullptr);
        ui.settle();
        EXPECT_TRUE(ui.find(QStringLiteral("browserPageProblem"))->isVisible());
        const QString said = ui.find(QStringLiteral("browserPageProblemText"))->property("text").toString();
        EXPECT_TRUE(
            said.startsWith(QStringLiteral("Web pages can't open: Quillmere's browser engine could not be loaded")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(c.detail)) << said.toStdString();
        EXPECT_TRUE(ui.find(QStringLiteral("browserPage"))->childItems().isEmpty()) << "no page view was made";
    }
}

}  // namespace
}  // namespace qm
