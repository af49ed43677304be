#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"

namespace qm {

// The cognition service's classification of a request about an application,
// filled from its schema-bound answer. Only "deliver" at "high" binds here.
struct AppDeliverySemanticProposal {
    QString operation;
    QString targetKey;
    // "submit" or "insert_only".
    QString submitMode;
    QString confidence;
    QString routingPrefix;
    QString routingSuffix;
    QString leadingLayout;
    QString trailingLayout;
    // The in-app destination as the user said it, without the app's name.
    QString destination;
    // "repeat" or "deduplicate".
    QString repeatMode;

    friend bool operator==(const AppDeliverySemanticProposal&, const AppDeliverySemanticProposal&) = default;
};

// A bound delivery of text into one named application.
struct SemanticAppDeliveryPlan {
    SemanticAppDeliveryTarget target;
    // Layout separators included.
    QString payload;
    bool submit = false;
    // Absent when the proposal's destination did not bind.
    std::optional<QString> destination;
    bool allowRepeat = false;

    // 64 lower-case hex digits. The process identifier and display name stay
    // out, so a relaunched application gets the same signature.
    QString signature() const;

    friend bool operator==(const SemanticAppDeliveryPlan&, const SemanticAppDeliveryPlan&) = default;
};

// Binds an application request to exactly one application the user named in
// that utterance, a payload proven from the utterance, and explicit submit and
// repeat modes. Pure; any thread.
namespace SemanticAppDeliveryPolicy {

std::optional<SemanticAppDeliveryPlan> bind(const AppDeliverySemanticProposal& proposal, const QString& utterance,
                                            const QList<SemanticAppDeliveryTarget>& targets);
// The targets one of whose spoken names the utterance holds as whole tokens, in
// the order given; occurrences inside an excluded phrase do not count.
QList<SemanticAppDeliveryTarget> exactlyMentionedTargets(const QString& utterance,
                                                         const QList<SemanticAppDeliveryTarget>& targets,
                                                         const QStringList& excludedIdentityPhrases = {});
// The trimmed destination when the user said it as whole tokens and it is not
// just one of the target's names.
std::optional<QString> boundDestination(const QString& destination, const QString& utterance,
                                        const QStringList& targetTerms);

}  // namespace SemanticAppDeliveryPolicy

}  // namespace qm
