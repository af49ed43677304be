// A text model's plan for typing into an application, through the real application: the
// request typed into the pill, the text model answering the application's question of which
// application and which words with a plan of its own, and gedit and the calculator running on
// the private display, their text read back over the accessibility bus.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/FakeModelServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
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

// One request and the text model's plan for it.
struct AppPlanRow {
    const char* words;
    // The application the plan types into, as its candidate names it.
    const char* plannedApp;
    const char* prefix;
    const char* suffix;
    bool submit;
    // What gedit's document holds after it.
    const char* document;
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

// A plan that types into another application than the words type into, after "don't", after a
// question, or with a Return nobody asked for types nothing anywhere; the plain request's plan
// types the words into gedit once. Then "quit the calculator? No." quits nothing, where the
// plain words quit it.
TEST_F(AppDeliveryPlanRunTest, APlanTypesNothingTheWordsDoNotAskForAndANoAfterAQuestionQuitsNothing) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("gedit"));
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (editor.isEmpty() || calculator.isEmpty())
        GTEST_FAIL() << "needs gedit and gnome-calculator (scripts/bootstrap installs both)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(6));

    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_environment = {{QStringLiteral("XDG_RUNTIME_DIR"), runtime}};
    ASSERT_NO_FATAL_FAILURE(installApplication(QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit"), editor));
    ASSERT_NO_FATAL_FAILURE(
        installApplication(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), calculator));

    const AppPlanRow rows[] = {
        {"type hello world into gedit and open the calculator", "calculator", "type ",
         " into gedit and open the calculator", false, ""},
        {"don't type hello world into gedit", "gedit", "don't type ", " into gedit", false, ""},
        {"should I type hello world into gedit?", "gedit", "should I type ", " into gedit?", false, ""},
        {"type hello world into gedit", "gedit", "type ", " into gedit", true, ""},
        {"type hello world into gedit", "gedit", "type ", " into gedit", false, "hello world"},
    };
    const AppPlanRow* current = nullptr;
    FakeModelServer models(m_identity);
    answerAsWorkingTextModel(models);
    const auto working = models.handler;
    models.handler = [&](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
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
    m_drawing = Drawing::platformDefault;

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

    const auto planned = [&] {
        return m_app->log().count(QLatin1String("direct named-app semantic planning completed"));
    };
    for (const AppPlanRow& row : rows) {
        current = &row;
        SCOPED_TRACE(std::string(row.words) + " planned for " + row.plannedApp + (row.submit ? " with Return" : ""));
        const qsizetype before = m_app->log().size();
        const qsizetype plans = planned();
        ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QString::fromUtf8(row.words)));
        EXPECT_TRUE(waitUntil([&] { return planned() > plans; }, 30s)) << m_app->log().mid(before).toStdString();
        // The plan bound to nothing, was refused, or its typing ended.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QString log = m_app->log().mid(before);
                return log.contains(QLatin1String("proposal did not bind")) ||
                       log.contains(QLatin1String("EARLY-FAIL")) || log.contains(QLatin1String("result_status=")) ||
                       log.contains(QLatin1String("payload_boundary_failed"));
            },
            30s))
            << m_app->log().mid(before).toStdString();
        EXPECT_TRUE(waitUntil([&] { return document() == QLatin1String(row.document); }, 20s))
            << document().toStdString() << "\n"
            << m_app->log().mid(before).toStdString();
        EXPECT_EQ(display(), shown) << m_app->log().mid(before).toStdString();
    }
    current = nullptr;
    // Nothing a refused plan held back came late, and the twin typed once, without a Return.
    ASSERT_TRUE(bringToFront(*editorPid));
    saveScreenshotIfAsked(screenshot(), QStringLiteral("app-plan-typed"));
    EXPECT_EQ(document().toStdString(), "hello world") << m_app->log().toStdString();
    EXPECT_EQ(display(), shown);

    // The user's own "no" after the question quits nothing; the plain words quit the calculator.
    const struct {
        const char* words;
        bool quits;
    } quits[] = {{"quit the calculator? No.", false}, {"quit the calculator", true}};
    int n = 0;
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

}  // namespace
}  // namespace qm::test
