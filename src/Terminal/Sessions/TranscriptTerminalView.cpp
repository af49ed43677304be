#include "Terminal/Sessions/TranscriptTerminalView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPointer>
#include <QRectF>

#include "Terminal/Pty/TerminalProcessDelegate.h"

namespace qm {
namespace {

const QByteArray pageUp = QByteArrayLiteral("\x1b[5~");
const QByteArray pageDown = QByteArrayLiteral("\x1b[6~");
const QByteArray pasteStart = QByteArrayLiteral("\x1b[200~");
const QByteArray pasteEnd = QByteArrayLiteral("\x1b[201~");

}  // namespace

TranscriptTerminalView::TranscriptTerminalView(QSizeF frame, PromptClickHandler promptClick, Sinks sinks, int columns,
                                               int rows, QObject* parent)
    : QObject(parent),
      m_promptClick(std::move(promptClick)),
      m_sinks(std::move(sinks)),
      m_frame(frame),
      m_emulator(columns, rows) {
    // A reply the child can no longer read is nobody's concern.
    m_emulator.setReplyHandler([this](QByteArrayView reply) { (void)writeToProcess(reply); });
    m_emulator.setTitleHandler([this](const QString& title) {
        if (m_delegate) m_delegate->setTerminalTitle(*this, title);
    });
}

TranscriptTerminalView::~TranscriptTerminalView() = default;

std::expected<void, PseudoTerminalError> TranscriptTerminalView::startProcess(const QString& executable,
                                                                              const QStringList& arguments,
                                                                              const QStringList& environment,
                                                                              const QString& workingDirectory) {
    auto process = std::make_unique<PseudoTerminal>();
    const auto started = process->start({executable, arguments, environment, workingDirectory,
                                         m_emulator.screen().columns(), m_emulator.screen().rows()});
    if (!started) return started;
    process->setOutputHandler([this](QByteArrayView bytes) { receiveOutput(bytes); });
    process->setExitHandler([this](const PseudoTerminalExit& exit) { childExited(exit); });
    process->setStartFailureHandler([this](PseudoTerminalError error) { childFailedToStart(error); });
    m_process = std::move(process);  // an earlier child is killed and reaped here
    return {};
}

pid_t TranscriptTerminalView::processId() const { return m_process ? m_process->processId() : 0; }

bool TranscriptTerminalView::isProcessRunning() const { return m_process && m_process->isRunning(); }

std::optional<QString> TranscriptTerminalView::foregroundJob() const {
    return m_process ? m_process->foregroundJob() : std::nullopt;
}

void TranscriptTerminalView::terminateProcess() {
    if (m_process) m_process->terminate();
}

std::expected<void, PseudoTerminalError> TranscriptTerminalView::writeToProcess(QByteArrayView bytes) {
    if (!m_process) return std::unexpected(PseudoTerminalError::notRunning);
    return m_process->write(bytes);
}

void TranscriptTerminalView::receiveOutput(QByteArrayView bytes) {
    // Title handlers run inside feed() and may end this view's owner.
    const QPointer<TranscriptTerminalView> self(this);
    Q_EMIT outputArriving();
    if (!self) return;
    m_emulator.feed(bytes);
    if (self && m_sinks.transcript) m_sinks.transcript(bytes);
    if (self) Q_EMIT screenChanged();
}

void TranscriptTerminalView::resetEmulator() {
    m_emulator.reset();
    Q_EMIT screenChanged();
}

void TranscriptTerminalView::afterProcessExit(Clock& clock, std::function<void()> next) {
    if (!isProcessRunning()) {
        m_afterExit = {};
        m_exitGrace.reset();
        next();
        return;
    }
    m_afterExit = std::move(next);
    m_process->terminate();
    m_exitGrace = std::make_unique<ScopedTimer>(clock);
    m_exitGrace->start(childExitGrace, [this] {
        if (m_process) m_process->kill();
    });
}

void TranscriptTerminalView::childExited(const PseudoTerminalExit& exit) {
    const QPointer<TranscriptTerminalView> self(this);
    if (m_delegate) m_delegate->processTerminated(*this, exit.exitCode);
    if (!self || !m_afterExit) return;
    m_exitGrace.reset();
    // Not from inside the ended child's own handler: the next start replaces that child.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (std::function<void()> next = std::exchange(m_afterExit, {}); next && !isProcessRunning()) next();
        },
        Qt::QueuedConnection);
}

void TranscriptTerminalView::childFailedToStart(PseudoTerminalError error) {
    const QPointer<TranscriptTerminalView> self(this);
    // Where its output would have been, as a terminal shows a program it could not run.
    receiveOutput((QStringLiteral("Terminal couldn't start: ") + describe(error) + QStringLiteral("\r\n")).toUtf8());
    if (self) childExited(PseudoTerminalExit{127, std::nullopt});
}

void TranscriptTerminalView::sendUserInput(QByteArrayView bytes) {
    // Keys for a child that is gone have nobody to be told about; its exit is reported on its own.
    if (m_sinks.userInput)
        m_sinks.userInput(bytes);
    else
        (void)writeToProcess(bytes);
}

void TranscriptTerminalView::paste(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // A marker inside pasted text would let the rest run as typed input. Removing
    // one can join the pieces of another, so repeat until none is left.
    for (qsizetype before = -1; before != bytes.size();) {
        before = bytes.size();
        bytes.replace(pasteStart, QByteArray());
        bytes.replace(pasteEnd, QByteArray());
    }
    if (m_emulator.screen().modes().bracketedPaste) bytes = pasteStart + bytes + pasteEnd;
    sendUserInput(bytes);
}

bool TranscriptTerminalView::scrollWheel(const TerminalWheelEvent& event) {
    if (!shouldHandleAlternateScreenScroll(event)) return false;
    handleAlternateScreenScroll(event);
    return true;
}

int TranscriptTerminalView::alternateScreenScrollRepeats(double deltaY) {
    const double magnitude = std::trunc(std::abs(deltaY));
    if (magnitude > 9) return 8;
    if (magnitude >= 6) return 4;
    if (magnitude >= 2) return 2;
    return 1;
}

void TranscriptTerminalView::resize(int columns, int rows) {
    m_emulator.resize(columns, rows);
    // A child that cannot take the new size keeps its old one; the screen here resizes regardless.
    if (m_process && m_process->isRunning()) (void)m_process->resize(columns, rows);
    Q_EMIT screenChanged();
}

bool TranscriptTerminalView::shouldHandleAlternateScreenScroll(const TerminalWheelEvent& event) const {
    return event.deltaY != 0 && event.inViewWindow && QRectF(QPointF(0, 0), m_frame).contains(event.location) &&
           m_emulator.screen().isAlternateScreen();
}

void TranscriptTerminalView::handleAlternateScreenScroll(const TerminalWheelEvent& event) {
    if (m_allowMouseReporting && m_emulator.screen().modes().mouseTracking != VtMouseTracking::off) {
        forwardWheelToAlternateScreen(event);
        return;
    }
    // A program that takes no mouse reports still pages with the keys.
    const QByteArray& key = event.deltaY > 0 ? pageUp : pageDown;
    sendUserInput(key.repeated(std::trunc(std::abs(event.deltaY)) > 9 ? 2 : 1));
}

void TranscriptTerminalView::forwardWheelToAlternateScreen(const TerminalWheelEvent& event) {
    const VtScreen& screen = m_emulator.screen();
    const int columns = std::max(screen.columns(), 1);
    const int rows = std::max(screen.rows(), 1);
    const double cellWidth = std::max(m_frame.width() / columns, 1.0);
    const double cellHeight = std::max(m_frame.height() / rows, 1.0);
    VtMouseEvent report;
    report.kind = VtMouseEvent::Kind::press;
    report.button = event.deltaY > 0 ? VtMouseEvent::Button::wheelUp : VtMouseEvent::Button::wheelDown;
    report.column = std::clamp(int(event.location.x() / cellWidth), 0, columns - 1);
    report.row = std::clamp(int(event.location.y() / cellHeight), 0, rows - 1);
    report.shift = event.shift;
    report.meta = event.meta;
    report.control = event.control;

    sendUserInput(m_emulator.mouseReport(report).repeated(alternateScreenScrollRepeats(event.deltaY)));
}

}  // namespace qm
