#include "Terminal/Tasks/AgentWorkStatusPolicy.h"

#include <algorithm>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QStringView>

#include "Foundation/Text/UnicodeCategories.h"

namespace qm::AgentWorkStatusPolicy {
namespace {

using Record = AgentWorkStatusRecord;

// Case-insensitive and localised, as the user reads names.
int compareNames(const QString& a, const QString& b) {
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
}

bool preferredOrder(const Record& a, const Record& b) {
    if (a.active != b.active) return a.active;
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    const int workspaces = compareNames(a.workspaceName.value_or(QString()), b.workspaceName.value_or(QString()));
    if (workspaces != 0) return workspaces < 0;
    return compareNames(a.terminalTitle, b.terminalTitle) < 0;
}

QStringList normalizedTerms(const QString& text) {
    const QString folded = normalized(text);
    return folded.isEmpty() ? QStringList() : folded.split(QLatin1Char(' '));
}

QList<Record> latestPerTerminal(const QList<Record>& records) {
    QList<Record> kept;
    QHash<QUuid, qsizetype> index;
    for (const Record& record : records) {
        const auto found = index.constFind(record.terminalID);
        if (found == index.cend()) {
            index.insert(record.terminalID, kept.size());
            kept.append(record);
        } else if (preferredOrder(record, kept[*found])) {
            kept[*found] = record;
        }
    }
    return kept;
}

// None when some term is in no field.
std::optional<int> score(const Record& record, const QStringList& terms) {
    const QString work = normalized(record.workDescription);
    const QString title = normalized(record.terminalTitle);
    const QString agent = normalized(record.agentName);
    const QString workspace = normalized(record.workspaceName.value_or(QString()));
    const QString haystack = QStringList{work, title, agent, workspace}.join(QLatin1Char(' '));
    for (const QString& term : terms) {
        if (!haystack.contains(term)) return std::nullopt;
    }
    const QString phrase = terms.join(QLatin1Char(' '));
    int total = record.active ? 40 : 0;
    if (phrase == work)
        total += 1200;
    else if (work.contains(phrase))
        total += 900;
    else if (std::all_of(terms.cbegin(), terms.cend(), [&](const QString& term) { return work.contains(term); }))
        total += 700;
    if (phrase == title || phrase == agent || phrase == workspace)
        total += 800;
    else if ((!title.isEmpty() && title.contains(phrase)) || (!agent.isEmpty() && agent.contains(phrase)) ||
             (!workspace.isEmpty() && workspace.contains(phrase)))
        total += 500;
    return total;
}

}  // namespace

QString normalized(const QString& text) {
    // Compatibility decomposition folds width and splits letters from their accents.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    bool pendingSpace = false;
    for (const char32_t c : QStringView(decomposed).toUcs4()) {
        if (QChar::category(c) == QChar::Mark_NonSpacing) continue;
        if (!UnicodeCategories::isAlphanumeric(c)) {
            pendingSpace = !kept.isEmpty();
            continue;
        }
        if (pendingSpace) kept.append(QLatin1Char(' '));
        pendingSpace = false;
        kept.append(QString::fromUcs4(&c, 1));
    }
    return kept.toCaseFolded();
}

QList<Record> records(const std::optional<QString>& query, const QList<Record>& from) {
    QList<Record> candidates;
    for (const Record& record : from) {
        if (record.status != QStringLiteral("superseded")) candidates.append(record);
    }
    const QStringList terms = normalizedTerms(query.value_or(QString()));
    QList<Record> chosen;
    if (terms.isEmpty()) {
        chosen = latestPerTerminal(candidates);
        std::sort(chosen.begin(), chosen.end(), preferredOrder);
    } else {
        QList<std::pair<int, Record>> scored;
        for (const Record& record : std::as_const(candidates)) {
            if (const std::optional<int> points = score(record, terms)) scored.append({*points, record});
        }
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return preferredOrder(a.second, b.second);
        });
        QSet<QUuid> seen;
        for (const auto& [points, record] : std::as_const(scored)) {
            if (seen.contains(record.terminalID)) continue;
            seen.insert(record.terminalID);
            chosen.append(record);
        }
    }
    if (chosen.size() > maximumRecords) chosen.resize(maximumRecords);
    return chosen;
}

}  // namespace qm::AgentWorkStatusPolicy
