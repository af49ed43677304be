#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/QuestionCardModel.h"
#include "UI/Support/ChatCardViewFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::questioncardtests {
namespace {

using namespace std::chrono_literals;

const QString kQuestionMethod = QStringLiteral("item/tool/requestUserInput");
const QString kChangedMessage =
    QStringLiteral("This request changed or the agent disconnected. Read the current request before retrying.");

AgentChatQuestionField::Option choice(const QString& id, const QString& detail = {}) {
    return {.id = id, .label = id.toUpper(), .detail = detail};
}

AgentChatQuestionField textField(const QString& id, const QString& title) {
    return {.id = id, .title = title, .required = true, .type = QStringLiteral("string")};
}

AgentChatQuestionField choiceField(const QString& id, bool multiple) {
    return {.id = id,
            .title = QStringLiteral("Pick"),
            .options = {choice(QStringLiteral("a")), choice(QStringLiteral("b"), QStringLiteral("the second")),
                        choice(QStringLiteral("c"))},
            .multiple = multiple,
            .required = true};
}

AgentChatQuestionRequest questionOf(const QString& id, QList<AgentChatQuestionField> fields,
                                    std::optional<QString> url = std::nullopt) {
    return {.id = id,
            .title = QStringLiteral("Question ") + id,
            .fields = std::move(fields),
            .method = kQuestionMethod,
            .url = std::move(url)};
}

AgentChatEvent asked(const AgentChatQuestionRequest& request) {
    return AgentChatEvent(AgentChatEvent::QuestionRequested{.request = request});
}

QVariant fieldValue(const QuestionCardModel& card, int field, const char* role) {
    return card.fields()->value(QString::number(field), QString::fromLatin1(role));
}

AgentChatRowListModel* optionsOf(const QuestionCardModel& card, int field) {
    return qobject_cast<AgentChatRowListModel*>(fieldValue(card, field, "options").value<QObject*>());
}

QStringList selectedOptions(const QuestionCardModel& card, int field) {
    QStringList selected;
    AgentChatRowListModel* options = optionsOf(card, field);
    for (const AgentChatRowListModel::Row& row : options->rows()) {
        const bool picked = options->value(row.key, QStringLiteral("selected")).toBool();
        EXPECT_EQ(options->value(row.key, QStringLiteral("symbol")).toString(),
                  picked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
        if (picked) selected.append(options->value(row.key, QStringLiteral("optionID")).toString());
    }
    return selected;
}

// Records what the desktop was asked to open.
class OpenedPages : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& address) { opened.append(address); }
};

// Every message logged while it lives, whatever its category.
class EveryLogLine {
public:
    EveryLogLine() {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&EveryLogLine::handle);
    }
    ~EveryLogLine() { qInstallMessageHandler(s_previous); }
    EveryLogLine(const EveryLogLine&) = delete;
    EveryLogLine& operator=(const EveryLogLine&) = delete;
    const QStringList& lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        s_lines.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
        if (s_previous) s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// A card over a session that runs no agent: what the form shows and keeps.
class QuestionCardValues : public ::testing::Test {
protected:
    AgentChatSession session{QUuid::createUuid()};
};

TEST_F(QuestionCardValues, PicksFollowSingleAndMultipleChoiceAndTypingReplacesThem) {
    QuestionCardModel card(session,
                           questionOf(QStringLiteral("q"), {choiceField(QStringLiteral("one"), false),
                                                            choiceField(QStringLiteral("many"), true)}),
                           0);
    const auto answer = [&](const QString& field) { return card.answers().value(field); };

    card.pick(QStringLiteral("one"), QStringLiteral("a"));
    card.pick(QStringLiteral("one"), QStringLiteral("b"));
    EXPECT_EQ(answer(QStringLiteral("one")), QStringList{QStringLiteral("b")});
    // A second press keeps a single choice.
    card.pick(QStringLiteral("one"), QStringLiteral("b"));
    EXPECT_EQ(answer(QStringLiteral("one")), QStringList{QStringLiteral("b")});
    EXPECT_EQ(selectedOptions(card, 0), QStringList{QStringLiteral("b")});

    card.pick(QStringLiteral("many"), QStringLiteral("a"));
    card.pick(QStringLiteral("many"), QStringLiteral("b"));
    EXPECT_EQ(selectedOptions(card, 1), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    card.pick(QStringLiteral("many"), QStringLiteral("a"));
    EXPECT_EQ(answer(QStringLiteral("many")), QStringList{QStringLiteral("b")});
    EXPECT_EQ(selectedOptions(card, 1), QStringList{QStringLiteral("b")});
    card.pick(QStringLiteral("many"), QStringLiteral("b"));
    EXPECT_TRUE(card.answers().contains(QStringLiteral("many")));
    EXPECT_TRUE(answer(QStringLiteral("many")).isEmpty());
    // An option the field does not offer picks nothing.
    card.pick(QStringLiteral("many"), QStringLiteral("z"));
    EXPECT_TRUE(answer(QStringLiteral("many")).isEmpty());

    // Typed text replaces the picks; a pick afterwards shows in the input as its id.
    card.pick(QStringLiteral("many"), QStringLiteral("a"));
    card.pick(QStringLiteral("many"), QStringLiteral("c"));
    card.setText(QStringLiteral("many"), QStringLiteral("something else"));
    EXPECT_EQ(answer(QStringLiteral("many")), QStringList{QStringLiteral("something else")});
    EXPECT_TRUE(selectedOptions(card, 1).isEmpty());
    EXPECT_EQ(fieldValue(card, 1, "text").toString(), QStringLiteral("something else"));
    card.pick(QStringLiteral("one"), QStringLiteral("c"));
    EXPECT_EQ(fieldValue(card, 0, "text").toString(), QStringLiteral("c"));
}

TEST_F(QuestionCardValues, EachFieldShowsTheInputItsKindAsksFor) {
    const struct {
        const char* name;
        AgentChatQuestionField field;
        QString title;
        bool input;
        bool masked;
        QString placeholder;
    } cases[] = {
        {"free text", textField(QStringLiteral("f"), QStringLiteral("Branch")), QStringLiteral("Branch *"), true, false,
         QStringLiteral("Your answer")},
        {"options only", {.id = "f", .title = "Mode", .options = {choice("a")}}, "Mode", false, false, "Your answer"},
        {"options and other",
         {.id = "f", .title = "Mode", .options = {choice("a")}, .allowsOther = true},
         "Mode",
         true,
         false,
         "Your answer"},
        {"object", {.id = "f", .title = "Data", .type = "object"}, "Data", true, false, "JSON response"},
        {"array", {.id = "f", .title = "Data", .type = "array"}, "Data", true, false, "JSON response"},
        {"json", {.id = "f", .title = "Data", .type = "json"}, "Data", true, false, "JSON response"},
        {"Object in capitals", {.id = "f", .title = "Data", .type = "Object"}, "Data", true, false, "Your answer"},
        {"number", {.id = "f", .title = "Count", .type = "number"}, "Count", true, false, "Your answer"},
        {"secret", {.id = "f", .title = "Token", .secret = true, .type = "json"}, "Token", true, true, "Your answer"},
        {"secret with options",
         {.id = "f", .title = "Token", .options = {choice("a")}, .allowsOther = true, .secret = true},
         "Token",
         true,
         true,
         "Your answer"},
    };
    for (const auto& c : cases) {
        QuestionCardModel card(session, questionOf(QStringLiteral("q"), {c.field}), 0);
        EXPECT_EQ(fieldValue(card, 0, "title").toString(), c.title) << c.name;
        EXPECT_EQ(fieldValue(card, 0, "showsInput").toBool(), c.input) << c.name;
        EXPECT_EQ(fieldValue(card, 0, "masked").toBool(), c.masked) << c.name;
        EXPECT_EQ(fieldValue(card, 0, "placeholder").toString(), c.placeholder) << c.name;
        EXPECT_EQ(optionsOf(card, 0)->count(), c.field.options.size()) << c.name;
    }
}

TEST_F(QuestionCardValues, OnlyAWebAddressGetsALinkAndAnyAddressAsksToContinue) {
    OpenedPages pages;
    for (const char* scheme : {"http", "https", "file", "javascript", "HTTPS"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &pages, "open");
    const struct {
        const char* name;
        std::optional<QString> url;
        bool link;
        QString caption;
    } cases[] = {
        {"none", std::nullopt, false, QStringLiteral("Send answer")},
        {"https", QStringLiteral("https://example.com/authorize?x=1"), true, QStringLiteral("Continue")},
        {"http", QStringLiteral("http://127.0.0.1:8080/callback"), true, QStringLiteral("Continue")},
        {"capitals", QStringLiteral("HTTPS://Example.com/"), true, QStringLiteral("Continue")},
        {"file", QStringLiteral("file:///etc/passwd"), false, QStringLiteral("Continue")},
        {"script", QStringLiteral("javascript:alert(1)"), false, QStringLiteral("Continue")},
        {"unparsable", QStringLiteral("http://[::1"), false, QStringLiteral("Continue")},
        {"empty", QString(), false, QStringLiteral("Continue")},
    };
    for (const auto& c : cases) {
        pages.opened.clear();
        QuestionCardModel card(session, questionOf(QStringLiteral("q"), {}, c.url), 0);
        EXPECT_EQ(card.showsPageStep(), c.link) << c.name;
        EXPECT_EQ(card.primaryCaption(), c.caption) << c.name;
        card.openPage();
        EXPECT_EQ(pages.opened.size(), c.link ? 1 : 0) << c.name;
        if (c.link) {
            EXPECT_EQ(pages.opened.first(), card.page()) << c.name;
        }
    }
    for (const char* scheme : {"http", "https", "file", "javascript", "HTTPS"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// A real session over a scripted adapter, with cards made as the chat card makes them.
class QuestionCardSession : public ::testing::Test {
protected:
    void SetUp() override {
        session.reset(adapters.sessions(
            clock, home.path())({.id = QUuid::createUuid(), .agent = AgentKind::codex, .directory = home.path()}));
        QCoro::waitFor(session->start());
    }
    void TearDown() override { session->stop(); }

    test::ScriptedAgentChatAdapter& adapter() { return adapters.last(); }
    void report(const AgentChatEvent& event) {
        adapter().report(event);
        clock.advance(50ms);
        QCoreApplication::processEvents();
    }

    QTemporaryDir home;
    ManualClock clock;
    test::ScriptedAdapterFactory adapters;
    std::unique_ptr<AgentChatSession> session;
};

TEST_F(QuestionCardSession, OnlyTheRunThatAskedStillWaitingGetsTheAnswer) {
    const AgentChatQuestionRequest question = questionOf(QStringLiteral("q1"), {choiceField("f", false)});
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"restarted, asked again with the same id",
         [&] {
             session->stop();
             QCoro::waitFor(session->start());
             report(asked(question));
         }},
        {"stopped", [this] { session->stop(); }},
        {"resolved", [this] { report(AgentChatEvent(AgentChatEvent::QuestionResolved{.id = QStringLiteral("q1")})); }},
        {"declined by the adapter", [this] { adapter().acceptsAnswers = false; }},
    };
    for (const auto& c : cases) {
        if (!session->adapter() || !adapter().running) QCoro::waitFor(session->start());
        adapter().acceptsAnswers = true;
        report(asked(question));
        ASSERT_EQ(session->pendingQuestions().size(), 1) << c.name;
        QuestionCardModel card(*session, question, session->questionGeneration());
        test::ScriptedAgentChatAdapter* before = &adapter();
        const qsizetype sentBefore = before->responses.size();
        c.change();

        // The check still comes first.
        EXPECT_FALSE(card.submit(false)) << c.name;
        EXPECT_EQ(card.error(), QStringLiteral("Answer ‘Pick’ first.")) << c.name;
        card.pick(QStringLiteral("f"), QStringLiteral("a"));
        EXPECT_FALSE(card.submit(false)) << c.name;
        EXPECT_EQ(card.error(), kChangedMessage) << c.name;
        EXPECT_TRUE(card.showsError()) << c.name;
        EXPECT_EQ(before->responses.size(), sentBefore) << c.name;
        for (const auto& made : adapters.made) EXPECT_EQ(made->responses.size(), made.get() == before ? sentBefore : 0);
        if (!session->pendingQuestions().isEmpty())
            report(AgentChatEvent(AgentChatEvent::QuestionResolved{.id = QStringLiteral("q1")}));
    }
}

TEST_F(QuestionCardSession, TheSessionsCurrentCopyIsAnsweredAndACancelIsNeverRefused) {
    const AgentChatQuestionRequest question = questionOf(QStringLiteral("q1"), {textField("f", "Field")});
    report(asked(question));
    QuestionCardModel card(*session, question, session->questionGeneration());
    ASSERT_TRUE(card.submit(true));
    ASSERT_EQ(adapter().responses.size(), 1);
    EXPECT_EQ(adapter().responses[0].questionID, QStringLiteral("q1"));
    EXPECT_TRUE(adapter().responses[0].cancelled);
    EXPECT_FALSE(card.showsError());
}

// A Codex chat card of the real canvas screen, its chat a real session over scripted adapters.
class QuestionCardView : public test::ChatCardViewFixture<> {
protected:
    AgentKind cardAgent() const override { return AgentKind::codex; }
    QSizeF cardSize() const override { return {760, 720}; }

    QQuickItem* questionCard(const QString& id) const {
        return part(QStringLiteral("agentChatQuestion-") + QuestionCardModel::keyFor(chat->questionGeneration(), id));
    }
    QQuickItem* inCard(const QString& id, const QString& name) const {
        QQuickItem* item = questionCard(id);
        return item ? itemNamed(item, name) : nullptr;
    }
    QuestionCardModel* modelOf(const QString& id) const {
        QQuickItem* item = questionCard(id);
        return item ? qobject_cast<QuestionCardModel*>(item->property("question").value<QObject*>()) : nullptr;
    }
    void press(const QString& id, const QString& name) {
        QQuickItem* item = inCard(id, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ui.reveal(item);
        ui.click(item);
        ui.settle();
    }
    void type(const QString& id, const QString& fieldID, const QString& text) {
        press(id, QStringLiteral("agentQuestionInput-") + fieldID);
        for (const QChar c : text) QTest::keyClick(ui.window(), c.toLatin1());
        ui.settle();
    }
    QString errorOf(const QString& id) const {
        QQuickItem* error = inCard(id, QStringLiteral("agentQuestionError"));
        return error && error->isVisible() ? error->property("text").toString() : QString();
    }
};

TEST_F(QuestionCardView, ARequiredFieldLeftEmptySendsNothingAndAnAnsweredCardSendsOnceAndGoes) {
    report(asked(questionOf(QStringLiteral("q1"), {textField("branch", "Field")})));
    ASSERT_NE(questionCard(QStringLiteral("q1")), nullptr);
    EXPECT_EQ(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionTitle"))->property("text").toString(),
              QStringLiteral("Question q1"));
    EXPECT_EQ(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionSubmit"))->property("text").toString(),
              QStringLiteral("Send answer"));
    EXPECT_FALSE(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionError"))->isVisible());
    EXPECT_FALSE(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionOpenPage"))->isVisible());

    press(QStringLiteral("q1"), QStringLiteral("agentQuestionSubmit"));
    EXPECT_EQ(errorOf(QStringLiteral("q1")), QStringLiteral("Answer ‘Field’ first."));
    EXPECT_TRUE(adapter().responses.isEmpty());

    type(QStringLiteral("q1"), QStringLiteral("branch"), QStringLiteral("main"));
    QPointer<QuestionCardModel> model = modelOf(QStringLiteral("q1"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->answers().value(QStringLiteral("branch")), QStringList{QStringLiteral("main")});
    press(QStringLiteral("q1"), QStringLiteral("agentQuestionSubmit"));
    ASSERT_EQ(adapter().responses.size(), 1);
    EXPECT_EQ(adapter().responses[0].questionID, QStringLiteral("q1"));
    EXPECT_EQ(adapter().responses[0].answers.value(QStringLiteral("branch")), QStringList{QStringLiteral("main")});
    EXPECT_FALSE(adapter().responses[0].cancelled);
    // The card waits for the agent, its earlier message unchanged.
    EXPECT_NE(questionCard(QStringLiteral("q1")), nullptr);
    EXPECT_EQ(errorOf(QStringLiteral("q1")), QStringLiteral("Answer ‘Field’ first."));

    report(AgentChatEvent(AgentChatEvent::QuestionResolved{.id = QStringLiteral("q1")}));
    EXPECT_EQ(questionCard(QStringLiteral("q1")), nullptr);
    EXPECT_FALSE(part(QStringLiteral("agentChatQuestions"))->isVisible());
    // The answers went with the card, at the event loop's next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(model.isNull());
    EXPECT_EQ(adapter().responses.size(), 1);
}

// The Codex adapter resolves the question inside the press that answers it: the card
// goes while its own submit still runs.
TEST_F(QuestionCardView, ACardResolvedInsideItsOwnPressGoesSafely) {
    adapter().resolvesAnswered = true;
    report(asked(questionOf(QStringLiteral("q1"), {choiceField("mode", false)})));
    press(QStringLiteral("q1"), QStringLiteral("agentQuestionOption-mode-a"));
    QPointer<QuestionCardModel> model = modelOf(QStringLiteral("q1"));
    ASSERT_NE(model, nullptr);
    press(QStringLiteral("q1"), QStringLiteral("agentQuestionSubmit"));
    ASSERT_EQ(adapter().responses.size(), 1);
    EXPECT_TRUE(chat->pendingQuestions().isEmpty());
    EXPECT_EQ(questionCard(QStringLiteral("q1")), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(model.isNull());
}

TEST_F(QuestionCardView, TwoPendingQuestionsAreTwoCardsEachWithItsOwnAnswers) {
    report(asked(questionOf(QStringLiteral("q1"), {choiceField("mode", false)})));
    report(asked(questionOf(QStringLiteral("q2"), {choiceField("mode", true)}, QStringLiteral("https://example.com"))));
    ASSERT_NE(questionCard(QStringLiteral("q1")), nullptr);
    ASSERT_NE(questionCard(QStringLiteral("q2")), nullptr);
    EXPECT_LT(ui.sceneRect(questionCard(QStringLiteral("q1"))).bottom(),
              ui.sceneRect(questionCard(QStringLiteral("q2"))).top());
    EXPECT_TRUE(inCard(QStringLiteral("q2"), QStringLiteral("agentQuestionOpenPage"))->isVisible());
    EXPECT_EQ(inCard(QStringLiteral("q2"), QStringLiteral("agentQuestionSubmit"))->property("text").toString(),
              QStringLiteral("Continue"));
    // Options only: no input.
    EXPECT_EQ(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionInput-mode")), nullptr);

    press(QStringLiteral("q1"), QStringLiteral("agentQuestionOption-mode-b"));
    press(QStringLiteral("q2"), QStringLiteral("agentQuestionOption-mode-a"));
    press(QStringLiteral("q2"), QStringLiteral("agentQuestionOption-mode-c"));
    EXPECT_EQ(modelOf(QStringLiteral("q1"))->answers().value(QStringLiteral("mode")), QStringList{QStringLiteral("b")});
    EXPECT_EQ(modelOf(QStringLiteral("q2"))->answers().value(QStringLiteral("mode")),
              (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionOption-mode-b"))->property("selected"), true);
    EXPECT_EQ(inCard(QStringLiteral("q2"), QStringLiteral("agentQuestionOption-mode-b"))->property("selected"), false);

    press(QStringLiteral("q2"), QStringLiteral("agentQuestionSubmit"));
    ASSERT_EQ(adapter().responses.size(), 1);
    EXPECT_EQ(adapter().responses[0].questionID, QStringLiteral("q2"));
    report(AgentChatEvent(AgentChatEvent::QuestionResolved{.id = QStringLiteral("q2")}));
    EXPECT_EQ(questionCard(QStringLiteral("q2")), nullptr);
    // The other card kept its answers.
    ASSERT_NE(modelOf(QStringLiteral("q1")), nullptr);
    EXPECT_EQ(modelOf(QStringLiteral("q1"))->answers().value(QStringLiteral("mode")), QStringList{QStringLiteral("b")});
}

TEST_F(QuestionCardView, ASecretIsMaskedCannotBeCopiedAndIsNeverLogged) {
    const QString secret = QStringLiteral("hunter2-s3cret");
    AgentChatQuestionField token{.id = QStringLiteral("token"),
                                 .title = QStringLiteral("Token"),
                                 .options = {choice(QStringLiteral("saved"))},
                                 .allowsOther = true,
                                 .secret = true,
                                 .required = true};
    EveryLogLine log;
    report(asked(questionOf(QStringLiteral("q1"), {token})));
    EXPECT_NE(inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionOption-token-saved")), nullptr);
    QQuickItem* input = inCard(QStringLiteral("q1"), QStringLiteral("agentQuestionInput-token"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->property("echoMode").toInt(), 2);  // TextInput.Password
    type(QStringLiteral("q1"), QStringLiteral("token"), secret);
    EXPECT_EQ(input->property("text").toString(), secret);
    EXPECT_NE(input->property("displayText").toString(), secret);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QMetaObject::invokeMethod(input, "selectAll");
    QMetaObject::invokeMethod(input, "copy");
    QMetaObject::invokeMethod(input, "cut");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    press(QStringLiteral("q1"), QStringLiteral("agentQuestionSubmit"));
    ASSERT_EQ(adapter().responses.size(), 1);
    EXPECT_EQ(adapter().responses[0].answers.value(QStringLiteral("token")), QStringList{secret});
    EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const QString& line) {
        return line.contains(QStringLiteral("question card submit"));
    })) << log.lines().join(u'\n').toStdString();
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

}  // namespace
}  // namespace qm::questioncardtests

#include "AgentQuestionCardTests.moc"
