#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"

#include <algorithm>
#include <limits>

#include <sys/resource.h>

#include <QFile>

namespace qm::BrowserCardMemoryPolicy {

AddressSpace current() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmSize:")) continue;
        bool ok = false;
        const qint64 kilobytes = line.mid(7).trimmed().split(' ').first().toLongLong(&ok);
        if (!ok) return {};
        return {qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<qint64>::max()))), kilobytes * 1024};
    }
    return {};
}

bool roomForPages(const AddressSpace& space) { return !space.ceiling || *space.ceiling >= pageProcessAddressSpace; }

bool roomForAnotherCard(const AddressSpace& space, qsizetype browserCards) {
    if (!space.ceiling) return true;
    // The cards already open count again: a card's pages are mapped once its view is shown,
    // which for cards just added has not happened yet.
    const qint64 needed = space.inUse + addressSpaceReserve + (qint64(browserCards) + 1) * addressSpacePerCard;
    return needed <= *space.ceiling;
}

QString refusal() {
    return QStringLiteral(
        "There isn't enough memory for another browser card: this computer limits how much Quillmere may use. "
        "Close a browser card, then try again.");
}

}  // namespace qm::BrowserCardMemoryPolicy
