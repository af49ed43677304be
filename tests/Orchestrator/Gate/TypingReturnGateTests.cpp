// The Return of a typing the gate bound: dropped in a document editor the user did not
// ask for a new line in, added where the user's own words asked to send. Over a real
// ledger file, the simulated desktop's focused field and a handler that keeps what
// reaches it.
#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/TestSupport.h"

namespace qm::typingreturngatetests {
namespace {

class TypingReturnGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened.has_value());
        ledger = std::move(*opened);
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        accessibility = std::make_shared<AXControl>(
            AXControl::Services{SimulatedDesktop::services(desktop), qint64(::getpid()),
                                [now](std::chrono::milliseconds d) { *now += d; }, [now] { return *now; }});

        ToolRouter::Services services;
        services.clock = &clock;
        services.accessibilityTrusted = [] { return true; };
        services.computerControlEnabled = [] { return true; };
        services.toolkit.running = desktop;
        services.toolkit.windows = desktop;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        gate.accessibilityControl = accessibility;
        gate.runningApplicationIdentifier = [this](qint64 pid) -> std::optional<QString> {
            const auto running = desktop->runningApplications();
            if (!running) return std::nullopt;
            for (const RunningApplication& application : *running)
                if (application.pid == pid && !application.id.isEmpty()) return application.id;
            return std::nullopt;
        };
        // What the user's words authorise is not what these tests are about.
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        orchestrator->router().setHandler(ToolName::typeText,
                                          [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                                              received.append(args);
                                              return ready(ToolResults::succeeded(true));
                                          });
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    // One running application with a focused field, in front.
    void installFocusedField(const QString& id, const QString& name) {
        SimulatedElement field;
        field.role = QStringLiteral("AXTextArea");
        field.title = QStringLiteral("Message");
        field.identifier = id + QStringLiteral(".field");
        field.value = QString();
        field.valueSettable = true;
        field.editable = true;
        SimulatedElement window;
        window.role = QStringLiteral("AXWindow");
        window.title = name;
        window.frame = QRect(0, 0, 500, 400);
        window.children = {field};
        desktop->install({.id = id,
                          .name = name,
                          .running = true,
                          .windows = {{.title = name, .frame = window.frame, .content = window}}});
        desktop->focus(*desktop->elementWithIdentifier(field.identifier));
    }

    // The arguments the handler got for one typing call of the voice model's final turn.
    std::optional<QJsonObject> typed(const QJsonObject& args, const QString& words) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("c%1").arg(++calls);
        context.sessionGeneration = 1;
        // Each typing is a request of its own: one request types a text once.
        context.userIntentEpoch = 4 + calls;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        received.clear();
        (void)QCoro::waitFor(orchestrator->execute(ToolName::typeText, args, std::move(context)));
        if (received.size() != 1) return std::nullopt;
        return received.first();
    }

    QTemporaryDir folder;
    QTemporaryDir captures;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    std::unique_ptr<ActionLedger> ledger;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<AXControl> accessibility;
    std::unique_ptr<Orchestrator> orchestrator;
    QList<QJsonObject> received;
    int calls = 0;
};

TEST_F(TypingReturnGateTest, ReturnFollowsTheUsersOwnWordsAndTheBoundApplication) {
    const struct {
        const char* label;
        QString id;
        QString name;
        QString words;
        QJsonValue submit;
        bool submitted;
        bool composerSend;
        const char* logged;
    } cases[] = {
        {"a chat the user asked to send into", "org.example.Chat", "Chat", "type hello there and send it", false, true,
         true, "type_text Return added: the user asked to send"},
        {"a chat, submit already asked", "org.example.Chat", "Chat", "type hello there and send it", true, true, true,
         nullptr},
        {"a chat, submit missing", "org.example.Chat", "Chat", "type hello there and send it",
         QJsonValue(QJsonValue::Undefined), true, true, "type_text Return added: the user asked to send"},
        {"a chat, no send asked", "org.example.Chat", "Chat", "type hello there", false, false, false, nullptr},
        {"a chat, the words refuse to send", "org.example.Chat", "Chat", "type hello there but don't send it", false,
         false, false, nullptr},
        {"a terminal", "org.gnome.Terminal", "Terminal", "type hello there and send it", false, false, false, nullptr},
        {"a document editor, no new line asked", "org.gnome.TextEditor", "Text Editor", "type hello there", true, false,
         false, "type_text Return dropped in a document editor the user did not ask to submit"},
        {"a document editor, a new line asked", "org.gnome.TextEditor", "Text Editor",
         "type hello there and press enter", true, true, false, nullptr},
        {"a document editor, asked to send", "org.gnome.TextEditor", "Text Editor", "type hello there and send it",
         false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (desktop->pidOf(c.id) == 0) installFocusedField(c.id, c.name);
        (void)desktop->activate(desktop->pidOf(c.id));
        desktop->focus(*desktop->elementWithIdentifier(c.id + QStringLiteral(".field")));
        QJsonObject args{{"text", "hello there"}};
        if (!c.submit.isUndefined()) args.insert("submit", c.submit);
        test::CategoryLog log("com.quillmere.app.payload");
        const std::optional<QJsonObject> handed = typed(args, c.words);
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->value("_resolved_typing_pid"), QJsonValue(desktop->pidOf(c.id)));
        EXPECT_EQ(handed->value("submit") == QJsonValue(true), c.submitted);
        EXPECT_EQ(handed->value("_composer_send") == QJsonValue(true), c.composerSend);
        const QStringList returnLines =
            log.messages().filter(QRegularExpression(QStringLiteral("^type_text Return (added|dropped)")));
        EXPECT_EQ(returnLines, c.logged ? QStringList{QString::fromLatin1(c.logged)} : QStringList());
    }
}

}  // namespace
}  // namespace qm::typingreturngatetests
