#include "Cognition/Models/CognitionModelPolicy.h"

#include <algorithm>

namespace qm::CognitionModelPolicy {
namespace {

QString stripped(const QString& name) { return name.startsWith(QLatin1String("models/")) ? name.mid(7) : name; }

bool isLite(const QString& name) { return name.toLower().contains(QLatin1String("lite")); }

QStringList uniqueEligible(const QStringList& names) {
    QStringList result;
    for (const QString& name : names) {
        const QString stored = stripped(name);
        const QString lower = stored.toLower();
        if (!lower.startsWith(QLatin1String("gemini-")) || !lower.contains(QLatin1String("flash"))) continue;
        bool excluded = false;
        for (const char* word : {"live", "audio", "image", "tts", "omni", "veo", "imagen", "embedding", "robotics"})
            excluded = excluded || lower.contains(QLatin1String(word));
        if (!excluded && !result.contains(stored)) result.append(stored);
    }
    return result;
}

int stabilityRank(const QString& name) {
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("experimental")) || lower.contains(QLatin1String("-exp")) ||
        lower.contains(QLatin1String("preview")))
        return 0;
    if (lower.contains(QLatin1String("latest"))) return 1;
    return 2;
}

QStringList ranked(QStringList names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int rankA = stabilityRank(a);
        const int rankB = stabilityRank(b);
        if (rankA != rankB) return rankA > rankB;
        return QString::compare(a, b, Qt::CaseSensitive) > 0;  // newer versions first
    });
    return names;
}

std::pair<QStringList, QStringList> splitLite(const QStringList& names) {
    QStringList lite;
    QStringList other;
    for (const QString& name : uniqueEligible(names)) (isLite(name) ? lite : other).append(name);
    return {ranked(lite), ranked(other)};
}

}  // namespace

QStringList rankedTextModels(const QStringList& names) {
    const auto [lite, other] = splitLite(names);
    return lite + other;
}

QStringList rankedVisionModels(const QStringList& names) {
    const auto [lite, other] = splitLite(names);
    return other + lite;
}

ThinkingMode thinkingMode(const QString& model) {
    const QString lower = stripped(model).toLower();
    if ((lower.startsWith(QLatin1String("gemini-3.8-flash")) || lower.startsWith(QLatin1String("gemini-3.7-flash"))) &&
        !lower.contains(QLatin1String("lite")))
        return ThinkingMode::lowLevel;
    if (lower.startsWith(QLatin1String("gemini-3"))) return ThinkingMode::minimalLevel;
    if (lower.startsWith(QLatin1String("gemini-2.5-"))) return ThinkingMode::zeroBudget;
    return ThinkingMode::omitted;
}

QStringList interactiveOrder(const QStringList& names) {
    QStringList front;
    for (const QString& name : names)
        if (thinkingMode(name) == ThinkingMode::minimalLevel && !isLite(name)) front.append(name);
    QStringList rest;
    for (const QString& name : names)
        if (!front.contains(name)) rest.append(name);
    return front + rest;
}

}  // namespace qm::CognitionModelPolicy
