#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Support/ScriptedBrowserEngine.h"
#include "UI/Browser/BrowserCardViewModel.h"
#include "UI/Browser/BrowserWebViewHost.h"
#include "UI/Browser/WebEngineEnvironment.h"

namespace qm {
namespace {

// A scripted engine with an item to show, as the real one has.
class ShownScriptedEngine : public test::ScriptedBrowserEngine {
public:
    QObject* visualItem() const override { return &m_item; }

private:
    mutable QQuickItem m_item;
};

struct CardFixture {
    CardFixture() {
        auto made = std::make_unique<ShownScriptedEngine>();
        engine = made.get();
        model = std::make_shared<BrowserNodeModel>(std::move(made), QUrl(QStringLiteral("https://start.example/")),
                                                   true, false);
        card.setModel(model);
    }
    ShownScriptedEngine* engine = nullptr;
    std::shared_ptr<BrowserNodeModel> model;
    BrowserCardViewModel card;
};

TEST(BrowserCardViewModelTest, AddressFieldFollowsTheModelOnlyWhileItHasNoFocus) {
    CardFixture fixture;
    BrowserCardViewModel& card = fixture.card;
    EXPECT_EQ(card.fieldText(), fixture.model->addressText());

    fixture.model->setAddressText(QStringLiteral("https://a.example/"));
    EXPECT_EQ(card.fieldText(), QStringLiteral("https://a.example/"));

    card.setFieldFocused(true);
    card.setFieldText(QStringLiteral("typing"));
    fixture.model->setAddressText(QStringLiteral("https://redirected.example/"));
    EXPECT_EQ(card.fieldText(), QStringLiteral("typing"));

    // Losing focus shows nothing new by itself; the next address change does.
    card.setFieldFocused(false);
    EXPECT_EQ(card.fieldText(), QStringLiteral("typing"));
    fixture.model->setAddressText(QStringLiteral("https://c.example/"));
    EXPECT_EQ(card.fieldText(), QStringLiteral("https://c.example/"));
}

// A refused address leaves the field, which names the page again, and the refusal is
// shown; an empty submit only brings the page's address back.
TEST(BrowserCardViewModelTest, ARefusedSubmitShowsWhyAndTheFieldNamesThePageAgain) {
    CardFixture fixture;
    BrowserCardViewModel& card = fixture.card;
    const QString page = fixture.model->addressText();
    for (const QString& typed : {QStringLiteral("http://insecure.example/"), QStringLiteral("   ")}) {
        SCOPED_TRACE(typed.toStdString());
        card.setFieldFocused(true);
        card.setFieldText(typed);
        card.submitAddress();
        EXPECT_FALSE(card.fieldFocused());
        EXPECT_EQ(card.fieldText(), page);
        EXPECT_TRUE(fixture.engine->loads.isEmpty());
    }
    EXPECT_EQ(card.addressRefusal(),
              QStringLiteral("Not opened: Only encrypted https destinations are allowed in the canvas browser."));
}

TEST(BrowserCardViewModelTest, ShowsTheEngineStateAndReloadsEvenWhileLoading) {
    CardFixture fixture;
    BrowserCardViewModel& card = fixture.card;
    EXPECT_TRUE(card.hasPage());
    EXPECT_FALSE(card.canGoBack());
    EXPECT_FALSE(card.canGoForward());
    fixture.engine->setHistory(true, false);
    fixture.engine->startProvisional();
    EXPECT_TRUE(card.canGoBack());
    EXPECT_TRUE(card.isLoading());
    card.reload();
    EXPECT_EQ(fixture.engine->reloads, 1);
    EXPECT_EQ(fixture.engine->stops, 0);

    BrowserCardViewModel unbound;
    EXPECT_FALSE(unbound.hasPage());
    unbound.reload();
    unbound.submitAddress();
}

TEST(BrowserWebViewHostTest, ThePageMovesIntoEachNewHostAndOutlivesTheOldOne) {
    CardFixture fixture;
    QQuickWindow window;
    auto* page = qobject_cast<QQuickItem*>(fixture.engine->visualItem());
    ASSERT_TRUE(page);
    QPointer<QQuickItem> alive(page);

    auto first = std::make_unique<BrowserWebViewHost>(window.contentItem());
    first->setSize(QSizeF(300, 200));
    first->setCard(&fixture.card);
    EXPECT_EQ(page->parentItem(), first.get());
    EXPECT_EQ(page->size(), QSizeF(300, 200));
    first->setSize(QSizeF(320, 240));
    EXPECT_EQ(page->size(), QSizeF(320, 240));

    first.reset();
    ASSERT_TRUE(alive);
    EXPECT_EQ(page->parentItem(), nullptr);

    BrowserWebViewHost second(window.contentItem());
    second.setSize(QSizeF(500, 400));
    second.setCard(&fixture.card);
    EXPECT_EQ(page->parentItem(), &second);
    EXPECT_EQ(second.hostedItem(), page);
    EXPECT_EQ(page->size(), QSizeF(500, 400));
}

TEST(WebEngineEnvironmentTest, FlagsSendEverythingThroughTheProxyWhateverTheUserSet) {
    using WebEngineEnvironment::Sandbox;
    struct Case {
        QByteArray user;
        std::optional<quint16> port;
        Sandbox sandbox;
        QByteArray expected;
    };
    const QByteArray ours =
        " --proxy-bypass-list=<-loopback> --disable-quic "
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --log-level=3";
    const Case cases[] = {
        {"", 4321, Sandbox::on, "--proxy-server=http://127.0.0.1:4321" + ours},
        {"", std::nullopt, Sandbox::on, "--proxy-server=http://127.0.0.1:9" + ours},
        {"--lang=de  --no-proxy-server --proxy-server=http://10.0.0.1:80 --enable-quic --proxy-pac-url=x", 4321,
         Sandbox::on, "--lang=de --proxy-server=http://127.0.0.1:4321" + ours},
        {"--no-sandbox", 4321, Sandbox::on, "--proxy-server=http://127.0.0.1:4321" + ours},
        {"--no-sandbox", 4321, Sandbox::offForTestsAsRoot, "--no-sandbox --proxy-server=http://127.0.0.1:4321" + ours},
        // A log level the user chose stands.
        {"--log-level=0", 4321, Sandbox::on,
         "--log-level=0 --proxy-server=http://127.0.0.1:4321 --proxy-bypass-list=<-loopback> --disable-quic "
         "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebEngineEnvironment::chromiumFlags(c.user, c.port, c.sandbox), c.expected) << c.user.constData();
}

TEST(WebEngineEnvironmentTest, SandboxIsOffOnlyForARootRunThatAskedForIt) {
    using WebEngineEnvironment::Sandbox;
    EXPECT_EQ(WebEngineEnvironment::sandboxFor(true, true), Sandbox::offForTestsAsRoot);
    EXPECT_EQ(WebEngineEnvironment::sandboxFor(true, false), Sandbox::on);
    EXPECT_EQ(WebEngineEnvironment::sandboxFor(false, true), Sandbox::on);
    EXPECT_EQ(WebEngineEnvironment::sandboxFor(false, false), Sandbox::on);
}

}  // namespace
}  // namespace qm
