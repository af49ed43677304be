// A spoken request for several terminals, from the model's batch of create calls to the cards
// on the canvas: the real session, gate, terminal tools and text model service, against the
// fake Live and model servers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace terminal_create_batch_end_to_end_tests {

class TerminalCreateBatchEndToEndTest : public test::CognitionToolBatchFixture {
protected:
    TerminalCreateBatchEndToEndTest() {
        test::isolateTerminalSessions(terminals, home.path(), &clock);
        // Codex is installed where the lookup falls back to; Claude is not installed at all.
        terminals.setHomeDirectory(home.path());
        QDir().mkpath(home.filePath(QStringLiteral(".local/bin")));
        QFile codex(home.filePath(QStringLiteral(".local/bin/codex")));
        if (codex.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            codex.write("#!/bin/sh\nexec sleep 60\n");
            codex.close();
            codex.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QString project = home.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
        workspaces.replaceForTesting({}, std::nullopt);
        if (const auto created = workspaces.create(project)) workspaces.activate(created->id);

        routeTerminalTools();
    }

    // The batch alone: no local path acts on the canvas.
    VoiceSessionServices services() override {
        VoiceSessionServices s = CognitionToolBatchFixture::services();
        s.canvas = nullptr;
        return s;
    }

    static QJsonObject create(const QString& id, const char* agent) {
        return call(id, QStringLiteral("create_terminal"), {{QStringLiteral("agent"), QString::fromLatin1(agent)}});
    }

    // Sends the batch and waits, moving the clock on, for its one frame; the answers by id.
    QHash<QString, QJsonObject> answered(const QJsonArray& calls) {
        const qsizetype before = responseFrames().size();
        sendCalls(calls);
        if (!waitAdvancing([&] { return responseFrames().size() > before; })) return {};
        const QJsonArray frame = responseFrames().last();
        QHash<QString, QJsonObject> answers;
        for (const QJsonValue& entry : frame)
            answers.insert(entry.toObject().value(QStringLiteral("id")).toString(),
                           entry.toObject().value(QStringLiteral("response")).toObject());
        return answers;
    }

    qsizetype cards() const { return canvas.activeTerminalSessionIDs().size(); }

    static QString code(const QJsonObject& result) { return result.value(QStringLiteral("failure_code")).toString(); }
};

TEST_F(TerminalCreateBatchEndToEndTest, CallsPastTheCountTheUserAskedForAreSkippedAndTheRestOpen) {
    models.answer = {{QStringLiteral("count"), 2}, {QStringLiteral("confidence"), QStringLiteral("high")}};
    startLive();
    type(QStringLiteral("open two codex terminals"));
    test::CategoryLog log("com.quillmere.app.voice");
    const QHash<QString, QJsonObject> answers =
        answered({create(QStringLiteral("a"), "codex"), create(QStringLiteral("b"), "codex"),
                  create(QStringLiteral("c"), "codex")});
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers.value(QStringLiteral("a")).value(QStringLiteral("status")).toString(),
              QStringLiteral("succeeded"))
        << QJsonDocument(answers.value(QStringLiteral("a"))).toJson().toStdString();
    EXPECT_EQ(answers.value(QStringLiteral("b")).value(QStringLiteral("status")).toString(),
              QStringLiteral("succeeded"));
    const QJsonObject skipped = answers.value(QStringLiteral("c"));
    EXPECT_EQ(skipped.value(QStringLiteral("status")).toString(), QStringLiteral("skipped_duplicate"));
    EXPECT_EQ(skipped.value(QStringLiteral("requested_count")).toInteger(), 2);
    EXPECT_EQ(skipped.value(QStringLiteral("create_calls_seen")).toInteger(), 3);
    EXPECT_EQ(skipped.value(QStringLiteral("effect_committed")), false);
    EXPECT_EQ(cards(), 2);
    EXPECT_TRUE(log.messages().contains(
        QStringLiteral("terminal create cardinality trimmed provider_calls=3 intended=2 created_earlier=0 trimmed=1")))
        << log.messages().join(u'\n').toStdString();
}

TEST_F(TerminalCreateBatchEndToEndTest, AMissingAgentOpensNoCardOfTheBatchAndOffersItsInstall) {
    startLive();
    type(QStringLiteral("open two codex terminals and a claude one"));
    const QHash<QString, QJsonObject> answers =
        answered({create(QStringLiteral("a"), "codex"), create(QStringLiteral("b"), "codex"),
                  create(QStringLiteral("c"), "claude")});
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(cards(), 0);
    const QJsonArray missing{QStringLiteral("Claude Code")};
    for (const char* id : {"a", "b"}) {
        const QJsonObject member = answers.value(QString::fromLatin1(id));
        EXPECT_EQ(code(member), QStringLiteral("terminal_create_batch_agent_unavailable")) << id;
        EXPECT_EQ(member.value(QStringLiteral("missing_agents")).toArray(), missing) << id;
        EXPECT_EQ(member.value(QStringLiteral("batch_aborted")), true) << id;
    }
    const QJsonObject claude = answers.value(QStringLiteral("c"));
    EXPECT_EQ(code(claude), QStringLiteral("terminal_create_batch_agent_unavailable"));
    EXPECT_EQ(claude.value(QStringLiteral("missing_agents")).toArray(), missing);
    EXPECT_EQ(claude.value(QStringLiteral("batch_note")).toString(),
              QStringLiteral("No terminal from the requested batch was created."));
    EXPECT_EQ(claude.value(QStringLiteral("effect_committed")), false);
    // The terminal tools' own answer for the missing program, not the batch's generic one.
    EXPECT_NE(claude.value(QStringLiteral("error")), answers.value(QStringLiteral("a")).value(QStringLiteral("error")))
        << QJsonDocument(claude).toJson().toStdString();
}

TEST_F(TerminalCreateBatchEndToEndTest, AFirstMemberThatOpensNoTerminalStopsTheRest) {
    int runs = 0;
    orchestrator->router().setHandler(
        ToolName::createTerminal,
        [&runs](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) -> QCoro::Task<QJsonObject> {
            ++runs;
            co_return ToolResults::failed(QStringLiteral("The card did not open."));
        });
    startLive();
    type(QStringLiteral("open two codex terminals"));
    const QHash<QString, QJsonObject> answers =
        answered({create(QStringLiteral("a"), "codex"), create(QStringLiteral("b"), "codex")});
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(answers.value(QStringLiteral("a")).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    const QJsonObject stopped = answers.value(QStringLiteral("b"));
    EXPECT_EQ(code(stopped), QStringLiteral("terminal_create_batch_runtime_interrupted"))
        << QJsonDocument(stopped).toJson().toStdString();
    // The gate committed the first member's effect before its handler ran: later members
    // hear that the batch may be partial.
    EXPECT_EQ(stopped.value(QStringLiteral("batch_may_be_partial")), true);
    EXPECT_EQ(stopped.value(QStringLiteral("status")).toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(stopped.value(QStringLiteral("verified")), false);
    EXPECT_EQ(cards(), 0);
}

}  // namespace terminal_create_batch_end_to_end_tests
}  // namespace qm
