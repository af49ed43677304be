#include "Foundation/Runtime/LocalQARuntime.h"

#include <QFile>

namespace qm::LocalQARuntime {

bool isHarnessArgument(const QString& argument) {
    return argument.startsWith(QLatin1String("--")) && argument.endsWith(QLatin1String("-harness"));
}

bool isDeterministicHarnessRun(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (isHarnessArgument(argument)) return true;
    return false;
}

bool isDeterministicHarnessRun() {
    // The kernel's copy of argv: what the process was launched with, untouched by
    // Qt's own option parsing.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) return false;
    QStringList arguments;
    for (const QByteArray& part : cmdline.readAll().split('\0'))
        if (!part.isEmpty()) arguments.append(QString::fromLocal8Bit(part));
    return isDeterministicHarnessRun(arguments);
}

}  // namespace qm::LocalQARuntime
