// The rescue that reads the screen when Accessibility bound no field: over the simulated
// desktop, with the vision questions answered by the fake model service.
#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/ManualClock.h"
#include "ScreenToolsFixture.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using Outcome = ScreenTools::ScreenGroundedRescueOutcome;
using Request = ScreenTools::RescueRequest;

const QString kJotterId = QStringLiteral("org.example.Jotter");
const QString kTerminalId = QStringLiteral("org.gnome.Terminal");
const QRect kJotterWindow(100, 100, 1000, 500);
const QRect kNoteEditor(200, 200, 800, 300);
// The note editor in thousandths of the Jotter window, which is what a grounding frame shows.
const QJsonObject kEditorEdges{{"input_left", 100}, {"input_top", 200}, {"input_right", 900}, {"input_bottom", 800}};
const QString kClickAtTheEditor = QStringLiteral("click:600,350:left");

// Captures as the simulated desktop makes them, counting the grounding frames.
class CountingCapture final : public ScreenCapture {
public:
    explicit CountingCapture(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override {
        return m_desktop->captureMainDisplay();
    }
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override {
        return m_desktop->captureOwnWindow(window);
    }
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override {
        groundingFrames += 1;
        return m_desktop->captureGroundingFrame(preferredFrame, targetPid, maxWidth);
    }
    void playShutterSound() override { m_desktop->playShutterSound(); }

    int groundingFrames = 0;

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

// The window list with another application's floating panel on top, which the
// Accessibility hit-test does not see.
class PanelOverWindows final : public WindowServer {
public:
    PanelOverWindows(std::shared_ptr<SimulatedDesktop> desktop, DesktopWindow panel)
        : m_desktop(std::move(desktop)), m_panel(std::move(panel)) {}

    std::expected<QList<DesktopWindow>, DesktopError> windows() override {
        auto windows = m_desktop->windows();
        if (windows) windows->prepend(m_panel);
        return windows;
    }
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override {
        return m_desktop->activeWindow();
    }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
    DesktopWindow m_panel;
};

// Synthetic input as the simulated desktop posts it, on a desktop whose input counters
// cannot be read.
class UncountedEvents final : public DesktopEvents {
public:
    explicit UncountedEvents(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override {
        return m_desktop->postKey(keyCode, modifiers);
    }
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid) override {
        return m_desktop->postText(text, expectedPid);
    }
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override {
        return m_desktop->postClick(point, button);
    }
    std::expected<bool, DesktopError> modifiersHeld() override { return m_desktop->modifiersHeld(); }
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override {
        return std::unexpected(DesktopError::notSupported);
    }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

enum class Question { grounding, focusedInput, payloadVisible, other };

Question questionOf(const FakeModelServer::Request& request) {
    if (request.body.contains("A text delivery failed and needs grounding")) return Question::grounding;
    if (request.body.contains("show a text input with keyboard focus right now")) return Question::focusedInput;
    if (request.body.contains("visibly contain text that begins with")) return Question::payloadVisible;
    return Question::other;
}

// Every text part of a generation request, joined.
QString promptOf(const FakeModelServer::Request& request) {
    QStringList texts;
    const auto collect = [&](const auto& self, const QJsonValue& value) -> void {
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.key() == u"text" && it->isString())
                    texts.append(it->toString());
                else
                    self(self, *it);
            }
        } else if (value.isArray()) {
            for (const QJsonValue& item : value.toArray()) self(self, item);
        }
    };
    collect(collect, request.json());
    return texts.join(u'\n');
}

SimulatedElement window(const QString& title, QRect frame, std::vector<SimulatedElement> children) {
    SimulatedElement content;
    content.role = QStringLiteral("AXWindow");
    content.title = title;
    content.frame = frame;
    content.children = std::move(children);
    return content;
}

SimulatedElement noteEditor(QRect frame = kNoteEditor) {
    SimulatedElement editor;
    editor.role = QStringLiteral("AXTextArea");
    editor.identifier = QStringLiteral("jotter.editor");
    editor.value = QString();
    editor.frame = frame;
    return editor;
}

class ScreenGroundedRescueTest : public ScreenToolsTest {
protected:
    void SetUp() override {
        ScreenToolsTest::SetUp();
        server.models = {QStringLiteral("gemini-2.5-flash")};
        service = std::make_unique<CognitionService>(cognitionClock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())},
                                                     CognitionService::OnDeviceResponder{});
        cognition = service.get();
        cachedAPIKey = [this] { return key; };
        frames = std::make_shared<CountingCapture>(desktop);
        capture = frames;
        server.handler = [this](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
            if (request.model().isEmpty()) return FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
            const Question question = questionOf(request);
            if (onQuestion) onQuestion(question);
            QJsonObject answer;
            if (question == Question::grounding && grounding) answer = *grounding;
            if (question == Question::focusedInput && focusedInput) answer = {{"answer", *focusedInput}};
            if (question == Question::payloadVisible && payloadVisible) answer = {{"answer", *payloadVisible}};
            return FakeModelServer::generation(answer);
        };
        state.setActivityHint(QStringLiteral("Listening"));
    }

    void TearDown() override {
        running.clear();
        ScreenToolsTest::TearDown();
        server.closeConnections();
        service.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Jotter in front: its notes window holding `controls` (the note editor unless told).
    // A second Jotter for a table's next case takes an id of its own.
    RunningApplication installJotter(std::vector<SimulatedElement> controls = {noteEditor()},
                                     const QString& id = kJotterId) {
        SimulatedApplication jotter;
        jotter.id = id;
        jotter.name = QStringLiteral("Jotter");
        jotter.executable = QStringLiteral("jotter");
        jotter.running = true;
        jotter.windows = {{QStringLiteral("Notes"), kJotterWindow, true,
                           window(QStringLiteral("Notes"), kJotterWindow, std::move(controls))}};
        desktop->install(jotter);
        return {desktop->pidOf(id), id, jotter.name, jotter.executable, true};
    }

    // A terminal in front whose pane exposes no editor.
    RunningApplication installTerminal() {
        SimulatedElement pane;
        pane.role = QStringLiteral("AXGroup");
        pane.frame = QRect(100, 130, 900, 570);
        SimulatedApplication terminal;
        terminal.id = kTerminalId;
        terminal.name = QStringLiteral("Terminal");
        terminal.executable = QStringLiteral("gnome-terminal");
        terminal.running = true;
        terminal.windows = {{QStringLiteral("~"), QRect(100, 100, 900, 600), true,
                             window(QStringLiteral("~"), QRect(100, 100, 900, 600), {pane})}};
        desktop->install(terminal);
        return {desktop->pidOf(kTerminalId), kTerminalId, terminal.name, terminal.executable, true};
    }

    // Another application, running behind, whose window stays clear of Jotter's.
    qint64 installOther() {
        SimulatedApplication other;
        other.id = QStringLiteral("org.example.Other");
        other.name = QStringLiteral("Other");
        other.running = true;
        other.windows = {{QStringLiteral("Other"), QRect(1150, 100, 250, 250), true,
                          window(QStringLiteral("Other"), QRect(1150, 100, 250, 250), {})}};
        desktop->install(other);
        return desktop->pidOf(other.id);
    }

    // Accessibility over the simulated desktop with `services` changed.
    void replaceAccessibility(const std::function<void(DesktopServices&)>& change) {
        DesktopServices services = SimulatedDesktop::services(desktop);
        change(services);
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        accessibility = std::make_shared<AXControl>(AXControl::Services{
            services, qint64(::getpid()), [now](std::chrono::milliseconds d) { *now += d; }, [now] { return *now; }});
    }

    static Request request(const RunningApplication& application, const QString& text,
                           std::optional<QString> context = std::nullopt) {
        Request request;
        request.application = application;
        request.appName = application.name;
        request.text = text;
        request.requestedContext = std::move(context);
        return request;
    }

    void answerGrounding(const QString& state, const QJsonObject& edges = {}) {
        QJsonObject answer = edges;
        answer.insert("state", state);
        answer.insert("seen_app", QStringLiteral("Jotter"));
        grounding = answer;
    }

    std::shared_ptr<std::optional<Outcome>> start(Request request, EffectCancellationTokenPtr token = nullptr) {
        if (!token) token = std::make_shared<EffectCancellationToken>();
        auto slot = std::make_shared<std::optional<Outcome>>();
        running.push_back([](ScreenTools& rescue, Request r, EffectCancellationTokenPtr t,
                             std::shared_ptr<std::optional<Outcome>> into) -> QCoro::Task<> {
            auto rescuing = rescue.rescue().screenGroundedDeliveryRescueInner(std::move(r), std::move(t));
            *into = co_await rescuing;
        }(tools(), std::move(request), std::move(token), slot));
        return slot;
    }

    Outcome finish(const std::shared_ptr<std::optional<Outcome>>& slot) {
        EXPECT_TRUE(waitUntil([&] { return slot->has_value(); }));
        return slot->value_or(Outcome{ScreenTools::RescueUnavailable{QStringLiteral("unfinished")}});
    }

    Outcome rescue(Request request, EffectCancellationTokenPtr token = nullptr) {
        return finish(start(std::move(request), std::move(token)));
    }

    // Runs a rescue that clicks: the wait after the click runs on the manual clock.
    Outcome rescueThroughClick(Request request, const std::function<void()>& afterClick = {}) {
        const auto slot = start(std::move(request));
        const bool clicked = waitUntil([&] { return slot->has_value() || clickCount() > 0; });
        EXPECT_TRUE(clicked);
        if (!slot->has_value()) {
            if (afterClick) afterClick();
            clock.advance(std::chrono::milliseconds(250));
        }
        return finish(slot);
    }

    int clickCount() const { return int(desktop->postedEvents().filter(QStringLiteral("click:")).size()); }
    bool anythingTyped() const {
        return !desktop->postedEvents().filter(QRegularExpression(QStringLiteral("^(text|key):"))).isEmpty();
    }
    std::vector<FakeModelServer::Request> questions(Question which) const {
        std::vector<FakeModelServer::Request> asked;
        for (const auto& request : server.generationRequests())
            if (questionOf(request) == which) asked.push_back(request);
        return asked;
    }

    static QJsonObject completedResult(const Outcome& outcome) {
        const auto* done = std::get_if<ScreenTools::RescueCompleted>(&outcome);
        EXPECT_NE(done, nullptr) << "the rescue was unavailable: "
                                 << std::get<ScreenTools::RescueUnavailable>(outcome).reason.toStdString();
        return done ? done->result : QJsonObject{};
    }
    static QString reasonOf(const Outcome& outcome) {
        const auto* stopped = std::get_if<ScreenTools::RescueUnavailable>(&outcome);
        EXPECT_NE(stopped, nullptr) << "the rescue completed";
        return stopped ? stopped->reason : QString();
    }

    TlsIdentity identity = TlsIdentity::selfSigned();
    FakeModelServer server{identity};
    ScopedTrust trust{identity.certificate};
    ManualClock cognitionClock;
    std::unique_ptr<CognitionService> service;
    std::shared_ptr<CountingCapture> frames;
    std::optional<QString> key = QStringLiteral("test-key");
    // The scripted answers; none is an answer without the asked field.
    std::optional<QJsonObject> grounding;
    std::optional<bool> focusedInput;
    std::optional<bool> payloadVisible;
    std::function<void(Question)> onQuestion;
    std::vector<QCoro::Task<>> running;
};

TEST(ScreenGroundedRescueKey, OneKeyPerApplicationFoldedDestinationAndText) {
    const QString text = QStringLiteral("buy milk");
    const QString key = ScreenGroundedRescue::rescueRetryKey(kJotterId, QStringLiteral("Café  Notes"), text);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(key).hasMatch()) << key.toStdString();
    struct Case {
        QString application;
        std::optional<QString> context;
        QString text;
        bool same;
    };
    const Case cases[] = {
        {kJotterId, QStringLiteral("cafe notes"), text, true},
        {kJotterId, QStringLiteral(" CAFÉ\tnotes\n"), text, true},
        {kJotterId, QStringLiteral("Cafe Notebook"), text, false},
        {kJotterId, std::nullopt, text, false},
        {kJotterId, QStringLiteral("Café  Notes"), QStringLiteral("Buy milk"), false},
        {kTerminalId, QStringLiteral("Café  Notes"), text, false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(ScreenGroundedRescue::rescueRetryKey(item.application, item.context, item.text) == key, item.same)
            << item.application.toStdString() << " / " << item.context.value_or("<none>").toStdString() << " / "
            << item.text.toStdString();
    // No destination and an empty one are the same delivery.
    EXPECT_EQ(ScreenGroundedRescue::rescueRetryKey(kJotterId, std::nullopt, text),
              ScreenGroundedRescue::rescueRetryKey(kJotterId, QString(), text));
}

TEST_F(ScreenGroundedRescueTest, NothingIsShownOrCountedWhenARescueCannotStart) {
    const RunningApplication jotter = installJotter();
    RunningApplication ourselves = jotter;
    ourselves.pid = QCoreApplication::applicationPid();
    ourselves.id.clear();
    struct Case {
        std::function<void()> arrange;
        RunningApplication application;
        bool cancelled;
        QString reason;
    };
    const Case cases[] = {
        {[] {}, jotter, true, QStringLiteral("cancelled")},
        // Without desktop ids on either side, our own pid still tells us apart.
        {[] {}, ourselves, false, QStringLiteral("own_app")},
        {[this] { screenRecording = false; }, jotter, false, QStringLiteral("screen_recording_permission_off")},
        {[this] { key = QString(); }, jotter, false, QStringLiteral("no_api_key")},
        {[this] { key.reset(); }, jotter, false, QStringLiteral("no_api_key")},
    };
    int hintChanges = 0;
    QObject scope;
    QObject::connect(&state, &AppState::activityHintChanged, &scope, [&] { ++hintChanges; });
    for (const Case& item : cases) {
        screenRecording = true;
        key = QStringLiteral("test-key");
        item.arrange();
        auto token = std::make_shared<EffectCancellationToken>();
        if (item.cancelled) token->cancel();
        EXPECT_EQ(reasonOf(rescue(request(item.application, QStringLiteral("hello")), token)), item.reason);
    }
    EXPECT_EQ(hintChanges, 0);
    EXPECT_EQ(frames->groundingFrames, 0);
    EXPECT_TRUE(tools().rescue().screenGroundingRetryBudget().entries.isEmpty());
    EXPECT_TRUE(server.generationRequests().empty());
}

TEST_F(ScreenGroundedRescueTest, AnAppNotOnScreenIsAQuestionOfferingToOpenIt) {
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("not_visible"));
    struct Case {
        bool retryOpensApp;
        QString noteEnding;
    };
    const Case cases[] = {
        {true, QStringLiteral("If they agree, call the SAME delivery again — the app will be opened and activated "
                              "automatically.")},
        {false, QStringLiteral("If they agree, use app_tool action=deliver with name \"Jotter\" and the same text so "
                               "the app is opened and the input grounded in one step.")},
    };
    for (const Case& item : cases) {
        Request delivery = request(jotter, item.retryOpensApp ? QStringLiteral("first") : QStringLiteral("second"));
        delivery.retryOpensApp = item.retryOpensApp;
        const QJsonObject result = completedResult(rescue(delivery));
        EXPECT_EQ(result.value("status").toString(), QStringLiteral("needs_user"));
        EXPECT_TRUE(result.value("verified").toBool());
        EXPECT_TRUE(result.value("screen_reasoning").toBool());
        EXPECT_EQ(result.value("app").toString(), QStringLiteral("Jotter"));
        EXPECT_EQ(result.value("question_for_user").toString(),
                  QStringLiteral("I read your screen and can't see Jotter anywhere. Should I open it and try again?"));
        EXPECT_TRUE(result.value("note").toString().endsWith(item.noteEnding))
            << result.value("note").toString().toStdString();
        EXPECT_EQ(result.value("screen_attempt").toInt(), 1);
        EXPECT_EQ(result.value("vision_calls").toInt(), 1);
        EXPECT_EQ(state.activityHint(), QStringLiteral("Listening"));
    }
    const auto asked = questions(Question::grounding);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.front().apiKey(), QStringLiteral("test-key"));
    EXPECT_TRUE(promptOf(asked.front())
                    .contains(QStringLiteral("Type user-provided text into Jotter's main text "
                                             "input.")));
    EXPECT_EQ(clickCount(), 0);
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, TheThirdTryWithinTheLeaseIsBrakedAndTheLeaseRunsFromTheLastTry) {
    const RunningApplication jotter = installJotter();
    const Request delivery = request(jotter, QStringLiteral("hello from voice"));
    // The vision question gives no usable answer twice.
    EXPECT_EQ(reasonOf(rescue(delivery)), QStringLiteral("vision_unavailable"));
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(reasonOf(rescue(delivery)), QStringLiteral("vision_unavailable"));
    ASSERT_EQ(frames->groundingFrames, 2);

    // 150 s after the first try but only 90 s after the second.
    clock.advance(std::chrono::seconds(90));
    int hintChanges = 0;
    QObject scope;
    QObject::connect(&state, &AppState::activityHintChanged, &scope, [&] { ++hintChanges; });
    const QJsonObject braked = completedResult(rescue(delivery));
    EXPECT_EQ(braked, (QJsonObject{{"status", "failed"},
                                   {"verified", true},
                                   {"failure_code", "screen_grounding_retry_braked"},
                                   {"error",
                                    "Screen grounding already tried twice for this exact delivery. Nothing was "
                                    "clicked or typed. Focus the intended field, then make a fresh request after a "
                                    "moment instead of retrying this loop."},
                                   {"effect_committed", false}}));
    EXPECT_EQ(frames->groundingFrames, 2);
    EXPECT_EQ(hintChanges, 0);
    EXPECT_EQ(questions(Question::grounding).size(), 2u);
    QObject::disconnect(&state, nullptr, &scope, nullptr);

    // Another delivery has its own budget.
    answerGrounding(QStringLiteral("not_visible"));
    EXPECT_EQ(
        completedResult(rescue(request(jotter, QStringLiteral("something else")))).value("screen_attempt").toInt(), 1);

    // 121 s after the last try the delivery starts over.
    clock.advance(std::chrono::seconds(31));
    EXPECT_EQ(completedResult(rescue(delivery)).value("screen_attempt").toInt(), 1);
}

TEST_F(ScreenGroundedRescueTest, WhatTheRescueCannotReadEndsWithAReasonAndTheHintBack) {
    const RunningApplication jotter = installJotter();
    struct Case {
        std::function<void()> arrange;
        QString reason;
    };
    const Case cases[] = {
        {[this] { answerGrounding(QStringLiteral("ready_to_type")); }, QStringLiteral("screen_analysis_unavailable")},
        {[this] { grounding.reset(); }, QStringLiteral("vision_unavailable")},
        {[this] { desktop->setDisplays({}); }, QStringLiteral("capture_failed")},
    };
    int text = 0;
    for (const Case& item : cases) {
        item.arrange();
        EXPECT_EQ(reasonOf(rescue(request(jotter, QString::number(++text)))), item.reason);
        EXPECT_EQ(state.activityHint(), QStringLiteral("Listening"));
    }
    EXPECT_EQ(clickCount(), 0);
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, TheHintIsPutBackOnlyWhileItStillReadsTheRescuesText) {
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("not_visible"));
    QString shownWhileReading;
    onQuestion = [this, &shownWhileReading](Question) {
        shownWhileReading = state.activityHint();
        state.setActivityHint(QStringLiteral("Thinking…"));
    };
    completedResult(rescue(request(jotter, QStringLiteral("hello"))));
    EXPECT_EQ(shownWhileReading, QStringLiteral("Reading your screen to place this…"));
    EXPECT_EQ(state.activityHint(), QStringLiteral("Thinking…"));
}

TEST_F(ScreenGroundedRescueTest, AClickOnTheOneEditorRebindsItThroughAccessibility) {
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("visible_needs_click"), kEditorEdges);
    const QJsonObject result = completedResult(rescueThroughClick(request(jotter, QStringLiteral("hello"))));
    EXPECT_EQ(desktop->postedEvents().filter(QStringLiteral("click:")), QStringList{kClickAtTheEditor});
    // The click put the focus into the editor, and the binding took it from there.
    EXPECT_EQ(desktop->focusedElement().value().value().identifier, QStringLiteral("jotter.editor"));
    EXPECT_EQ(result.value("grounding").toString(), QStringLiteral("screen_click_then_accessibility"));
    EXPECT_TRUE(result.value("screen_reasoning").toBool());
    EXPECT_EQ(result.value("screen_attempt").toInt(), 1);
    EXPECT_EQ(result.value("vision_calls").toInt(), 1);
}

TEST_F(ScreenGroundedRescueTest, AFocusedEditorIsReboundWithoutAClick) {
    const RunningApplication jotter = installJotter();
    desktop->focus(desktop->elementWithIdentifier(QStringLiteral("jotter.editor")).value());
    answerGrounding(QStringLiteral("focused_input_ready"));
    const QJsonObject result = completedResult(rescue(request(jotter, QStringLiteral("hello"))));
    EXPECT_EQ(result.value("grounding").toString(), QStringLiteral("screen_then_accessibility"));
    EXPECT_TRUE(result.value("screen_reasoning").toBool());
    EXPECT_EQ(clickCount(), 0);
}

TEST_F(ScreenGroundedRescueTest, ACancelWhileTheScreenIsReadClicksNothing) {
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("visible_needs_click"), kEditorEdges);
    auto token = std::make_shared<EffectCancellationToken>();
    onQuestion = [token](Question) { token->cancel(); };
    EXPECT_EQ(reasonOf(rescue(request(jotter, QStringLiteral("hello")), token)), QStringLiteral("cancelled"));
    EXPECT_EQ(clickCount(), 0);
    EXPECT_EQ(state.activityHint(), QStringLiteral("Listening"));
}

TEST_F(ScreenGroundedRescueTest, NoClickWithoutOneEnabledOpenEditorMatchingTheProposal) {
    SimulatedElement second = noteEditor(QRect(200, 520, 800, 60));
    second.identifier = QStringLiteral("jotter.title");
    SimulatedElement secure = noteEditor();
    secure.role = QStringLiteral("AXTextField");
    secure.secure = true;
    SimulatedElement disabled = noteEditor();
    disabled.enabled = false;
    struct Case {
        const char* name;
        std::vector<SimulatedElement> controls;
        QJsonObject edges;
    };
    const Case cases[] = {
        {"two editors", {noteEditor(), second}, kEditorEdges},
        {"a password field", {secure}, kEditorEdges},
        {"a disabled editor", {disabled}, kEditorEdges},
        // The proposal's centre is in the editor, but the two overlap by less than 0.55.
        {"a proposal overlapping the editor too little",
         {noteEditor()},
         {{"input_left", 500}, {"input_top", 500}, {"input_right", 1000}, {"input_bottom", 1000}}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const RunningApplication jotter = installJotter(item.controls, kJotterId + u'.' + item.name);
        answerGrounding(QStringLiteral("visible_needs_click"), item.edges);
        const QJsonObject result = completedResult(rescue(request(jotter, QString::fromLatin1(item.name))));
        EXPECT_EQ(result.value("status").toString(), QStringLiteral("needs_user"));
        EXPECT_EQ(result.value("question_for_user").toString(),
                  QStringLiteral("I read your screen but couldn't find one clear place to type in Jotter. Click into "
                                 "the field you want, then ask me again."));
        EXPECT_TRUE(result.value("note").toString().startsWith(
            QStringLiteral("Quillmere could see a possible input, but local evidence did not prove one unique")));
        EXPECT_FALSE(result.value("effect_committed").toBool(true));
        desktop->quit(jotter.pid).value();
    }
    EXPECT_EQ(clickCount(), 0);
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, ANamedDestinationIsNeverClickedIntoOnTheScreensWord) {
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("visible_needs_click"), kEditorEdges);
    const QJsonObject result =
        completedResult(rescue(request(jotter, QStringLiteral("milk"), QStringLiteral("Groceries"))));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("needs_user"));
    EXPECT_EQ(result.value("context").toString(), QStringLiteral("Groceries"));
    EXPECT_FALSE(result.value("context_verified").toBool(true));
    EXPECT_EQ(result.value("question_for_user").toString(),
              QStringLiteral("I can see Jotter, but I can't verify that Groceries is the open destination. Open that "
                             "destination and click its input, then ask me again."));
    EXPECT_EQ(clickCount(), 0);
    EXPECT_TRUE(promptOf(questions(Question::grounding).front())
                    .contains(QStringLiteral("Type user-provided text into Jotter's input described as: Groceries.")));
}

TEST_F(ScreenGroundedRescueTest, APointCoveredByAnotherAppsWindowIsNotClicked) {
    const RunningApplication jotter = installJotter();
    replaceAccessibility([this](DesktopServices& services) {
        services.windows = std::make_shared<PanelOverWindows>(
            desktop, DesktopWindow{0x900001, 9999, QStringLiteral("Sticky"), QStringLiteral("Note"),
                                   QRect(550, 300, 200, 150), 0, true});
    });
    answerGrounding(QStringLiteral("visible_needs_click"), kEditorEdges);
    const QJsonObject result = completedResult(rescue(request(jotter, QStringLiteral("hello"))));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("needs_user"));
    EXPECT_EQ(result.value("note").toString(),
              QStringLiteral("Another app's window is covering the exact input area, so Quillmere did not click. Ask "
                             "the user to move that window or click the field, then retry once."));
    EXPECT_EQ(clickCount(), 0);
}

TEST_F(ScreenGroundedRescueTest, AClickThatBringsAnotherAppForwardStopsAfterThatOneClick) {
    const qint64 other = installOther();
    const RunningApplication jotter = installJotter();
    answerGrounding(QStringLiteral("visible_needs_click"), kEditorEdges);
    const Outcome outcome =
        rescueThroughClick(request(jotter, QStringLiteral("hello")), [&] { desktop->activate(other).value(); });
    EXPECT_EQ(reasonOf(outcome), QStringLiteral("click_changed_frontmost_app"));
    EXPECT_EQ(clickCount(), 1);
    EXPECT_FALSE(anythingTyped());
    EXPECT_EQ(state.activityHint(), QStringLiteral("Listening"));
}

TEST_F(ScreenGroundedRescueTest, AKeyPressBetweenTheTwoLooksAtATerminalStopsBeforeTyping) {
    const RunningApplication terminal = installTerminal();
    answerGrounding(QStringLiteral("focused_input_ready"));
    focusedInput = true;
    onQuestion = [this](Question question) {
        if (question == Question::focusedInput) desktop->simulateUserKeyPress();
    };
    const QString reason = reasonOf(rescue(request(terminal, QStringLiteral("ls"))));
    EXPECT_EQ(reason, QStringLiteral("focus_changed_during_screen_reasoning"));
    EXPECT_EQ(ScreenGroundedDeliveryPolicy::clarificationForUnavailableReason(reason, terminal.name),
              QStringLiteral("Something moved on screen while I was lining up the text in Terminal, so I stopped "
                             "before typing. Click into the field you want and ask me again."));
    EXPECT_FALSE(anythingTyped());
    EXPECT_EQ(questions(Question::focusedInput).size(), 1u);
    EXPECT_EQ(frames->groundingFrames, 2);
}

TEST_F(ScreenGroundedRescueTest, ATerminalIsNotTypedIntoOnTheScreensWordWhenInputCannotBeCounted) {
    replaceAccessibility(
        [this](DesktopServices& services) { services.events = std::make_shared<UncountedEvents>(desktop); });
    const RunningApplication terminal = installTerminal();
    answerGrounding(QStringLiteral("focused_input_ready"));
    focusedInput = true;
    EXPECT_EQ(reasonOf(rescue(request(terminal, QStringLiteral("ls")))), QStringLiteral("screen_focus_lease_revoked"));
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, AConfirmedTerminalIsTypedIntoWithoutReturnAndLookedAtAgain) {
    const RunningApplication terminal = installTerminal();
    answerGrounding(QStringLiteral("focused_input_ready"));
    focusedInput = true;
    // Longer than the 80 characters the second look quotes.
    const QString command = QStringLiteral("echo ") + QString(90, u'x') + QStringLiteral(" tail");
    struct Case {
        const char* name;
        QString text;
        bool submit;
        std::optional<bool> landed;
        QString status;
        QString message;
    };
    const Case cases[] = {
        {"seen", command, true, true, QStringLiteral("succeeded"),
         QStringLiteral("I read the screen to find the right input and typed the text into Terminal; a second look at "
                        "the screen shows it landed. The screen-grounded path never presses Return — tell the user "
                        "the text is in place and that sending still needs their go-ahead (for example: 'press "
                        "return').")},
        {"not seen", command + u'2', false, false, QStringLiteral("uncertain"),
         QStringLiteral("I read the screen and typed the text into Terminal, but couldn't visually confirm it landed. "
                        "I did not press Return.")},
        {"no answer", command + u'3', false, std::nullopt, QStringLiteral("uncertain"),
         QStringLiteral("I read the screen and typed the text into Terminal, but couldn't visually confirm it landed. "
                        "I did not press Return.")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        payloadVisible = item.landed;
        Request delivery = request(terminal, item.text);
        delivery.submit = item.submit;
        const QJsonObject result = completedResult(rescue(delivery));
        EXPECT_EQ(result.value("status").toString(), item.status);
        EXPECT_FALSE(result.value("verified").toBool(true));
        EXPECT_EQ(result.value("grounding").toString(),
                  QStringLiteral("screen_typed_unbound_terminal_screen_confirmed_stable_focus"));
        EXPECT_EQ(result.value("user_message").toString(), item.message);
        EXPECT_EQ(result.contains("verification"), item.landed.value_or(false));
        EXPECT_EQ(result.value("partial_changes_possible").toBool(), !item.landed.value_or(false));
        EXPECT_EQ(result.value("vision_calls").toInt(), 3);
        EXPECT_TRUE(desktop->postedEvents().contains(QStringLiteral("text:") + item.text));
        EXPECT_FALSE(tools().rescue().screenGroundingRetryBudget().entries.contains(
            ScreenGroundedRescue::rescueRetryKey(kTerminalId, std::nullopt, item.text)));
    }
    EXPECT_TRUE(desktop->postedEvents().filter(QStringLiteral("key:")).isEmpty());
    const QString look = promptOf(questions(Question::payloadVisible).front());
    EXPECT_TRUE(
        look.contains(QStringLiteral("On this screenshot, does the app \"Terminal\" visibly contain text that "
                                     "begins with")))
        << look.toStdString();
    EXPECT_TRUE(look.contains(QStringLiteral("Text: \"") + command.first(80) + QStringLiteral("\". The screenshot")))
        << look.toStdString();
}

TEST_F(ScreenGroundedRescueTest, TextThatStopsEarlySaysHowFarItGot) {
    const RunningApplication terminal = installTerminal();
    answerGrounding(QStringLiteral("focused_input_ready"));
    focusedInput = true;
    // Typing without a bound field takes no line break.
    const QJsonObject result = completedResult(rescue(request(terminal, QStringLiteral("one\ntwo"))));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("failed"));
    EXPECT_FALSE(result.value("partial_changes_possible").toBool(true));
    EXPECT_TRUE(result.contains("error"));
    EXPECT_EQ(result.value("user_message").toString(),
              QStringLiteral("I read the screen and started typing in Terminal, but stopped early — part of the text "
                             "may be there. I did not press Return."));
    EXPECT_EQ(result.value("vision_calls").toInt(), 2);
    EXPECT_TRUE(tools().rescue().screenGroundingRetryBudget().entries.isEmpty());
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, WithoutFocusEvidenceNothingIsTyped) {
    struct Case {
        const char* name;
        bool terminal;
        std::size_t questionsAsked;
    };
    const Case cases[] = {
        {"a terminal the second look does not confirm", true, 2},
        // Not a terminal: the screen alone never licenses typing, so no second look.
        {"an editor nobody focused", false, 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const RunningApplication target = item.terminal ? installTerminal() : installJotter();
        answerGrounding(QStringLiteral("focused_input_ready"));
        focusedInput = false;
        const std::size_t before = server.generationRequests().size();
        EXPECT_EQ(reasonOf(rescue(request(target, QString::fromLatin1(item.name)))),
                  QStringLiteral("no_editable_focus_evidence"));
        EXPECT_EQ(server.generationRequests().size() - before, item.questionsAsked);
        desktop->quit(target.pid).value();
    }
    EXPECT_FALSE(anythingTyped());
}

TEST_F(ScreenGroundedRescueTest, AFocusedSearchBoxIsAQuestionNotATarget) {
    SimulatedElement search = noteEditor(QRect(200, 130, 400, 40));
    search.role = QStringLiteral("AXSearchField");
    search.identifier = QStringLiteral("jotter.search");
    const RunningApplication jotter = installJotter({search, noteEditor()});
    desktop->focus(desktop->elementWithIdentifier(QStringLiteral("jotter.search")).value());
    answerGrounding(QStringLiteral("focused_input_ready"));
    const QJsonObject result = completedResult(rescue(request(jotter, QStringLiteral("hello"))));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("needs_user"));
    EXPECT_EQ(result.value("question_for_user").toString(),
              QStringLiteral("The field that's focused in Jotter looks like a search or filter box, not the main text "
                             "area. Click into the field you want me to type in, then ask again."));
    EXPECT_FALSE(result.value("effect_committed").toBool(true));
    EXPECT_FALSE(anythingTyped());
}

}  // namespace
}  // namespace qm::test
