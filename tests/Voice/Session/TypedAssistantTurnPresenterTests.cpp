#include <gtest/gtest.h>

#include <QJsonObject>

#include "Core/AppShell/AppState.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Voice/Live/GeminiLiveEvent.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"

namespace qm::typedassistantturnpresentertests {
namespace {

QJsonObject refused(bool asAsked) {
    QJsonObject result{{"status", "denied"},
                       {"error", "I didn't do that because your request explicitly said not to."},
                       {"failure_code", "authorization_denied"},
                       {"verified", true}};
    if (asAsked) result.insert(GateKeys::kRefusedAsAsked, true);
    return result;
}

// The closing line of a typed turn after its tool results, when the model said nothing more.
QString closingLine(const QList<QJsonObject>& results) {
    AppState state;
    ManualClock clock;
    TypedAssistantTurnPresenter presenter(state, clock, {}, 1);
    presenter.beginUserTurn(QStringLiteral("don't add a dentist appointment tomorrow at 3 pm"));
    for (const QJsonObject& result : results) presenter.recordToolResult(result);
    presenter.settleToolFeedback(QStringLiteral("failed"));
    presenter.cancel();
    return presenter.assistantText();
}

// A call the user said not to make, refused, blocks nothing and needs nothing of them; a refusal
// of something they asked for still sends them to check.
TEST(TypedAssistantTurnPresenter, ARefusalOfWhatTheUserSaidNotToDoIsNoBlockedAction) {
    EXPECT_EQ(closingLine({refused(true)}), QStringLiteral("Nothing was done, as you asked."));
    EXPECT_TRUE(closingLine({refused(false)}).startsWith(QStringLiteral("An action was blocked or needs your input.")));
    EXPECT_TRUE(closingLine({refused(true), refused(false)})
                    .startsWith(QStringLiteral("An action was blocked or needs your input.")));
    EXPECT_TRUE(closingLine({refused(true), QJsonObject{{"status", "failed"}, {"error", "no window"}}})
                    .startsWith(QStringLiteral("At least one action failed")));
}

// The results of "23 plus 8" on the calculator: the model's listing, its sum clicked, a stray key.
const QJsonObject kListed{{"status", "succeeded"}, {"verified", true}, {"snapshot_token", "s1"}};
const QJsonObject kClicked{{"status", "succeeded"}, {"verified", true}, {"effect_committed", true}};
const QJsonObject kClickedUnverified{{"status", "succeeded"}, {"verified", false}, {"effect_committed", true}};
// A key posted to the window the words name, with no reading to check its result against.
const QJsonObject kPosted{
    {"status", "uncertain"}, {"verified", false}, {"effect_committed", true}, {"pressed", "ctrl+a"}};
const QJsonObject kConfirm{{"status", "confirmation_required"}, {"confirmation_token", "t"}, {"question", "Send it?"}};

// A refused extra call beside the request that acted says what happened; a refusal that left the
// request undone still sends the user to check, whatever the metric's outcome.
TEST(TypedAssistantTurnPresenter, ARefusedStrayCallIsNoBlockedRequestWhenTheRequestActed) {
    const QString acted = QStringLiteral(
        "The requested action was carried out. An extra action your words didn't ask "
        "for was refused.");
    const struct {
        const char* name;
        QList<QJsonObject> results;
        const char* outcome;
        const char* closingStart;
    } rows[] = {
        {"stray key refused, then the sum", {kListed, refused(false), kListed, kClicked}, "needsUser", ""},
        {"the sum, then a stray key refused", {kListed, kClicked, kListed, refused(false)}, "failed", ""},
        {"unverified sum beside a refusal",
         {kClickedUnverified, refused(false)},
         "needsUser",
         "The requested action was carried out, but its result was not independently verified."},
        {"a posted key beside a refusal",
         {kPosted, refused(false)},
         "needsUser",
         "The requested action was carried out, but its result was not independently verified. An extra action"},
        {"a key whose posting is unknown beside a refusal",
         {QJsonObject{{"status", "uncertain"}, {"verified", false}}, refused(false)},
         "needsUser",
         "An action was blocked or needs your input."},
        {"only the listing acted, its click refused",
         {kListed, refused(false)},
         "needsUser",
         "An action was blocked or needs your input."},
        {"a refusal and a question still open",
         {kClicked, refused(false), kConfirm},
         "needsUser",
         "An action was blocked or needs your input."},
        {"a refusal and a failure",
         {kClicked, refused(false), {{"status", "failed"}, {"error", "no window"}}},
         "failed",
         "An action was blocked or needs your input."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppState state;
        ManualClock clock;
        TypedAssistantTurnPresenter presenter(state, clock, {}, 1);
        presenter.beginUserTurn(QStringLiteral("23 plus 8"));
        for (const QJsonObject& result : row.results) presenter.recordToolResult(result);
        EXPECT_TRUE(presenter.settleToolFeedback(QString::fromLatin1(row.outcome)));
        presenter.cancel();
        const QString closing = presenter.assistantText();
        if (*row.closingStart)
            EXPECT_TRUE(closing.startsWith(QString::fromLatin1(row.closingStart))) << closing.toStdString();
        else
            EXPECT_EQ(closing.toStdString(), acted.toStdString());
    }
}

// The closing line after the model's last words: joined to them while the model's line is
// open, and a line of its own, with no blank lines at its top, once the model's turn ended it.
TEST(TypedAssistantTurnPresenter, TheClosingLineStartsALineOfItsOwnOnceTheModelsTurnEnded) {
    const QString closing = QStringLiteral("An action was blocked or needs your input.");
    const struct {
        const char* name;
        bool turnEnded;
        QStringList lines;
    } rows[] = {
        {"still open", false, {QStringLiteral("23 plus 8"), QStringLiteral("Done.\n\n") + closing}},
        {"ended", true, {QStringLiteral("23 plus 8"), QStringLiteral("Done."), closing}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppState state;
        ManualClock clock;
        TypedAssistantTurnPresenter presenter(state, clock, {}, 1);
        presenter.beginUserTurn(QStringLiteral("23 plus 8"));
        presenter.recordToolResult(kListed);
        presenter.recordToolResult(refused(false));
        GeminiLiveEvent::ServerContent said;
        said.outputTranscript = QStringLiteral("Done.");
        said.turnComplete = row.turnEnded;
        presenter.receive(said, true);
        EXPECT_TRUE(presenter.settleToolFeedback(QStringLiteral("needsUser")));
        presenter.cancel();
        QStringList lines;
        for (const CaptionLine& line : state.captions()) lines.append(line.text);
        ASSERT_EQ(lines.size(), row.lines.size()) << lines.join(u'|').toStdString();
        EXPECT_EQ(lines.mid(0, lines.size() - 1), row.lines.mid(0, lines.size() - 1)) << lines.join(u'|').toStdString();
        EXPECT_TRUE(lines.last().startsWith(row.lines.last())) << lines.join(u'|').toStdString();
    }
}

}  // namespace
}  // namespace qm::typedassistantturnpresentertests
