#pragma once

namespace qm {

// The families of local answers that silence the voice model's own reply to the same turn:
// once one has told the user, the model's words of that turn are not voiced.
enum class LocalReplySuppression {
    systemControl,
    workspace,
    directTerminalPrompt,
    directAppDelivery,
    directBrowserFill,
    localMedia,
};

inline constexpr int kLocalReplySuppressionCount = 6;

}  // namespace qm
