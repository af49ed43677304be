#include "Terminal/Sessions/Delivery/TerminalInjectionWirePayloadPolicy.h"

namespace qm::TerminalInjectionWirePayloadPolicy {

TerminalInjectionWirePayload payload(const QString& normalizedPrompt, bool appendingToDraft, bool submit,
                                     bool acceptsBracketedPaste) {
    QString text = normalizedPrompt;
    if (appendingToDraft && !text.isEmpty()) text.prepend(QLatin1Char(' '));
    const bool hasPromptText = !text.isEmpty();
    if (hasPromptText && acceptsBracketedPaste) text = QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~");
    if (submit) text.append(QLatin1Char('\r'));
    return {text, hasPromptText};
}

}  // namespace qm::TerminalInjectionWirePayloadPolicy
