#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "Vt/VtDefaultColors.h"
#include "Vt/VtKeyEvent.h"
#include "Vt/VtMouseEvent.h"
#include "Vt/VtOscHandler.h"
#include "Vt/VtParser.h"
#include "Vt/VtScreen.h"

namespace qm {

// The terminal emulation: bytes from the program in, a VtScreen as the
// result. Answers that the program asks for (cursor position, device
// attributes, modes, default colours, size, version) leave through the reply
// handler; title and working-directory reports through their handlers.
// Handlers run after the chunk that carried the request has been taken in, so
// a handler may feed, resize or destroy the emulator.
class VtEmulator final {
public:
    explicit VtEmulator(int columns = 80, int rows = 24, int scrollbackLimit = VtScreen::defaultScrollbackLimit);
    ~VtEmulator();
    VtEmulator(const VtEmulator&) = delete;
    VtEmulator& operator=(const VtEmulator&) = delete;

    void feed(QByteArrayView bytes);
    const VtScreen& screen() const { return m_screen; }

    void resize(int columns, int rows) { m_screen.resize(columns, rows); }
    // The state of a new terminal: screens, scrollback, modes and title.
    void reset();

    // The last window title that the program set (OSC 0 or 2).
    QString title() const { return m_osc.title(); }
    // The last working directory that the program reported (OSC 7), as sent:
    // usually a file URL.
    QString workingDirectory() const { return m_osc.workingDirectory(); }

    // The colours the view draws default cells in, given by the view's owner.
    void setDefaultColors(const VtDefaultColors& colors) { m_osc.setDefaultColors(colors); }
    const VtDefaultColors& defaultColors() const { return m_osc.defaultColors(); }

    void setReplyHandler(std::function<void(QByteArrayView)> handler) { m_onReply = std::move(handler); }
    // Called for every title set, even when the text did not change.
    void setTitleHandler(std::function<void(const QString&)> handler) { m_onTitle = std::move(handler); }
    void setWorkingDirectoryHandler(std::function<void(const QString&)> handler) {
        m_onWorkingDirectory = std::move(handler);
    }

    // The bytes that report `event` under the current mouse modes; empty when
    // the program did not ask for this kind of event or the cell cannot be
    // written in the current encoding.
    QByteArray mouseReport(const VtMouseEvent& event) const;
    // The bytes xterm sends for `event` under the current keyboard modes: arrows
    // and Home/End (ESC O in application cursor mode), function and editing keys
    // with xterm's modifier parameter, Ctrl+key as control characters, Alt as an
    // ESC prefix, Enter as CR (ESC O M from the keypad in application keypad
    // mode), Backspace as DEL. Empty when the terminal does not take the key, so
    // that shortcuts may.
    QByteArray encodeKey(const VtKeyEvent& event) const;

private:
    // The parser's actions, called directly rather than through VtParserHandler.
    friend class VtBasicParser<VtEmulator>;
    void print(const char32_t* codePoints, std::size_t count);
    // Inline in the parser's loop, as are SGR and its dispatch below: most
    // output alternates a short word with a short sequence, and a call for
    // each costs more than either (VtEmulator.cpp only).
    [[gnu::always_inline]] inline void printAscii(const char* bytes, std::size_t count);
    void execute(std::uint8_t control);
    void escapeDispatch(const VtSequence& sequence);
    // SGR is told from the rest here.
    [[gnu::always_inline]] inline void csiDispatch(const VtSequence& sequence);
    // Every control sequence but SGR.
    void controlSequence(const VtSequence& sequence);
    void oscDispatch(std::string_view data, bool endedByBell) { m_osc.dispatch(data, endedByBell, m_pendingReply); }

    [[gnu::always_inline]] inline void selectGraphicRendition(const VtSequence& sequence);
    void selectGraphicRenditionWithSubParameters(const VtSequence& sequence);
    void setModes(const VtSequence& sequence, bool on);
    void setPrivateMode(int mode, bool on);
    void reportDeviceStatus(const VtSequence& sequence);
    void reportMode(int mode, bool isPrivate);
    std::optional<bool> privateModeState(int mode) const;
    std::optional<bool> ansiModeState(int mode) const;
    void softReset();
    void deliverEvents();

    VtScreen m_screen;
    VtBasicParser<VtEmulator> m_parser;
    VtOscHandler m_osc;
    QByteArray m_pendingReply;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::function<void(QByteArrayView)> m_onReply;
    std::function<void(const QString&)> m_onTitle;
    std::function<void(const QString&)> m_onWorkingDirectory;
};

}  // namespace qm
