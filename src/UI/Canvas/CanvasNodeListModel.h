#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

class CanvasStore;
struct CanvasNode;

// The canvas cards as a list model in card order, for the node layer. Cards keep
// their rows across changes (moved, resized, re-titled cards update in place;
// reordered cards move their rows; added and removed cards insert and remove rows),
// so their views live on.
// Roles: "nodeID", "title", "nodeX", "nodeY", "nodeWidth", "nodeHeight", "nodeZ",
// "kind" ("terminal", "image", "browser"), "agentName" (empty but for agent cards),
// "headerSymbol", "tint" (an agent card's; the theme tints the others by kind),
// "isThumbnail". Each row keeps the values it last showed, so a change signals only
// the rows and roles that changed, and reading a role finds nothing. Main thread only.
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
    int count() const { return static_cast<int>(m_rows.size()); }

    // The title a card shows: a live session's title, else the card's own.
    static QString cardTitle(const CanvasStore& canvas, const CanvasNode& node);
    // "terminal", "image" or "browser".
    static QString kindName(const CanvasNode& node);
    // A terminal card's agent tint; no colour for the other cards, which the theme
    // tints by their kind.
    static QColor agentTint(const CanvasNode& node);
    static QString headerSymbol(const CanvasNode& node);

Q_SIGNALS:
    void countChanged();

private:
    // What one card's row shows.
    struct Row {
        QUuid id;
        QString title;
        QPointF position;
        QSizeF size;
        double z = 0;
        QString kind;
        QString agentName;
        QString headerSymbol;
        QColor tint;
        bool isThumbnail = false;
        // What the shown texts were made from: a row whose sources are unchanged keeps
        // them, so that a sync of hundreds of cards makes no text again.
        QString sourceTitle;
        std::optional<AgentKind> agent;

        bool operator==(const Row&) const = default;
    };

    // `shown` is the card's row as shown now, if it has one.
    Row rowOf(const CanvasNode& node, const Row* shown = nullptr) const;
    static QString sourceTitle(const CanvasStore& canvas, const CanvasNode& node);
    static QList<int> changedRoles(const Row& shown, const Row& next);
    void sync();
    // Once, after the events already waiting: a session made or gone changes only the
    // titles of cards that already name it, and a canvas restoring hundreds of cards
    // makes one session after another before each batch of cards reaches the store.
    void syncSoon();
    // Browser cards' page titles show in their headers: a change of one is a change of its row.
    void followPageTitles();

    CanvasStore& m_canvas;
    QList<Row> m_rows;
    bool m_syncQueued = false;
};

}  // namespace qm
