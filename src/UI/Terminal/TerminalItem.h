#pragma once

#include <cstdint>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QBasicTimer>
#include <QByteArrayView>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUuid>

#include "UI/Terminal/TerminalScreenNodes.h"
#include "Vt/VtScreen.h"

namespace qm {

class TerminalSession;
class TranscriptTerminalView;

// The on-screen terminal of one session: its screen drawn with scene-graph nodes
// (TerminalScreenNodes), keys encoded as xterm sends them, mouse reports, wheel, selection, copy and paste.
// A stream of output is drawn a frame every 8 to 12 ms; a lone piece of output, such
// as a key's echo, at once.
//
// Ownership: the item belongs to its session's entry in TerminalItemRegistry (its
// QObject parent is the registry) and lives as long as the session. Views never
// create or destroy it; a host only adopts, sizes and focuses it:
//   - adopt: `item.adopt(container)` (or set `parent` and size yourself). The item
//     becomes the container's visual child at (0, 0), takes the container's size
//     and follows it while it stays there. Adopting into a second container takes
//     it out of the first, which then never sizes or focuses it again.
//   - release: `item.release(container)` takes it out of that container only while
//     it still is there; a container that is destroyed releases it by itself (Qt
//     unparents visual children; the item is not the container's QObject child).
//   - size: by the container, as above; the grid follows the item's size (the whole
//     cells that fit inside its inset, TerminalGridPolicy), and the program hears of
//     a new column or row count as a window-size change.
//   - focus: `item.focusTerminal()` (forceActiveFocus) after adopting, and on a
//     click into the container.
// Main thread only; updatePaintNode reads the screen while the GUI thread waits.
class TerminalItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("each session has its one item")
    Q_PROPERTY(QString sessionID READ sessionIdText CONSTANT)
    // The title the program set, safe to show as plain text.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(int columns READ columns NOTIFY gridSizeChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridSizeChanged)
    Q_PROPERTY(double cellWidth READ cellWidth NOTIFY cellSizeChanged)
    Q_PROPERTY(double cellHeight READ cellHeight NOTIFY cellSizeChanged)
    Q_PROPERTY(double fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY cellSizeChanged)
    // Lines scrolled back from the bottom; 0 shows the live screen.
    Q_PROPERTY(int scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
    // The container that adopted the item last, while the item is still in it.
    Q_PROPERTY(QQuickItem* host READ host NOTIFY hostChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // Mouse drags select text instead of reaching the program (the session's
    // text-selection mode).
    Q_PROPERTY(bool selectionMode READ isSelectionMode WRITE setSelectionMode NOTIFY selectionModeChanged)
    // What the terminal's default background shows as: translucent, so the canvas shows
    // through the cells (the host sets it from the theme). Without one, and while the
    // program has the screen in reverse video, the default background paints opaque.
    Q_PROPERTY(QColor ghostBackground READ ghostBackground WRITE setGhostBackground NOTIFY ghostBackgroundChanged)

public:
    explicit TerminalItem(TerminalSession& session, QQuickItem* parent = nullptr);
    ~TerminalItem() override;

    // --- Hosting ------------------------------------------------------------------
    Q_INVOKABLE void adopt(QQuickItem* container);
    Q_INVOKABLE void release(QQuickItem* container);
    Q_INVOKABLE void focusTerminal();
    QQuickItem* host() const { return m_host; }

    // --- Session and screen ------------------------------------------------------
    TerminalSession* session() const;
    QUuid sessionID() const { return m_sessionID; }
    QString sessionIdText() const;
    // The screen of the session's emulator; the session must still exist.
    const VtScreen& screen() const;
    QString title() const { return m_title; }
    int columns() const;
    int rows() const;
    double cellWidth() const { return m_nodes.metrics().cellWidth; }
    double cellHeight() const { return m_nodes.metrics().cellHeight; }
    double fontPixelSize() const { return m_fontPixelSize; }
    void setFontPixelSize(double size);

    int scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(int lines);
    Q_INVOKABLE void scrollToBottom() { setScrollOffset(0); }

    // --- Selection and clipboard -----------------------------------------------
    bool isSelectionMode() const;
    void setSelectionMode(bool on);
    bool hasSelection() const { return m_selection.has_value(); }
    // Buffer positions, both cells included, in either order.
    void setSelection(VtBufferPosition anchor, VtBufferPosition extent);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QString selectedText() const;
    // Copies the selection to the clipboard; false when nothing is selected.
    Q_INVOKABLE bool copySelection();
    // Pastes through the session's paste path (bracketed when the program asked).
    Q_INVOKABLE void pasteText(const QString& text);
    Q_INVOKABLE void pasteFromClipboard();

    QColor ghostBackground() const { return m_ghostBackground; }
    void setGhostBackground(const QColor& color);

    // --- Drops -------------------------------------------------------------------
    // Files dropped on the terminal go to its session; image data dropped without a
    // file is saved as a PNG in this folder first (the captures folder when empty).
    QString droppedImageDirectory() const { return m_droppedImageDirectory; }
    void setDroppedImageDirectory(const QString& directory) { m_droppedImageDirectory = directory; }

    // How many rows the scene graph has rebuilt in all; a frame rebuilds only the
    // rows that changed (for tests and benchmarks).
    std::uint64_t rowsRebuilt() const { return m_nodes.rowsRebuilt(); }
    // Rows the last frame drew: a clear row over the ghost backdrop draws nothing.
    int rowsDrawn() const { return m_nodes.rowsDrawn(); }

Q_SIGNALS:
    void titleChanged();
    void gridSizeChanged();
    void cellSizeChanged();
    void scrollOffsetChanged();
    void hostChanged();
    void selectionChanged();
    void selectionModeChanged();
    void ghostBackgroundChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void releaseResources() override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Selection {
        VtBufferPosition anchor;
        VtBufferPosition extent;
    };

    TranscriptTerminalView* view() const;
    void screenChanged();
    // A frame for new output: at once after a quiet spell, else when the pace allows.
    void requestOutputFrame();
    void updateTitle();
    void updateMetrics();
    void updateGrid();
    void followHostSize();
    // The buffer cell under a point of the item, clamped to the grid.
    VtBufferPosition bufferPosition(QPointF point) const;
    std::optional<std::pair<int, int>> screenCell(QPointF point) const;
    void sendMouseReport(QMouseEvent* event, int kind);
    // The selection's first and last cell; only while there is one.
    std::pair<VtBufferPosition, VtBufferPosition> orderedSelection() const;
    bool reportsMouse() const;
    // A move reaches the program only while one of its buttons is held.
    bool reportsMotion(const QMouseEvent& event) const;
    // The bytes a key sends under the emulator's current modes.
    QByteArray keyBytes(const QKeyEvent& event);
    // Every byte the user's keys, clicks and wheel turns make goes through the
    // session's input path.
    void sendInput(QByteArrayView bytes);
    // Typing also returns the view to the live screen.
    void typeInput(QByteArrayView bytes);

    QPointer<TerminalSession> m_session;
    QUuid m_sessionID;
    QPointer<QQuickItem> m_host;
    QMetaObject::Connection m_hostWidth;
    QMetaObject::Connection m_hostHeight;
    double m_fontPixelSize = 13;
    // What it draws, and the cell metrics of the font it draws with.
    TerminalScreenNodes m_nodes;
    QString m_title;
    int m_scrollOffset = 0;
    // The scrollback length the offset was last kept against.
    int m_knownScrollback = 0;
    std::optional<Selection> m_selection;
    bool m_selecting = false;
    bool m_temporarySelection = false;
    int m_pressedButtons = 0;
    // Rows are painted at the scale the scene shows the item at, so that a zoomed-out
    // canvas still draws whole glyphs, and filtered where the scene scales them further;
    // a frame that finds them drawn for another zoom or pixel ratio draws them again.
    double sceneScale() const;
    void followSceneScale();
    void frameStarting();
    QMetaObject::Connection m_frameStarted;
    // When the last frame read the screen, and the frame output waits for.
    QElapsedTimer m_lastFrame;
    QBasicTimer m_outputFrame;
    // Pieces of output taken in since the last frame, and before it since the one before.
    int m_outputsSinceFrame = 0;
    int m_outputsBeforeFrame = 0;
    std::pair<int, int> m_lastReportedCell{-1, -1};
    QColor m_ghostBackground;
    QString m_droppedImageDirectory;
    // The last key encoded: a key press asks the emulator once, though its
    // ShortcutOverride needs the answer first.
    struct EncodedKey {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        VtModes modes;
        QByteArray bytes;
    };
    std::optional<EncodedKey> m_lastKey;
};

}  // namespace qm
