// Drives an action ledger in a loop until killed, printing one line to stdout
// after each operation that returned, i.e. after its write is durable:
//   "<state> <callID>"
// Usage: LedgerCrashWriter <ledger file> <call prefix>

#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QJsonObject>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/SystemClock.h"

using namespace qm;

namespace {

// Straight to the descriptor: nothing may sit in a buffer when the kill comes.
void report(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) std::_Exit(4);
        done += n;
    }
}

[[noreturn]] void fail(const char* step, const ActionLedgerError& error) {
    std::fprintf(stderr, "%s failed: %s\n", step, qPrintable(describe(error)));
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: LedgerCrashWriter <ledger file> <call prefix>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);

    SystemClock clock;
    auto opened = ActionLedger::open(file, {}, clock);
    if (!opened) fail("open", opened.error());
    ActionLedger& ledger = **opened;
    report(QStringLiteral("opened -"));

    for (qint64 n = 0;; ++n) {
        const QString callID = QStringLiteral("%1-%2").arg(prefix).arg(n);
        auto begun = ledger.begin(QStringLiteral("crash"), callID, QStringLiteral("tool"), QJsonObject{{"n", n}});
        if (!begun) fail("begin", begun.error());
        const ActionLedgerKey key = begun->entry.key;
        report(QStringLiteral("planned ") + callID);

        // Every fourth call is withdrawn while it waits for consent.
        if (n % 4 == 3) {
            if (auto moved = ledger.transition(key, ActionLedgerState::awaitingConsent); !moved)
                fail("consent", moved.error());
            report(QStringLiteral("awaitingConsent ") + callID);
            if (auto cancelled = ledger.cancel(key); !cancelled) fail("cancel", cancelled.error());
            report(QStringLiteral("cancelled ") + callID);
            continue;
        }
        for (const ActionLedgerState state : {ActionLedgerState::executing, ActionLedgerState::committed}) {
            if (auto moved = ledger.transition(key, state); !moved) fail("transition", moved.error());
            report(toString(state) + QLatin1Char(' ') + callID);
        }
        auto done = ledger.transition(key, ActionLedgerState::succeeded, QJsonObject{{"receipt", n}});
        if (!done) fail("finish", done.error());
        report(QStringLiteral("succeeded ") + callID);
    }
}
