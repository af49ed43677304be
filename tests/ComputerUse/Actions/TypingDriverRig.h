#pragma once

// The real driver over the fake control daemon and the test's simulated desktop, on a
// manual clock, with the in-process executor scripted: what the typing and key tests
// act through.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/DriverWithFakeDaemon.h"
#include "ComputerUse/Observation/ObservationRig.h"
#include "ComputerUse/Observation/ObservationStore.h"

namespace qm::test {

// Answers only the selection; every press declines before doing anything.
class ScriptedSelectionBridge final : public ComputerControl::HostAXBridge {
public:
    QCoro::Task<ComputerControl::HostAXSemanticExecutionResult> hostAXPressSequence(
        ComputerControl::ControlSnapshot, std::vector<ComputerControl::Control>,
        ComputerControlEffectContext) override {
        co_return ComputerControl::HostAXSemanticExecutionResult::rejected(QStringLiteral("scripted"), 0);
    }
    QCoro::Task<ComputerControl::HostAXSemanticExecutionResult> hostPointerClick(
        ComputerControl::ControlSnapshot, ComputerControl::Control, ComputerControlEffectContext) override {
        co_return ComputerControl::HostAXSemanticExecutionResult::rejected(QStringLiteral("scripted"), 0);
    }
    QCoro::Task<std::optional<ComputerControl::SelectedTextRange>> selectedTextRange(
        ComputerControl::ControlSnapshot, ComputerControl::Control) override {
        ++selectionReads;
        co_return selection;
    }

    std::optional<ComputerControl::SelectedTextRange> selection;
    int selectionReads = 0;
};

inline const QString kTypingApp = QStringLiteral("org.example.Chat");

// A chat window with a search field and one message box: Return sends the box's text
// (shown as the last sent) and empties it, unless the chat does not send.
inline SimulatedApplication chatApplication(QString draft, bool sends = true) {
    const QString windowTitle = QStringLiteral("Chat with Ann");
    SimulatedElement box{.role = QStringLiteral("AXTextField"),
                         .title = QStringLiteral("Message Ann"),
                         .identifier = QStringLiteral("message-box"),
                         .value = std::move(draft),
                         .editable = true,
                         .frame = QRect(10, 500, 600, 30)};
    if (sends)
        box.onReturn = [](SimulatedDesktop& desktop) {
            const auto editor = desktop.elementWithIdentifier(QStringLiteral("message-box"));
            const auto sent = desktop.elementWithIdentifier(QStringLiteral("last-sent"));
            if (!editor || !sent) return;
            const auto element = desktop.element(*editor);
            desktop.retitle(*sent, QStringLiteral("Sent: ") + element->value.value_or(QString()));
            desktop.setElementValue(*editor, QString());
        };
    SimulatedElement sent{.role = QStringLiteral("AXStaticText"),
                          .title = QStringLiteral("Nothing sent"),
                          .identifier = QStringLiteral("last-sent"),
                          .frame = QRect(10, 20, 600, 20)};
    SimulatedElement search{.role = QStringLiteral("AXSearchField"),
                            .title = QStringLiteral("Search"),
                            .identifier = QStringLiteral("search"),
                            .value = QString(),
                            .editable = true,
                            .frame = QRect(10, 60, 300, 30)};
    SimulatedElement window{.role = QStringLiteral("AXWindow"),
                            .title = windowTitle,
                            .frame = QRect(0, 0, 800, 600),
                            .children = {sent, search, box}};
    return {.id = kTypingApp,
            .name = QStringLiteral("Chat"),
            .running = true,
            .windows = {{.title = windowTitle, .frame = QRect(0, 0, 800, 600), .content = window}}};
}

class TypingDriverTest : public DriverWithFakeDaemonTest {
protected:
    TypingDriverTest() : DriverWithFakeDaemonTest(QStringLiteral("/tmp/qm-typing-XXXXXX")) {}

    std::shared_ptr<ComputerControl::HostAXBridge> hostAX() const override { return m_bridge; }

    // Runs one driver operation to its end, moving the manual clock on while it waits.
    QJsonObject run(std::function<QCoro::Task<QJsonObject>()> operation) {
        std::optional<QJsonObject> result;
        auto task = operation().then([&](QJsonObject r) { result = std::move(r); });
        EXPECT_TRUE(waitMovingClock([&] { return result.has_value(); }, std::chrono::milliseconds(20)));
        return result.value_or(QJsonObject{});
    }

    // Lists the chat window; the snapshot token, or empty when the listing failed.
    QString listChat() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Chat");
        const QJsonObject listing =
            run([&] { return m_driver->observeControls(request, finalTurn("write to Ann in Chat"), {}); });
        EXPECT_EQ(listing.value("status").toString(), "succeeded") << QJsonDocument(listing).toJson().toStdString();
        return listing.value("snapshot_token").toString();
    }

    // The numbered control whose line of the listing names this title.
    int numberOf(const QString& title) const {
        const auto& snapshot = m_driver->observationStore().controlSnapshot();
        if (!snapshot) return 0;
        for (const auto& control : snapshot->controls)
            if (control.title == title) return control.number;
        return 0;
    }

    // The model's arguments and what the gate binds for the numbered control.
    QJsonObject boundArguments(const QString& token, int number, bool editable, QJsonObject modelArgs) {
        std::optional<QJsonObject> keys;
        const auto bind = [&]() -> QCoro::Task<QJsonObject> {
            auto binding = m_driver->controlBinding(number, token, editable, finalTurn("write to Ann in Chat"));
            keys = co_await binding;
            co_return QJsonObject{};
        };
        (void)run(bind);
        EXPECT_TRUE(keys.has_value()) << "the gate bound nothing";
        QJsonObject args = keys.value_or(QJsonObject{});
        modelArgs.insert("snapshot_token", token);
        modelArgs.insert("number", number);
        for (auto it = modelArgs.begin(); it != modelArgs.end(); ++it) args.insert(it.key(), it.value());
        return args;
    }

    QJsonObject type(QJsonObject args, ComputerControlEffectContext effect = {}) {
        return run([&] { return m_driver->typeIntoBoundControl(args, effect); });
    }
    QJsonObject press(QJsonObject args) {
        return run([&] { return m_driver->pressBoundKeys(args, {}); });
    }

    // The effect requests the daemon saw, in order: tool, then key and modifiers or text.
    QStringList effects() const {
        QStringList lines;
        for (const FakeCuaRequest& request : m_daemon->requests()) {
            if (request.method != u"call" || !FakeCuaWorld::effectTools().contains(request.name)) continue;
            QString line = request.name;
            if (request.args.contains("key")) {
                QStringList modifiers;
                for (const QJsonValue& m : request.args.value("modifiers").toArray()) modifiers.append(m.toString());
                line += " " + request.args.value("key").toString() + " [" + modifiers.join(",") + "]";
            }
            if (request.args.contains("text")) line += " " + request.args.value("text").toString();
            if (request.args.contains("path")) {
                QStringList path;
                for (const QJsonValue& p : request.args.value("path").toArray()) path.append(p.toString());
                line += " " + path.join(">");
            }
            lines.append(line);
        }
        return lines;
    }

    QString valueOf(const QString& identifier) const {
        const auto id = m_desktop->elementWithIdentifier(identifier);
        return id ? m_desktop->element(*id)->value.value_or(QString()) : QString();
    }

    std::shared_ptr<ScriptedSelectionBridge> m_bridge = std::make_shared<ScriptedSelectionBridge>();
};

}  // namespace qm::test
