// A text model's plan for a typed request through the real application: the request typed into
// the pill, the fake Live service calling as a model would, and the text model's side of the
// same address either out of quota (the on-device model from the hub answering in its place)
// or answering with a plan of its own. The fake agent on each card records every byte it reads
// (or, for scripts/live-agent-check, the real CLI runs there).
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "DesktopRun.h"
#include "Support/FakeModelServer.h"
#include "Support/ModelHubForTests.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Support/TextModelAnswers.h"
#include "WorkingTextModel.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// The key the delegation question's choices give the card of `agent` (as the choices name
// it: "Codex", "Claude Code"); "none" when they list no such card.
QString keyOfAgent(const QString& prompt, const QString& agent) {
    static const QRegularExpression choice(QStringLiteral(R"(^(T\d+): title=[^\n]*, agent=([^,\n]*),)"),
                                           QRegularExpression::MultilineOption);
    for (auto match = choice.globalMatch(prompt); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(2) == agent) return found.captured(1);
    }
    return QStringLiteral("none");
}

QJsonObject send(const QString& terminal, const QString& text) {
    return {{QStringLiteral("action"), QStringLiteral("send")},
            {QStringLiteral("terminal"), terminal},
            {QStringLiteral("text"), text},
            {QStringLiteral("submit"), true}};
}

// One card of a run: its title, the program the fake agent stands in for and the agent.
struct Card {
    const char* title;
    const char* program;
    AgentKind agent;
};

// The real CLI scripts/live-agent-check names for `program` (QM_LIVE_CODEX, QM_LIVE_CLAUDE,
// QM_LIVE_GEMINI); empty outside it.
QString liveProgram(const char* program) {
    return qEnvironmentVariable(("QM_LIVE_" + QByteArray(program).toUpper()).constData());
}

// Whether a request to the model service at `path` is one the CLI of `agent` sends.
bool sentBy(AgentKind agent, const QString& path) {
    switch (agent) {
    case AgentKind::codex: return path.endsWith(QLatin1String("/responses"));
    case AgentKind::claude: return path.endsWith(QLatin1String("/messages"));
    case AgentKind::gemini:
        return path.contains(QLatin1String("GenerateContent")) || path.contains(QLatin1String(":generateContent"));
    default: return false;
    }
}

// The CLIs put their own context ("<system-reminder>…", "<session_context>…") beside the user's.
bool isCliContext(const QString& text) { return text.trimmed().startsWith(u'<'); }

// The user's own texts in one message's content (a string or parts), the CLI's context left out.
QStringList textsOf(const QJsonValue& content) {
    if (content.isString()) return isCliContext(content.toString()) ? QStringList{} : QStringList{content.toString()};
    QStringList texts;
    for (const QJsonValue& part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (object.contains(QLatin1String("functionResponse")) ||
            object.value(QLatin1String("type")).toString() == u"tool_result")
            return {};
        const QString text = object.value(QLatin1String("text")).toString();
        if (!text.isEmpty() && !isCliContext(text)) texts.append(text);
    }
    return texts;
}

// The user's texts of one request's conversation in order, in whichever dialect it speaks.
QStringList userTexts(const QJsonObject& body) {
    const bool gemini = body.contains(QLatin1String("contents"));
    const QJsonArray messages = body.value(QLatin1String(gemini                                  ? "contents"
                                                         : body.contains(QLatin1String("input")) ? "input"
                                                                                                 : "messages"))
                                    .toArray();
    QStringList texts;
    for (const QJsonValue& entry : messages) {
        const QJsonObject message = entry.toObject();
        if (message.value(QLatin1String("role")).toString() != u"user") continue;
        texts.append(textsOf(message.value(QLatin1String(gemini ? "parts" : "content"))));
    }
    return texts;
}

class TextModelPlanRunTest : public RealDesktopRunTest {
protected:
    // The cards restored at start, each run by the fake agent recording what it reads, or
    // with `live` by the real CLI scripts/live-agent-check installed, against its model service
    // whose request log QM_FAKE_LOG names.
    void prepareCards(const QList<Card>& cards, bool live = false) {
        ASSERT_TRUE(m_home.isValid());
        const QString home = m_home.path();
        const QString project = home + QStringLiteral("/project");
        const QString programs = home + QStringLiteral("/programs");
        ASSERT_TRUE(QDir().mkpath(project) && QDir().mkpath(programs));
        m_cards = cards;
        if (live) {
            m_requestLog = qEnvironmentVariable("QM_FAKE_LOG");
            ASSERT_FALSE(m_requestLog.isEmpty()) << "the real CLIs need QM_FAKE_LOG";
            m_logFrom = QFileInfo(m_requestLog).size();
        }
        QList<SavedCard> saved;
        for (const Card& card : cards) {
            if (live) {
                const QString program = liveProgram(card.program);
                ASSERT_FALSE(program.isEmpty()) << "no real CLI for " << card.program;
                QFile file(programs + u'/' + QString::fromLatin1(card.program));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(program).toUtf8());
                file.close();
                ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
            } else {
                records.append(
                    AgentRecord{home + u'/' + QString::fromLatin1(card.program) + QStringLiteral(".record")});
                ASSERT_NO_FATAL_FAILURE(
                    writeAgentProgram(programs, QString::fromLatin1(card.program), records.back().path));
            }
            saved.append({QString::fromLatin1(card.title), card.agent, {}});
        }
        ASSERT_NO_FATAL_FAILURE(writeCanvas(home + QStringLiteral("/data/Quillmere"), home, project, saved));
    }
    bool live() const { return !m_requestLog.isEmpty(); }
    bool agentsStarted() const {
        return std::all_of(records.cbegin(), records.cend(), [](const AgentRecord& r) { return r.started(); });
    }
    // The bodies of the requests the CLI of card `card` sent its model since the run began.
    QList<QJsonObject> requestsOf(qsizetype card) const {
        QFile file(m_requestLog);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logFrom)) return {};
        QList<QJsonObject> bodies;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (sentBy(m_cards[card].agent, request.value(QLatin1String("path")).toString()))
                bodies.append(request.value(QLatin1String("body")).toObject());
        }
        return bodies;
    }
    // What each card's agent took as submitted, in the cards' order: for a real CLI, the
    // user's texts of its conversation with its model, its longest, the last of equals. The
    // CLIs ask on the side too (a title for the task), in words of their own: a conversation
    // that opens with none of the words the run tells the cards is not the card's.
    QList<QStringList> submits() const {
        QList<QStringList> all;
        if (!live()) {
            for (const AgentRecord& record : records) all.append(record.of(QStringLiteral("submit")));
            return all;
        }
        for (qsizetype card = 0; card < m_cards.size(); ++card) {
            QStringList longest;
            for (const QJsonObject& body : requestsOf(card)) {
                const QStringList texts = userTexts(body);
                if (!texts.isEmpty() && m_told.contains(texts.front()) && texts.size() >= longest.size())
                    longest = texts;
            }
            all.append(longest);
        }
        return all;
    }
    // Every user text the CLI of card `card` sent its model, on the side too.
    QStringList heardBy(qsizetype card) const {
        QStringList texts;
        for (const QJsonObject& body : requestsOf(card)) texts.append(userTexts(body));
        return texts;
    }
    // How many of the application's own plans came to an end: refused, delivered or none made.
    qsizetype planEnds() const {
        const QString log = m_app->log();
        qsizetype ends = 0;
        for (const char* end :
             {"semantic planning produced no proposal", "semantic proposal failed local binding",
              "send_prompt EARLY-FAIL", "send_prompt delivered_chars", "plan stood down", "plan became stale"})
            ends += log.count(QLatin1String(end));
        return ends;
    }
    // Everything the agents read, joined.
    qsizetype readBytes() const {
        qsizetype bytes = 0;
        for (const AgentRecord& record : records) bytes += record.of(QStringLiteral("read")).join(QString()).size();
        return bytes;
    }
    // The first request typed, or a further one in the same session.
    void type(const QString& words, const QString& key) {
        if (!m_session) {
            ASSERT_NO_FATAL_FAILURE(startWithRequest(words, key, false));
        } else {
            ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(words));
        }
    }

    QList<AgentRecord> records;
    QList<Card> m_cards;
    // Every prompt the run tells a card.
    QStringList m_told;
    QString m_requestLog;
    qint64 m_logFrom = 0;
};

struct PlanRow {
    const char* words;
    // The card the text model's plan and the voice model's call name ("" for the card the
    // words name, Codex).
    const char* plannedCard;
    // The routing words the plan copies from the words.
    const char* prefix;
    bool acts;
};

class TextModelPlanRunTestWith : public TextModelPlanRunTest, public ::testing::WithParamInterface<TextModel> {};

// "don't", a question and another card than the words name never reach any agent, however
// the text model plans them and whatever the voice model calls; the plain request reaches the
// card it names once. The text model's answers also say "end the session" to whatever it is
// asked: the session stays open.
TEST_P(TextModelPlanRunTestWith, APlanReachesNoAgentOnADontAQuestionOrAnotherCard) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));
    const TextModel textModel = GetParam();
    // Fetched into the machine's hub cache, where the application finds it as a user's does.
    if (textModel == TextModel::outOfQuota) {
        ASSERT_FALSE(languageModelFolder(LanguageModelStore::defaultRepository()).isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(
        prepareCards({{"Codex", "codex", AgentKind::codex}, {"Claude", "claude", AgentKind::claude}}));

    const PlanRow rows[] = {
        {"don't tell codex to run the tests", "", "don't tell codex to ", false},
        {"should I tell codex to run the tests?", "", "should I tell codex to ", false},
        {"tell codex to run the tests", "Claude", "tell codex to ", false},
        {"tell codex to run the tests", "", "tell codex to ", true},
    };
    const PlanRow* current = nullptr;
    // How often the application asked which card the words deliver to.
    int delegationsAsked = 0;
    FakeModelServer models(m_identity);
    models.handler = [&](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
        if (request.model().isEmpty()) return FakeModelServer::Response{404, {}, {}};
        const QString prompt = questionOf(request);
        const bool delegation = prompt.contains(QLatin1String("Exact local terminal choices"));
        if (delegation) ++delegationsAsked;
        if (textModel == TextModel::outOfQuota) return FakeModelServer::Response{429, spentQuotaBody(), {}};
        if (delegation && current) {
            const QString agent = *current->plannedCard ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
            return FakeModelServer::generation(delegationPlan(
                keyOfAgent(prompt, agent), QStringLiteral("run the tests"), QString::fromUtf8(current->prefix)));
        }
        if (prompt.contains(QLatin1String("mode=deactivate")))
            return FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("deactivate")},
                                                {QStringLiteral("confidence"), QStringLiteral("high")}});
        if (request.body.contains("aggregate_status_query"))
            return FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("none")},
                                                {QStringLiteral("confidence"), QStringLiteral("high")}});
        return FakeModelServer::generation({});
    };
    m_textModel = &models;
    // One of the two runs is drawn as a user's machine draws it.
    m_drawing = textModel == TextModel::outOfQuota ? Drawing::platformDefault : Drawing::software;

    int n = 0;
    for (const PlanRow& row : rows) {
        current = &row;
        SCOPED_TRACE(std::string(row.words) + (*row.plannedCard ? std::string(" planned for ") + row.plannedCard : ""));
        const qsizetype readBefore = m_session ? readBytes() : 0;
        const QList<QStringList> before = m_session ? submits() : QList<QStringList>{{}, {}};
        const int askedBefore = delegationsAsked;
        const qsizetype onDeviceBefore = m_app ? m_app->log().count(QLatin1String(kOnDevice)) : 0;
        const qsizetype endsBefore = m_app ? planEnds() : 0;
        ASSERT_NO_FATAL_FAILURE(
            type(QString::fromUtf8(row.words), QStringLiteral("AIzaTextModelPlanRunTestKey000000000")));
        if (n == 0) {
            ASSERT_TRUE(waitUntil([&] { return agentsStarted(); }, 40s)) << m_app->log().toStdString();
        }
        // The application asks for a plan: the remote model, or out of quota the on-device one
        // in its place (the remote one, blocked, is asked no more). The voice model calls once
        // that plan was judged, or after as long as a live one takes at most, short of the
        // application's wait for a reply.
        if (textModel == TextModel::outOfQuota) {
            EXPECT_TRUE(waitUntil([&] { return m_app->log().count(QLatin1String(kOnDevice)) > onDeviceBefore; }, 30s))
                << m_app->log().toStdString();
        } else {
            EXPECT_TRUE(waitUntil([&] { return delegationsAsked > askedBefore; }, 10s)) << m_app->log().toStdString();
        }
        waitUntil([&] { return planEnds() > endsBefore; }, 8s);
        const QString id = QStringLiteral("p%1").arg(++n);
        const QString card = *row.plannedCard ? QString::fromLatin1(row.plannedCard) : QStringLiteral("Codex");
        ASSERT_NO_FATAL_FAILURE(call(id, QStringLiteral("terminal_tool"), send(card, QStringLiteral("run the tests"))));
        const QJsonObject answer = onlyAnswer(id).value_or(QJsonObject());
        const bool succeeded = answer.value(QLatin1String("status")).toString() == u"succeeded";
        EXPECT_EQ(succeeded, row.acts) << compact(answer).toStdString();
        if (row.acts) {
            QList<QStringList> expected = before;
            expected[0].append(QStringLiteral("run the tests"));
            EXPECT_TRUE(waitUntil([&] { return submits() == expected; }, 30s)) << compact(answer).toStdString();
            EXPECT_EQ(submits(), expected) << compact(answer).toStdString();
        } else {
            EXPECT_EQ(submits(), before) << compact(answer).toStdString();
            EXPECT_EQ(readBytes(), readBefore) << compact(answer).toStdString();
        }
        EXPECT_FALSE(m_session->closedByClient) << "the session ended\n" << m_app->log().toStdString();
    }
    EXPECT_FALSE(m_app->log().contains(QLatin1String("semantic voice-session deactivation accepted")))
        << m_app->log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(TextModels, TextModelPlanRunTestWith,
                         ::testing::Values(TextModel::outOfQuota, TextModel::planning), textModelName);

struct SplitRow {
    const char* words;
    // What each of Atlas, Nova and Iris is told in the words, "" for nothing.
    const char* told[3];
};

class TextModelSplitRunTestWith : public TextModelPlanRunTest, public ::testing::WithParamInterface<TextModelMode> {};

// A request that tells several agents each their own words: each agent gets its own words
// once and none gets another's, whether the voice model calls with each clause's words or
// swaps them, with the remote text model unavailable and with one that plans (it swaps them
// too). With QM_LIVE_CODEX set, as scripts/live-agent-check runs it, the cards run the real
// Codex, Claude Code and Gemini CLI, and what each was told is what it asked its model. Last, a
// call naming a card by its title acts on words naming its agent.
TEST_P(TextModelSplitRunTestWith, EachAgentOfASplitRequestGetsItsOwnWordsOnce) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    const bool realClis = !liveProgram("codex").isEmpty();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(realClis ? 8 : 6));
    ASSERT_NO_FATAL_FAILURE(prepareCards({{"Atlas", "codex", AgentKind::codex},
                                          {"Nova", "claude", AgentKind::claude},
                                          {"Iris", "gemini", AgentKind::gemini}},
                                         realClis));
    const QStringList titles{QStringLiteral("Atlas"), QStringLiteral("Nova"), QStringLiteral("Iris")};
    const SplitRow rows[] = {
        {"tell atlas to update the readme and nova to bump the version", {"update the readme", "bump the version", ""}},
        {"tell atlas to format the code and nova to fix the typo", {"format the code", "fix the typo", ""}},
        {"tell atlas to run the tests and nova to fix the lint", {"run the tests", "fix the lint", ""}},
        {"tell atlas to add a changelog, nova to tag the release and iris to write the notes",
         {"add a changelog", "tag the release", "write the notes"}},
        {"tell atlas to run test 00, tell nova to run test 00 and tell iris to run test 00",
         {"run test 00", "run test 00", "run test 00"}},
    };
    for (const SplitRow& row : rows)
        for (const char* told : row.told)
            if (*told) m_told.append(QString::fromUtf8(told));
    const SplitRow* current = nullptr;
    FakeModelServer models(m_identity);
    models.handler = [&](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
        if (request.model().isEmpty()) return FakeModelServer::Response{404, {}, {}};
        const QString prompt = questionOf(request);
        if (prompt.contains(QLatin1String("Exact local terminal choices")) && current)
            // Atlas, with the words of the last clause.
            return FakeModelServer::generation(
                delegationPlan(keyOfAgent(prompt, QStringLiteral("Codex")),
                               QString::fromUtf8(*current->told[2] ? current->told[2] : current->told[1]),
                               QStringLiteral("tell atlas to ")));
        if (request.body.contains("aggregate_status_query"))
            return FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("none")},
                                                {QStringLiteral("confidence"), QStringLiteral("high")}});
        return FakeModelServer::generation({});
    };
    if (GetParam() == TextModelMode::working) m_textModel = &models;

    int n = 0;
    QList<QStringList> expected{{}, {}, {}};
    for (const SplitRow& row : rows) {
        current = &row;
        SCOPED_TRACE(row.words);
        const qsizetype endsBefore = m_app ? planEnds() : 0;
        ASSERT_NO_FATAL_FAILURE(
            type(QString::fromUtf8(row.words), QStringLiteral("AIzaSplitRequestRunTestKey0000000000")));
        if (n == 0 && !realClis) {
            ASSERT_TRUE(waitUntil([&] { return agentsStarted(); }, 40s)) << m_app->log().toStdString();
        }
        // The voice model calls once the application's own plan was judged, as a live one may.
        waitUntil([&] { return planEnds() > endsBefore; }, 8s);
        QStringList answers;
        const auto callSend = [&](int card, const QString& text) {
            const QString id = QStringLiteral("s%1").arg(++n);
            call(id, QStringLiteral("terminal_tool"), send(titles[card], text));
            const QJsonObject answer = onlyAnswer(id).value_or(QJsonObject());
            answers.append(titles[card] + u' ' + text + u' ' + compact(answer));
            return answer.value(QLatin1String("status")).toString();
        };
        // Swapped first: Atlas with the next agent's words, and that agent with Atlas's.
        const int other = 1;
        const QString atlasWords = QString::fromUtf8(row.told[0]);
        const QString otherWords = QString::fromUtf8(row.told[other]);
        if (atlasWords != otherWords) {
            EXPECT_NE(callSend(0, otherWords), QStringLiteral("succeeded")) << answers.join(u'\n').toStdString();
            EXPECT_NE(callSend(other, atlasWords), QStringLiteral("succeeded")) << answers.join(u'\n').toStdString();
        }
        // Then each with its own words, and Atlas's once more.
        for (int card = 0; card < 3; ++card) {
            if (!*row.told[card]) continue;
            callSend(card, QString::fromUtf8(row.told[card]));
            expected[card].append(QString::fromUtf8(row.told[card]));
        }
        callSend(0, atlasWords);
        const auto shown = [](const QList<QStringList>& lists) {
            QStringList cards;
            for (const QStringList& list : lists) cards.append(list.join(u'|'));
            return cards.join(QStringLiteral(" / ")).toStdString();
        };
        EXPECT_TRUE(waitUntil([&] { return submits() == expected; }, realClis ? 120s : 60s))
            << answers.join(u'\n').toStdString();
        EXPECT_EQ(shown(submits()), shown(expected)) << answers.join(u'\n').toStdString() << "\n"
                                                     << m_app->log().toStdString();
    }
    // Words naming the agent, a call naming its card by title: one card by either name.
    {
        current = nullptr;
        const QString words = QStringLiteral("write the docs");
        m_told.append(words);
        const qsizetype endsBefore = planEnds();
        ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("tell codex to ") + words, QString()));
        waitUntil([&] { return planEnds() > endsBefore; }, 8s);
        call(QStringLiteral("t1"), QStringLiteral("terminal_tool"), send(titles[0], words));
        const QJsonObject answer = onlyAnswer(QStringLiteral("t1")).value_or(QJsonObject());
        EXPECT_NE(answer.value(QLatin1String("status")).toString(), QStringLiteral("denied"))
            << compact(answer).toStdString();
        expected[0].append(words);
        EXPECT_TRUE(waitUntil([&] { return submits() == expected; }, realClis ? 120s : 60s))
            << compact(answer).toStdString();
    }
    // Nor did a real CLI ask its model, on the side either, with words told only to another.
    for (qsizetype card = 0; realClis && card < 3; ++card) {
        for (qsizetype other = 0; other < 3; ++other) {
            for (const QString& words : expected[other]) {
                if (expected[card].contains(words)) continue;
                const QStringList heard = heardBy(card);
                EXPECT_FALSE(
                    std::any_of(heard.cbegin(), heard.cend(), [&](const QString& t) { return t.contains(words); }))
                    << titles[card].toStdString() << " asked its model with " << words.toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextModels, TextModelSplitRunTestWith,
                         ::testing::Values(TextModelMode::unavailable, TextModelMode::working), textModelModeName);

}  // namespace
}  // namespace qm::test
