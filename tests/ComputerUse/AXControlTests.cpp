// What the simulated desktop alone can stage: failures of the desktop, races between
// binding and effect, submissions, and the targeted typing binding's stages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include "ComputerUse/Accessibility/AXControl.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {
namespace {

SimulatedElement element(QString role, QString title, QRect frame = {}) {
    SimulatedElement made;
    made.role = std::move(role);
    made.title = std::move(title);
    made.frame = frame;
    if (made.role == u"AXTextField" || made.role == u"AXTextArea" || made.role == u"AXSearchField") {
        made.value = QString();
        made.valueSettable = true;
    }
    return made;
}

// Presses that get no answer in time, and a cancel that lands between typing and Return.
class StagedDesktop final : public AccessibilityClient, public DesktopEvents {
public:
    explicit StagedDesktop(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    bool pressGetsNoReply = false;
    // The press of this number (from 1, counted over the test) gets no answer; 0 for none.
    int noReplyToPress = 0;
    EffectCancellationTokenPtr cancelAfterTyping;
    // Runs before each window reading: an application that shows a change late.
    std::function<void()> beforeReading;

    bool isTrusted() override { return m_desktop->isTrusted(); }
    std::expected<std::optional<AccessibilityWindowTree>, DesktopError> focusedWindowTree(
        qint64 pid, AccessibilityTreeLimits limits) override {
        if (beforeReading) beforeReading();
        return m_desktop->focusedWindowTree(pid, limits);
    }
    std::expected<std::optional<AccessibilityElement>, DesktopError> menuBar(qint64 pid,
                                                                             AccessibilityTreeLimits limits) override {
        return m_desktop->menuBar(pid, limits);
    }
    std::expected<std::optional<AccessibilityElement>, DesktopError> focusedElement() override {
        return m_desktop->focusedElement();
    }
    std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId id) override {
        return m_desktop->element(id);
    }
    std::expected<std::optional<AccessibilityElement>, DesktopError> elementAt(QPoint point, qint64 pid) override {
        return m_desktop->elementAt(point, pid);
    }
    std::expected<void, DesktopError> press(AccessibilityElementId id) override {
        if (!pressGetsNoReply && ++m_presses != noReplyToPress) return m_desktop->press(id);
        (void)m_desktop->press(id);
        return std::unexpected(DesktopError::noReply);
    }
    std::expected<void, DesktopError> setValue(AccessibilityElementId id, const QString& value) override {
        return m_desktop->setValue(id, value);
    }
    std::expected<void, DesktopError> raiseWindow(qint64 pid) override { return m_desktop->raiseWindow(pid); }

    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override {
        return m_desktop->postKey(keyCode, modifiers);
    }
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid) override {
        auto posted = m_desktop->postText(text, expectedPid);
        if (cancelAfterTyping) cancelAfterTyping->cancel();
        return posted;
    }
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override {
        return m_desktop->postClick(point, button);
    }
    std::expected<bool, DesktopError> modifiersHeld() override { return m_desktop->modifiersHeld(); }
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override {
        return m_desktop->userInteraction();
    }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
    int m_presses = 0;
};

class AXControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_desktop = std::make_shared<SimulatedDesktop>(m_captures.path());
        m_staged = std::make_shared<StagedDesktop>(m_desktop);
    }

    AXControl& control() {
        if (!m_control) {
            DesktopServices services = SimulatedDesktop::services(m_desktop);
            services.accessibility = m_staged;
            services.events = m_staged;
            // Simulated time: every wait moves it on at once.
            auto now = m_now;
            m_control = std::make_unique<AXControl>(
                AXControl::Services{services, qint64(::getpid()), [now](std::chrono::milliseconds d) { *now += d; },
                                    [now] { return *now; }});
        }
        return *m_control;
    }

    // A chat app whose composer sends and clears on Return, with a search box and a
    // password field beside it.
    qint64 installChat(const QString& windowTitle = "General") {
        SimulatedElement composer = element("AXTextArea", "Message", QRect(20, 300, 400, 40));
        composer.identifier = "composer";
        composer.onReturn = [](SimulatedDesktop& desktop) {
            const AccessibilityElementId id = *desktop.elementWithIdentifier("composer");
            desktop.setValue(id, QString());
        };
        SimulatedElement search = element("AXSearchField", "Search", QRect(20, 20, 200, 24));
        search.identifier = "search";
        SimulatedElement password = element("AXTextField", "PIN", QRect(20, 60, 200, 24));
        password.secure = true;
        password.identifier = "pin";
        SimulatedElement send = element("AXButton", "Send", QRect(430, 300, 60, 40));
        send.identifier = "send";
        send.onPress = [this](SimulatedDesktop&) {
            if (m_onSend) m_onSend();
        };
        SimulatedElement window = element("AXWindow", windowTitle, QRect(0, 0, 500, 400));
        window.children = {search, password, composer, send};
        m_desktop->install({.id = "org.example.Chat",
                            .name = "Chat",
                            .executable = "/usr/bin/chat",
                            .running = true,
                            .windows = {{.title = windowTitle, .frame = window.frame, .content = window}}});
        return m_desktop->pidOf("org.example.Chat");
    }

    AXControl::TypingRequest requestFor(const QJsonObject& binding, const QString& text, bool pressReturn = false) {
        AXControl::TypingRequest request;
        request.text = text;
        request.pressReturn = pressReturn;
        request.bindingToken = binding.value("_resolved_typing_token").toString();
        request.expectedPid = binding.value("_resolved_typing_pid").toInteger();
        request.expectedAppName = binding.value("_resolved_typing_app").toString();
        request.expectedWindowTitle = binding.value("_resolved_typing_window").toString();
        request.expectedRole = binding.value("_resolved_typing_role").toString();
        if (binding.contains("_resolved_typing_context"))
            request.expectedContext = binding.value("_resolved_typing_context").toString();
        return request;
    }

    QJsonObject typeIntoComposer(const QString& text, bool pressReturn,
                                 EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        m_desktop->focus(*m_desktop->elementWithIdentifier("composer"));
        const auto binding = control().typingBinding();
        EXPECT_TRUE(binding);
        return binding ? control().type(requestFor(*binding, text, pressReturn), token) : QJsonObject();
    }

    QString composerText() const {
        return m_desktop->element(*m_desktop->elementWithIdentifier("composer"))->value.value_or(QString());
    }

    int returnsPosted() const { return int(m_desktop->postedEvents().count("key:36:0")); }

    QTemporaryDir m_captures;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<StagedDesktop> m_staged;
    std::shared_ptr<std::chrono::steady_clock::time_point> m_now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    std::unique_ptr<AXControl> m_control;
    // What a press of the chat's Send does; nothing on screen unless a test says.
    std::function<void()> m_onSend;
};

TEST_F(AXControlTest, AListingSaysWhyItFoundNothingToPress) {
    const auto failure = [&](const QSet<QString>& words = {}) {
        auto result = control().snapshotFrontmostWindow(words);
        const auto* failed = std::get_if<AXControl::SnapshotFailure>(&result);
        return failed ? failed->message : QString();
    };
    EXPECT_EQ(failure(), "No app is frontmost right now.");

    SimulatedElement bare = element("AXWindow", "Empty");
    bare.children = {element("AXStaticText", "Nothing here"), element("AXButton", "")};
    m_desktop->install({.id = "org.example.Empty",
                        .name = "Empty",
                        .running = true,
                        .windows = {{.title = "Empty", .frame = QRect(0, 0, 100, 100), .content = bare}}});
    EXPECT_EQ(failure(),
              "I can see the window but it exposes no clickable controls — this app may need the vision fallback.");
}

TEST_F(AXControlTest, MenuItemsNamedByTheRequestJoinTheListing) {
    SimulatedElement bar = element("AXMenuBar", "");
    SimulatedElement edit = element("AXMenuBarItem", "Edit");
    edit.children = {element("AXMenuItem", "Find and Replace…"), element("AXMenuItem", "Select All"),
                     element("AXMenuItem", "Paste")};
    bar.children = {edit};
    SimulatedElement window = element("AXWindow", "Doc");
    window.children = {element("AXButton", "Save")};
    m_desktop->install({.id = "org.example.Writer",
                        .name = "Writer",
                        .running = true,
                        .windows = {{.title = "Doc", .frame = QRect(0, 0, 300, 300), .content = window}},
                        .menuBar = bar});
    auto result = control().snapshotFrontmostWindow({"replace"});
    const auto* listed = std::get_if<AXControl::SnapshotSuccess>(&result);
    ASSERT_TRUE(listed);
    QStringList titles;
    for (const AXControl::Element& element : listed->elements) titles.append(element.roleLabel + ":" + element.title);
    // The menu bar lists its items once; the named pass adds nothing already there.
    EXPECT_EQ(titles, (QStringList{"button:Save", "menu bar item:Edit", "menu item:Find and Replace…",
                                   "menu item:Select All", "menu item:Paste"}));
}

TEST_F(AXControlTest, APressNeverLandsOnAChangedTargetAndSaysWhenItsEffectIsUnknown) {
    const qint64 chat = installChat();
    const auto pressSend = [&](std::function<void()> between = {}) {
        auto result = control().snapshotFrontmostWindow();
        const auto listed = std::get<AXControl::SnapshotSuccess>(result);
        const auto send = std::ranges::find(listed.elements, QStringLiteral("Send"), &AXControl::Element::title);
        if (between) between();
        return control().click(send->index, listed.token,
                               {chat, "Chat", "General", send->axRole, send->roleLabel, send->title, send->enabled},
                               std::make_shared<EffectCancellationToken>());
    };
    // Send changes nothing on screen: accepted, but not proved.
    const QJsonObject unproved = pressSend();
    EXPECT_EQ(unproved.value("status").toString(), "uncertain");
    EXPECT_EQ(unproved.value("note").toString(),
              "Accessibility accepted the press, but the window's visible values did not observably change. The "
              "app may have ignored the press — do not claim success.");

    m_staged->pressGetsNoReply = true;
    const QJsonObject noReply = pressSend();
    EXPECT_EQ(noReply.value("status").toString(), "uncertain");
    EXPECT_TRUE(noReply.value("side_effect_may_have_started").toBool());
    EXPECT_EQ(noReply.value("clicked").toString(), "Send");
    m_staged->pressGetsNoReply = false;

    const int sendPresses = m_desktop->pressCount(*m_desktop->elementWithIdentifier("send"));
    const QJsonObject moved = pressSend([&] {
        m_desktop->install(
            {.id = "org.example.Other",
             .name = "Other",
             .running = true,
             .windows = {{.title = "Other", .frame = QRect(0, 0, 50, 50), .content = element("AXWindow", "Other")}}});
    });
    EXPECT_EQ(moved.value("error").toString(),
              "The target app, window, or control changed before the click, so Quillmere stopped.");
    EXPECT_EQ(m_desktop->pressCount(*m_desktop->elementWithIdentifier("send")), sendPresses);
}

// The window is read again until the press shows in it, and no longer: a change the app
// shows at once costs no wait, a late one is still seen within the settle time, and one
// later than that leaves the press unproved.
TEST_F(AXControlTest, APressIsProvedAsSoonAsItShowsAndOnlyWithinTheSettleTime) {
    using namespace std::chrono_literals;
    const qint64 chat = installChat();
    const struct {
        std::chrono::milliseconds shownAfter;
        const char* status;
        std::chrono::milliseconds waited;
    } cases[] = {{0ms, "succeeded", 0ms}, {100ms, "succeeded", 105ms}, {400ms, "uncertain", 300ms}};
    for (const auto& staged : cases) {
        SCOPED_TRACE(staged.shownAfter.count());
        const AccessibilityElementId search = *m_desktop->elementWithIdentifier("search");
        std::optional<std::chrono::steady_clock::time_point> showAt;
        m_onSend = [&] { showAt = *m_now + staged.shownAfter; };
        m_staged->beforeReading = [&] {
            if (showAt && *m_now >= *showAt) {
                m_desktop->setValue(search, QString::number(staged.shownAfter.count()));
                showAt.reset();
            }
        };
        auto result = control().snapshotFrontmostWindow();
        const auto listed = std::get<AXControl::SnapshotSuccess>(result);
        const auto send = std::ranges::find(listed.elements, QStringLiteral("Send"), &AXControl::Element::title);
        const auto started = *m_now;
        const QJsonObject pressed =
            control().click(send->index, listed.token,
                            {chat, "Chat", "General", send->axRole, send->roleLabel, send->title, send->enabled},
                            std::make_shared<EffectCancellationToken>());
        EXPECT_EQ(pressed.value("status").toString().toStdString(), staged.status);
        EXPECT_EQ(pressed.value("verified").toBool(), staged.status == std::string_view("succeeded"));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*m_now - started), staged.waited);
        m_staged->beforeReading = {};
        m_onSend = {};
    }
}

// A keypad whose keys write into its display, and a text field beside them.
class KeypadTest : public AXControlTest {
protected:
    void SetUp() override {
        AXControlTest::SetUp();
        SimulatedElement display = element("AXTextArea", "Display");
        display.identifier = "display";
        SimulatedElement window = element("AXWindow", "Keypad", QRect(0, 0, 300, 300));
        window.children = {display, element("AXTextField", "Note")};
        for (const char* key : {"1", "2", "+", "="}) {
            SimulatedElement button = element("AXButton", key);
            button.identifier = QStringLiteral("key ") + key;
            button.onPress = [key](SimulatedDesktop& desktop) {
                const AccessibilityElementId shown = *desktop.elementWithIdentifier("display");
                desktop.setValue(shown, desktop.element(shown)->value.value_or(QString()) + QLatin1String(key));
            };
            window.children.push_back(button);
        }
        m_desktop->install({.id = "org.example.Keypad",
                            .name = "Keypad",
                            .running = true,
                            .windows = {{.title = "Keypad", .frame = window.frame, .content = window}}});
        m_pid = m_desktop->pidOf("org.example.Keypad");
    }

    AXControl::SnapshotSuccess listing() {
        auto result = control().snapshotFrontmostWindow({}, AXControl::ListingSlot::local);
        return std::get<AXControl::SnapshotSuccess>(result);
    }
    static QList<int> numbersOf(const AXControl::SnapshotSuccess& listed, const QStringList& titles) {
        QList<int> numbers;
        for (const QString& title : titles)
            numbers.append(std::ranges::find(listed.elements, title, &AXControl::Element::title)->index);
        return numbers;
    }
    AXControl::SequenceExpectation expectation(const AXControl::SnapshotSuccess& listed, const QStringList& titles) {
        AXControl::SequenceExpectation expected{m_pid, listed.applicationName, listed.windowTitle, {}, titles};
        for (qsizetype n = 0; n < titles.size(); ++n) expected.axRoles.append(QStringLiteral("AXButton"));
        return expected;
    }
    QString display() const {
        return m_desktop->element(*m_desktop->elementWithIdentifier("display"))->value.value_or(QString());
    }

    qint64 m_pid = 0;
};

// The keys are pressed in order against one reading and proved once after the last; what
// no longer stands as listed, or a listing used twice, presses nothing; a press with no
// answer ends the run, and what may have happened is said and never pressed again.
TEST_F(KeypadTest, ASequenceIsPressedInOrderOnOneReadingOrNotAtAll) {
    const QStringList keys{"1", "2", "+", "1", "="};
    const struct {
        const char* name;
        std::function<void()> between;
        int noReplyToPress;
        const char* status;
        int pressed;
        const char* display;
    } cases[] = {
        {"as listed", {}, 0, "succeeded", 5, "12+1="},
        {"a key retitled", [&] { m_desktop->retitle(*m_desktop->elementWithIdentifier("key 2"), "5"); }, 0, "", 0, ""},
        {"the window gone",
         [&] {
             m_desktop->install(
                 {.id = "org.example.Other",
                  .name = "Other",
                  .running = true,
                  .windows = {
                      {.title = "Other", .frame = QRect(0, 0, 50, 50), .content = element("AXWindow", "Other")}}});
         },
         0, "", 0, ""},
        {"the third press unanswered", {}, 3, "uncertain", 2, "12+"},
    };
    for (const auto& staged : cases) {
        SCOPED_TRACE(staged.name);
        SetUp();
        m_control.reset();
        m_staged->noReplyToPress = staged.noReplyToPress;
        const AXControl::SnapshotSuccess listed = listing();
        if (staged.between) staged.between();
        const QJsonObject pressed =
            control().clickSequence(numbersOf(listed, keys), listed.token, expectation(listed, keys), nullptr);
        EXPECT_EQ(pressed.value("status").toString().toStdString(), staged.status)
            << QJsonDocument(pressed).toJson().toStdString();
        EXPECT_EQ(pressed.value("verified").toBool(), staged.status == std::string_view("succeeded"));
        EXPECT_EQ(pressed.value("controls_pressed").toInt(), staged.pressed);
        // The unanswered press may have landed in the app; nothing after it is pressed.
        EXPECT_EQ(display().toStdString(), staged.display);
        // One use, whatever the run came to.
        EXPECT_TRUE(control()
                        .clickSequence(numbersOf(listed, keys), listed.token, expectation(listed, keys), nullptr)
                        .contains("error"));
        EXPECT_EQ(display().toStdString(), staged.display);
    }
}

TEST_F(KeypadTest, ACancelledSequenceAndOneOfOtherControlsPressNothing) {
    const AXControl::SnapshotSuccess listed = listing();
    const QStringList keys{"1", "+"};
    // Only plain buttons, each enabled, make a sequence.
    EXPECT_TRUE(control().sequenceBinding(numbersOf(listed, keys), listed.token));
    EXPECT_FALSE(control().sequenceBinding(numbersOf(listed, {"1", "Note"}), listed.token));
    EXPECT_FALSE(control().sequenceBinding(numbersOf(listed, keys), QStringLiteral("stale")));
    EXPECT_FALSE(control().sequenceBinding({}, listed.token));

    const auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    const QJsonObject pressed =
        control().clickSequence(numbersOf(listed, keys), listed.token, expectation(listed, keys), cancelled);
    EXPECT_EQ(pressed.value("status").toString().toStdString(), "cancelled");
    EXPECT_EQ(display().toStdString(), "");
}

TEST_F(AXControlTest, ASubmissionIsReadBackAndReturnIsPressedOnlyWhenSafe) {
    installChat();
    const QJsonObject sent = typeIntoComposer("ship it", true);
    EXPECT_TRUE(sent.value("return_posted").toBool()) << QJsonDocument(sent).toJson().toStdString();
    EXPECT_TRUE(sent.value("submission_accepted").toBool());
    EXPECT_EQ(sent.value("evidence").toString(),
              "Accessibility read back that the exact bound composer cleared after Return.");
    EXPECT_EQ(returnsPosted(), 1);

    // The same submission again soon after is not typed or sent again.
    const QJsonObject twice = typeIntoComposer("ship it", true);
    EXPECT_TRUE(twice.value("deduplicated").toBool());
    EXPECT_EQ(returnsPosted(), 1);
    EXPECT_EQ(composerText(), QString());

    m_desktop->setModifiersHeld(true);
    const QJsonObject held = typeIntoComposer("held", true);
    EXPECT_EQ(held.value("error").toString(),
              "The requested text was inserted, but a physically held modifier prevented Quillmere from safely "
              "pressing Return.");
    EXPECT_FALSE(held.value("return_posted").toBool());
    EXPECT_EQ(returnsPosted(), 1);
    m_desktop->setModifiersHeld(false);
    m_desktop->setValue(*m_desktop->elementWithIdentifier("composer"), QString());

    // Cancelled once the text is in: Return never follows.
    const auto token = std::make_shared<EffectCancellationToken>();
    m_staged->cancelAfterTyping = token;
    const QJsonObject interrupted = typeIntoComposer("stop here", true, token);
    EXPECT_EQ(interrupted.value("status").toString(), "uncertain");
    EXPECT_EQ(interrupted.value("error").toString(),
              "The requested text was typed, but interruption prevented Return from being pressed.");
    EXPECT_TRUE(interrupted.value("text_complete").toBool());
    EXPECT_FALSE(interrupted.value("return_posted").toBool());
    EXPECT_EQ(returnsPosted(), 1);
}

TEST_F(AXControlTest, APromptForAnEmptyBoxSetsAnOtherDraftAsideAndPutsItBack) {
    installChat();
    const AccessibilityElementId composer = *m_desktop->elementWithIdentifier("composer");
    m_desktop->setValue(composer, "half a thought");
    m_desktop->focus(composer);
    auto binding = control().typingBinding();
    ASSERT_TRUE(binding);
    AXControl::TypingRequest request = requestFor(*binding, "deploy now", true);
    request.requireInitiallyEmpty = true;
    const QJsonObject refused = control().type(request, std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(refused.value("error").toString(),
              "The text box already holds other text that Quillmere can't safely move aside, so it left it "
              "unchanged and sent nothing.");
    EXPECT_EQ(composerText(), "half a thought");

    // A refused text never touches the draft; one set aside whose message did not go comes back.
    const auto planned = [&](const QString& text) {
        const auto bound = control().typingBinding();
        EXPECT_TRUE(bound);
        AXControl::TypingRequest made = requestFor(bound.value_or(QJsonObject()), text, true);
        made.requireInitiallyEmpty = true;
        made.planSubmissionWhenReadable = true;
        return made;
    };
    EXPECT_EQ(
        control().type(planned("a\r\nb"), std::make_shared<EffectCancellationToken>()).value("failure_code").toString(),
        "unsupported_line_ending");
    EXPECT_EQ(composerText(), "half a thought");
    m_desktop->setModifiersHeld(true);
    const QJsonObject held = control().type(planned("deploy later"), std::make_shared<EffectCancellationToken>());
    EXPECT_FALSE(held.value("return_posted").toBool());
    EXPECT_EQ(held.value("draft_text_to_recover").toString(), "half a thought");
    m_desktop->setModifiersHeld(false);
    m_desktop->setValue(composer, "half a thought");

    binding = control().typingBinding();
    request = requestFor(*binding, "deploy now", true);
    request.requireInitiallyEmpty = true;
    request.planSubmissionWhenReadable = true;
    const QJsonObject sent = control().type(request, std::make_shared<EffectCancellationToken>());
    EXPECT_TRUE(sent.value("submission_accepted").toBool()) << QJsonDocument(sent).toJson().toStdString();
    EXPECT_TRUE(sent.value("draft_set_aside").toBool());
    EXPECT_TRUE(sent.value("draft_restored").toBool());
    EXPECT_EQ(composerText(), "half a thought");
}

TEST_F(AXControlTest, TheTargetedBindingStopsAtTheStageThatFailed) {
    const qint64 chat = installChat("Project Alpha");
    const auto bind = [&](std::optional<QString> context = std::nullopt) {
        return control().targetedTypingBinding(chat, "Chat", context, nullptr, std::chrono::milliseconds(2500));
    };
    const struct {
        const char* label;
        std::function<void()> stage;
        std::optional<QString> context;
        QString code;
    } cases[] = {
        {"no focus, one editor", [&] { m_desktop->focus(0); }, std::nullopt, "editable_not_focused"},
        {"password", [&] { m_desktop->focus(*m_desktop->elementWithIdentifier("pin")); }, std::nullopt,
         "secure_input_not_eligible"},
        {"search", [&] { m_desktop->focus(*m_desktop->elementWithIdentifier("search")); }, std::nullopt,
         "focused_element_not_an_eligible_editor"},
        {"other destination", [&] { m_desktop->focus(*m_desktop->elementWithIdentifier("composer")); },
         QString("Project Beta"), "context_unresolved"},
    };
    for (const auto& c : cases) {
        c.stage();
        EXPECT_FALSE(bind(c.context)) << c.label;
        EXPECT_EQ(control().targetedTypingFailureCode(), c.code) << c.label;
    }
    m_desktop->focus(*m_desktop->elementWithIdentifier("composer"));
    const auto bound = bind(QString("project alpha"));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->value("_resolved_typing_context").toString(), "project alpha");
    EXPECT_EQ(bound->value("_resolved_typing_role").toString(), "AXTextArea");

    m_desktop->install(
        {.id = "org.example.Other",
         .name = "Other",
         .running = true,
         .windows = {{.title = "Other", .frame = QRect(0, 0, 50, 50), .content = element("AXWindow", "Other")}}});
    EXPECT_FALSE(bind());
    EXPECT_EQ(control().targetedTypingFailureCode(), "app_not_frontmost");
    EXPECT_FALSE(control().targetedTypingBinding(chat, "  ", std::nullopt, nullptr, std::chrono::milliseconds(0)));
}

TEST_F(AXControlTest, UnboundTypingStopsWhenTheFrontChanges) {
    const qint64 chat = installChat();
    m_desktop->focus(*m_desktop->elementWithIdentifier("composer"));
    const QJsonObject typed = control().typeUnbound("hello", chat, nullptr);
    EXPECT_EQ(typed.value("status").toString(), "typed");
    EXPECT_EQ(composerText(), "hello");
    EXPECT_EQ(control().typeUnbound("a\nb", chat, nullptr).value("status").toString(), "failed");
    EXPECT_EQ(control().typeUnbound("x", chat + 1, nullptr).value("status").toString(), "failed");
    EXPECT_EQ(composerText(), "hello");
}

TEST_F(AXControlTest, TheScreenAroundATargetLeavesOutOurOwnWindowsAndPasswordFields) {
    const qint64 chat = installChat();
    EXPECT_EQ(control().visibleWindowFrames(chat), (std::vector<QRect>{QRect(0, 0, 500, 400)}));
    EXPECT_EQ(control().topmostStandardWindowOwner(QPoint(10, 10)), chat);
    EXPECT_FALSE(control().topmostStandardWindowOwner(QPoint(900, 900)));
    // The composer alone: the search box is not an editor for dictation, the PIN never.
    EXPECT_EQ(control().visibleEligibleEditorFrames(chat), (std::vector<QRect>{QRect(20, 300, 400, 40)}));
    const auto atComposer = control().editableEvidence(QPoint(30, 310), chat);
    ASSERT_TRUE(atComposer);
    EXPECT_EQ(atComposer->role, "AXTextArea");
    EXPECT_TRUE(atComposer->hasDirectEditableEvidence);
    EXPECT_FALSE(control().editableEvidence(QPoint(30, 310), chat + 1));
    EXPECT_EQ(control().windowScreenRect(chat), QRect(0, 0, 500, 400));
    EXPECT_FALSE(control().windowScreenRect(qint64(::getpid())));
    EXPECT_TRUE(control().raiseWindow(chat));
    EXPECT_FALSE(control().raiseWindow(qint64(::getpid())));

    const auto before = control().userInteraction();
    ASSERT_TRUE(before);
    ASSERT_TRUE(control().clickAt(QPoint(30, 310)));
    EXPECT_EQ(control().userInteraction(), before);  // our own input is not the user's
    m_desktop->simulateUserKeyPress();
    EXPECT_NE(control().userInteraction(), before);
}

}  // namespace
}  // namespace qm::test
