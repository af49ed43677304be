#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

#include "UI/Browser/BrowserCardViewModel.h"

namespace qm {

// Where a browser card's view shows its page: the card's one web view item is moved in
// here and sized to it, never recreated, so a rebuilt card keeps its page, history and
// scroll position. Leaving does not close the page; the model keeps it. Main thread only.
class BrowserWebViewHost : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::BrowserCardViewModel* card READ card WRITE setCard NOTIFY cardChanged)
public:
    explicit BrowserWebViewHost(QQuickItem* parent = nullptr);
    ~BrowserWebViewHost() override;

    BrowserCardViewModel* card() const { return m_card.data(); }
    void setCard(BrowserCardViewModel* card);
    // The page shown here now.
    QQuickItem* hostedItem() const;

Q_SIGNALS:
    void cardChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void adopt();

    QPointer<BrowserCardViewModel> m_card;
    QPointer<QQuickItem> m_item;
    QMetaObject::Connection m_bindingConnection;
};

}  // namespace qm
