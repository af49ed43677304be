#pragma once

#include <memory>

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

// What the saved-conversation pickers share: the agent, folder and query they ask about,
// the search they own for one presentation (made when the component is complete, on the
// engine's clock, and cancelled with the model) and the listing's state. A picker says
// what its rows are in `rebuild`, called on every change of the catalog. Main thread.
class ConversationPickerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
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
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    Q_PROPERTY(bool hasMoreMatches READ hasMoreMatches NOTIFY changed)
    // The catalog's warning as one safe line; empty when none.
    Q_PROPERTY(QString warning READ warning NOTIFY changed)

public:
    using Record = TerminalPresentationPolicy::ConversationRecord;

    // The line shown while a listing runs, without a query and with one.
    struct LoadingTexts {
        QString recent;
        QString searching;
    };

    ~ConversationPickerModel() override;

    void classBegin() override {}
    void componentComplete() override;

    CanvasViewModel* canvas() const;
    void setCanvas(CanvasViewModel* canvas);
    const QString& agent() const { return m_agent; }
    void setAgent(const QString& agent);
    const QString& directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    ConversationPickerRows* rows() const { return m_rows; }
    // True until the component is complete as well.
    bool isLoading() const;
    QString loadingText() const;
    bool hasMoreMatches() const;
    QString warning() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void continueSearching();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void canvasChanged();
    void agentChanged();
    void directoryChanged();
    void queryChanged();
    void changed();

protected:
    ConversationPickerModel(LoadingTexts loadingTexts, QObject* parent);

    // None until the component is complete.
    ConversationPickerSearch* search() const { return m_search.get(); }
    // Sets the rows from the catalog's records and emits `changed`.
    virtual void rebuild() = 0;
    // Called when the agent or the folder changes, before the listing starts again.
    virtual void scopeChanged() {}

private:
    // Whether the search waits for typing to pause, and whether it carries on the listing
    // shown or starts it over.
    enum class Pause : bool { none, debounced };
    enum class Listing : bool { fresh, resumed };
    void startSearch(Pause pause, Listing listing);

    const LoadingTexts m_loadingTexts;
    QPointer<CanvasViewModel> m_canvas;
    QString m_agent;
    QString m_directory;
    QString m_query;
    ConversationPickerRows* m_rows;
    std::unique_ptr<ConversationPickerSearch> m_search;
};

}  // namespace qm
