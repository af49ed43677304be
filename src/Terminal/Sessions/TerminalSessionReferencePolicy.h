#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"

// Turns what a user said or typed about a terminal back into exactly one terminal.
namespace qm {

// One terminal as a reference may name it.
struct TerminalSessionReferenceCandidate {
    QUuid id;
    QString title;
    AgentKind agent = AgentKind::shell;
    QString agentDisplayName;
    bool operator==(const TerminalSessionReferenceCandidate&) const = default;
};

namespace TerminalSessionReferencePolicy {

// Tried in order, each rule ending the search as soon as it matches anything: an
// identifier prefix, the exact title, a title containing the reference, a title
// spoken inside a longer phrase, the agent's name, then a title misheard by speech
// recognition. Nothing when no candidate fits or a rule fits more than one.
std::optional<QUuid> resolvedID(const QString& reference, const QList<TerminalSessionReferenceCandidate>& candidates);

}  // namespace TerminalSessionReferencePolicy
}  // namespace qm
