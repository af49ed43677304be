#include "UI/Terminal/TerminalItem.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineF>
#include <QQuickWindow>
#include <QTimer>
#include <QTimerEvent>

#include "Core/Stores/MemoryStore.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Sessions/TranscriptTerminalView.h"
#include "UI/Terminal/TerminalDropPolicy.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalKeyEventPolicy.h"
#include "UI/Terminal/TerminalTitlePolicy.h"

namespace qm {
namespace {

constexpr int kTerminalWheelLinesPerNotch = 3;
// Under a stream of output, frames start at most this often: each one takes its
// time from reading the output, and the eye sees no more than this. The frame
// itself may still wait for a turn of output twice (for this pace, then for the
// window's own wait), which the margin under 16 ms leaves room for.
constexpr qint64 kTerminalOutputFrameMilliseconds = 8;
// What the window waits between a frame asked for and the frame (FramePacing).
constexpr qint64 kTerminalFrameRequestMilliseconds = 2;

}  // namespace

TerminalItem::TerminalItem(TerminalSession& session, QQuickItem* parent)
    : QQuickItem(parent), m_session(&session), m_sessionID(session.id) {
    setFlag(ItemHasContents);
    setFlag(ItemAcceptsInputMethod);
    setFlag(ItemAcceptsDrops);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    // The pointer passing over the card is no input of the program's: a program that
    // asked for every motion (any-event tracking) still hears moves only while a
    // button is held, which arrive as mouse moves of the press's grab.
    setAcceptHoverEvents(false);
    setClip(true);
    updateMetrics();
    // Asked before a large slice of output is fed, the frame that shows it is due once it is in.
    connect(&session.terminalView(), &TranscriptTerminalView::outputArriving, this, [this] {
        ++m_outputsSinceFrame;
        requestOutputFrame();
    });
    connect(&session.terminalView(), &TranscriptTerminalView::screenChanged, this, &TerminalItem::screenChanged);
    connect(&session, &TerminalSession::isTextSelectionEnabledChanged, this, &TerminalItem::selectionModeChanged);
    // A zoom scales an ancestor, which tells the item nothing: each frame looks.
    connect(this, &QQuickItem::windowChanged, this, [this](QQuickWindow* shown) {
        disconnect(m_frameStarted);
        if (shown) m_frameStarted = connect(shown, &QQuickWindow::afterAnimating, this, &TerminalItem::frameStarting);
    });
    updateTitle();
}

TerminalItem::~TerminalItem() = default;

// --- Hosting ---------------------------------------------------------------------

void TerminalItem::adopt(QQuickItem* container) {
    if (!container) return;
    if (m_host != container) {
        disconnect(m_hostWidth);
        disconnect(m_hostHeight);
        m_host = container;
        setParentItem(container);
        setPosition(QPointF(0, 0));
        m_hostWidth = connect(container, &QQuickItem::widthChanged, this, &TerminalItem::followHostSize);
        m_hostHeight = connect(container, &QQuickItem::heightChanged, this, &TerminalItem::followHostSize);
        Q_EMIT hostChanged();
    }
    followHostSize();
}

void TerminalItem::release(QQuickItem* container) {
    if (!container || parentItem() != container) return;
    disconnect(m_hostWidth);
    disconnect(m_hostHeight);
    m_host = nullptr;
    setParentItem(nullptr);
    Q_EMIT hostChanged();
}

void TerminalItem::focusTerminal() {
    if (parentItem()) forceActiveFocus(Qt::OtherFocusReason);
}

void TerminalItem::followHostSize() {
    // A container the item has left never sizes it again.
    if (!m_host || parentItem() != m_host) return;
    setSize(m_host->size());
}

void TerminalItem::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemVisibleHasChanged && value.boolValue) update();
    if (change == ItemParentHasChanged && m_host && value.item != m_host) {
        disconnect(m_hostWidth);
        disconnect(m_hostHeight);
        m_host = nullptr;
        Q_EMIT hostChanged();
    }
    QQuickItem::itemChange(change, value);
}

// --- Session and screen ---------------------------------------------------------

TerminalSession* TerminalItem::session() const { return m_session; }

QString TerminalItem::sessionIdText() const { return m_sessionID.toString(QUuid::WithoutBraces).toUpper(); }

TranscriptTerminalView* TerminalItem::view() const { return m_session ? &m_session->terminalView() : nullptr; }

const VtScreen& TerminalItem::screen() const { return m_session->terminalView().screen(); }

int TerminalItem::columns() const { return m_session ? screen().columns() : 0; }

int TerminalItem::rows() const { return m_session ? screen().rows() : 0; }

void TerminalItem::setFontPixelSize(double size) {
    if (!(size > 0) || size == m_fontPixelSize) return;
    m_fontPixelSize = size;
    updateMetrics();
    updateGrid();
}

void TerminalItem::updateMetrics() {
    m_nodes.setFont(TerminalRowPainter::terminalFont(m_fontPixelSize));
    Q_EMIT cellSizeChanged();
    update();
}

void TerminalItem::screenChanged() {
    if (!m_session) return;
    // Scrolled back, the view stays on the lines it shows while output grows below.
    const int length = screen().scrollbackLength();
    const int grown = length - m_knownScrollback;
    m_knownScrollback = length;
    if (m_scrollOffset > 0 && grown > 0) setScrollOffset(m_scrollOffset + grown);
    if (m_scrollOffset > length) setScrollOffset(length);
    updateTitle();
    requestOutputFrame();
}

void TerminalItem::requestOutputFrame() {
    if (m_outputFrame.isActive()) return;
    // A stream brings output several times a frame; a piece or two a frame (a
    // typed key's echo, read in one piece or two) is drawn at once, however soon
    // after the last frame.
    const bool streaming = m_outputsSinceFrame > 1 || m_outputsBeforeFrame > 2;
    const qint64 wait =
        streaming && m_lastFrame.isValid()
            ? kTerminalOutputFrameMilliseconds - kTerminalFrameRequestMilliseconds - m_lastFrame.elapsed()
            : 0;
    if (wait <= 0) {
        update();
        return;
    }
    m_outputFrame.start(int(wait), Qt::PreciseTimer, this);
}

void TerminalItem::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_outputFrame.timerId()) return QQuickItem::timerEvent(event);
    m_outputFrame.stop();
    update();
}

void TerminalItem::updateTitle() {
    if (!m_session) return;
    const QString title = TerminalTitlePolicy::displayTitle(m_session->terminalView().emulator().title());
    if (title == m_title) return;
    m_title = title;
    Q_EMIT titleChanged();
}

void TerminalItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) updateGrid();
}

void TerminalItem::updateGrid() {
    TranscriptTerminalView* terminal = view();
    // An item out of every host keeps the program's size until it is shown again.
    if (!terminal || width() <= 0 || height() <= 0) return;
    // The cells keep clear of the item's edges: whole columns and rows of its inner size.
    terminal->setFrame(TerminalGridPolicy::innerSize(size()));
    const QSize grid = TerminalGridPolicy::gridSize(size(), m_nodes.metrics().cellWidth, m_nodes.metrics().cellHeight);
    const int columns = grid.width();
    const int rows = grid.height();
    if (columns == terminal->screen().columns() && rows == terminal->screen().rows()) return;
    // The program hears of the new size as a window-size change.
    terminal->resize(columns, rows);
    clearSelection();
    Q_EMIT gridSizeChanged();
}

void TerminalItem::setGhostBackground(const QColor& color) {
    if (color == m_ghostBackground) return;
    m_ghostBackground = color;
    Q_EMIT ghostBackgroundChanged();
    update();
}

void TerminalItem::setScrollOffset(int lines) {
    const int limit = m_session ? screen().scrollbackLength() : 0;
    lines = std::clamp(lines, 0, limit);
    if (lines == m_scrollOffset) return;
    m_scrollOffset = lines;
    Q_EMIT scrollOffsetChanged();
    update();
}

// --- Drawing ---------------------------------------------------------------------

double TerminalItem::sceneScale() const {
    return QLineF(mapToScene(QPointF(0, 0)), mapToScene(QPointF(0, 1))).length();
}

void TerminalItem::frameStarting() {
    // A frame drawn for any reason (another item, a grab) shows the output that waits for its pace.
    if (m_outputFrame.isActive()) {
        m_outputFrame.stop();
        update();
    }
    followSceneScale();
}

void TerminalItem::followSceneScale() {
    // Hidden, it paints nothing at any scale: it is painted afresh once it shows.
    if (!window() || !isVisible()) return;
    if (m_nodes.paintedForOtherLook(sceneScale(), window()->effectiveDevicePixelRatio())) update();
}

QSGNode* TerminalItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    if (!m_session || !window() || width() <= 0 || height() <= 0) return TerminalScreenNodes::discard(oldNode);
    m_lastFrame.start();
    m_outputsBeforeFrame = std::exchange(m_outputsSinceFrame, 0);
    TerminalFrame frame{.terminal = m_session->terminalView(),
                        .bounds = boundingRect(),
                        .ghostBackground = m_ghostBackground,
                        .scrollOffset = m_scrollOffset,
                        .sceneScale = sceneScale(),
                        .devicePixelRatio = window()->effectiveDevicePixelRatio(),
                        .focused = hasActiveFocus(),
                        .selection = std::nullopt};
    if (m_selection) frame.selection = orderedSelection();
    return m_nodes.update(oldNode, *window(), isVisible(), frame);
}

void TerminalItem::releaseResources() { QQuickItem::releaseResources(); }

// --- Keys --------------------------------------------------------------------------

bool TerminalItem::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && m_session) {
        // Keys the terminal takes reach it before any shortcut: Ctrl+C goes to the
        // program, not to the menu's Copy.
        auto* key = static_cast<QKeyEvent*>(event);
        if (TerminalKeyEventPolicy::isWindowFirstKey(key->key(), key->modifiers())) return QQuickItem::event(event);
        if (TerminalKeyEventPolicy::isCopyKey(key->key(), key->modifiers()) ||
            TerminalKeyEventPolicy::isPasteKey(key->key(), key->modifiers()) ||
            TerminalKeyEventPolicy::isScrollbackKey(key->key(), key->modifiers()) || !keyBytes(*key).isEmpty()) {
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void TerminalItem::keyPressEvent(QKeyEvent* event) {
    if (!m_session) {
        event->ignore();
        return;
    }
    if (TerminalKeyEventPolicy::isCopyKey(event->key(), event->modifiers())) {
        copySelection();
        return;
    }
    if (TerminalKeyEventPolicy::isPasteKey(event->key(), event->modifiers())) {
        pasteFromClipboard();
        return;
    }
    if (TerminalKeyEventPolicy::isScrollbackKey(event->key(), event->modifiers())) {
        if (screen().isAlternateScreen()) {
            event->ignore();
            return;
        }
        const int page = std::max(1, screen().rows() - 1);
        setScrollOffset(m_scrollOffset + (event->key() == Qt::Key_PageUp ? page : -page));
        return;
    }
    const QByteArray bytes = keyBytes(*event);
    if (bytes.isEmpty()) {
        event->ignore();
        return;
    }
    typeInput(bytes);
}

void TerminalItem::inputMethodEvent(QInputMethodEvent* event) {
    if (m_session && !event->commitString().isEmpty()) typeInput(event->commitString().toUtf8());
    event->accept();
}

QVariant TerminalItem::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle:
        if (!m_session) return QRectF();
        return QRectF(TerminalGridPolicy::origin() + QPointF(screen().cursorColumn() * m_nodes.metrics().cellWidth,
                                                             screen().cursorRow() * m_nodes.metrics().cellHeight),
                      QSizeF(m_nodes.metrics().cellWidth, m_nodes.metrics().cellHeight));
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QQuickItem::inputMethodQuery(query);
    }
}

QByteArray TerminalItem::keyBytes(const QKeyEvent& event) {
    const VtModes& modes = screen().modes();
    const auto same = [&](const EncodedKey& last) {
        return last.key == event.key() && last.modifiers == event.modifiers() && last.text == event.text() &&
               last.modes == modes;
    };
    if (!m_lastKey || !same(*m_lastKey)) {
        const QByteArray bytes = view()->emulator().encodeKey(
            TerminalKeyEventPolicy::vtKeyEvent(event.key(), event.modifiers(), event.text()));
        m_lastKey = EncodedKey{event.key(), event.modifiers(), event.text(), modes, bytes};
    }
    return m_lastKey->bytes;
}

void TerminalItem::sendInput(QByteArrayView bytes) {
    // A child that is gone takes no input; its exit is reported on its own.
    if (m_session) (void)m_session->sendInput(bytes);
}

void TerminalItem::typeInput(QByteArrayView bytes) {
    setScrollOffset(0);
    sendInput(bytes);
}

void TerminalItem::focusInEvent(QFocusEvent* event) {
    QQuickItem::focusInEvent(event);
    update();
}

void TerminalItem::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    update();
}

// --- Selection and clipboard ---------------------------------------------------

bool TerminalItem::isSelectionMode() const { return m_session && m_session->isTextSelectionEnabled(); }

void TerminalItem::setSelectionMode(bool on) {
    if (m_session && m_session->isTextSelectionEnabled() != on) m_session->toggleTextSelection();
}

void TerminalItem::setSelection(VtBufferPosition anchor, VtBufferPosition extent) {
    m_selection = Selection{anchor, extent};
    Q_EMIT selectionChanged();
    update();
}

void TerminalItem::clearSelection() {
    if (!m_selection) return;
    m_selection.reset();
    Q_EMIT selectionChanged();
    update();
}

QString TerminalItem::selectedText() const {
    if (!m_selection || !m_session) return {};
    auto [from, to] = orderedSelection();
    const int lastRow = screen().bufferRowCount() - 1;
    if (lastRow < 0) return {};
    from.row = std::clamp(from.row, 0, lastRow);
    to.row = std::clamp(to.row, 0, lastRow);
    return screen().text(from, to);
}

std::pair<VtBufferPosition, VtBufferPosition> TerminalItem::orderedSelection() const {
    VtBufferPosition from = m_selection->anchor;
    VtBufferPosition to = m_selection->extent;
    if (std::pair(to.row, to.column) < std::pair(from.row, from.column)) std::swap(from, to);
    return {from, to};
}

bool TerminalItem::copySelection() {
    const QString text = selectedText();
    if (text.isEmpty()) return false;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    return true;
}

void TerminalItem::pasteText(const QString& text) {
    if (!m_session || text.isEmpty()) return;
    setScrollOffset(0);
    view()->paste(text);
}

void TerminalItem::pasteFromClipboard() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) pasteText(clipboard->text());
}

// --- Mouse -----------------------------------------------------------------------

std::optional<std::pair<int, int>> TerminalItem::screenCell(QPointF point) const {
    if (!m_session || width() <= 0 || height() <= 0 || !boundingRect().contains(point)) return std::nullopt;
    return TerminalGridPolicy::cellAt(point, m_nodes.metrics().cellWidth, m_nodes.metrics().cellHeight, rows(),
                                      columns());
}

VtBufferPosition TerminalItem::bufferPosition(QPointF point) const {
    const auto [row, column] =
        TerminalGridPolicy::cellAt(point, m_nodes.metrics().cellWidth, m_nodes.metrics().cellHeight, rows(), columns())
            .value_or(std::pair(0, 0));
    return {column, screen().topVisibleRow() - m_scrollOffset + row};
}

bool TerminalItem::reportsMouse() const {
    return m_session && view()->allowMouseReporting() && screen().modes().mouseTracking != VtMouseTracking::off;
}

bool TerminalItem::reportsMotion(const QMouseEvent& event) const {
    // Bare hover motion never reaches the program, whatever tracking it asked for: only
    // a drag with one of the buttons it was told were pressed.
    if (event.buttons() == Qt::NoButton || m_pressedButtons == 0 || !reportsMouse()) return false;
    const VtMouseTracking tracking = screen().modes().mouseTracking;
    return tracking == VtMouseTracking::buttonEvent || tracking == VtMouseTracking::anyEvent;
}

void TerminalItem::sendMouseReport(QMouseEvent* event, int kind) {
    const auto cell = screenCell(event->position());
    if (!cell) return;
    VtMouseEvent report;
    report.kind = VtMouseEvent::Kind(kind);
    switch (event->button() == Qt::NoButton ? Qt::MouseButton(m_pressedButtons & 0x7) : event->button()) {
    case Qt::MiddleButton: report.button = VtMouseEvent::Button::middle; break;
    case Qt::RightButton: report.button = VtMouseEvent::Button::right; break;
    case Qt::LeftButton: report.button = VtMouseEvent::Button::left; break;
    default: report.button = VtMouseEvent::Button::none; break;
    }
    report.row = cell->first;
    report.column = cell->second;
    report.shift = event->modifiers() & Qt::ShiftModifier;
    report.meta = event->modifiers() & Qt::AltModifier;
    report.control = event->modifiers() & Qt::ControlModifier;
    sendInput(view()->emulator().mouseReport(report));
    m_lastReportedCell = *cell;
}

void TerminalItem::mousePressEvent(QMouseEvent* event) {
    if (!m_session) {
        event->ignore();
        return;
    }
    focusTerminal();
    TranscriptTerminalView& terminal = *view();
    const auto cell = screenCell(event->position());
    if (event->button() == Qt::LeftButton) {
        const bool persistent = terminal.persistentAgentMouseInteractionEnabled();
        if (persistent && (event->modifiers() & Qt::ShiftModifier)) {
            // A Shift-click selects text even while the program takes the mouse.
            m_temporarySelection = true;
            terminal.setTemporarilySelectingOutput(true);
            terminal.setAllowMouseReporting(false);
        } else if (persistent && screen().modes().mouseTracking == VtMouseTracking::off && cell &&
                   terminal.handlePromptClick(cell->first, cell->second)) {
            clearSelection();
            return;
        } else if (reportsMouse()) {
            m_pressedButtons |= Qt::LeftButton;
            sendMouseReport(event, int(VtMouseEvent::Kind::press));
            return;
        }
        m_selecting = true;
        const VtBufferPosition position = bufferPosition(event->position());
        m_selection = Selection{position, position};
        Q_EMIT selectionChanged();
        update();
        return;
    }
    if (reportsMouse()) {
        m_pressedButtons |= event->button();
        sendMouseReport(event, int(VtMouseEvent::Kind::press));
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            const QString text = clipboard->text(QClipboard::Selection);
            pasteText(text.isEmpty() ? clipboard->text() : text);
        }
        return;
    }
    event->ignore();
}

void TerminalItem::mouseMoveEvent(QMouseEvent* event) {
    if (!m_session) return;
    if (m_selecting) {
        setSelection(m_selection ? m_selection->anchor : bufferPosition(event->position()),
                     bufferPosition(event->position()));
        return;
    }
    if (reportsMotion(*event)) {
        const auto cell = screenCell(event->position());
        if (cell && *cell != m_lastReportedCell) sendMouseReport(event, int(VtMouseEvent::Kind::motion));
    }
}

void TerminalItem::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_session) return;
    if (m_selecting) {
        m_selecting = false;
        if (m_selection && m_selection->anchor == m_selection->extent) clearSelection();
        if (m_selection && QGuiApplication::clipboard() && QGuiApplication::clipboard()->supportsSelection()) {
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        }
    }
    if (m_temporarySelection && event->button() == Qt::LeftButton) {
        m_temporarySelection = false;
        view()->setTemporarilySelectingOutput(false);
        // Reporting returns once this release is done, unless a new Shift-click began.
        QTimer::singleShot(0, this, [this] {
            if (!m_session || view()->isTemporarilySelectingOutput()) return;
            view()->setAllowMouseReporting(view()->persistentAgentMouseInteractionEnabled());
        });
        return;
    }
    if (m_pressedButtons & event->button()) {
        m_pressedButtons &= ~int(event->button());
        if (reportsMouse()) sendMouseReport(event, int(VtMouseEvent::Kind::release));
    }
}

void TerminalItem::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TerminalItem::wheelEvent(QWheelEvent* event) {
    if (!m_session) {
        event->ignore();
        return;
    }
    double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 && !event->pixelDelta().isNull()) notches = event->pixelDelta().y() / m_nodes.metrics().cellHeight;
    if (notches == 0) {
        event->ignore();
        return;
    }
    TranscriptTerminalView& terminal = *view();
    if (screen().isAlternateScreen()) {
        // Full-screen programs get wheel reports, or page keys when they took no mouse mode.
        // A turn over the inset counts for the cell next to it.
        const QSizeF inner = TerminalGridPolicy::innerSize(size());
        const QPointF inGrid = event->position() - TerminalGridPolicy::origin();
        terminal.setFrame(inner);
        TerminalWheelEvent wheel;
        wheel.deltaY = notches;
        wheel.location =
            QPointF(std::clamp(inGrid.x(), 0.0, inner.width()), std::clamp(inGrid.y(), 0.0, inner.height()));
        wheel.shift = event->modifiers() & Qt::ShiftModifier;
        wheel.meta = event->modifiers() & Qt::AltModifier;
        wheel.control = event->modifiers() & Qt::ControlModifier;
        if (!terminal.scrollWheel(wheel)) event->ignore();
        return;
    }
    if (reportsMouse()) {
        const auto cell = screenCell(event->position());
        if (!cell) return;
        VtMouseEvent report;
        report.button = notches > 0 ? VtMouseEvent::Button::wheelUp : VtMouseEvent::Button::wheelDown;
        report.row = cell->first;
        report.column = cell->second;
        report.shift = event->modifiers() & Qt::ShiftModifier;
        report.meta = event->modifiers() & Qt::AltModifier;
        report.control = event->modifiers() & Qt::ControlModifier;
        sendInput(terminal.emulator().mouseReport(report).repeated(
            TranscriptTerminalView::alternateScreenScrollRepeats(notches)));
        return;
    }
    setScrollOffset(m_scrollOffset + int(std::lround(notches * kTerminalWheelLinesPerNotch)));
}

// --- Drops -------------------------------------------------------------------------

void TerminalItem::dragEnterEvent(QDragEnterEvent* event) {
    if (m_session) view()->setFileDragHover(true);
    dragMoveEvent(event);
}

void TerminalItem::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TerminalItem::dragLeaveEvent(QDragLeaveEvent* event) {
    if (m_session) view()->setFileDragHover(false);
    event->accept();
}

void TerminalItem::dropEvent(QDropEvent* event) {
    std::optional<QList<QUrl>> files;
    if (m_session && event->mimeData()) {
        const auto folder = [this] {
            return m_droppedImageDirectory.isEmpty() ? MemoryStore::capturesDirectory() : m_droppedImageDirectory;
        };
        files =
            TerminalDropPolicy::droppedFiles(*event->mimeData(), folder, m_session->clock().now().toMSecsSinceEpoch());
    }
    if (files) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        view()->deliverFileDrop(*files);
    } else {
        event->ignore();
    }
    if (m_session) view()->setFileDragHover(false);
}

}  // namespace qm
