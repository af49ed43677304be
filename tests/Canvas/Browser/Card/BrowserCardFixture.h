#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QThreadPool>
#include <QUrl>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Policy/HostResolver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"

namespace qm::test {

// DNS as the tests' names resolve: a public-looking and a private host.
class FixtureHostResolver final : public HostResolver {
public:
    FixtureHostResolver() {
        answers.insert(QStringLiteral("pub.quillmere-fixture.net"), {{QByteArray("\xC6\x33\x63\x07", 4)}, {}});
        answers.insert(QStringLiteral("www.youtube.com"), {{QByteArray("\xC6\x33\x63\x07", 4)}, {}});
        answers.insert(QStringLiteral("priv.quillmere-fixture.net"), {{QByteArray("\x0A\x00\x00\x05", 4)}, {}});
    }
    HostResolution resolve(const QString& host) override {
        ++lookups;
        return answers.value(host, HostResolution{{}, QStringLiteral("No such host is known.")});
    }

    QHash<QString, HostResolution> answers;
    std::atomic<int> lookups{0};
};

inline const QUrl kPublicPage(QStringLiteral("https://pub.quillmere-fixture.net/"));
inline const QUrl kPrivatePage(QStringLiteral("https://priv.quillmere-fixture.net/"));
inline const QUrl kPublicLiteral(QStringLiteral("https://198.51.99.7/"));

class BrowserCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostResolver::install(&resolver);
        makeCard();
    }
    void TearDown() override {
        settle();
        HostResolver::install(nullptr);
    }

    void makeCard(std::optional<QUrl> initial = std::nullopt, bool defers = true) {
        auto made = std::make_unique<ScriptedBrowserEngine>();
        engine = made.get();
        card = std::make_shared<BrowserNodeModel>(std::move(made), initial, defers, false, clock);
    }

    // Every verdict the card asked for off the main thread has come back and been applied.
    static void settle() {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    const BrowserNavigationState& state() const { return card->navigationState(); }
    QJsonObject evidence() const { return state().lastNavigationEvidence; }

    // A whole main-frame load of `url` as the engine reports it once the card let it go on.
    void loadThrough(const QUrl& url, bool finishes = true) {
        ASSERT_TRUE(engine->requestNavigation(url));
        engine->startProvisional();
        settle();
        engine->commit(url);
        if (finishes) engine->finish();
    }

    // The receipt for `requested`, the clock moved on in observation steps until it answers.
    QJsonObject receipt(const QString& requested, quint64 sourceGeneration,
                        std::shared_ptr<const EffectCancellationToken> token = {},
                        const std::function<void(int step)>& meanwhile = {}) {
        std::optional<QJsonObject> answer;
        auto waiting = [&]() -> QCoro::Task<> {
            answer = co_await card->awaitDirectNavigationReceipt(requested, sourceGeneration, token);
        };
        auto running = waiting();
        for (int step = 0; step < 300 && !answer; ++step) {
            if (meanwhile) meanwhile(step);
            if (!answer) clock.advance(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(QJsonObject{});
    }

    FixtureHostResolver resolver;
    ManualClock clock;
    ScriptedBrowserEngine* engine = nullptr;
    std::shared_ptr<BrowserNodeModel> card;
};

}  // namespace qm::test
