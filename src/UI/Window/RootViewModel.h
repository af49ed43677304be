#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace qm {

class AppState;
class ErrorCenter;

// What the root view shows of the application: whether setup is finished, and the
// toasts as plain values QML can read. Toasts are addressed by their id text.
class RootViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QVariantList toasts READ toasts NOTIFY toastsChanged)

public:
    RootViewModel(AppState& state, ErrorCenter& errors, QObject* parent = nullptr);

    bool ready() const;
    // Oldest first; each entry has "id", "style" ("info", "success", "warning",
    // "error"), "title", "message" and "actionLabel" (empty when there is no button).
    QVariantList toasts() const;

    Q_INVOKABLE void dismissToast(const QString& id);
    Q_INVOKABLE void performToastAction(const QString& id);

Q_SIGNALS:
    void readyChanged();
    void toastsChanged();

private:
    QPointer<AppState> m_state;
    QPointer<ErrorCenter> m_errors;
};

}  // namespace qm
