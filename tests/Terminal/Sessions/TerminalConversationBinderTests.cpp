// The binder with a scripted search that answers on a manual clock, so what a
// search finds can be made to arrive after its child changed.
#include <chrono>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalConversationBinder.h"

namespace qm::terminalconversationbindertests {
namespace {

using namespace std::chrono_literals;
using Binder = TerminalConversationBinder;

constexpr Nanoseconds kSearchTime = 1s;
const QString kFound = QStringLiteral("0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f");

// `answer` is read when the search ends, so a test may change it meanwhile.
QCoro::Task<std::optional<QString>> answerAfter(Clock& clock, Nanoseconds delay, const std::optional<QString>& answer) {
    co_await clock.sleep(delay);
    co_return answer;
}

struct Rebinding {
    QString conversationID;
    bool pausesQueue = false;

    friend bool operator==(const Rebinding&, const Rebinding&) = default;
};

struct Harness {
    explicit Harness(std::optional<QString> bound = std::nullopt) : binder(context(), std::move(bound)) {}

    ManualClock clock;
    Binder::Child child{.isRunning = true, .processID = 42, .launchGeneration = 1};
    std::optional<QString> answer = kFound;
    int searches = 0;
    QStringList adopted;
    // None: the card keeps no chat continuity.
    std::optional<std::optional<QString>> continuity;
    QList<Rebinding> rebindings;
    int persisted = 0;
    Binder binder;

    Binder::Context context() {
        return {
            .sessionID = QUuid::fromString(QStringLiteral("{6f1c2e0a-9b3d-4c55-8e21-7a0b3c4d5e6f}")),
            .agent = AgentKind::codex,
            .directory = QStringLiteral("/work/project"),
            .clock = &clock,
            .currentChild = [this] { return child; },
            .search =
                [this](AgentKind, qint64, QString) {
                    ++searches;
                    return answerAfter(clock, kSearchTime, answer);
                },
            .adoptConversation = [this](const QString& id) { adopted.append(id); },
            .chatContinuityConversationId = [this](const QUuid&) { return continuity; },
            .rebindChatContinuity =
                [this](const QUuid&, const QString& id, const std::optional<QUuid>& queueContext) {
                    rebindings.append({id, queueContext.has_value()});
                },
            .scheduleContinuityPersistence = [this](const QUuid&) { ++persisted; },
        };
    }
};

TEST(TerminalConversationBinder, AnAnswerAboutAChildThatIsGoneIsDropped) {
    const struct {
        const char* name;
        std::function<void(Harness&)> meanwhile;
        bool binds;
    } cases[] = {
        {"same child", [](Harness&) {}, true},
        {"relaunched", [](Harness& h) { ++h.child.launchGeneration; }, false},
        {"another process", [](Harness& h) { h.child.processID = 43; }, false},
        {"stopped", [](Harness& h) { h.child.isRunning = false; }, false},
        {"nothing found", [](Harness& h) { h.answer.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        int changed = 0;
        QObject::connect(&h.binder, &Binder::conversationIDChanged, [&changed] { ++changed; });
        h.binder.discoverIfNeeded(false);
        EXPECT_TRUE(h.binder.discoveryInFlight());
        c.meanwhile(h);
        h.clock.advance(kSearchTime);
        EXPECT_FALSE(h.binder.discoveryInFlight());
        EXPECT_EQ(h.binder.conversationID(), c.binds ? std::optional(kFound) : std::nullopt);
        EXPECT_EQ(changed, c.binds ? 1 : 0);
        EXPECT_EQ(h.adopted, c.binds ? QStringList{kFound} : QStringList{});
        EXPECT_EQ(h.persisted, c.binds ? 1 : 0);
    }
}

TEST(TerminalConversationBinder, OneSearchAtATimeThrottledFromWhenTheLastEnded) {
    Harness h;
    h.binder.discoverIfNeeded(false);
    h.binder.discoverIfNeeded(true);
    EXPECT_EQ(h.searches, 1);

    h.clock.advance(kSearchTime);
    EXPECT_EQ(h.binder.lastDiscoveryAt(), kSearchTime);
    h.clock.advance(2999ms);
    h.binder.discoverIfNeeded(false);
    EXPECT_EQ(h.searches, 1);
    h.clock.advance(1ms);
    h.binder.discoverIfNeeded(false);
    EXPECT_EQ(h.searches, 2);

    h.clock.advance(kSearchTime);
    h.binder.discoverIfNeeded(true);
    EXPECT_EQ(h.searches, 3);
    h.clock.advance(kSearchTime);
    EXPECT_FALSE(h.binder.discoveryInFlight());
}

TEST(TerminalConversationBinder, AFoundConversationIsCarriedIntoTheChatContinuity) {
    using Continuity = std::optional<std::optional<QString>>;
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const struct {
        const char* name;
        std::optional<QString> bound;
        Continuity continuity;
        QList<Rebinding> rebindings;
        int persisted;
    } cases[] = {
        {"no record", std::nullopt, std::nullopt, {}, 1},
        {"record without a conversation", std::nullopt, Continuity(std::optional<QString>()), {{kFound, false}}, 1},
        {"record already on it", std::nullopt, Continuity(kFound), {}, 1},
        {"record on another: its queue pauses", std::nullopt, Continuity(other), {{kFound, true}}, 1},
        {"card already bound, in other letter case", kFound.toUpper(), Continuity(other), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.bound);
        h.continuity = c.continuity;
        h.binder.discoverIfNeeded(true);
        h.clock.advance(kSearchTime);
        EXPECT_EQ(h.rebindings, c.rebindings);
        EXPECT_EQ(h.persisted, c.persisted);
    }
}

}  // namespace
}  // namespace qm::terminalconversationbindertests
