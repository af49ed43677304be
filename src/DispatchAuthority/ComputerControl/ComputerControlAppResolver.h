#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>

// Picks the one running app a spoken app name means, or says that none or several
// match. Names are compared in folded word form (case and diacritics folded in the
// user's locale, words of letters and numbers joined by single spaces). Pure.
namespace qm::ComputerControlAppResolver {

struct Candidate {
    QString key;  // handed back on a match: the process identifier in decimal
    QString displayName;
    QString appId;  // an empty one is never matched
    std::optional<QString> executableName;
    bool isFrontmost = false;

    bool operator==(const Candidate&) const = default;
};

struct Matched {
    QString key;
    bool operator==(const Matched&) const = default;
};
struct Ambiguous {
    QStringList names;  // display names of the tied apps, once each, sorted
    bool operator==(const Ambiguous&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
using Decision = std::variant<Matched, Ambiguous, NotFound>;

// `preferredAppId` is an app the request is known to mean.
Decision resolve(const QString& requestedName, const QList<Candidate>& candidates,
                 const std::optional<QString>& preferredAppId = std::nullopt);

}  // namespace qm::ComputerControlAppResolver
