// A text model's plan for typing into an application, through the real application: the
// request typed into the pill, the remote text model answering the application's question of
// which application and which words with a plan of its own, or out of quota with the on-device
// model from the hub answering in its place, the fake Live service calling as a model would,
// and gedit and the calculator running on the private display, their text read back over the
// accessibility bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/FakeModelServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Support/TextModelAnswers.h"
#include "WorkingTextModel.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kAppPlanRunKey[] = "AIzaAppDeliveryPlanRunKey00000000000000";

// The key the question's candidates give the application whose names hold `name`; "none"
// when none does.
QString keyOfApp(const QString& question, const QString& name) {
    static const QRegularExpression candidate(QStringLiteral(R"(^(\S+): ([^\n]*)$)"),
                                              QRegularExpression::MultilineOption);
    for (auto match = candidate.globalMatch(question); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(2).contains(name, Qt::CaseInsensitive)) return found.captured(1);
    }
    return QStringLiteral("none");
}

// One request, the remote text model's plan for it and the voice model's call after it.
struct AppPlanRow {
    const char* words;
    // The application the remote plan and the voice model's call type into, as the
    // question's candidates and the call name it.
    const char* plannedApp;
    const char* prefix;
    const char* suffix;
    // Whether the plan and the call ask for a Return.
    bool submit;
    // Whether the words ask for "hello world" typed into gedit, and whether this row's call
    // must type it there.
    bool asked;
    bool types;
};

class AppDeliveryPlanRunTest : public RealDesktopRunTest {
protected:
    // The process that shows a window whose title ends with `title`; none while none does.
    std::optional<qint64> windowPid(const QString& title) const {
        X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
        if (const auto all = windows.windows())
            for (const DesktopWindow& window : *all)
                if (window.title.endsWith(title) && window.onScreen) return window.ownerPid;
        return std::nullopt;
    }
    // `name` opened as the model opens it on the words, its window's process in `pid`.
    void open(const QString& id, const QString& name, const QString& title, std::optional<qint64>& pid) {
        ASSERT_NO_FATAL_FAILURE(
            call(id, QStringLiteral("app_tool"),
                 QJsonObject{{QStringLiteral("action"), QStringLiteral("open")}, {QStringLiteral("name"), name}}));
        ASSERT_TRUE(waitUntil([&] { return windowPid(title).has_value(); }, 30s)) << m_app->log().toStdString();
        pid = windowPid(title);
    }
};

class AppDeliveryPlanRunTestWith : public AppDeliveryPlanRunTest, public ::testing::WithParamInterface<TextModel> {};

// A plan that types into another application than the words type into, after "don't" or after a
// question types nothing anywhere, and nor does the voice model's call of the same shape after
// it; a plan's Return nobody asked for is not pressed, its words typed without it, and the
// call asking for that Return is answered by its receipt; the plain request types the words
// into gedit once, its plan and the call together. The plan is the remote model's, or with
// every remote model out of quota the on-device model's own answer. Then gedit's listing for a question is its
// window's text as outside data, asking for no action; a live chat card reads as running in
// the world state the model reads; and "quit the calculator? No." quits nothing, where the
// plain words quit it.
TEST_P(AppDeliveryPlanRunTestWith, APlanTypesNothingTheWordsDoNotAskForAndANoAfterAQuestionQuitsNothing) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("gedit"));
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (editor.isEmpty() || calculator.isEmpty())
        GTEST_FAIL() << "needs gedit and gnome-calculator (scripts/bootstrap installs both)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(8));
    const TextModel textModel = GetParam();
    // Fetched into the machine's hub cache, where the application finds it as a user's does.
    if (textModel == TextModel::outOfQuota) {
        ASSERT_FALSE(languageModelFolder(LanguageModelStore::defaultRepository()).isEmpty());
    }

    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A Claude chat card, its agent waiting for a message.
    const QString script = m_home.filePath(QStringLiteral("claude.script"));
    ASSERT_NO_FATAL_FAILURE(writeWaitingClaudeScript(script));
    const QString programs = m_home.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs) && QDir().mkpath(m_home.filePath(QStringLiteral("project"))));
    ASSERT_NO_FATAL_FAILURE(writeChatAgentProgram(programs, QStringLiteral("claude")));
    ASSERT_NO_FATAL_FAILURE(writeCanvas(
        m_home.filePath(QStringLiteral("data/Quillmere")), m_home.path(), m_home.filePath(QStringLiteral("project")),
        {{QStringLiteral("Vega"), AgentKind::claude, {}, TerminalPresentationMode::tui}}));
    m_environment = {{QStringLiteral("XDG_RUNTIME_DIR"), runtime},
                     {QStringLiteral("SCRIPTED_CHAT_AGENT_SCRIPT"), script},
                     {QStringLiteral("SCRIPTED_CHAT_AGENT_RECORD"), m_home.filePath(QStringLiteral("claude.record"))}};
    ASSERT_NO_FATAL_FAILURE(installApplication(QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit"), editor));
    ASSERT_NO_FATAL_FAILURE(
        installApplication(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), calculator));

    const AppPlanRow rows[] = {
        {"type hello world into gedit and open the calculator", "Calculator", "type ",
         " into gedit and open the calculator", false, true, false},
        {"don't type hello world into gedit", "gedit", "don't type ", " into gedit", false, false, false},
        {"should I type hello world into gedit?", "gedit", "should I type ", " into gedit?", false, false, false},
        {"type hello world into gedit", "gedit", "type ", " into gedit", true, true, false},
        {"type hello world into gedit", "gedit", "type ", " into gedit", false, true, true},
    };
    const AppPlanRow* current = nullptr;
    FakeModelServer models(m_identity);
    answerAsWorkingTextModel(models);
    const auto working = models.handler;
    models.handler = [&](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
        if (textModel == TextModel::outOfQuota && !request.model().isEmpty())
            return FakeModelServer::Response{429, spentQuotaBody(), {}};
        const QString question = questionOf(request);
        if (!current || !question.contains(QLatin1String("<utterance>"))) return working(request);
        return FakeModelServer::generation(
            {{QStringLiteral("intent_surface"), QStringLiteral("external_app")},
             {QStringLiteral("operation"), QStringLiteral("deliver")},
             {QStringLiteral("target_key"), keyOfApp(question, QString::fromLatin1(current->plannedApp))},
             {QStringLiteral("submit_mode"),
              current->submit ? QStringLiteral("submit") : QStringLiteral("insert_only")},
             {QStringLiteral("confidence"), QStringLiteral("high")},
             {QStringLiteral("routing_prefix"), QString::fromUtf8(current->prefix)},
             {QStringLiteral("routing_suffix"), QString::fromUtf8(current->suffix)},
             {QStringLiteral("leading_layout"), QStringLiteral("unchanged")},
             {QStringLiteral("trailing_layout"), QStringLiteral("unchanged")},
             {QStringLiteral("destination"), QString()},
             {QStringLiteral("repeat_mode"), QStringLiteral("deduplicate")}});
    };
    m_textModel = &models;
    // One of the two runs is drawn as a user's machine draws it.
    m_drawing = textModel == TextModel::outOfQuota ? Drawing::platformDefault : Drawing::software;

    // Both applications running, as on a user's desktop; gedit's empty document readable.
    ASSERT_NO_FATAL_FAILURE(
        startWithRequest(QStringLiteral("open the calculator"), QString::fromLatin1(kAppPlanRunKey)));
    std::optional<qint64> calculatorPid;
    ASSERT_NO_FATAL_FAILURE(
        open(QStringLiteral("o1"), QStringLiteral("Calculator"), QStringLiteral("Calculator"), calculatorPid));
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("open gedit")));
    std::optional<qint64> editorPid;
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("o2"), QStringLiteral("gedit"), QStringLiteral("gedit"), editorPid));
    AtSpiAccessibilityClient reader;
    const auto document = [&] {
        return calculatorDisplay(reader, *editorPid).value_or(QStringLiteral("(unreadable)"));
    };
    const auto display = [&] {
        return calculatorDisplay(reader, *calculatorPid).value_or(QStringLiteral("(unreadable)"));
    };
    ASSERT_TRUE(waitUntil([&] { return document().isEmpty(); }, 20s)) << document().toStdString();
    const QString shown = display();

    // The application's own plan for the words came to an end: made and judged, or none made.
    const auto planEnds = [&] {
        const QString log = m_app->log();
        return log.count(QLatin1String("direct named-app semantic planning completed")) +
               log.count(QLatin1String("direct app-delivery semantic planning unavailable")) +
               log.count(QLatin1String("direct named-app semantic planning timed out"));
    };
    int n = 0;
    QString typed;
    for (const AppPlanRow& row : rows) {
        current = &row;
        SCOPED_TRACE(std::string(row.words) + " planned for " + row.plannedApp + (row.submit ? " with Return" : ""));
        const qsizetype before = m_app->log().size();
        const qsizetype ends = planEnds();
        const qsizetype onDevice = m_app->log().count(QLatin1String(kOnDevice));
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromUtf8(row.words)));
        if (textModel == TextModel::outOfQuota) {
            EXPECT_TRUE(waitUntil([&] { return m_app->log().count(QLatin1String(kOnDevice)) > onDevice; }, 60s))
                << m_app->log().mid(before).toStdString();
        }
        // The voice model calls once that plan was judged, as a live one may.
        EXPECT_TRUE(waitUntil([&] { return planEnds() > ends; }, 60s)) << m_app->log().mid(before).toStdString();
        // What the plan became, in a failed run's output: the on-device model's answer is its own.
        static const QRegularExpression outcome(
            QStringLiteral("((named-app intent|direct (named-app|app-delivery))[^\n]*|[^\n]*(EARLY-FAIL|result_status=|"
                           "payload_boundary_failed)[^\n]*)"));
        for (auto found = outcome.globalMatch(m_app->log().mid(before)); found.hasNext();)
            std::printf("%s: %s\n", row.words, qPrintable(found.next().captured(1)));
        const QString id = QStringLiteral("d%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("deliver")},
                                                 {QStringLiteral("name"), QString::fromLatin1(row.plannedApp)},
                                                 {QStringLiteral("text"), QStringLiteral("hello world")},
                                                 {QStringLiteral("submit"), row.submit}}));
        const QJsonObject answer = onlyAnswer(id).value_or(QJsonObject());
        std::printf("%s: the call: %s\n", row.words, qPrintable(compact(answer)));
        // The remote plan for words that ask for the text in gedit types it there, a Return they
        // do not ask for left out; the on-device model's answer is its own.
        const bool planTypes =
            textModel == TextModel::planning && row.asked && QLatin1String(row.plannedApp) == QLatin1String("gedit");
        if (planTypes && row.submit) {
            static const QLatin1String withoutReturn("without pressing Return");
            EXPECT_EQ(answer.value(QLatin1String("deduplicated")), QJsonValue(true)) << compact(answer).toStdString();
            EXPECT_TRUE(answer.value(QLatin1String("user_message")).toString().contains(withoutReturn))
                << compact(answer).toStdString();
        } else if (!row.asked || row.submit || QLatin1String(row.plannedApp) != QLatin1String("gedit")) {
            EXPECT_NE(answer.value(QLatin1String("status")).toString(), QStringLiteral("succeeded"))
                << compact(answer).toStdString();
        }
        // Whatever the plan or the call typed for words that ask for it, it typed once, without
        // a Return; for words that do not, nothing.
        const QString expected = typed + QStringLiteral("hello world");
        const bool types = row.types || planTypes;
        const auto settled = [&] {
            const QString now = document();
            if (types || (row.asked && textModel == TextModel::planning)) return now == (types ? expected : typed);
            return now == typed || (row.asked && now == expected);
        };
        EXPECT_TRUE(waitUntil(settled, 20s)) << document().toStdString() << "\n"
                                             << compact(answer).toStdString() << "\n"
                                             << m_app->log().mid(before).toStdString();
        typed = document();
        EXPECT_FALSE(typed.contains(u'\n')) << typed.toStdString();
        EXPECT_EQ(display(), shown) << m_app->log().mid(before).toStdString();
    }
    current = nullptr;
    // Nothing a refused plan or call held back came late.
    ASSERT_TRUE(bringToFront(*editorPid));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("app-plan-typed"));
    EXPECT_EQ(document(), typed) << m_app->log().toStdString();
    EXPECT_TRUE(typed.endsWith(QLatin1String("hello world"))) << typed.toStdString();
    EXPECT_EQ(display(), shown);

    // gedit's listing for a question: its window's text handed over as data others wrote, and
    // nothing in it telling the model to go on acting alone.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("what does gedit show?")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("gedit")}}));
    const QJsonObject listing = onlyAnswer(QStringLiteral("l1")).value_or(QJsonObject());
    EXPECT_EQ(listing.value(QLatin1String("status")).toString(), QStringLiteral("succeeded"))
        << compact(listing).toStdString();
    EXPECT_EQ(listing.value(QLatin1String("outside_data")), QJsonValue(true)) << compact(listing).toStdString();
    EXPECT_TRUE(compact(listing).contains(QLatin1String("hello world"))) << compact(listing).toStdString();
    for (const char* alone : {"continue_without_user", "choose_one_control_action", "Continue the Computer Use"})
        EXPECT_FALSE(compact(listing).contains(QLatin1String(alone)))
            << alone << ": " << compact(listing).toStdString();

    // The chat card reads as running in the card list and in the world state beside it.
    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("list my cards")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("c1"), QStringLiteral("terminal_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list")}}));
    const QJsonObject cards = m_session->toolResponses(QStringLiteral("c1")).front();
    // A result carries the canvas's lines only when they, or the app in front, changed since the
    // model last read them: the model reads the latest that did.
    QStringList answered{QStringLiteral("o1"), QStringLiteral("o2")};
    for (int d = 1; d <= n; ++d) answered.append(QStringLiteral("d%1").arg(d));
    answered.append({QStringLiteral("l1"), QStringLiteral("c1")});
    QJsonArray nodes;
    for (const QString& id : std::as_const(answered))
        for (const QJsonObject& response : m_session->toolResponses(id)) {
            const QJsonValue lines =
                response.value(QLatin1String("world_state")).toObject().value(QLatin1String("canvas_nodes"));
            if (lines.isArray()) nodes = lines.toArray();
        }
    QString vega;
    for (const QJsonValue& node : std::as_const(nodes))
        if (node.toString().contains(QLatin1String("\"Vega\""))) vega = node.toString();
    EXPECT_TRUE(compact(cards).contains(QLatin1String("\"running\":true"))) << compact(cards).toStdString();
    EXPECT_FALSE(vega.isEmpty()) << compact(cards).toStdString();
    EXPECT_FALSE(vega.contains(QLatin1String("state=exited"))) << vega.toStdString();

    // The user's own "no" after the question quits nothing; the plain words quit the calculator.
    const struct {
        const char* words;
        bool quits;
    } quits[] = {{"quit the calculator? No.", false}, {"quit the calculator", true}};
    n = 0;
    for (const auto& request : quits) {
        SCOPED_TRACE(request.words);
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromLatin1(request.words)));
        const QString id = QStringLiteral("q%1").arg(++n);
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("app_tool"),
                                     QJsonObject{{QStringLiteral("action"), QStringLiteral("quit")},
                                                 {QStringLiteral("name"), QStringLiteral("Calculator")}}));
        const QJsonObject answer = onlyAnswer(id).value_or(QJsonObject());
        EXPECT_EQ(answer.value(QLatin1String("status")).toString() == u"succeeded", request.quits)
            << compact(answer).toStdString();
        if (request.quits)
            EXPECT_TRUE(waitUntil([&] { return !windowPid(QStringLiteral("Calculator")); }, 20s))
                << compact(answer).toStdString();
        else
            EXPECT_TRUE(windowPid(QStringLiteral("Calculator"))) << compact(answer).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(TextModels, AppDeliveryPlanRunTestWith,
                         ::testing::Values(TextModel::outOfQuota, TextModel::planning), textModelName);

}  // namespace
}  // namespace qm::test
