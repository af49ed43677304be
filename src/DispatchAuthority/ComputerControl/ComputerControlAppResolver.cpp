#include "DispatchAuthority/ComputerControl/ComputerControlAppResolver.h"

#include <algorithm>

#include <QCollator>

#include "DispatchAuthority/ComputerControl/ComputerControlAppIdentityPolicy.h"

namespace qm::ComputerControlAppResolver {
namespace {

// Below this a resemblance is too weak to act on.
constexpr int kMinimumScore = 1200;

std::optional<int> score(const Candidate& candidate, const QString& trimmedRequest, const QString& query,
                         const std::optional<QString>& preferred) {
    using ComputerControlAppIdentityPolicy::foldedWordForm;
    if (candidate.appId.isEmpty()) return std::nullopt;
    if (preferred && preferred->compare(candidate.appId, Qt::CaseInsensitive) == 0) return 1700;
    if (candidate.appId.compare(trimmedRequest, Qt::CaseInsensitive) == 0) return 1600;
    const QString display = foldedWordForm(candidate.displayName);
    if (display == query) return 1500;
    const QString lastComponent =
        foldedWordForm(candidate.appId.mid(candidate.appId.lastIndexOf(QLatin1Char('.')) + 1));
    if (!lastComponent.isEmpty() && lastComponent == query) return 1450;
    const QString executable = foldedWordForm(candidate.executableName.value_or(QString()));
    if (!executable.isEmpty() && executable == query) return 1400;
    if (display.endsWith(" " + query)) return 1250;
    return std::nullopt;
}

}  // namespace

Decision resolve(const QString& requestedName, const QList<Candidate>& candidates,
                 const std::optional<QString>& preferredAppId) {
    const QString trimmed = requestedName.trimmed();
    const QString query = ComputerControlAppIdentityPolicy::foldedWordForm(trimmed);
    if (query.isEmpty()) return NotFound{};

    int best = 0;
    QList<const Candidate*> tied;
    for (const Candidate& candidate : candidates) {
        const auto value = score(candidate, trimmed, query, preferredAppId);
        if (!value || *value < best) continue;
        if (*value > best) {
            best = *value;
            tied.clear();
        }
        tied.append(&candidate);
    }
    if (tied.isEmpty() || best < kMinimumScore) return NotFound{};
    if (tied.size() == 1) return Matched{tied.first()->key};

    const Candidate* frontmost = nullptr;
    int frontmostCount = 0;
    for (const Candidate* candidate : tied) {
        if (!candidate->isFrontmost) continue;
        frontmost = candidate;
        ++frontmostCount;
    }
    if (frontmostCount == 1) return Matched{frontmost->key};

    QStringList names;
    for (const Candidate* candidate : tied)
        if (!names.contains(candidate->displayName)) names.append(candidate->displayName);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return Ambiguous{names};
}

}  // namespace qm::ComputerControlAppResolver
