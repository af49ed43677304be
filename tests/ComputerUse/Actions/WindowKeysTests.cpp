// Key chords and menu items in a bound window through the real driver and the fake daemon.
#include <QJsonDocument>

#include "ComputerUse/Actions/TypingDriverRig.h"
#include "ComputerUse/Actions/WindowKeys.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

SimulatedApplication chatWithMenus() {
    SimulatedApplication app = chatApplication(QString());
    SimulatedElement undo{.role = QStringLiteral("AXMenuItem"), .title = QStringLiteral("Undo"), .pressable = true};
    undo.onPress = [](SimulatedDesktop& desktop) {
        desktop.setElementValue(*desktop.elementWithIdentifier(QStringLiteral("search")), QStringLiteral("undone"));
    };
    SimulatedElement menu{.role = QStringLiteral("AXMenu"), .children = {undo}};
    SimulatedElement edit{.role = QStringLiteral("AXMenuBarItem"), .title = QStringLiteral("Edit"), .children = {menu}};
    app.menuBar = SimulatedElement{.role = QStringLiteral("AXMenuBar"), .children = {edit}};
    return app;
}

class WindowKeysTest : public TypingDriverTest {
protected:
    // The window binding of a fresh listing, with the model's arguments.
    QJsonObject boundWindow(QJsonObject modelArgs) {
        const QString token = listChat();
        std::optional<QJsonObject> keys;
        (void)run([&]() -> QCoro::Task<QJsonObject> {
            auto binding = m_driver->windowBinding(token, finalTurn("write to Ann in Chat"));
            keys = co_await binding;
            co_return QJsonObject{};
        });
        EXPECT_TRUE(keys.has_value());
        QJsonObject args = keys.value_or(QJsonObject{});
        args.insert("snapshot_token", token);
        for (auto it = modelArgs.begin(); it != modelArgs.end(); ++it) args.insert(it.key(), it.value());
        return args;
    }
    static std::string dump(const QJsonObject& result) { return QJsonDocument(result).toJson().toStdString(); }
};

TEST(WindowKeysModifiers, ChordsReachTheDaemonInItsWordsAndOrder) {
    const struct {
        const char* keys;
        QStringList modifiers;
        const char* key;
    } cases[] = {
        {"Cmd + Shift + Z", {"cmd", "shift"}, "z"},
        {"\u2318\u21E7z", {"cmd", "shift"}, "z"},
        {"shift+ctrl+z", {"cmd", "shift"}, "z"},
        {"Option+Left", {"option"}, "left"},
        {"fn+alt+shift+ctrl+f5", {"cmd", "option", "shift", "fn"}, "f5"},
        {"enter", {}, "return"},
    };
    for (const auto& c : cases) {
        const auto chord = ComputerControlPolicy::canonicalShortcut(QString::fromUtf8(c.keys));
        ASSERT_TRUE(chord) << c.keys;
        EXPECT_EQ(ComputerControl::WindowKeys::wireModifiers(*chord), c.modifiers) << c.keys;
        EXPECT_EQ(chord->key, c.key);
    }
}

TEST_F(WindowKeysTest, AChordGoesToTheBoundWindowAndIsCheckedAfterwards) {
    m_desktop->install(chatWithMenus());
    const QJsonObject result = press(boundWindow({{"keys", "Cmd + Shift + Z"}}));
    const std::vector<FakeCuaRequest> presses = m_daemon->calls("press_key");
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses.front().args.value("key").toString(), "z");
    EXPECT_EQ(presses.front().args.value("modifiers").toArray(), (QJsonArray{"cmd", "shift"}));
    EXPECT_EQ(presses.front().args.value("delivery_mode").toString(), "background");
    EXPECT_FALSE(presses.front().args.contains("element_token"));
    EXPECT_EQ(result.value("pressed").toString(), "Cmd + Shift + Z") << dump(result);
    EXPECT_TRUE(result.value("driver_delivery_confirmed").toBool());
    // Nothing in the window reacts to the chord.
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());
}

TEST_F(WindowKeysTest, ANumberedControlGetsTheChordWithItsToken) {
    m_desktop->install(chatWithMenus());
    const QString token = listChat();
    const QJsonObject args = boundArguments(token, numberOf("Message Ann"), false, {{"keys", "Option+Left"}});
    (void)press(args);
    const std::vector<FakeCuaRequest> presses = m_daemon->calls("press_key");
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses.front().args.value("element_token").toString(),
              args.value(GateKeys::kComputerControlElementToken).toString());
    EXPECT_EQ(presses.front().args.value("modifiers").toArray(), (QJsonArray{"option"}));
    EXPECT_EQ(presses.front().args.value("key").toString(), "left");
}

TEST_F(WindowKeysTest, AnythingButAnOrdinaryChordIsRefusedBeforeTheBinding) {
    for (const QString& keys : {QStringLiteral("cmd+cmd+a"), QStringLiteral("cmd+"), QStringLiteral("hyper+a"),
                                QStringLiteral("f13"), QStringLiteral("ctrl+") + QString(60, u'x')}) {
        const QJsonObject result = press({{"keys", keys}, {"snapshot_token", "S1"}});
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_input_rejected") << keys.toStdString();
        EXPECT_EQ(result.value("error").toString(),
                  "That shortcut is not an ordinary Computer Control navigation or editing key.");
    }
    EXPECT_TRUE(m_daemon->requests().empty());
}

TEST_F(WindowKeysTest, AMenuItemIsInvokedByItsBoundPath) {
    m_desktop->install(chatWithMenus());
    const QJsonArray path{"Edit", "Undo"};
    const QJsonObject result = press(boundWindow({{"menu_path", path}, {GateKeys::kMenuPath, path}}));
    EXPECT_EQ(effects(), (QStringList{"invoke_menu Edit>Undo"}));
    EXPECT_EQ(result.value("status").toString(), "succeeded") << dump(result);
    EXPECT_EQ(result.value("note").toString(),
              "The exact native menu path was resolved live and invoked; verify the requested outcome.");
}

TEST_F(WindowKeysTest, AMenuPathOutOfBoundsOrUnlikeTheAskedOneIsStale) {
    m_desktop->install(chatWithMenus());
    QJsonArray long17;
    for (int i = 0; i < 17; ++i) long17.append("Item");
    const struct {
        QJsonArray resolved;
        QJsonArray asked;
    } cases[] = {
        {long17, long17},
        {{"Edit", "Undo"}, {"Edit", "Redo"}},
        {{"Edit", ""}, {"Edit", ""}},
        {{"Edit", QString(201, u'x')}, {"Edit", QString(201, u'x')}},
    };
    for (const auto& c : cases) {
        const QJsonObject result = press(boundWindow({{"menu_path", c.asked}, {GateKeys::kMenuPath, c.resolved}}));
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_snapshot_stale") << dump(result);
        EXPECT_TRUE(m_driver->observationStore().controlSnapshot().has_value());
    }
    EXPECT_TRUE(effects().isEmpty());
}

}  // namespace
}  // namespace qm::test
