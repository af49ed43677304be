#pragma once

#include <memory>

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class QQuickItem;

namespace qm {

class BrowserNodeModel;
class CanvasStore;
class CanvasViewModel;

// What a browser card's view shows of its `BrowserNodeModel` and what its controls ask of
// it. The view owns no browsing logic: every control calls the model, which judges it.
// The address field keeps what the user types: the model's address replaces it only
// while the field has no focus. Main thread only.
class BrowserCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY bindingChanged)
    Q_PROPERTY(QString nodeID READ nodeID WRITE setNodeID NOTIFY bindingChanged)
    Q_PROPERTY(bool hasPage READ hasPage NOTIFY bindingChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    // Why the card shows no page, in a sentence for the user: pages cannot run here, or
    // the page could not be reached. Empty while a page shows or loads.
    Q_PROPERTY(QString pageProblem READ pageProblem NOTIFY changed)
    // Why the card last refused a destination; empty while nothing was refused.
    Q_PROPERTY(QString addressRefusal READ addressRefusal NOTIFY changed)
    // The address field's text and whether it has keyboard focus.
    Q_PROPERTY(QString fieldText READ fieldText WRITE setFieldText NOTIFY fieldTextChanged)
    Q_PROPERTY(bool fieldFocused READ fieldFocused WRITE setFieldFocused NOTIFY fieldFocusedChanged)

public:
    explicit BrowserCardViewModel(QObject* parent = nullptr);
    ~BrowserCardViewModel() override;

    CanvasViewModel* canvas() const;
    void setCanvas(CanvasViewModel* canvas);
    QString nodeID() const;
    void setNodeID(const QString& text);
    // Binds straight to a model (tests, and cards shown outside the canvas).
    void setModel(std::shared_ptr<BrowserNodeModel> model);
    BrowserNodeModel* model() const { return m_model.get(); }

    bool hasPage() const;
    QString pageTitle() const;
    bool isLoading() const;
    bool canGoBack() const;
    bool canGoForward() const;
    QString pageProblem() const;
    QString addressRefusal() const;
    const QString& fieldText() const { return m_fieldText; }
    void setFieldText(const QString& text);
    bool fieldFocused() const { return m_fieldFocused; }
    void setFieldFocused(bool focused);
    // The web view's item, the same for the card's whole life; null without an engine.
    QQuickItem* webItem() const;

    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    // Reloads, loading or not: while loading the button only shows a stop mark.
    Q_INVOKABLE void reload();
    // Return in the address field: focus leaves it, then the model judges the text; a
    // refused text gives way to the page's address and the refusal is shown.
    Q_INVOKABLE void submitAddress();

Q_SIGNALS:
    void bindingChanged();
    void changed();
    void fieldTextChanged();
    void fieldFocusedChanged();

private:
    CanvasStore* store() const;
    void rebind();
    void bindModel(std::shared_ptr<BrowserNodeModel> model);
    void modelChanged();

    QPointer<CanvasViewModel> m_canvas;
    QUuid m_nodeID;
    std::shared_ptr<BrowserNodeModel> m_model;
    QString m_fieldText;
    bool m_fieldFocused = false;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace qm
