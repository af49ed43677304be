#include "DispatchAuthority/ComputerControl/ComputerUsePlannerObservationPolicy.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace qm::ComputerUsePlannerObservationPolicy {
namespace {

// Whitespace runs collapse to one space, and a long line is cut to `longest`
// user-perceived characters ending in an ellipsis, never inside a character.
QString shortened(const QString& item, qsizetype longest) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString line = item;
    line.replace(whitespace, QStringLiteral(" "));
    line = line.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype keep = 0;  // the end of the first longest - 1 characters
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
        if (count == longest - 1) keep = finder.position();
        if (count > longest) return line.left(keep) + QChar(0x2026);
    }
    return line;
}

// Only a list made wholly of texts is carried.
void carryLines(const QJsonObject& observation, QJsonObject& compacted, const QString& key, qsizetype items,
                qsizetype longest) {
    const QJsonValue value = observation.value(key);
    if (!value.isArray()) return;
    const QJsonArray list = value.toArray();
    QJsonArray lines;
    for (const QJsonValue& item : list)
        if (!item.isString()) return;
    for (qsizetype i = 0; i < list.size() && i < items; ++i) lines.append(shortened(list.at(i).toString(), longest));
    compacted.insert(key, lines);
}

}  // namespace

const QStringList& keptKeys() {
    static const QStringList keys{"status",
                                  "failure_code",
                                  "error",
                                  "app",
                                  "window",
                                  "snapshot_token",
                                  "task_token",
                                  "visual_snapshot_token",
                                  "visual_width",
                                  "visual_height",
                                  "next_required_action",
                                  "automatic_recovery",
                                  "matching_control_count",
                                  "has_more_controls",
                                  "next_control_offset",
                                  "control_query",
                                  "observation_truncated",
                                  "capabilities",
                                  "unsupported_surfaces",
                                  "discovery_hint"};
    return keys;
}

QJsonObject compact(const QJsonObject& observation) {
    QJsonObject compacted;
    for (const QString& key : keptKeys()) {
        const auto found = observation.constFind(key);
        if (found != observation.constEnd()) compacted.insert(key, *found);
    }
    carryLines(observation, compacted, "elements", 100, 260);
    carryLines(observation, compacted, "visible_context", 40, 220);
    return compacted;
}

}  // namespace qm::ComputerUsePlannerObservationPolicy
