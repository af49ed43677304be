#pragma once

// This process's resident memory, as the kernel counts it.
#include <QByteArray>
#include <QFile>

namespace qm::bench {

inline double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

}  // namespace qm::bench
