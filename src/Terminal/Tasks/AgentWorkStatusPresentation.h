#pragma once

#include <optional>

#include <QList>
#include <QString>

// The spoken and written summary of the agents' work that answers the user.
namespace qm::AgentWorkStatusPresentation {

// One reported match.
struct Item {
    QString terminal;
    QString agent;
    std::optional<QString> workspace;
    QString status;
    QString work;
    friend bool operator==(const Item&, const Item&) = default;
};

struct Summary {
    QString title;
    QString message;
    // Always the message.
    QString spokenText;
};

inline constexpr qsizetype maximumItems = 8;

// One line per item (the first 8), then what became of a requested focus change.
// Text from terminals is shown and spoken without control or bidirectional
// characters. Pure.
Summary summary(const QList<Item>& items, const std::optional<QString>& query, bool focusRequested, bool focusPerformed,
                bool focusAmbiguous, bool resultVerified);

}  // namespace qm::AgentWorkStatusPresentation
