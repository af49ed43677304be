// Words that may not be the user's own (the assistant's echo, another application's media, a
// tool's outside content) type nothing into a named app, whether the mark was there when
// they were heard or came while the text model was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "Voice/Direct/DirectAppDelivery.h"
#include "Voice/Direct/DirectAppDeliveryFixture.h"
#include "Voice/Session/VoiceTurn.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// The session's side of the path, held by the test so that it can set the turn's marks.
class MarkedDeliveryHost final : public DirectActionHost, public DirectAppDeliverySession {
public:
    MarkedDeliveryHost(VoiceSessionServices services, Clock& clock) : m_services(std::move(services)), m_clock(clock) {}

    bool isActive() const override { return true; }
    bool isTextOnlySession() const override { return false; }
    bool privacyPurgeInProgress() const override { return false; }
    qint64 sessionGeneration() const override { return 1; }
    bool usingLocalCaptions() const override { return true; }
    const VoicePhase& voicePhase() const override { return m_phase; }
    double uptimeSeconds() const override { return std::chrono::duration<double>(m_clock.uptime()).count(); }
    bool toolsInFlight() const override { return false; }
    VoiceTurn& turn() override { return m_turn; }
    DirectLocalPaths& directPaths() override { return m_paths; }
    VoiceSessionServices& directServices() override { return m_services; }
    const QString& toolConversationID() const override { return m_conversation; }
    bool externalMediaQuarantined() const override { return mediaQuarantined; }
    std::optional<QString> directApiKey() const override { return QString::fromLatin1(kVoiceSessionTestKey); }
    void takeTurnOver(std::optional<LocalReplySuppression>, bool) override { ++turnsTakenOver; }
    void flushPlaybackForLocalAnswer() override {}
    void appendAssistantCaption(const QString& line) override { told.append(line); }
    void postToast(ToastStyle, const QString& title, const QString&, std::chrono::milliseconds) override {
        told.append(title);
    }
    void tell(const QList<LocalReceiptNotice>& notices) override {
        for (const LocalReceiptNotice& notice : notices) told.append(notice.title);
    }
    bool reportTerminalDelivery(const QList<ToolResponseRecord>&, bool) override { return false; }
    void reportTerminalRead(const QList<ToolResponseRecord>&) override {}
    void reportTerminalControl(const QList<ToolResponseRecord>&) override {}
    void reportWorkspace(const QList<ToolResponseRecord>&) override {}
    void endSession(const char*, int) override {}

    std::optional<qint64> lastExternalApplicationPID() const override { return std::nullopt; }
    void publishLocalActionReceipt(const QString& title, const QString&, const std::optional<QString>&, bool) override {
        told.append(title);
    }
    std::optional<std::pair<quint64, QString>> untrustedObservationOnlyApp() const override { return std::nullopt; }

    bool mediaQuarantined = false;
    int turnsTakenOver = 0;
    QStringList told;

private:
    VoiceSessionServices m_services;
    Clock& m_clock;
    VoicePhase m_phase = VoicePhase::listening();
    VoiceTurn m_turn;
    DirectLocalPaths m_paths;
    QString m_conversation = QStringLiteral("conversation");
};

// The workflow's steps, which this path only asks to adopt, continue or retire.
class QuietWorkflow final : public OwnedComputerUseSteps {
public:
    bool adoptObservedWorkflow(const QJsonObject&, quint64, qint64) override { return false; }
    void recordProgress(const QString&, const QJsonObject&, const QJsonObject&, quint64, qint64) override {}
    void recordTransition(const QString&, const QJsonObject&, quint64, qint64) override {}
    void complete(const QJsonObject&) override {}
    void failAfterRecovery(const std::optional<QString>&) override {}
    std::optional<QJsonObject> completedReplay(quint64, qint64) const override { return std::nullopt; }
    void retire() override {}
    QCoro::Task<bool> stopIfProviderBlocked(QString, quint64, qint64, QList<QJsonObject>) override { co_return false; }
    void scheduleContinuation() override {}
    void fenceCompletedGoal(quint64, qint64) override {}
    void awaitGoalVerification(const PendingComputerUseGoalVerification&) override {}
};

class DirectAppDeliveryMarkedTurnTest : public DirectAppDeliveryFixture {};

TEST_F(DirectAppDeliveryMarkedTurnTest, WordsThatMayNotBeTheUsersTypeNothing) {
    desktop->install(textEditor());
    const QString words = QStringLiteral("type hello world in Text Editor");
    answers = {{QStringLiteral("routing_prefix"),
                QJsonObject{{QStringLiteral("intent_surface"), QStringLiteral("external_app")},
                            {QStringLiteral("operation"), QStringLiteral("deliver")},
                            {QStringLiteral("target_key"), QStringLiteral("A0")},
                            {QStringLiteral("submit_mode"), QStringLiteral("insert_only")},
                            {QStringLiteral("confidence"), QStringLiteral("high")},
                            {QStringLiteral("routing_prefix"), QStringLiteral("type ")},
                            {QStringLiteral("routing_suffix"), QStringLiteral(" in Text Editor")},
                            {QStringLiteral("leading_layout"), QStringLiteral("unchanged")},
                            {QStringLiteral("trailing_layout"), QStringLiteral("unchanged")},
                            {QStringLiteral("destination"), QString()},
                            {QStringLiteral("repeat_mode"), QStringLiteral("deduplicate")}}}};
    struct Case {
        const char* name;
        std::function<void(MarkedDeliveryHost&)> atCapture;
        std::function<void(MarkedDeliveryHost&)> whileAsking;
        bool delivers;
    };
    const auto echo = [](MarkedDeliveryHost& host) { host.turn().markProviderEchoSuspect(); };
    const auto taint = [](MarkedDeliveryHost& host) { host.turn().markUntrustedToolContext(host.turn().epoch()); };
    const auto media = [](MarkedDeliveryHost& host) { host.mediaQuarantined = true; };
    const Case cases[] = {{"clean words", {}, {}, true},
                          {"echo-suspect when heard", echo, {}, false},
                          {"tainted when heard", taint, {}, false},
                          {"music under quarantine", media, {}, false},
                          {"echo found while asking", {}, echo, false},
                          {"taint found while asking", {}, taint, false},
                          {"music found while asking", {}, media, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        MarkedDeliveryHost host(services(), clock);
        QuietWorkflow workflow;
        DirectAppDelivery path(host, host, workflow);
        host.turn().commitTypedWords(words);
        if (c.atCapture) c.atCapture(host);
        onQuestion = [&](const QString&) {
            if (c.whileAsking) c.whileAsking(host);
        };
        path.maybeStart(words);
        DirectLocalPaths& slots = host.directPaths();
        ASSERT_TRUE(slots.appDelivery.task());
        ASSERT_TRUE(waitAdvancing([&] { return slots.appDelivery.task()->isDone(); }));
        EXPECT_EQ(slots.appDelivery.task()->value()->handled, c.delivers);
        EXPECT_EQ(deliveries.size(), c.delivers ? 1 : 0);
        if (!c.delivers) {
            EXPECT_FALSE(slots.appDelivery.arbiter().claim);
            EXPECT_EQ(host.turnsTakenOver, 0);
            EXPECT_TRUE(host.told.isEmpty()) << host.told.join(u',').toStdString();
        }
        slots.retireAll();
        for (int i = 0; i < 3; ++i) advance(50ms);
    }
}

}  // namespace
}  // namespace qm::test
