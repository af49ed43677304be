// Time to list the 40 newest Claude Code chats of a project out of 500 transcripts, and
// to find where a Codex thread lies among 5,000 rollouts in 300 day folders (its own
// day first, the whole tree when it is filed elsewhere).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"

namespace {

using namespace qm;

void write(const QString& path, const QByteArray& bytes, int secondsAgo) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(bytes);
    file.flush();
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

void BM_ClaudeNewestForty(benchmark::State& state) {
    QTemporaryDir home;
    const QString project = home.filePath("work/app");
    QDir().mkpath(project);
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    // Transcripts of a few kilobytes: a summary line after some tool traffic.
    QByteArray padding;
    for (int i = 0; i < 20; ++i)
        padding += line({{"type", "assistant"}, {"message", QJsonObject{{"content", QString(200, u'x')}}}});
    for (int i = 0; i < 500; ++i) {
        write(folder + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jsonl",
              line({{"type", "user"}, {"message", QJsonObject{{"content", QString("task %1").arg(i)}}}}) + padding +
                  line({{"type", "summary"}, {"summary", QString("Summary %1").arg(i)}}),
              i);
    }
    for (auto _ : state) {
        const auto records = AgentConversationCatalog::claudeConversations(home.path(), project);
        if (records.size() != 40) state.SkipWithError("expected 40 records");
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_ClaudeNewestForty)->Unit(benchmark::kMillisecond);

void BM_CodexRolloutState(benchmark::State& state) {
    QTemporaryDir home;
    const QString codex = home.filePath(".codex");
    int made = 0;
    for (int day = 0; day < 300; ++day) {
        const QDate date = QDate(2025, 1, 1).addDays(day);
        const QString folder = codex + QStringLiteral("/sessions/%1/%2/%3")
                                           .arg(date.year(), 4, 10, QChar(u'0'))
                                           .arg(date.month(), 2, 10, QChar(u'0'))
                                           .arg(date.day(), 2, 10, QChar(u'0'));
        for (int i = 0; i < 17 && made < 5000; ++i, ++made)
            write(folder + "/rollout-x-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jsonl", "{}\n", 0);
    }
    // Named for a day in 2026 that no folder has: the whole tree is walked.
    const QString thread = QStringLiteral("019b0000-0000-7000-8000-000000000000");
    write(codex + "/sessions/2025/03/01/rollout-x-" + thread + ".jsonl", "{}\n", 0);
    for (auto _ : state) {
        const CodexRolloutState found = AgentConversationCatalog::codexRolloutState(thread, codex);
        if (found != CodexRolloutState::present) state.SkipWithError("expected the rollout");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CodexRolloutState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
