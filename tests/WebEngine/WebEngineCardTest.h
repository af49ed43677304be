#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Foundation/Runtime/Clock.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

namespace qm::test {

inline const QString kWebEngineCardHost = QStringLiteral("https://pub.quillmere-fixture.net");

// One browser card over a real web view in a window, its navigations judged by the card's own
// delegate and carried by the application's proxy to the world's fixture.
class WebEngineCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::unique_ptr<WebEngineBrowserEngine> made = WebEngineBrowserEngine::make(qml, options);
        ASSERT_TRUE(made);
        auto* item = qobject_cast<QQuickItem*>(made->visualItem());
        ASSERT_TRUE(item);
        window.resize(800, 600);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(800, 600));
        window.show();
        card = std::make_unique<BrowserNodeModel>(std::move(made), std::nullopt, true, false, Clock::system());
        automation = dynamic_cast<BrowserCardPageAutomation*>(card->automation());
        ASSERT_TRUE(automation);
    }

    // Opens `address` as the card's own navigation and waits for its receipt.
    QJsonObject open(const QString& address) {
        const quint64 before = card->navigationState().navigationGeneration;
        EXPECT_TRUE(card->navigate(address, nullptr));
        return QCoro::waitFor(card->awaitDirectNavigationReceipt(address, before, {}));
    }
    // Serves `bodyHtml` at `path` of the public fixture host and opens it; whether its receipt succeeded.
    bool show(const QString& path, const QString& bodyHtml) {
        world.fixture.setPage(path, HttpsFixture::htmlPage(QStringLiteral("Page"), bodyHtml));
        return open(kWebEngineCardHost + path).value(QStringLiteral("status")) ==
               QJsonValue(QStringLiteral("succeeded"));
    }
    QString address() const { return card->engine()->url().toString(QUrl::FullyEncoded); }
    qint64 generation() const { return qint64(card->navigationState().navigationGeneration); }

    // Set before SetUp by a fixture that needs media to start without a gesture.
    BrowserEngineOptions options;
    WebEngineWorld& world = WebEngineWorld::instance();
    QQmlEngine qml;
    QQuickWindow window;
    std::unique_ptr<BrowserNodeModel> card;
    BrowserCardPageAutomation* automation = nullptr;
};

}  // namespace qm::test
