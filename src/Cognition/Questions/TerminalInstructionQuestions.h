#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Cognition/Questions/QuestionRequest.h"
#include "Terminal/Sessions/Delivery/TerminalInstructionCompletionPolicy.h"

namespace qm {

// The routing words around a content payload, or a media identity, as the model
// separated them; the caller derives the bytes from the utterance itself.
struct PayloadExtraction {
    // Media form only; empty for content.
    QString payload;
    std::optional<QString> title;
    std::optional<QString> artist;
    QString routingPrefix;
    QString routingSuffix;
    QString leadingLayout;
    QString trailingLayout;
    QString submitMode;
    qint64 latencyMs = 0;

    friend bool operator==(const PayloadExtraction&, const PayloadExtraction&) = default;
};

// Questions that split the user's words for an already bound recipient into
// routing and the nested instruction, check a candidate instruction, and tell a
// new instruction from a bare approval. Pure; any thread.
namespace TerminalInstructionQuestions {

QuestionRequest boundaries(const QString& utterance, const QString& terminalTitle, const QString& agentName,
                           bool locallyBoundImplicitFocus);
QuestionRequest verification(const QString& utterance, const QString& candidate, const QString& terminalTitle,
                             const QString& agentName);
QuestionRequest carriesNewInstruction(const QString& utterance);
QuestionRequest payload(const QString& utterance, const QString& purpose, const QStringList& targetTerms,
                        bool mediaIdentity);

std::optional<TerminalInstructionCompletionPolicy::Boundary> readBoundaries(const QJsonObject& answer);
// True only for the verdict "complete", exactly.
std::optional<bool> readVerification(const QJsonObject& answer);
std::optional<bool> readCarriesNewInstruction(const QJsonObject& answer);
// None when the media form has no payload string.
std::optional<PayloadExtraction> readPayload(const QJsonObject& answer, bool mediaIdentity);

}  // namespace TerminalInstructionQuestions

}  // namespace qm
