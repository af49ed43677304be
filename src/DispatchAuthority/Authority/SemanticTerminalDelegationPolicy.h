#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationTarget.h"

namespace qm {

// The cognition service's structured reading of a request to delegate work to
// a terminal. Never trusted by itself: every part must bind to data the
// application holds.
struct TerminalDelegationSemanticProposal {
    QString intentSurface;
    QString terminalReference;
    QString operation;
    QString terminalKey;
    // "current" for the current utterance, a source key, or "none".
    QString sourceKey;
    QString retryKey;
    QString payload;
    bool submit = false;
    QString confidence;
    // Long-text mode: the first and last words of the text.
    QString payloadPrefix;
    QString payloadSuffix;
    // Current utterance: the words around the instruction that only route it.
    QString routingPrefix;
    QString routingSuffix;

    friend bool operator==(const TerminalDelegationSemanticProposal&,
                           const TerminalDelegationSemanticProposal&) = default;
};

// A user-authored text a payload may be cut from.
struct SemanticTerminalDelegationSource {
    QString key;
    QString text;

    friend bool operator==(const SemanticTerminalDelegationSource&, const SemanticTerminalDelegationSource&) = default;
};

// A retryable earlier terminal delivery offered to the binder.
struct SemanticTerminalDelegationRetry {
    QString key;
    QString token;
    QString terminalKey;
    QUuid terminalID;
    QString terminalTitle;
    // "send" or "append"; anything else never binds.
    QString compatibleOperation;

    friend bool operator==(const SemanticTerminalDelegationRetry&, const SemanticTerminalDelegationRetry&) = default;
};

// Binds a delegation proposal to one offered terminal, a span of the user's
// own words and, for a retry, one offered retry capability. Pure; any thread.
namespace SemanticTerminalDelegationPolicy {

struct BoundPlan {
    // The wire name of the tool the plan runs: a terminal delivery (send, append,
    // submit or retry), or focusing a terminal or making it the canvas's primary.
    QString toolName;
    QUuid targetID;
    QString targetTitle;
    // Send and append only: the user's own words, never the model's copy.
    std::optional<QString> payload;
    std::optional<bool> submit;
    // Retry only.
    std::optional<QString> retryToken;
    std::optional<QString> compatibleOperation;
    // 64 lower-case hex digits; equal signatures mean the same effect.
    QString signature;

    friend bool operator==(const BoundPlan&, const BoundPlan&) = default;
};

// No plan when any part is ungrounded, ambiguous or too weakly held.
std::optional<BoundPlan> bind(const TerminalDelegationSemanticProposal& proposal,
                              const QList<SemanticTerminalDelegationSource>& sources,
                              const QList<SemanticTerminalDelegationTarget>& targets,
                              const QList<SemanticTerminalDelegationRetry>& retries);

}  // namespace SemanticTerminalDelegationPolicy

}  // namespace qm
