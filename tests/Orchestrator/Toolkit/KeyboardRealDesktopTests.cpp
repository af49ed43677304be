// A chord reaches a real application's window under the binding taken when the request
// was admitted, and nothing reaches it once another window is in front.
#include <QJsonDocument>
#include <QThread>

#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Toolkit/KeyboardToolkitFixture.h"
#include "Platform/Linux/RealDesktop.h"

namespace qm::test {
namespace {

QString compactJson(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The probe's "saves: N" label as Accessibility reads it; empty when it cannot be read.
QString savesShown(AccessibilityClient& client, qint64 pid) {
    const auto tree = client.focusedWindowTree(pid, {});
    if (!tree || !*tree) return {};
    QString shown;
    const auto walk = [&](const auto& self, const AccessibilityElement& element) -> void {
        for (const QString& text : {element.title, element.value.value_or(QString())})
            if (text.startsWith(u"saves: ")) shown = text;
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    walk(walk, (*tree)->root);
    return shown;
}

TEST(KeyboardRealDesktop, ABoundChordReachesItsWindowAndNoOtherWindowInFront) {
    RealDesktop desktop;
    if (const QString missing = desktop.start(); !missing.isEmpty()) GTEST_FAIL() << missing.toStdString();
    const qint64 probe = desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/shortcut-probe"),
                                        QStringLiteral("Shortcut probe"), QStringLiteral("Shortcut probe"));
    ASSERT_GT(probe, 0) << "the probe's window did not come up";

    ManualClock clock;
    const DesktopServices real = desktop.services();
    ToolRouter::Services services;
    services.clock = &clock;
    services.accessibilityTrusted = [] { return true; };
    services.toolkit.running = real.running;
    services.toolkit.windows = real.windows;
    services.toolkit.events = real.events;
    services.toolkit.accessibility = real.accessibility;
    ToolRouter router(std::move(services));
    KeyboardTools keyboard(router.toolkit());
    const auto press = [&router](QJsonObject args) {
        args.insert("keys", "ctrl+s");
        return QCoro::waitFor(router.route(ToolName::pressKeys, args, ToolExecutionContext{},
                                           std::make_shared<EffectCancellationToken>()));
    };

    const std::optional<QJsonObject> binding = keyboard.keyboardTargetBinding();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->value(GateKeys::kKeyboardPid).toInteger(), probe);
    EXPECT_EQ(binding->value(GateKeys::kKeyboardApp), "Shortcut probe");
    EXPECT_EQ(binding->value(GateKeys::kKeyboardWindow), "Shortcut probe");
    EXPECT_EQ(savesShown(desktop.client(), probe), "saves: 0");

    EXPECT_EQ(press(*binding).value("status"), "uncertain");
    EXPECT_TRUE(waitUntil([&] { return savesShown(desktop.client(), probe) == u"saves: 1"; }))
        << savesShown(desktop.client(), probe).toStdString();

    const qint64 other = desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/typing-probe"),
                                        QStringLiteral("Typing probe"), QStringLiteral("Typing probe"));
    ASSERT_GT(other, 0);
    EXPECT_EQ(press(*binding), (QJsonObject{{"error",
                                             "The frontmost app changed before the shortcut, so Quillmere "
                                             "did not post it."}}));
    QThread::msleep(300);
    EXPECT_EQ(savesShown(desktop.client(), probe), "saves: 1");
    EXPECT_EQ(keyboard.keyboardTargetBinding()->value(GateKeys::kKeyboardPid).toInteger(), other);
}

// The selection and the window's text are read through the real accessibility bus.
TEST(KeyboardRealDesktop, TheSelectionAndTheWindowTextAreReadFromTheFrontApp) {
    RealDesktop desktop;
    if (const QString missing = desktop.start(); !missing.isEmpty()) GTEST_FAIL() << missing.toStdString();
    const qint64 probe = desktop.launch(QStringLiteral(QM_TEST_PROGRAMS_DIR "/typing-probe"),
                                        QStringLiteral("Typing probe"), QStringLiteral("Typing probe"));
    ASSERT_GT(probe, 0) << "the probe's window did not come up";

    ManualClock clock;
    const DesktopServices real = desktop.services();
    ToolRouter::Services services;
    services.clock = &clock;
    services.accessibilityTrusted = [] { return true; };
    services.toolkit.running = real.running;
    services.toolkit.windows = real.windows;
    services.toolkit.events = real.events;
    services.toolkit.accessibility = real.accessibility;
    ToolRouter router(std::move(services));
    const auto route = [&router](ToolName tool) {
        return QCoro::waitFor(
            router.route(tool, {}, ToolExecutionContext{}, std::make_shared<EffectCancellationToken>()));
    };

    ASSERT_TRUE(real.events->postText(QStringLiteral("hello world"), probe));
    ASSERT_TRUE(waitUntil([&] {
        return route(ToolName::readScreenText).value("text").toString().contains("hello world");
    })) << compactJson(route(ToolName::readScreenText)).toStdString();
    EXPECT_EQ(route(ToolName::readScreenText).value("app"), "Typing probe");

    EXPECT_EQ(route(ToolName::getSelectedText).value("error"),
              "The focused app does not expose its selection through Accessibility. Quillmere left the clipboard "
              "untouched.");
    ASSERT_TRUE(real.events->postKey(KeyboardTools::keyCodes().value("a"), 0x1000));
    EXPECT_TRUE(waitUntil([&] {
        return route(ToolName::getSelectedText) == QJsonObject{{"text", "hello world"}};
    })) << compactJson(route(ToolName::getSelectedText)).toStdString();
}

}  // namespace
}  // namespace qm::test
