#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::test {

// A ledger file in a fresh folder, a manual clock, and helpers to look at the file.
class ActionLedgerFixture : public ::testing::Test {
protected:
    QTemporaryDir root;
    ManualClock clock;
    QString folder = root.filePath("support");
    QString file = folder + "/action-ledger.json";

    static constexpr qint64 startMs = 1767225600000;  // the manual clock's start, 2026-01-01T00:00:00Z

    std::unique_ptr<ActionLedger> openLedger(ActionLedgerConfiguration configuration = {}) {
        auto opened = ActionLedger::open(file, configuration, clock);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : describe(opened.error()).toStdString());
        return opened ? std::move(*opened) : nullptr;
    }

    QByteArray fileBytes() const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(folder);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QJsonArray fileEntries() const { return QJsonDocument::fromJson(fileBytes()).object()["entries"].toArray(); }

    static int modeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    void advanceSeconds(double seconds) {
        clock.advance(std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds)));
    }

    static ActionLedgerKey keyOf(const std::expected<ActionLedgerBeginOutcome, ActionLedgerError>& outcome) {
        EXPECT_TRUE(outcome.has_value());
        return outcome ? outcome->entry.key : ActionLedgerKey{};
    }
};

}  // namespace qm::test
