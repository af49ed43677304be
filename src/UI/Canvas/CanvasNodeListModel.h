#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QUuid>

namespace qm {

class CanvasStore;
struct CanvasNode;

// The canvas cards as a list model in card order, for the node layer. Cards keep
// their rows across changes (moved, resized, re-titled cards update in place;
// added and removed cards insert and remove rows), so their views live on.
// Roles: "nodeID", "title", "nodeX", "nodeY", "nodeWidth", "nodeHeight", "nodeZ",
// "kind" ("terminal", "image", "browser"), "agentName" (empty but for agent cards),
// "headerSymbol", "tint", "isThumbnail". Main thread only.
class CanvasNodeListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        nodeIDRole = Qt::UserRole + 1,
        titleRole,
        nodeXRole,
        nodeYRole,
        nodeWidthRole,
        nodeHeightRole,
        nodeZRole,
        kindRole,
        agentNameRole,
        headerSymbolRole,
        tintRole,
        isThumbnailRole,
    };

    explicit CanvasNodeListModel(CanvasStore& canvas, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_ids.size()); }

    // The title a card shows: a live session's title, else the card's own.
    static QString cardTitle(const CanvasStore& canvas, const CanvasNode& node);
    static QColor cardTint(const CanvasNode& node);
    static QString headerSymbol(const CanvasNode& node);

Q_SIGNALS:
    void countChanged();

private:
    void sync();

    CanvasStore& m_canvas;
    QList<QUuid> m_ids;
};

}  // namespace qm
