#pragma once

#include <memory>
#include <optional>

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Agents/Catalog/ConversationRecord.h"

namespace qm {

class CanvasViewModel;
class ConversationPickerRows;
class ConversationPickerSearch;

// The recovery sheet's picker: the agent's saved conversations of one folder, a search
// through its whole history, one clicked row, and Continue, which checks again that the
// conversation is free before it hands the id on. Made by the sheet for one
// presentation; its listing starts when it is complete and is cancelled with it.
// Main thread.
class AgentRecoveryPickerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Cards/ConversationPickerRows.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    // The agent's raw value ("codex").
    Q_PROPERTY(QString agent READ agent WRITE setAgent NOTIFY agentChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(qm::ConversationPickerRows* rows READ rows CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // The status line's kind: "loading", "incomplete", "recent" or "" for none.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    Q_PROPERTY(bool hasMoreMatches READ hasMoreMatches NOTIFY changed)
    // The catalog's warning as one safe line; empty when none.
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    // The text over an empty list; empty while rows show or a listing runs.
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY changed)
    // A listed, unblocked row is selected and nothing is loading.
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)

public:
    using Record = TerminalPresentationPolicy::ConversationRecord;

    explicit AgentRecoveryPickerModel(QObject* parent = nullptr);
    ~AgentRecoveryPickerModel() override;

    void classBegin() override {}
    void componentComplete() override;

    CanvasViewModel* canvas() const { return m_canvas; }
    void setCanvas(CanvasViewModel* canvas);
    const QString& agent() const { return m_agent; }
    void setAgent(const QString& agent);
    const QString& directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    ConversationPickerRows* rows() const { return m_rows; }
    bool isLoading() const;
    QString status() const;
    QString loadingText() const;
    bool hasMoreMatches() const;
    QString warning() const;
    QString placeholder() const;
    QString selectedID() const { return m_selectedID.value_or(QString()); }
    bool canContinue() const { return selection().has_value(); }

    // Marks the listed row with this id; any other id is ignored.
    Q_INVOKABLE void select(const QString& conversationID);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void continueSearching();
    Q_INVOKABLE void stop();
    // Emits `continued` with the selection when it is listed for the current request
    // and still free to resume; otherwise shows why not and emits nothing.
    Q_INVOKABLE void continueSelection();

Q_SIGNALS:
    void canvasChanged();
    void agentChanged();
    void directoryChanged();
    void queryChanged();
    void changed();
    void continued(const QString& conversationID);

private:
    std::optional<Record> selection() const;
    QList<Record> shown() const;
    void startSearch(bool debounce, bool resuming);
    void rebuild();

    QPointer<CanvasViewModel> m_canvas;
    QString m_agent;
    QString m_directory;
    QString m_query;
    std::optional<QString> m_selectedID;
    ConversationPickerRows* m_rows;
    std::unique_ptr<ConversationPickerSearch> m_search;
};

}  // namespace qm
