#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "Canvas/Store/TerminalFileAttachmentReceipt.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;
class ErrorCenter;

// Where a file dropped on the canvas lands, and the drop feedback the cards show: the
// agent card a drag hovers over and each card's attachment chip. A file dropped on an
// agent card goes to its agent (a chat attachment, or its escaped path typed into the
// terminal's prompt box without Return); an image dropped elsewhere becomes an image
// card; anything else is refused with a notice. Owned by the canvas store; its timers
// run on the store's clock. Nothing here is saved. Main thread only.
class CanvasFileDrops : public QObject {
    Q_OBJECT

public:
    enum class ChipStatus { queued, attached, failed };
    using ReceiptHandler = std::function<void(const TerminalFileAttachmentReceipt&)>;

    static constexpr Nanoseconds hoverClearDelay = std::chrono::seconds(3);
    static constexpr Nanoseconds chipDisplayTime = std::chrono::milliseconds(3200);
    static constexpr Nanoseconds duplicateWindow = std::chrono::seconds(1);
    static constexpr std::chrono::duration<double> toastDisplayTime = std::chrono::seconds(6);

    CanvasFileDrops(CanvasStore& store, Clock& clock);

    // The agent card a drop would attach to; none when no drag is over one.
    std::optional<QUuid> dropHoverNodeID() const { return m_dropHoverNodeID; }
    // Each card's attachment chip: the drop name, one space and the status word.
    const QHash<QUuid, QString>& attachmentFlash() const { return m_attachmentFlash; }

    // A drag over the canvas at a view point, or none when it left the canvas. Only an
    // agent card under the point is highlighted; the highlight clears by itself 3 s
    // after the last update.
    void updateDropHover(std::optional<QPointF> viewPoint);
    // A drag over a card, or none when it left it.
    void updateDropHover(std::optional<QUuid> terminalNodeID);

    // One file dropped on the canvas at a view point: to the agent card there, else an
    // image card there, else a notice where to drop it. Notices go to `errors`.
    void handleFileDrop(const QUrl& url, QPointF viewPoint, ErrorCenter* errors);
    // Files dropped onto or attached to a card. False when the card is missing or not an
    // agent card; true otherwise, whatever came of it. A terminal delivery may report
    // after the return, and again when a queued one ends.
    bool handleTerminalFileDrop(const QList<QUrl>& urls, const QUuid& nodeID, ErrorCenter* errors,
                                ReceiptHandler onReceipt = {});
    // Shows "<name> <status>" on the card for 3.2 s, replacing its earlier chip.
    void showAttachmentChip(const QUuid& nodeID, const QString& name, ChipStatus status);

    // The drop name of chips and toasts: the file name of a single URL, else "<n> files".
    static QString dropName(const QList<QUrl>& urls);
    // Whether the lower-cased extension of the URL's path names an image format.
    static bool isImageFile(const QUrl& url);

Q_SIGNALS:
    void dropHoverNodeIDChanged();
    void attachmentFlashChanged();

private:
    void setDropHoverNodeID(std::optional<QUuid> target);
    // The target is published; a highlight restarts its clear.
    void publishHover(std::optional<QUuid> target);
    std::optional<QUuid> agentCardAt(QPointF viewPoint) const;
    bool failDrop(const QUuid& nodeID, const QString& name, const QString& reason, ErrorCenter* errors,
                  const ReceiptHandler& onReceipt);
    void attachToChat(const QUuid& nodeID, const QList<QUrl>& urls, const QString& name,
                      const ReceiptHandler& onReceipt);
    bool typeIntoTerminal(const QUuid& nodeID, const QUuid& sessionID, const QList<QUrl>& urls, const QString& name,
                          const QString& givenName, ErrorCenter* errors, const ReceiptHandler& onReceipt);

    CanvasStore& m_store;
    Clock& m_clock;
    std::optional<QUuid> m_dropHoverNodeID;
    ScopedTimer m_hoverClearTimer;
    QHash<QUuid, QString> m_attachmentFlash;
    // Drop key (card and paths, NUL-joined) → uptime at which it was accepted.
    QHash<QString, Nanoseconds> m_recentTerminalFileDrops;
};

}  // namespace qm
