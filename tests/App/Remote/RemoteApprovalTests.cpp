#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "RemoteOperationFixture.h"
#include "Support/ScriptedAgentChatAdapter.h"

namespace qm::remoteapprovaltests {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

const QString kGone = QStringLiteral("That request isn't waiting anymore.");
const QString kQuestionGone = QStringLiteral("That question isn't waiting anymore.");

// A real chat session over a scripted adapter that asks for a permission and a question.
class RemoteApprovalTest : public test::RemoteOperationTest {
protected:
    void SetUp() override {
        RemoteOperationTest::SetUp();
        app->chats().sessionFactory = adapters.sessions(clock, home.path());
        card = addCard(AgentKind::claude, TerminalPresentationMode::tui);
        chat = app->chats().session(card.id);
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(runUntil([&] { return chat->isRunning() && !adapters.made.isEmpty(); }));
        AgentPermissionRequest request;
        request.id = QStringLiteral("p1");
        request.title = QStringLiteral("Bash");
        request.options = {AgentPermissionOption{.id = QStringLiteral("allow"), .label = QStringLiteral("Allow once")},
                           AgentPermissionOption{.id = QStringLiteral("deny"),
                                                 .label = QStringLiteral("Deny"),
                                                 .kind = AgentPermissionOptionKind::rejectOnce}};
        adapter().report(AgentChatEvent(AgentChatEvent::PermissionRequested{.messageID = {}, .request = request}));
        for (const QString& id : {QStringLiteral("q1"), QString()})
            adapter().report(AgentChatEvent(AgentChatEvent::QuestionRequested{
                .request =
                    AgentChatQuestionRequest{.id = id, .title = QStringLiteral("Pick"), .fields = {}, .method = {}}}));
        ASSERT_EQ(chat->transcript().pendingPermissions().size(), 1);
        ASSERT_EQ(chat->transcript().pendingQuestions.size(), 2);
    }

    test::ScriptedAgentChatAdapter& adapter() { return adapters.last(); }
    RemoteResponse respond(std::optional<QString> approval, std::optional<QString> option,
                           std::optional<QString> session = {}) {
        RemoteArgs args;
        args.sessionId = session ? *session : card.id.toString(QUuid::WithoutBraces).toUpper();
        args.approvalId = std::move(approval);
        args.optionId = std::move(option);
        return approvals->respond(args, 11);
    }

    test::ScriptedAdapterFactory adapters;
    CanvasNode card;
    AgentChatSession* chat = nullptr;
};

TEST_F(RemoteApprovalTest, APermissionChoiceReachesTheAgentOnlyWhenOffered) {
    struct Case {
        std::optional<QString> approval;
        std::optional<QString> option;
        bool answered;
    };
    const QList<Case> cases{{QStringLiteral("p2"), QStringLiteral("allow"), false},
                            {QStringLiteral("p1"), QStringLiteral("always"), false},
                            {QStringLiteral("p1"), std::nullopt, false},
                            {std::nullopt, QStringLiteral("allow"), false},
                            {QStringLiteral("p1"), QStringLiteral("deny"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.approval.value_or(QStringLiteral("-")) + u'/' + c.option.value_or(QStringLiteral("-"))).toStdString());
        const RemoteResponse answer = respond(c.approval, c.option);
        if (c.answered) {
            EXPECT_TRUE(answer.ok);
            EXPECT_TRUE(answer.snapshot.has_value());
            ASSERT_EQ(adapter().permissionAnswers.size(), 1);
            EXPECT_EQ(adapter().permissionAnswers.first().first, QStringLiteral("p1"));
            EXPECT_EQ(adapter().permissionAnswers.first().second.id, QStringLiteral("deny"));
            EXPECT_EQ(host.forcedPushes, 1);
        } else {
            EXPECT_EQ(answer, RemoteResponse::failure(11, kGone));
            EXPECT_TRUE(adapter().permissionAnswers.isEmpty());
            EXPECT_EQ(host.forcedPushes, 0);
        }
    }
}

TEST_F(RemoteApprovalTest, AQuestionAnswerIsTheFieldAndTheOptionAroundTheSeparator) {
    const QString sep(QChar(RemoteApprovals::separator));
    struct Case {
        QString approval;
        QString option;
        std::optional<QString> refusal;
    };
    const QList<Case> cases{
        {QStringLiteral("question:q1"), QStringLiteral("choice"), kQuestionGone},
        {QStringLiteral("question:q1"), QStringLiteral("a") + sep + QStringLiteral("b") + sep, kQuestionGone},
        {QStringLiteral("question:q9"), QStringLiteral("f") + sep + QStringLiteral("o"), kQuestionGone},
        {QStringLiteral("question:q1"), QStringLiteral("f1") + sep + QStringLiteral("o2"), std::nullopt},
        // Nothing after the prefix names the question without an id; empty parts pass as they are.
        {QStringLiteral("question:"), sep + QStringLiteral("o3"), std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.approval + u'/' + c.option).toStdString());
        const qsizetype before = adapter().responses.size();
        const RemoteResponse answer = respond(c.approval, c.option);
        if (c.refusal) {
            EXPECT_EQ(answer, RemoteResponse::failure(11, *c.refusal));
            EXPECT_EQ(adapter().responses.size(), before);
        } else {
            EXPECT_TRUE(answer.ok);
            ASSERT_EQ(adapter().responses.size(), before + 1);
            const QStringList parts = c.option.split(sep);
            EXPECT_EQ(adapter().responses.last().questionID, c.approval.mid(9));
            EXPECT_EQ(adapter().responses.last().answers, (QMap<QString, QStringList>{{parts[0], {parts[1]}}}));
        }
    }
    adapter().acceptsAnswers = false;
    EXPECT_EQ(respond(QStringLiteral("question:q1"), QStringLiteral("f1") + sep + QStringLiteral("o2")),
              RemoteResponse::failure(11, QStringLiteral("That question changed. Look at it again.")));
}

TEST_F(RemoteApprovalTest, ACardWithoutAChatOrAnUnknownCardHasNothingWaiting) {
    const CanvasNode terminal = addCard(AgentKind::claude, TerminalPresentationMode::terminal);
    for (const QString& session :
         {terminal.id.toString(QUuid::WithoutBraces), QStringLiteral("nope"), QUuid::createUuid().toString()}) {
        SCOPED_TRACE(session.toStdString());
        EXPECT_EQ(respond(QStringLiteral("p1"), QStringLiteral("allow"), session), RemoteResponse::failure(11, kGone));
    }
    EXPECT_TRUE(adapter().permissionAnswers.isEmpty());
}

class RemoteWorkspaceTest : public test::RemoteOperationTest {};

TEST_F(RemoteWorkspaceTest, SwitchingConfirmsTheActiveWorkspaceAndGivesUpAfterTwoAttempts) {
    const QUuid workspaceB = addWorkspace(projectB);
    auto switching = approvals->switchWorkspace(workspaceB);
    EXPECT_TRUE(QCoro::waitFor(switching));
    EXPECT_EQ(app->workspaces().activeWorkspaceID(), workspaceB);

    // A workspace that never becomes active: two switches and two pauses of 0.4 s.
    auto result = std::make_shared<std::optional<bool>>();
    auto collect = [](QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await task;
    };
    (void)collect(approvals->switchWorkspace(QUuid::createUuid()), result);
    for (int pause = 0; pause < 2; ++pause) {
        waitUntil([] { return false; }, 20ms);
        EXPECT_FALSE(result->has_value()) << pause;
        clock.advance(400ms);
    }
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(**result);
    EXPECT_EQ(app->workspaces().activeWorkspaceID(), workspaceB);
}

TEST_F(RemoteWorkspaceTest, ACardsWorkspaceComesForwardOnlyWhenItIsAnother) {
    const CanvasNode card = addCard(AgentKind::shell, TerminalPresentationMode::terminal);
    ASSERT_EQ(app->terminals().workspaceID(card.id), workspaceA);
    auto same = approvals->bringWorkspaceForward(card.id);
    EXPECT_TRUE(QCoro::waitFor(same));
    // A session of no workspace needs nothing.
    auto none = approvals->bringWorkspaceForward(QUuid::createUuid());
    EXPECT_TRUE(QCoro::waitFor(none));

    const QUuid workspaceB = addWorkspace(projectB);
    auto toB = approvals->switchWorkspace(workspaceB);
    ASSERT_TRUE(QCoro::waitFor(toB));
    auto back = approvals->bringWorkspaceForward(card.id);
    EXPECT_TRUE(QCoro::waitFor(back));
    EXPECT_EQ(app->workspaces().activeWorkspaceID(), workspaceA);
}

}  // namespace
}  // namespace qm::remoteapprovaltests
