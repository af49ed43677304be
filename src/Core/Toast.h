#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUuid>

namespace qm {

enum class ToastStyle { info, success, warning, error };

// A notice to the user: a short title and, optionally, one sentence and an action.
struct Toast {
    QUuid id = QUuid::createUuid();
    ToastStyle style = ToastStyle::info;
    QString title;
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> action;
};

}  // namespace qm
