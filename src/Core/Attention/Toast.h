#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUuid>

namespace qm {

enum class ToastStyle { info, success, warning, error };

// A short on-screen notice: a title and, optionally, one sentence and an action.
// Two toasts are the same toast when their ids match, whatever else they hold.
struct Toast {
    using Style = ToastStyle;

    QUuid id = QUuid::createUuid();
    ToastStyle style = ToastStyle::info;
    QString title;
    QString message;  // empty for a title-only toast
    std::optional<QString> actionLabel;
    std::function<void()> action;

    static Toast make(ToastStyle style, const QString& title, const QString& message) {
        Toast toast;
        toast.style = style;
        toast.title = title;
        toast.message = message;
        return toast;
    }

    // A button needs both something to say and something to do.
    bool hasActionButton() const { return actionLabel.has_value() && static_cast<bool>(action); }

    friend bool operator==(const Toast& a, const Toast& b) { return a.id == b.id; }
};

// The style's name as views read it: "info", "success", "warning", "error".
inline QString rawValue(ToastStyle style) {
    switch (style) {
    case ToastStyle::info: return QStringLiteral("info");
    case ToastStyle::success: return QStringLiteral("success");
    case ToastStyle::warning: return QStringLiteral("warning");
    case ToastStyle::error: return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

// A toast id from a view; only well-formed ids name a toast.
inline std::optional<QUuid> toastIdFromText(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) return std::nullopt;
    return id;
}

}  // namespace qm
