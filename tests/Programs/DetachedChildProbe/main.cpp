// DetachedChildProbe: started by a test on a pseudo-terminal that is its controlling
// terminal, as when the application is started from a terminal. It runs children the
// way the application does and prints what they met, one line each:
//
//   terminal <yes|no>        whether a child could open /dev/tty
//   login-shell <answer>     what an interactive login shell printed, or "status N",
//                            "timed-out" or "unavailable"
#include <cstdio>

#include <QFile>

#include "Core/Execution/BoundedProcessRunner.h"

namespace {

qm::BoundedProcessRunner::Result run(const QString& program, const QStringList& arguments) {
    return qm::BoundedProcessRunner::runBlocking(program, arguments, 4, 10'000, std::nullopt, {}, std::nullopt,
                                                 nullptr);
}

}  // namespace

int main() {
    const auto tty = run(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), QStringLiteral("if (exec 3</dev/tty) 2>/dev/null; then echo yes; "
                                                               "else echo no; fi")});
    std::printf("terminal %s\n", qPrintable(tty.standardOutput.trimmed()));

    QString answer = QStringLiteral("unavailable");
    for (const QString& shell : {QStringLiteral("/bin/zsh"), QStringLiteral("/bin/bash")}) {
        if (!QFile::exists(shell)) continue;
        const auto login = run(shell, {QStringLiteral("-ilc"), QStringLiteral("echo answered")});
        if (login.timedOut)
            answer = QStringLiteral("timed-out");
        else if (login.terminationStatus != 0)
            answer = QStringLiteral("status %1").arg(login.terminationStatus.value_or(-1));
        else
            answer = login.standardOutput.trimmed().split(u'\n').last();
        break;
    }
    std::printf("login-shell %s\n", qPrintable(answer));
    return 0;
}
