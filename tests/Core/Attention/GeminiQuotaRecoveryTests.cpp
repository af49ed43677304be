#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Core/Attention/GeminiQuotaRecovery.h"
#include "Foundation/Runtime/ManualClock.h"

using namespace std::chrono_literals;

namespace qm::geminiquotarecoverytests {
namespace {

// The container's side of a retry: a reset that takes a second on the test
// clock, and a configured key the test can change meanwhile.
struct Container {
    ManualClock clock;
    std::optional<QString> key;
    int stops = 0;
    QStringList resets;
    std::function<void()> duringReset;

    GeminiQuotaRecovery::Actions actions() {
        return {
            .stopAssistant = [this] { ++stops; },
            .resetQuota = [this](QString resetKey) -> QCoro::Task<void> {
                resets.append(resetKey);
                auto sleeping = clock.sleep(1s, {});
                co_await sleeping;
                if (duringReset) duringReset();
            },
            .currentKey = [this] { return key; },
        };
    }

    // Starts a retry and runs the clock past the reset; the result, if it finished.
    std::optional<bool> retry(std::optional<QString> configured, std::stop_token stop = {}) {
        std::optional<bool> result;
        auto run = [&]() -> QCoro::Task<void> {
            auto retrying = GeminiQuotaRecovery::retryAfterBillingUpdate(configured, actions(), stop);
            result = co_await retrying;
        };
        auto task = run();
        clock.advance(1s);
        QCoreApplication::processEvents();
        return result;
    }
};

TEST(GeminiQuotaRecoveryTest, RefusesWithoutStoppingWhenThereIsNoUsableCurrentKey) {
    struct Case {
        const char* name;
        std::optional<QString> configured;
        std::optional<QString> current;
        bool cancelledBefore;
    };
    const Case cases[] = {
        {"no configured key", std::nullopt, QStringLiteral("k"), false},
        {"configured key of white space only", QStringLiteral(" \n\t"), QStringLiteral(" \n\t"), false},
        {"no current key", QStringLiteral("k"), std::nullopt, false},
        {"current key differs", QStringLiteral("k"), QStringLiteral("k2"), false},
        {"current key differs only in white space", QStringLiteral("k"), QStringLiteral("k "), false},
        {"cancelled before it starts", QStringLiteral("k"), QStringLiteral("k"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Container container;
        container.key = c.current;
        std::stop_source stop;
        if (c.cancelledBefore) stop.request_stop();
        EXPECT_EQ(container.retry(c.configured, stop.get_token()), false);
        EXPECT_EQ(container.stops, 0);
        EXPECT_TRUE(container.resets.isEmpty());
    }
}

TEST(GeminiQuotaRecoveryTest, StopsTheAssistantAndResetsTheConfiguredKey) {
    Container container;
    container.key = QStringLiteral("k");
    EXPECT_EQ(container.retry(QStringLiteral("k")), true);
    EXPECT_EQ(container.stops, 1);
    EXPECT_EQ(container.resets, QStringList{QStringLiteral("k")});
}

TEST(GeminiQuotaRecoveryTest, FailsWhenTheKeyChangesOrTheTaskIsCancelledDuringTheReset) {
    {
        SCOPED_TRACE("key replaced during the reset");
        Container container;
        container.key = QStringLiteral("k");
        container.duringReset = [&] { container.key = QStringLiteral("replaced"); };
        EXPECT_EQ(container.retry(QStringLiteral("k")), false);
        EXPECT_EQ(container.resets.size(), 1);
    }
    {
        SCOPED_TRACE("cancelled during the reset");
        Container container;
        container.key = QStringLiteral("k");
        std::stop_source stop;
        container.duringReset = [&] { stop.request_stop(); };
        EXPECT_EQ(container.retry(QStringLiteral("k"), stop.get_token()), false);
        EXPECT_EQ(container.resets.size(), 1);
    }
}

}  // namespace
}  // namespace qm::geminiquotarecoverytests
