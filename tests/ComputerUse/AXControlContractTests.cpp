// The reading, pressing and typing cases every desktop must pass alike: the simulated
// one here, the real AT-SPI and XTest layer in the Linux suite.
#include <unistd.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include "ComputerUse/AXControlContract.h"
#include "Platform/Linux/RealDesktop.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {
namespace {

// The simulated twin of the test program's window.
class SimulatedWidgets final : public ContractDesktop {
public:
    bool start() override {
        m_desktop = std::make_shared<SimulatedDesktop>(m_captures.path());
        const auto control = [](QString role, QString title, QRect frame) {
            SimulatedElement element;
            element.role = std::move(role);
            element.title = std::move(title);
            element.frame = frame;
            return element;
        };
        SimulatedElement menuBar = control("AXMenuBar", {}, QRect(100, 100, 400, 24));
        SimulatedElement file = control("AXMenuBarItem", "File", QRect(100, 100, 40, 24));
        SimulatedElement open = control("AXMenuItem", "Open", QRect(100, 124, 120, 24));
        SimulatedElement close = control("AXMenuItem", "Close Window", QRect(100, 148, 120, 24));
        open.hidden = close.hidden = true;  // inside the closed menu
        file.children = {open, close};
        menuBar.children = {file};

        SimulatedElement name = control("AXTextField", "Name", QRect(110, 140, 300, 24));
        name.value = QString();
        name.valueSettable = true;
        SimulatedElement notes = control("AXTextArea", "Notes", QRect(110, 170, 300, 100));
        notes.value = QString();
        notes.valueSettable = true;
        SimulatedElement password = control("AXTextField", "Password", QRect(110, 280, 300, 24));
        password.value = QString();
        password.secure = true;
        SimulatedElement apply = control("AXButton", "Apply", QRect(110, 320, 80, 30));
        apply.onPress = [](SimulatedDesktop& desktop) {
            const AccessibilityElementId label = *desktop.elementWithIdentifier("applied");
            const int count = desktop.titleOf(label).section(u' ', 1).toInt();
            desktop.retitle(label, QStringLiteral("Applied %1").arg(count + 1));
        };
        SimulatedElement reset = control("AXButton", "Reset", QRect(200, 320, 80, 30));
        reset.enabled = false;
        SimulatedElement applied = control("AXStaticText", "Applied 0", QRect(300, 320, 100, 30));
        applied.identifier = "applied";

        SimulatedElement window = control("AXWindow", "Accessible Widgets", QRect(100, 100, 500, 400));
        window.children = {name, notes, password, apply, reset, applied, menuBar};
        m_desktop->install({.id = "org.example.AccessibleWidgets",
                            .name = "AccessibleWidgets",
                            .executable = "/usr/bin/accessible-widgets",
                            .running = true,
                            .windows = {{.title = "Accessible Widgets", .frame = window.frame, .content = window}}});
        return true;
    }
    DesktopServices services() override { return SimulatedDesktop::services(m_desktop); }
    qint64 pid() const override { return m_desktop->pidOf("org.example.AccessibleWidgets"); }
    void focusControl(const QString& title) override { m_desktop->focus(*idOf(title)); }
    QString textOf(const QString& title) override {
        return m_desktop->element(*idOf(title))->value.value_or(QString());
    }

private:
    std::optional<AccessibilityElementId> idOf(const QString& title) const {
        const auto tree = m_desktop->focusedWindowTree(pid(), {});
        std::optional<AccessibilityElementId> found;
        const auto find = [&](const auto& self, const AccessibilityElement& element) -> void {
            if (element.title == title && !found) found = element.id;
            for (const AccessibilityElement& child : element.children) self(self, child);
        };
        if (tree && *tree) find(find, (*tree)->root);
        return found;
    }

    QTemporaryDir m_captures;
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

// The test program on a private display, read and pressed through AT-SPI and XTEST.
class RealWidgets final : public ContractDesktop {
public:
    bool start() override {
        m_skip = m_desktop.start();
        if (!m_skip.isEmpty()) return false;
        m_pid = m_desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/accessible-widgets"),
                                 QStringLiteral("AccessibleWidgets"), QStringLiteral("Accessible Widgets"));
        EXPECT_GT(m_pid, 0) << "the test program's window did not come up";
        return true;
    }
    QString skipReason() const override { return m_skip; }
    DesktopServices services() override { return m_desktop.services(); }
    qint64 pid() const override { return m_pid; }
    // A click into the field, as the user gives it the focus.
    void focusControl(const QString& title) override {
        const std::optional<AccessibilityElement> control = find(title);
        ASSERT_TRUE(control && control->frame) << title.toStdString();
        ASSERT_TRUE(services().events->postClick(control->frame->center(), PointerButton::left));
        EXPECT_TRUE(waitUntil([&] {
            const auto focused = services().accessibility->focusedElement();
            return focused && *focused && (*focused)->id == control->id;
        })) << title.toStdString();
    }
    QString textOf(const QString& title) override {
        const std::optional<AccessibilityElement> control = find(title);
        return control ? control->value.value_or(QString()) : QString();
    }
    std::function<void(std::chrono::milliseconds)> sleeper() override {
        return [](std::chrono::milliseconds duration) { QThread::msleep(duration.count()); };
    }

private:
    std::optional<AccessibilityElement> find(const QString& title) {
        const auto tree = services().accessibility->focusedWindowTree(m_pid, {});
        std::optional<AccessibilityElement> found;
        const auto walk = [&](const auto& self, const AccessibilityElement& element) -> void {
            if (element.title == title && !found) found = element;
            for (const AccessibilityElement& child : element.children) self(self, child);
        };
        if (tree && *tree) walk(walk, (*tree)->root);
        return found;
    }

    RealDesktop m_desktop;
    QString m_skip;
    qint64 m_pid = 0;
};

template <typename Desktop>
class AXControlContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_desktop.start()) GTEST_FAIL() << m_desktop.skipReason().toStdString();
        AXControl::Services services{m_desktop.services(), qint64(::getpid()), m_desktop.sleeper(), {}};
        if (!services.sleep) {
            // Simulated time: every wait moves it on at once.
            auto now = std::make_shared<std::chrono::steady_clock::time_point>();
            services.sleep = [now](std::chrono::milliseconds d) { *now += d; };
            services.now = [now] { return *now; };
        }
        m_control = std::make_unique<AXControl>(std::move(services));
    }

    AXControl::SnapshotSuccess listing() {
        auto result = m_control->snapshotFrontmostWindow();
        if (const auto* failure = std::get_if<AXControl::SnapshotFailure>(&result))
            ADD_FAILURE() << failure->message.toStdString();
        auto* success = std::get_if<AXControl::SnapshotSuccess>(&result);
        return success ? *success : AXControl::SnapshotSuccess{};
    }

    static int indexOf(const AXControl::SnapshotSuccess& listed, const QString& title) {
        for (const AXControl::Element& element : listed.elements)
            if (element.title == title) return element.index;
        return 0;
    }

    AXControl::ClickExpectation expectationOf(const AXControl::SnapshotSuccess& listed, int index) {
        const AXControl::Element& element = listed.elements.at(std::size_t(index - 1));
        return {m_desktop.pid(),   listed.applicationName, listed.windowTitle, element.axRole,
                element.roleLabel, element.title,          element.enabled};
    }

    // Binds the focused field and types into it.
    QJsonObject typeInto(const QString& field, const QString& text, bool pressReturn = false,
                         EffectCancellationTokenPtr cancellation = nullptr) {
        m_desktop.focusControl(field);
        const std::optional<QJsonObject> binding = m_control->typingBinding();
        if (!binding) {
            ADD_FAILURE() << "no typing binding for " << field.toStdString();
            return {};
        }
        AXControl::TypingRequest request;
        request.text = text;
        request.pressReturn = pressReturn;
        request.bindingToken = binding->value("_resolved_typing_token").toString();
        request.expectedPid = binding->value("_resolved_typing_pid").toInteger();
        request.expectedAppName = binding->value("_resolved_typing_app").toString();
        request.expectedWindowTitle = binding->value("_resolved_typing_window").toString();
        request.expectedRole = binding->value("_resolved_typing_role").toString();
        return m_control->type(request, cancellation ? cancellation : std::make_shared<EffectCancellationToken>());
    }

    Desktop m_desktop;
    std::unique_ptr<AXControl> m_control;
};

using Desktops = ::testing::Types<SimulatedWidgets, RealWidgets>;
TYPED_TEST_SUITE(AXControlContractTest, Desktops);

TYPED_TEST(AXControlContractTest, ListsTheWindowsControlsNumberedWithTheirRolesAndStates) {
    const AXControl::SnapshotSuccess listed = this->listing();
    QStringList rows;
    for (const AXControl::Element& element : listed.elements)
        rows.append(QStringLiteral("%1 %2 %3 %4")
                        .arg(element.index)
                        .arg(element.roleLabel, element.title, element.enabled ? "on" : "off"));
    // The password field is never listed; the closed menu's items are not on screen.
    EXPECT_EQ(rows, (QStringList{"1 text field Name on", "2 text area Notes on", "3 button Apply on",
                                 "4 button Reset off", "5 menu bar item File on"}));
    EXPECT_EQ(listed.windowTitle, "Accessible Widgets");
    EXPECT_FALSE(listed.token.isEmpty());

    const auto bound = this->m_control->clickBinding(3, listed.token);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->value("_resolved_element_title").toString(), "Apply");
    EXPECT_EQ(bound->value("_resolved_element_ax_role").toString(), "AXButton");
    EXPECT_EQ(bound->value("_resolved_pid").toInteger(), this->m_desktop.pid());
    EXPECT_FALSE(this->m_control->clickBinding(99, listed.token));
    EXPECT_FALSE(this->m_control->clickBinding(3, "OTHER"));

    // A newer listing replaces it.
    const AXControl::SnapshotSuccess newer = this->listing();
    EXPECT_NE(newer.token, listed.token);
    EXPECT_FALSE(this->m_control->clickBinding(3, listed.token));
}

TYPED_TEST(AXControlContractTest, APressIsJudgedByTheWindowAndAListingIsUsedOnce) {
    const AXControl::SnapshotSuccess listed = this->listing();
    const int apply = this->indexOf(listed, "Apply");
    ASSERT_GT(apply, 0);
    const auto token = std::make_shared<EffectCancellationToken>();
    const QJsonObject pressed = this->m_control->click(apply, listed.token, this->expectationOf(listed, apply), token);
    EXPECT_EQ(pressed.value("status").toString(), "succeeded") << QJsonDocument(pressed).toJson().toStdString();
    EXPECT_EQ(pressed.value("note").toString(), "The window's visible values changed after the press.");
    EXPECT_EQ(pressed.value("clicked").toString(), "Apply");

    const QJsonObject again = this->m_control->click(apply, listed.token, this->expectationOf(listed, apply), token);
    EXPECT_EQ(again, (QJsonObject{{"error",
                                   "That screen-element token is no longer current. List the screen "
                                   "elements again before clicking."}}));

    // A listing whose control no longer reads as it was listed is not pressed.
    const AXControl::SnapshotSuccess fresh = this->listing();
    AXControl::ClickExpectation other = this->expectationOf(fresh, apply);
    other.title = "Reset";
    EXPECT_EQ(this->m_control->click(apply, fresh.token, other, token).value("error").toString(),
              "The bound screen control no longer matches its one-use listing. List the screen elements again "
              "before clicking.");

    // Cancelled before the press: consumed, nothing pressed.
    const AXControl::SnapshotSuccess last = this->listing();
    token->cancel();
    const QJsonObject cancelled = this->m_control->click(apply, last.token, this->expectationOf(last, apply), token);
    EXPECT_EQ(cancelled.value("status").toString(), "cancelled");
    EXPECT_EQ(cancelled.value("note").toString(), "The one-use screen target was consumed without pressing it.");
}

TYPED_TEST(AXControlContractTest, TypedTextReadsBackExactlyAndLineBreaksGoOnlyWhereTheyStay) {
    const QString text = QStringLiteral("héllo ✓ 😀");
    const QJsonObject typed = this->typeInto("Name", text);
    EXPECT_EQ(typed.value("status").toString(), "succeeded") << QJsonDocument(typed).toJson().toStdString();
    EXPECT_TRUE(typed.value("text_complete").toBool());
    EXPECT_FALSE(typed.value("return_posted").toBool());
    EXPECT_EQ(this->m_desktop.textOf("Name"), text);

    const struct {
        const char* field;
        QString text;
        QString failureCode;
    } refused[] = {
        {"Name", "a\r\nb", "unsupported_line_ending"},
        {"Notes", "a\r\nb", "unsupported_line_ending"},
        {"Name", "a\nb", "line_break_requires_multiline_editor"},
    };
    for (const auto& c : refused) {
        const QString before = this->m_desktop.textOf(c.field);
        const QJsonObject result = this->typeInto(c.field, c.text);
        EXPECT_EQ(result.value("failure_code").toString(), c.failureCode) << c.field;
        EXPECT_EQ(this->m_desktop.textOf(c.field), before) << c.field;
    }
    const QJsonObject lines = this->typeInto("Notes", "a\nb");
    EXPECT_EQ(lines.value("status").toString(), "succeeded") << QJsonDocument(lines).toJson().toStdString();
    EXPECT_EQ(this->m_desktop.textOf("Notes"), "a\nb");
}

TYPED_TEST(AXControlContractTest, ATypingTargetIsUsedOnceAndNeverAPasswordField) {
    this->m_desktop.focusControl("Password");
    EXPECT_FALSE(this->m_control->typingBinding());

    this->m_desktop.focusControl("Name");
    const auto binding = this->m_control->typingBinding();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->value("_resolved_typing_role").toString(), "AXTextField");
    EXPECT_EQ(binding->value("_resolved_typing_window").toString(), "Accessible Widgets");
    AXControl::TypingRequest request;
    request.text = "x";
    request.bindingToken = binding->value("_resolved_typing_token").toString();
    request.expectedPid = this->m_desktop.pid();
    request.expectedAppName = binding->value("_resolved_typing_app").toString();
    request.expectedWindowTitle = "Accessible Widgets";
    request.expectedRole = "AXTextField";
    const auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    const QJsonObject cancelled = this->m_control->type(request, token);
    EXPECT_EQ(cancelled.value("status").toString(), "cancelled");
    EXPECT_FALSE(cancelled.value("return_posted").toBool());
    EXPECT_EQ(this->m_control->type(request, std::make_shared<EffectCancellationToken>()).value("error").toString(),
              "That typing target is no longer current. Focus the field again and retry.");
    EXPECT_EQ(this->m_desktop.textOf("Name"), QString());
}

}  // namespace
}  // namespace qm::test
