#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "UI/Canvas/TerminalNodeStatusPolicy.h"

class QQuickItem;

namespace qm {

class TerminalSession;

// What an agent card's views show of its terminal session: its title and task (as
// plain text, without control or bidirectional-override characters, since programs
// set them by escape sequence), its agent's name and tint, its status, the output
// selection switch, and the session's terminal item. Follows the session's changes;
// reads as empty once the session is gone. Main thread only.
class TerminalSessionViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its card")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString taskSummary READ taskSummary NOTIFY taskSummaryChanged)
    Q_PROPERTY(QString agentName READ agentName CONSTANT)
    Q_PROPERTY(QColor tint READ tint CONSTANT)
    Q_PROPERTY(bool isTextSelectionEnabled READ isTextSelectionEnabled NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionSymbol READ selectionSymbol NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionHelp READ selectionHelp NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionAccessibleName READ selectionAccessibleName NOTIFY selectionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString resumeFailure READ resumeFailure NOTIFY resumeFailureChanged)
    Q_PROPERTY(QQuickItem* terminalItem READ terminalItem CONSTANT)

public:
    // The session's one terminal item; it belongs to the session, never to a view.
    using TerminalItemProvider = std::function<QQuickItem*(TerminalSession&)>;

    TerminalSessionViewModel(TerminalSession& session, const TerminalItemProvider& itemProvider,
                             QObject* parent = nullptr);

    ~TerminalSessionViewModel() override;

    TerminalSession* session() const;
    QString title() const;
    // Trimmed; empty when there is no task to name.
    QString taskSummary() const;
    QString agentName() const;
    QColor tint() const;
    bool isTextSelectionEnabled() const;
    QString selectionSymbol() const;
    QString selectionHelp() const;
    QString selectionAccessibleName() const;
    // Empty while there is nothing to say.
    QString statusText() const { return m_statusText.value_or(QString()); }
    TerminalNodeStatusPolicy::SessionStatus status() const;
    QString resumeFailure() const;
    QQuickItem* terminalItem() const { return m_terminalItem.data(); }

    Q_INVOKABLE void toggleTextSelection();

Q_SIGNALS:
    void titleChanged();
    void taskSummaryChanged();
    void selectionChanged();
    void statusChanged();
    void resumeFailureChanged();

private:
    void refreshStatus();

    QPointer<TerminalSession> m_session;
    QPointer<QQuickItem> m_terminalItem;
    std::optional<QString> m_statusText;
};

}  // namespace qm
