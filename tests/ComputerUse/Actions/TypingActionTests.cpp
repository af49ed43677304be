// Typing into a bound editor through the real driver and the fake daemon: the text check,
// the destination, the draft set aside around a submission, the read-back before Return.
#include <QJsonDocument>

#include "ComputerUse/Actions/TypingDriverRig.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

class TypingActionTest : public TypingDriverTest {
protected:
    // Lists the chat and binds its message box (or the named control) for these model arguments.
    QJsonObject boundTyping(QJsonObject modelArgs, const QString& title = QStringLiteral("Message Ann")) {
        const QString token = listChat();
        return boundArguments(token, numberOf(title), true, std::move(modelArgs));
    }
    void setBox(const QString& value) {
        m_desktop->setElementValue(*m_desktop->elementWithIdentifier("message-box"), value);
    }
    static std::string dump(const QJsonObject& result) { return QJsonDocument(result).toJson().toStdString(); }
};

TEST_F(TypingActionTest, ADraftIsSetAsideAroundTheSubmissionAndTypedBack) {
    m_desktop->install(chatApplication(QStringLiteral("old note")));
    const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
    EXPECT_EQ(effects(),
              (QStringList{"press_key a [cmd]", "type_text hello", "press_key return []", "type_text old note"}));
    EXPECT_EQ(result.value("status").toString(), "succeeded") << dump(result);
    EXPECT_TRUE(result.value("draft_set_aside").toBool());
    EXPECT_TRUE(result.value("draft_restored").toBool());
    EXPECT_FALSE(result.contains("draft_text_to_recover"));
    EXPECT_TRUE(result.value("submission_accepted").toBool());
    EXPECT_EQ(valueOf("message-box"), "old note");
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value()) << "the snapshot is spent";
}

TEST_F(TypingActionTest, AFieldThatDoesNotReadBackGetsNoReturnAndKeepsTheDraftForTheModel) {
    m_desktop->install(chatApplication(QStringLiteral("old note")));
    // The editor swallows typed text: the read-back never proves it.
    m_daemon->setScriptedAnswer([](const FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name != u"type_text") return std::nullopt;
        return QJsonObject{{"ok", true},
                           {"result", QJsonObject{{"structuredContent", QJsonObject{{"verified", true}}}}}};
    });
    const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
    EXPECT_EQ(effects(), (QStringList{"press_key a [cmd]", "type_text hello"}));
    EXPECT_EQ(result.value("status").toString(), "uncertain") << dump(result);
    EXPECT_FALSE(result.value("verified").toBool());
    EXPECT_TRUE(result.value("partial_changes_possible").toBool());
    EXPECT_FALSE(result.value("return_posted").toBool());
    EXPECT_EQ(result.value("draft_text_to_recover").toString(), "old note");
    int readBacks = 0;
    bool typed = false;
    for (const FakeCuaRequest& request : m_daemon->requests()) {
        typed = typed || request.name == u"type_text";
        if (typed && request.name == u"get_window_state") ++readBacks;
    }
    EXPECT_EQ(readBacks, 3);
}

TEST_F(TypingActionTest, ADraftIsNotTypedBackWhenTheSubmissionShowedNoChange) {
    m_desktop->install(chatApplication(QStringLiteral("old note"), false));
    const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
    EXPECT_EQ(effects(), (QStringList{"press_key a [cmd]", "type_text hello", "press_key return []"}));
    EXPECT_EQ(result.value("status").toString(), "uncertain") << dump(result);
    EXPECT_FALSE(result.value("draft_restored").toBool());
    EXPECT_EQ(result.value("draft_text_to_recover").toString(), "old note");
    EXPECT_FALSE(result.value("submission_accepted").toBool());
    EXPECT_TRUE(result.value("return_may_have_posted").toBool());
}

TEST_F(TypingActionTest, AReturnTheDaemonRefusesIsReportedAsPossiblyDone) {
    m_desktop->install(chatApplication(QString()));
    m_daemon->misbehave({.kind = FakeCuaMisbehaviour::Kind::refuse, .tool = QStringLiteral("press_key")});
    const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
    EXPECT_EQ(effects(), (QStringList{"type_text hello", "press_key return []"}));
    EXPECT_EQ(result.value("status").toString(), "uncertain") << dump(result);
    EXPECT_TRUE(result.value("partial_changes_possible").toBool());
    EXPECT_FALSE(result.value("error").toString().contains("cua", Qt::CaseInsensitive));
}

TEST_F(TypingActionTest, ACancelledCallSpendsTheSnapshotAndSendsNothing) {
    m_desktop->install(chatApplication(QString()));
    const QJsonObject args = boundTyping({{"text", "hello"}});
    ComputerControlEffectContext effect;
    effect.cancellationToken = std::make_shared<EffectCancellationToken>();
    effect.cancellationToken->cancel();
    const QJsonObject result = type(args, effect);
    EXPECT_EQ(result.value("status").toString(), "cancelled") << dump(result);
    EXPECT_TRUE(effects().isEmpty());
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());
}

TEST_F(TypingActionTest, TextIsCheckedBeforeAnythingElse) {
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {QString(4000, u'x'), true},
        {QString(4001, u'x'), false},
        {QString(), false},
        {QStringLiteral("\r"), false},
        {QStringLiteral("a\u200Bb"), false},
        {QStringLiteral("a\u2028b"), false},
        {QStringLiteral("tab\there\nline"), true},
        {QStringLiteral("a\u200C\u200Db"), true},
    };
    for (const auto& c : cases) {
        // No binding: a text that passes the check goes on to be refused as stale.
        const QJsonObject result = type({{"text", c.text}, {"snapshot_token", "S1"}});
        EXPECT_EQ(result.value("failure_code").toString(),
                  c.accepted ? "computer_control_snapshot_stale" : "computer_control_input_rejected")
            << c.text.size();
        if (!c.accepted) {
            EXPECT_EQ(result.value("status").toString(), "denied");
            EXPECT_EQ(result.value("error").toString(),
                      "The requested text is empty, too long, or contains unsupported control characters.");
        }
    }
    EXPECT_TRUE(m_daemon->requests().empty());
}

TEST_F(TypingActionTest, AStaleBindingLeavesTheSnapshotCurrent) {
    m_desktop->install(chatApplication(QString()));
    QJsonObject args = boundTyping({{"text", "hello"}});
    args.insert("snapshot_token", "SOMEONE-ELSES");
    const QJsonObject result = type(args);
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(m_driver->observationStore().controlSnapshot().has_value());
    EXPECT_TRUE(effects().isEmpty());
}

TEST_F(TypingActionTest, AnEditorThatDoesNotShowTheNamedDestinationGetsNothing) {
    m_desktop->install(chatApplication(QString()));
    const struct {
        QJsonObject extra;
        QString expected;
    } cases[] = {
        // The model's own destination.
        {{{"context", "Bob"}}, "Bob"},
        // The destination the gate bound from the user's words wins: a missing or a
        // different "context" is refused.
        {{{GateKeys::kExpectedDestination, "Bob"}}, "Bob"},
        {{{GateKeys::kExpectedDestination, "Bob"}, {"context", "Ann"}}, "Bob"},
    };
    for (const auto& c : cases) {
        QJsonObject model{{"text", "hello"}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) model.insert(it.key(), it.value());
        const QJsonObject result = type(boundTyping(model));
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_destination_not_verified") << dump(result);
        EXPECT_EQ(result.value("expected_destination").toString(), c.expected);
        EXPECT_EQ(result.value("resolved_editor").toString(), "Message Ann");
        EXPECT_FALSE(result.value("effect_committed").toBool());
    }
    EXPECT_TRUE(effects().isEmpty());
}

TEST_F(TypingActionTest, TheGatesDestinationAndTheSameContextTypeIntoThatChat) {
    m_desktop->install(chatApplication(QString()));
    const QJsonObject result =
        type(boundTyping({{"text", "hello"}, {"context", "Ann"}, {GateKeys::kExpectedDestination, "Ann"}}));
    EXPECT_EQ(result.value("status").toString(), "succeeded") << dump(result);
    EXPECT_EQ(result.value("input_purpose").toString(), "text_delivery");
    EXPECT_EQ(valueOf("message-box"), "hello");
}

TEST_F(TypingActionTest, ANameTypedIntoASearchFieldIsANavigationQuery) {
    m_desktop->install(chatApplication(QString()));
    const QJsonObject result = type(boundTyping({{"text", "Bob"}, {"context", "Bob"}}, QStringLiteral("Search")));
    EXPECT_EQ(effects(), (QStringList{"press_key a [cmd]", "type_text Bob"}));
    EXPECT_EQ(result.value("input_purpose").toString(), "navigation_query") << dump(result);
    EXPECT_EQ(result.value("note").toString(),
              "Quillmere independently read back the exact field after the replacement. Return was not pressed.");
    EXPECT_EQ(valueOf("search"), "Bob");
}

TEST_F(TypingActionTest, ABoxAlreadyHoldingTheMessageIsOnlySubmitted) {
    m_desktop->install(chatApplication(QStringLiteral("hello")));
    const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
    EXPECT_EQ(effects(), (QStringList{"press_key return []"}));
    EXPECT_TRUE(result.value("existing_message_sent").toBool()) << dump(result);
    EXPECT_EQ(result.value("status").toString(), "succeeded");
}

TEST_F(TypingActionTest, ADraftThatCannotBeMovedAsideIsLeftAlone) {
    m_desktop->install(chatApplication(QString()));
    for (const QString& draft : {QStringLiteral("line one\nline two"), QString(2001, u'd')}) {
        setBox(draft);
        const QJsonObject result = type(boundTyping({{"text", "hello"}, {"submit", true}}));
        EXPECT_TRUE(result.value("existing_text_present").toBool()) << dump(result);
        EXPECT_EQ(result.value("status").toString(), "failed");
        EXPECT_FALSE(result.value("effect_committed").toBool());
    }
    EXPECT_TRUE(effects().isEmpty());
}

TEST_F(TypingActionTest, AReplacementAlreadyInPlaceIsNotTypedAgainUnlessRepeatIsAllowed) {
    m_desktop->install(chatApplication(QStringLiteral("hello")));
    const QJsonObject same = type(boundTyping({{"text", "hello"}, {"replace", true}}));
    EXPECT_TRUE(same.value("existing_exact_payload").toBool()) << dump(same);
    EXPECT_FALSE(same.value("effect_committed").toBool());
    EXPECT_TRUE(effects().isEmpty());
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());

    const QJsonObject again = type(boundTyping({{"text", "hello"}, {"replace", true}, {"allow_repeat", true}}));
    EXPECT_EQ(effects(), (QStringList{"press_key a [cmd]", "type_text hello"}));
    EXPECT_EQ(again.value("status").toString(), "succeeded") << dump(again);
}

TEST_F(TypingActionTest, AKnownSelectionDecidesWhatTheReadBackMustShow) {
    // The fake editor types at the end of its value.
    const struct {
        qint64 location;
        QString status;
    } cases[] = {{2, "succeeded"}, {0, "uncertain"}};
    m_desktop->install(chatApplication(QString()));
    for (const auto& c : cases) {
        setBox(QStringLiteral("ac"));
        m_bridge->selection = ComputerControl::SelectedTextRange{c.location, 0};
        const QJsonObject result = type(boundTyping({{"text", "b"}}));
        EXPECT_EQ(result.value("status").toString(), c.status) << dump(result);
        EXPECT_EQ(valueOf("message-box"), "acb");
    }
    EXPECT_EQ(m_bridge->selectionReads, 2);
}

}  // namespace
}  // namespace qm::test
