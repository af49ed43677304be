#include "Terminal/Sessions/TerminalSpatialReferencePolicy.h"

#include <algorithm>

#include <QStringList>

#include "Foundation/Json/StoredJson.h"

namespace qm::TerminalSpatialReferencePolicy {
namespace {

// The English ordinal of a positive number: "2nd", "21st", "112th".
QString ordinal(int number) {
    // 11, 12 and 13 (and 111, 112, ...) read "th" despite their last digit.
    QString suffix = QStringLiteral("th");
    const int lastTwo = number % 100;
    if (lastTwo < 11 || lastTwo > 13) {
        switch (number % 10) {
        case 1: suffix = QStringLiteral("st"); break;
        case 2: suffix = QStringLiteral("nd"); break;
        case 3: suffix = QStringLiteral("rd"); break;
        default: break;
        }
    }
    return QString::number(number) + suffix;
}

// The label of the element at a zero-based index among `count` sorted elements.
QString label(int index, int count, bool horizontal) {
    const QString of = QStringLiteral(" of ") + QString::number(count);
    if (count == 2) {
        if (index == 0) return (horizontal ? QStringLiteral("left") : QStringLiteral("top")) + of;
        return (horizontal ? QStringLiteral("right") : QStringLiteral("bottom")) + of;
    }
    if (index == 0) return (horizontal ? QStringLiteral("leftmost") : QStringLiteral("top")) + of;
    if (index == count - 1) return (horizontal ? QStringLiteral("rightmost") : QStringLiteral("bottom")) + of;
    if (count == 3) return QStringLiteral("middle of 3");
    return ordinal(index + 1) + (horizontal ? QStringLiteral(" from left") : QStringLiteral(" from top")) + of;
}

}  // namespace

QHash<QUuid, QString> descriptors(const QList<Center>& centers) {
    QHash<QUuid, QString> result;
    if (centers.isEmpty()) return result;
    if (centers.size() == 1) {
        result.insert(centers.first().id, QStringLiteral("only visible terminal"));
        return result;
    }
    const auto [minX, maxX] =
        std::minmax_element(centers.begin(), centers.end(), [](const Center& a, const Center& b) { return a.x < b.x; });
    const auto [minY, maxY] =
        std::minmax_element(centers.begin(), centers.end(), [](const Center& a, const Center& b) { return a.y < b.y; });
    const bool horizontal = maxY->y - minY->y <= maxX->x - minX->x;

    struct Sorted {
        Center center;
        QString idText;
    };
    QList<Sorted> sorted;
    sorted.reserve(centers.size());
    for (const Center& center : centers) sorted.append({center, StoredJson::uuidText(center.id)});
    // Exact comparisons: two cards a hair apart still have an order.
    std::sort(sorted.begin(), sorted.end(), [horizontal](const Sorted& a, const Sorted& b) {
        const double aPrimary = horizontal ? a.center.x : a.center.y;
        const double bPrimary = horizontal ? b.center.x : b.center.y;
        if (aPrimary != bPrimary) return aPrimary < bPrimary;
        const double aSecondary = horizontal ? a.center.y : a.center.x;
        const double bSecondary = horizontal ? b.center.y : b.center.x;
        if (aSecondary != bSecondary) return aSecondary < bSecondary;
        return a.idText < b.idText;
    });
    const int count = static_cast<int>(sorted.size());
    for (int index = 0; index < count; ++index) result.insert(sorted[index].center.id, label(index, count, horizontal));
    return result;
}

QHash<QUuid, QString> categorizedDescriptors(const QList<CategorizedTerminal>& terminals) {
    QList<Center> all;
    QList<Center> agents;
    for (const CategorizedTerminal& terminal : terminals) {
        const Center center{terminal.id, terminal.x, terminal.y};
        all.append(center);
        if (terminal.isCodingAgent) agents.append(center);
    }
    const QHash<QUuid, QString> allLabels = descriptors(all);
    const QHash<QUuid, QString> agentLabels = descriptors(agents);

    QHash<QUuid, QString> result;
    for (const CategorizedTerminal& terminal : terminals) {
        QStringList parts;
        if (const auto found = allLabels.constFind(terminal.id); found != allLabels.cend())
            parts.append(QStringLiteral("all-terminal position: ") + *found);
        if (terminal.isCodingAgent) {
            if (const auto found = agentLabels.constFind(terminal.id); found != agentLabels.cend())
                parts.append(QStringLiteral("coding-agent position: ") + *found);
        } else {
            parts.append(QStringLiteral("kind: plain shell, not a coding agent"));
        }
        result.insert(terminal.id, parts.join(QStringLiteral("; ")));
    }
    return result;
}

}  // namespace qm::TerminalSpatialReferencePolicy
