#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/SystemClock.h"

using namespace qm;

namespace {

// How far a call has come along the writer's two paths; a kill may leave a call
// one step past what was reported, never behind it.
int progress(const QString& state) {
    static const std::map<QString, int> ranks{
        {"planned", 0},   {"executing", 1}, {"awaitingConsent", 1}, {"committed", 2},
        {"cancelled", 2}, {"uncertain", 2}, {"succeeded", 3},
    };
    const auto found = ranks.find(state);
    return found == ranks.end() ? -1 : found->second;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state of each call in the ledger file, by call identifier.
std::map<QString, QString> statesInFile(const QString& path) {
    std::map<QString, QString> states;
    const QByteArray bytes = readAll(path);
    if (bytes.isEmpty()) return states;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    for (const QJsonValue& entry : document.object()["entries"].toArray())
        states[entry["key"]["callID"].toString()] = entry["state"].toString();
    return states;
}

// Temporary files of the ledger's writes in its folder.
QStringList temporaries(const QString& ledgerFile) {
    const QFileInfo info(ledgerFile);
    return info.dir().entryList({"." + info.fileName() + ".*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace

TEST(ActionLedgerCrashTest, NoDurableWriteIsLostToSigkill) {
    const QString program = QStringLiteral(QM_TEST_PROGRAMS_DIR "/LedgerCrashWriter");
    ASSERT_TRUE(QFile::exists(program));
    QTemporaryDir dir;
    const QString ledgerFile = dir.filePath("support/action-ledger.json");
    const QString output = dir.filePath("reported.txt");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // A write takes some milliseconds (two fsyncs) and start-up a few hundred.
    std::uniform_int_distribution<int> fromStartMs(0, 400);
    std::uniform_int_distribution<int> fromOpenMs(0, 150);

    SystemClock clock;
    QElapsedTimer elapsed;
    elapsed.start();
    int runs = 0;
    qint64 reportedWrites = 0;
    qsizetype leftBehind = 0;
    while (runs < 40 && elapsed.elapsed() < 12000) {
        const QString prefix = QStringLiteral("run%1").arg(runs);
        QFile::remove(output);
        QProcess writer;
        writer.setStandardOutputFile(output);
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(program, {ledgerFile, prefix});
        ASSERT_TRUE(writer.waitForStarted());

        // Some kills count from start-up, so that they may land in the opening's
        // own rewrite; the rest from the end of the opening.
        const bool fromStart = runs % 4 == 0;
        if (!fromStart) {
            QElapsedTimer waited;
            waited.start();
            while (readAll(output).isEmpty() && writer.state() == QProcess::Running && waited.elapsed() < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(fromStart ? fromStartMs(random) : fromOpenMs(random)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << "the writer stopped by itself: " << writer.readAllStandardError().toStdString();

        // The last state reported durable for each call of this run.
        std::map<QString, QString> reported;
        std::map<QString, qint64> order;
        qint64 line = 0;
        for (const QByteArray& text : readAll(output).split('\n')) {
            const QList<QByteArray> words = text.split(' ');
            if (words.size() != 2 || words[1] == "-") continue;
            reported[QString::fromUtf8(words[1])] = QString::fromUtf8(words[0]);
            order[QString::fromUtf8(words[1])] = line++;
        }
        reportedWrites += line;

        const auto inFile = statesInFile(ledgerFile);
        for (const auto& [callID, state] : reported) {
            // Only a full ledger (512) evicts, oldest finished first; the calls
            // in this run's last 1200 lines are about 300, too few to be evicted.
            if (line - order[callID] > 1200) continue;
            SCOPED_TRACE(callID.toStdString() + " reported " + state.toStdString());
            const auto found = inFile.find(callID);
            ASSERT_NE(found, inFile.end());
            EXPECT_GE(progress(found->second), progress(state)) << "file has " << found->second.toStdString();
        }

        // Every file left behind opens; recovery settles what was in flight,
        // and what a write killed mid-way left beside the ledger is gone.
        leftBehind += temporaries(ledgerFile).size();
        auto reopened = ActionLedger::open(ledgerFile, {}, clock);
        ASSERT_TRUE(reopened) << describe(reopened.error()).toStdString();
        const QStringList left = temporaries(ledgerFile);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString() << " remain; kills left " << leftBehind;
        const auto settled = statesInFile(ledgerFile);
        for (const auto& [callID, state] : reported) {
            if (line - order[callID] > 1200) continue;
            if (state != "succeeded" && state != "cancelled") continue;
            const auto found = settled.find(callID);
            ASSERT_NE(found, settled.end()) << callID.toStdString();
            EXPECT_EQ(found->second, state) << callID.toStdString();
        }
        ++runs;
    }
    EXPECT_GT(reportedWrites, runs) << "the writer hardly got to write";
}
