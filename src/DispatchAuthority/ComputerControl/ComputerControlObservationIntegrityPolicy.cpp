#include "DispatchAuthority/ComputerControl/ComputerControlObservationIntegrityPolicy.h"

#include <QSet>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace qm::ComputerControlObservationIntegrityPolicy {
namespace {

constexpr qsizetype kReadLimit = 100'000;
constexpr qsizetype kMaximumEntries = 80;
constexpr qsizetype kMaximumEntryLength = 500;

QStringView trimmedOfSpacesAndTabs(QStringView line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line.at(start))) ++start;
    while (end > start && blank(line.at(end - 1))) --end;
    return line.mid(start, end - start);
}

// Control and format characters (bidirectional marks, joiners) would reach the model.
QString withoutControlAndFormat(QStringView text) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const auto category = QChar::category(scalar);
        if (category != QChar::Other_Control && category != QChar::Other_Format) kept.append(text.mid(i, units));
        i += units - 1;
    }
    return kept;
}

// The first user-perceived characters of a text: a cut never splits one.
QStringView leadingCharacters(QStringView text, qsizetype count) {
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        end = next;
    }
    return text.left(end);
}

}  // namespace

QStringList supplementalSemanticText(const QString& treeMarkdown) {
    QStringList entries;
    QSet<QString> seen;
    const QStringView read = leadingCharacters(treeMarkdown, kReadLimit);
    for (const QStringView line : read.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringView trimmed = trimmedOfSpacesAndTabs(line);
        if (!line.startsWith(QLatin1Char(' ')) && trimmed.contains(QLatin1String("AXMenuBar"))) break;
        if (!trimmed.startsWith(QLatin1String("- AXStaticText")) && !trimmed.startsWith(QLatin1String("- AXHeading")))
            continue;
        const QString entry =
            leadingCharacters(withoutControlAndFormat(trimmed.mid(2)), kMaximumEntryLength).toString();
        if (!seen.contains(entry)) {
            seen.insert(entry);
            entries.append(entry);
        }
        if (entries.size() >= kMaximumEntries) break;
    }
    return entries;
}

bool hasResolvedWindow(const QJsonObject& windowState) {
    const QJsonValue reason = windowState.value("degraded_reason");
    if (reason.isString() && reason.toString().startsWith(QLatin1String("ax_window_unresolved"))) return false;
    const QJsonValue background = windowState.value("background_input");
    if (background.isObject()) {
        const QJsonValue exact = background.toObject().value("exact_window");
        if (exact.isObject() && exact.toObject().contains("status")) {
            const QJsonValue status = exact.toObject().value("status");
            return !(status.isString() && status.toString() == QLatin1String("ax_unresolved"));
        }
    }
    return true;
}

}  // namespace qm::ComputerControlObservationIntegrityPolicy
