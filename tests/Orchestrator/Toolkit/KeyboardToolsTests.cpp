#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Toolkit/KeyboardToolkitFixture.h"
#include "Platform/DesktopEvents.h"

namespace qm::keyboardtoolstests {

namespace {

SimulatedElement text(QString role, QString title, std::optional<QString> value = std::nullopt,
                      std::vector<SimulatedElement> children = {}) {
    SimulatedElement element;
    element.role = std::move(role);
    element.title = std::move(title);
    element.value = std::move(value);
    element.children = std::move(children);
    return element;
}

SimulatedApplication application(QString id, QString name, QString windowTitle, std::vector<SimulatedElement> content) {
    SimulatedApplication app;
    app.id = id;
    app.name = std::move(name);
    app.executable = "/usr/bin/" + id;
    app.running = true;
    SimulatedWindow window;
    window.title = std::move(windowTitle);
    window.frame = QRect(0, 0, 800, 600);
    window.content = text("AXWindow", window.title, std::nullopt, std::move(content));
    app.windows.push_back(std::move(window));
    return app;
}

class KeyboardToolsTest : public KeyboardToolkitTest {
protected:
    void SetUp() override {
        KeyboardToolkitTest::SetUp();
        SimulatedElement editor = text("AXTextArea", "Body", QStringLiteral("draft"));
        editor.identifier = "editor";
        editor.editable = true;
        desktop->install(application("editor", "Editor", "notes.txt", {editor}));
        keyboard = std::make_unique<KeyboardTools>(router->toolkit());
    }

    QJsonObject press(const QString& keys, const QJsonObject& binding) {
        QJsonObject args = binding;
        args.insert("keys", keys);
        return route(ToolName::pressKeys, args);
    }

    QStringList keyEvents() const {
        QStringList keys;
        for (const QString& event : desktop->postedEvents())
            if (event.startsWith("key:")) keys.append(event);
        return keys;
    }

    std::unique_ptr<KeyboardTools> keyboard;
};

TEST_F(KeyboardToolsTest, TheKeyTableNamesSeventyFiveDistinctKeys) {
    EXPECT_EQ(KeyboardTools::keyCodes().size(), 75);
    EXPECT_EQ(KeyboardTools::keyCodes().value("s"), 1);
    EXPECT_EQ(KeyboardTools::keyCodes().value("`"), 50);
    EXPECT_EQ(KeyboardTools::keyCodes().value("\\"), 42);
}

TEST_F(KeyboardToolsTest, TheBindingNamesTheFrontAppAndItsFocusedWindow) {
    const auto binding = keyboard->keyboardTargetBinding();
    ASSERT_TRUE(binding);
    EXPECT_EQ(*binding, (QJsonObject{{GateKeys::kKeyboardPid, desktop->pidOf("editor")},
                                     {GateKeys::kKeyboardApp, "Editor"},
                                     {GateKeys::kKeyboardWindow, "notes.txt"}}));
    trusted = false;
    EXPECT_FALSE(keyboard->keyboardTargetBinding());
}

// Where the words name a running application, its window takes the key even when another is in
// front (this application's own window, after a typed request): it is raised, then pressed.
TEST_F(KeyboardToolsTest, AKeyForANamedApplicationGoesToItsWindow) {
    desktop->install(application("org.gnome.Calculator", "Calculator", "Calculator", {}));
    const qint64 editor = desktop->pidOf("editor");
    const qint64 calculator = desktop->pidOf("org.gnome.Calculator");
    ASSERT_TRUE(desktop->activate(editor));

    const auto named = keyboard->keyboardTargetBinding(QStringLiteral("clear the calculator"));
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, (QJsonObject{{GateKeys::kKeyboardPid, calculator},
                                   {GateKeys::kKeyboardApp, "Calculator"},
                                   {GateKeys::kKeyboardWindow, "Calculator"},
                                   {GateKeys::kKeyboardNamed, true}}));
    const QJsonObject result = press("escape", *named);
    EXPECT_EQ(result.value("status"), "uncertain");
    // Posted, though not read back: the press is no step left undone.
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("target_app"), "Calculator");
    EXPECT_EQ(keyEvents(), QStringList{"key:53:0"});
    EXPECT_EQ(desktop->frontmostApplication().value()->pid, calculator);

    // Words naming no application, or two, leave the key to the window in front; the one in
    // front named is bound as it stands.
    ASSERT_TRUE(desktop->activate(editor));
    for (const char* words : {"clear", "copy from the editor into the calculator", "save it in the editor"}) {
        const auto binding = keyboard->keyboardTargetBinding(QString::fromUtf8(words));
        ASSERT_TRUE(binding) << words;
        EXPECT_EQ(binding->value(GateKeys::kKeyboardPid).toInteger(), editor) << words;
        EXPECT_FALSE(binding->contains(GateKeys::kKeyboardNamed)) << words;
    }
    // A binding not named by the words never raises another window: the changed front refuses.
    const QJsonObject front = *keyboard->keyboardTargetBinding(QStringLiteral("clear"));
    ASSERT_TRUE(desktop->activate(calculator));
    EXPECT_TRUE(press("escape", front).value("error").toString().contains("frontmost app changed"));
    EXPECT_EQ(keyEvents().size(), 1);
}

TEST_F(KeyboardToolsTest, ABoundChordIsPostedWithItsKeyCodeAndModifiers) {
    const QJsonObject binding = *keyboard->keyboardTargetBinding();
    const struct {
        const char* keys;
        const char* posted;
    } cases[] = {
        {"cmd+s", "key:1:1000"},  // Cmd reads Ctrl here
        {"escape", "key:53:0"},
        {"ctrl+shift+t", "key:17:1200"},
        {"alt+f4", "key:118:800"},
    };
    for (const auto& c : cases) {
        const QJsonObject result = press(c.keys, binding);
        EXPECT_EQ(result.value("status"), "uncertain") << c.keys;
        EXPECT_EQ(result.value("verified"), false);
        EXPECT_EQ(result.value("pressed"), c.keys);
        EXPECT_EQ(result.value("target_app"), "Editor");
        EXPECT_EQ(result.value("target_window"), "notes.txt");
        EXPECT_EQ(keyEvents().last(), c.posted) << c.keys;
    }
    EXPECT_EQ(keyEvents().size(), 4);
}

// A desktop layer that sends nothing, for the reason it is given.
class RefusingEvents final : public DesktopEvents {
public:
    explicit RefusingEvents(DesktopError reason) : m_reason(reason) {}
    std::expected<void, DesktopError> postKey(quint32, quint32) override { return std::unexpected(m_reason); }
    std::expected<qsizetype, DesktopError> postText(const QString&, qint64) override {
        return std::unexpected(m_reason);
    }
    std::expected<void, DesktopError> postClick(QPoint, PointerButton) override { return std::unexpected(m_reason); }
    std::expected<bool, DesktopError> modifiersHeld() override { return std::unexpected(m_reason); }
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override {
        return std::unexpected(m_reason);
    }

private:
    DesktopError m_reason;
};

// Where the session sends no keys yet or at all, the bound chord's answer says why, not only
// that it failed; on the same binding a desktop that takes keys posts it.
TEST_F(KeyboardToolsTest, AChordTheSessionCannotSendIsAnsweredWithWhy) {
    const struct {
        DesktopError reason;
        const char* status;
        const char* error;
    } cases[] = {
        {DesktopError::waylandSession, "failed",
         "This is a Wayland session: GNOME lets no app send keys to another, so Quillmere did not press tab. "
         "There it presses only controls with an accessibility action of their own and types through an "
         "editor's own text; other keys and clicks need an X11 session."},
        {DesktopError::awaitingUser, "needs_user",
         "GNOME is asking the user in its own dialog whether Quillmere may send keys, so it did not press tab "
         "yet. Once the user turns on remote interaction there and shares, they can ask for the key again."},
    };
    QJsonObject args = *keyboard->keyboardTargetBinding();
    args.insert("keys", "tab");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ToolRouter::Services services;
        services.clock = &clock;
        services.homeDirectory = captures.path();
        services.accessibilityTrusted = [] { return true; };
        services.toolkit.running = desktop;
        services.toolkit.windows = desktop;
        services.toolkit.events = std::make_shared<RefusingEvents>(c.reason);
        services.toolkit.accessibility = desktop;
        ToolRouter refusing(std::move(services));
        const QJsonObject refused = QCoro::waitFor(refusing.route(ToolName::pressKeys, args, ToolExecutionContext{},
                                                                  std::make_shared<EffectCancellationToken>()));
        EXPECT_EQ(refused.value("error").toString().toStdString(), c.error);
        EXPECT_EQ(refused.value("status"), c.status);
    }
    EXPECT_TRUE(keyEvents().isEmpty());

    EXPECT_EQ(route(ToolName::pressKeys, args).value("status"), "uncertain");
    EXPECT_EQ(keyEvents(), QStringList{"key:48:0"});
}

TEST_F(KeyboardToolsTest, AChordIsRefusedAndNothingPostedUnlessItsBindingStillStands) {
    const QJsonObject binding = *keyboard->keyboardTargetBinding();
    QJsonObject otherTitle = binding;
    otherTitle.insert(GateKeys::kKeyboardWindow, "other.txt");
    QJsonObject otherPid = binding;
    otherPid.insert(GateKeys::kKeyboardPid, 1);
    QJsonObject noPid = binding;
    noPid.remove(GateKeys::kKeyboardPid);
    QJsonObject textPid = binding;
    textPid.insert(GateKeys::kKeyboardPid, "4001");
    const struct {
        const char* name;
        QString keys;
        QJsonObject args;
        QString error;
    } cases[] = {
        {"key outside the table", "ctrl+é", binding,
         "I don't know the key \"ctrl+é\". Use e.g. ctrl+s, ctrl+shift+t, escape."},
        {"no chord", "ctrl+", binding, "I don't know the key \"ctrl+\". Use e.g. ctrl+s, ctrl+shift+t, escape."},
        {"window title changed", "ctrl+s", otherTitle,
         "The focused window changed before the shortcut, so Quillmere did not post it."},
        {"another app", "ctrl+s", otherPid,
         "The frontmost app changed before the shortcut, so Quillmere did not post it."},
        {"unbound", "ctrl+s", noPid, "The shortcut was not bound to an exact app window."},
        {"pid as text", "ctrl+s", textPid, "The shortcut was not bound to an exact app window."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(press(c.keys, c.args), (QJsonObject{{"error", c.error}})) << c.name;
    }
    QJsonObject cancelledArgs = binding;
    cancelledArgs.insert("keys", "ctrl+s");
    EXPECT_EQ(QCoro::waitFor(router->toolkit().router().route(ToolName::pressKeys, cancelledArgs, {}, cancelledToken()))
                  .value("status"),
              "cancelled");
    EXPECT_EQ(keyboard->pressKeys("ctrl+s", binding.value(GateKeys::kKeyboardPid).toInteger(), "Editor", "notes.txt",
                                  cancelledToken()),
              DesktopToolkit::cancelledBeforeEffect());
    EXPECT_TRUE(keyEvents().isEmpty());
}

TEST_F(KeyboardToolsTest, AnotherWindowInFrontStopsTheChord) {
    const QJsonObject binding = *keyboard->keyboardTargetBinding();
    desktop->install(application("viewer", "Viewer", "photo.png", {}));
    EXPECT_EQ(press("ctrl+s", binding).value("error"),
              "The frontmost app changed before the shortcut, so Quillmere did not post it.");
    EXPECT_TRUE(keyEvents().isEmpty());
}

TEST_F(KeyboardToolsTest, TheClipboardIsReadAsCappedData) {
    const QString long3000(3000, u'a');
    const struct {
        const char* name;
        QString text;
        bool hasText;
        bool hasImage;
        QJsonObject expected;
    } cases[] = {
        {"3,001 characters", QString(3001, u'a'), true, false, {{"text", long3000 + "…(truncated)"}}},
        {"exactly 3,000", long3000, true, false, {{"text", long3000}}},
        {"text and an image", QStringLiteral("hello"), true, true, {{"text", "hello"}}},
        {"controls and bidi stripped", QStringLiteral("a\u0007b\u202Ec\nd"), true, false, {{"text", "abc\nd"}}},
        {"an image", QString(), false, true, {{"text", ""}, {"note", "The clipboard holds an image, not text."}}},
        {"empty text", QString(), true, false, {{"text", ""}, {"note", "The clipboard is empty."}}},
    };
    for (const auto& c : cases) {
        clipboard->contents.text = c.hasText ? std::optional(c.text) : std::nullopt;
        clipboard->contents.hasImage = c.hasImage;
        EXPECT_EQ(route(ToolName::readClipboard, {}), c.expected) << c.name;
    }
}

TEST_F(KeyboardToolsTest, CopyingReadsTheClipboardBack) {
    EXPECT_EQ(route(ToolName::setClipboard, {{"text", "héllo"}}),
              (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"copied_characters", 5}}));
    EXPECT_EQ(clipboard->contents.text, "héllo");

    clipboard->refuseWrites = true;
    const QJsonObject lost = route(ToolName::setClipboard, {{"text", "again"}});
    EXPECT_EQ(lost.value("status"), "uncertain");
    EXPECT_EQ(lost.value("side_effect_may_have_started"), true);
    EXPECT_EQ(lost.value("note"), "The clipboard was cleared, but it did not retain the requested text.");

    EXPECT_EQ(route(ToolName::setClipboard, {}), (QJsonObject{{"error", "What should I copy?"}}));
    clipboard->refuseWrites = false;
    EXPECT_EQ(keyboard->setClipboard("later", cancelledToken()).value("status"), "cancelled");
    EXPECT_FALSE(clipboard->contents.text);
}

TEST_F(KeyboardToolsTest, TheSelectionIsReadFromTheFocusedControlOnly) {
    const AccessibilityElementId editor = *desktop->elementWithIdentifier("editor");
    EXPECT_EQ(route(ToolName::getSelectedText, {}),
              (QJsonObject{{"error", "No focused control is available to read selected text from."}}));
    desktop->focus(editor);
    EXPECT_EQ(route(ToolName::getSelectedText, {}).value("error"),
              "The focused app does not expose its selection through Accessibility. Quillmere left the clipboard "
              "untouched.");
    desktop->setSelectedText(editor, QString(5000, u'x'));
    EXPECT_EQ(route(ToolName::getSelectedText, {}), (QJsonObject{{"text", QString(4000, u'x')}}));
    EXPECT_FALSE(clipboard->contents.text);
}

TEST_F(KeyboardToolsTest, ScreenTextKeepsLongerDistinctTextsAndSkipsStaticTextChildren) {
    desktop->install(application("tiny", "Tiny", "ab", {text("AXStaticText", "xy"), text("AXButton", "OK")}));
    EXPECT_EQ(route(ToolName::readScreenText, {}),
              (QJsonObject{{"error", "No readable text in that window — use look_at_screen for a visual read."}}));

    std::vector<SimulatedElement> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(text("AXCell", "Inbox"));
    rows.push_back(text("AXStaticText", "Heading", std::nullopt, {text("AXStaticText", "Hidden child")}));
    rows.push_back(text("AXTextField", "Search", QStringLiteral("find\u202Eme")));
    desktop->install(application("mail", "Mail", "Inbox — Mail", std::move(rows)));
    const QJsonObject read = route(ToolName::readScreenText, {});
    EXPECT_EQ(read.value("app"), "Mail");
    EXPECT_EQ(read.value("text"), "Inbox — Mail\nInbox\nHeading\nfindme");
    EXPECT_EQ(read.value("outside_fields").toArray(), (QJsonArray{"app", "text"}));
    EXPECT_FALSE(read.contains("truncated"));

    trusted = false;
    EXPECT_EQ(route(ToolName::readScreenText, {}).value("error"), DesktopToolkit::accessibilityOffMessage);
}

}  // namespace

}  // namespace qm::keyboardtoolstests
