#pragma once

#include <chrono>
#include <optional>

#include <QSet>
#include <QString>

#include "Core/Attention/Toast.h"
#include "Voice/Session/LocalReplySuppression.h"

namespace qm {

// One outcome the application tells the user itself, in place of the voice model: a
// finished caption line "title. message", the title (or `spokenText`) spoken as a
// receipt in the user's language, and perhaps a toast. A value; any thread.
struct LocalReceiptNotice {
    struct ToastPart {
        ToastStyle style = ToastStyle::warning;
        std::chrono::milliseconds dismissAfter{12000};
        // Posted this long after the receipt instead of just before it.
        std::optional<std::chrono::milliseconds> deferredBy;
        // The toast's own text where it says more than the caption; none: the notice's message.
        std::optional<QString> message;

        friend bool operator==(const ToastPart&, const ToastPart&) = default;
    };

    QString title;
    QString message;
    std::optional<QString> spokenText;
    std::optional<ToastPart> toast;
    // False: the caption only (the session's own computer-use task of this turn speaks).
    bool speak = true;
    // The family whose answer this is: the model's reply of the turn is also held back as
    // that family's. None: only the receipt tail holds it back.
    std::optional<LocalReplySuppression> suppresses;
    // False: not even the receipt tail is armed (a terminal delivery the local path told).
    bool armsSuppressionTail = true;

    friend bool operator==(const LocalReceiptNotice&, const LocalReceiptNotice&) = default;
};

// The terminal delivery receipts already told in one turn, so each is told once.
struct TerminalReceiptKeys {
    std::optional<quint64> epoch;
    QSet<QString> keys;
};

}  // namespace qm
