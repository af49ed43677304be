#include "Vt/VtEmulator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "Vt/VtKeyEncodingPolicy.h"
#include "Vt/VtMouseReportPolicy.h"
#include "Vt/VtParserImpl.h"

namespace qm {

namespace {

constexpr std::uint8_t bs = 0x08;
constexpr std::uint8_t ht = 0x09;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t vt = 0x0B;
constexpr std::uint8_t ff = 0x0C;
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t so = 0x0E;
constexpr std::uint8_t si = 0x0F;

// A VT100 with advanced video: claims no optional features it lacks.
constexpr std::string_view primaryDeviceAttributes = "\x1b[?1;2c";
constexpr std::string_view secondaryDeviceAttributes = "\x1b[>1;10;0c";
// The name and version that programs asking which terminal they run in get.
constexpr std::string_view terminalVersion = "\x1bP>|Quillmere " QM_PROJECT_VERSION "\x1b\\";

void appendNumber(QByteArray& out, int value) { out.append(QByteArray::number(value)); }

}  // namespace

VtEmulator::VtEmulator(int columns, int rows, int scrollbackLimit)
    : m_screen(columns, rows, scrollbackLimit), m_parser(*this) {}

VtEmulator::~VtEmulator() { *m_alive = false; }

void VtEmulator::feed(QByteArrayView bytes) {
    m_parser.feed(bytes.data(), std::size_t(bytes.size()));
    deliverEvents();
}

void VtEmulator::reset() {
    m_parser.reset();
    m_screen.reset();
    m_screen.clearScrollback();
    m_osc.reset();
    m_pendingReply.clear();
}

void VtEmulator::deliverEvents() {
    if (m_pendingReply.isEmpty() && !m_osc.hasEvents()) return;
    const QByteArray reply = std::exchange(m_pendingReply, {});
    const std::vector<VtOscEvent> events = m_osc.takeEvents();
    const std::weak_ptr<bool> alive = m_alive;
    // Copies: a handler may replace the handlers or destroy this emulator.
    const auto onReply = m_onReply;
    const auto onTitle = m_onTitle;
    const auto onWorkingDirectory = m_onWorkingDirectory;
    if (!reply.isEmpty() && onReply) onReply(reply);
    for (const VtOscEvent& event : events) {
        if (alive.expired()) return;
        const auto& handler = event.kind == VtOscEvent::Kind::title ? onTitle : onWorkingDirectory;
        if (handler) handler(event.text);
    }
}

// --- Parser actions -----------------------------------------------------------

void VtEmulator::print(const char32_t* codePoints, std::size_t count) { m_screen.print(codePoints, count); }
void VtEmulator::printAscii(const char* bytes, std::size_t count) { m_screen.printAscii(bytes, count); }

void VtEmulator::execute(std::uint8_t control) {
    switch (control) {
    case bs: m_screen.backspace(); break;
    case ht: m_screen.tab(1); break;
    case lf:
    case vt:
    case ff: m_screen.lineFeed(); break;
    case cr: m_screen.carriageReturn(); break;
    case so: m_screen.selectCharset(1); break;
    case si: m_screen.selectCharset(0); break;
    default: break;  // BEL and the rest have no effect on the screen
    }
}

void VtEmulator::escapeDispatch(const VtSequence& sequence) {
    if (sequence.intermediateCount == 1) {
        const char intermediate = sequence.intermediates[0];
        if (intermediate == '(' || intermediate == ')') {
            const auto charset = sequence.final == '0' ? VtScreen::Charset::decGraphics : VtScreen::Charset::ascii;
            m_screen.designateCharset(intermediate == '(' ? 0 : 1, charset);
        } else if (intermediate == '#' && sequence.final == '8') {
            m_screen.fillWithE();
        }
        return;
    }
    if (sequence.intermediateCount != 0) return;
    switch (sequence.final) {
    case '7': m_screen.saveCursor(); break;
    case '8': m_screen.restoreCursor(); break;
    case 'D': m_screen.index(); break;
    case 'E': m_screen.nextLine(); break;
    case 'H': m_screen.setTabStop(); break;
    case 'M': m_screen.reverseIndex(); break;
    case 'c': m_screen.reset(); break;
    case '=': m_screen.mutableModes().applicationKeypad = true; break;
    case '>': m_screen.mutableModes().applicationKeypad = false; break;
    default: break;
    }
}

void VtEmulator::csiDispatch(const VtSequence& sequence) {
    // Colours and attributes are most of what programs send: told from the
    // rest inline in the parser's loop.
    if (sequence.final == 'm' && sequence.leader == 0 && sequence.intermediateCount == 0) {
        selectGraphicRendition(sequence);
        return;
    }
    controlSequence(sequence);
}

void VtEmulator::controlSequence(const VtSequence& sequence) {
    const char intermediate = sequence.intermediate();
    if (sequence.intermediateCount > 1) return;
    if (intermediate == '!' && sequence.final == 'p' && sequence.leader == 0) {
        softReset();
        return;
    }
    if (intermediate == '$' && sequence.final == 'p' && (sequence.leader == 0 || sequence.leader == '?')) {
        reportMode(sequence.parameter(0, 0), sequence.leader == '?');
        return;
    }
    if (intermediate != 0) return;  // cursor style and others: not kept

    if (sequence.leader == '?') {
        if (sequence.final == 'h' || sequence.final == 'l') setModes(sequence, sequence.final == 'h');
        return;
    }
    if (sequence.leader == '>') {
        if (sequence.final == 'c' && sequence.parameter(0, 0) == 0) m_pendingReply.append(secondaryDeviceAttributes);
        if (sequence.final == 'q' && sequence.parameter(0, 0) == 0) m_pendingReply.append(terminalVersion);
        return;
    }
    if (sequence.leader != 0) return;

    VtScreen& screen = m_screen;
    switch (sequence.final) {
    case '@': screen.insertCharacters(sequence.count(0)); break;
    case 'A': screen.cursorUp(sequence.count(0)); break;
    case 'B':
    case 'e': screen.cursorDown(sequence.count(0)); break;
    case 'C':
    case 'a': screen.cursorForward(sequence.count(0)); break;
    case 'D': screen.cursorBackward(sequence.count(0)); break;
    case 'E':
        screen.cursorDown(sequence.count(0));
        screen.carriageReturn();
        break;
    case 'F':
        screen.cursorUp(sequence.count(0));
        screen.carriageReturn();
        break;
    case 'G':
    case '`': screen.setCursorColumn(sequence.count(0) - 1); break;
    case 'H':
    case 'f': screen.setCursor(sequence.count(0) - 1, sequence.count(1) - 1); break;
    case 'I': screen.tab(sequence.count(0)); break;
    case 'J': screen.eraseInDisplay(sequence.parameter(0, 0)); break;
    case 'K': screen.eraseInLine(sequence.parameter(0, 0)); break;
    case 'L': screen.insertLines(sequence.count(0)); break;
    case 'M': screen.deleteLines(sequence.count(0)); break;
    case 'P': screen.deleteCharacters(sequence.count(0)); break;
    case 'S': screen.scrollUp(sequence.count(0)); break;
    case 'T':
        if (sequence.parameterCount <= 1) screen.scrollDown(sequence.count(0));  // more is mouse highlighting
        break;
    case 'X': screen.eraseCharacters(sequence.count(0)); break;
    case 'Z': screen.backTab(sequence.count(0)); break;
    case 'b': screen.repeatLastCharacter(sequence.count(0)); break;
    case 'c':
        if (sequence.parameter(0, 0) == 0) m_pendingReply.append(primaryDeviceAttributes);
        break;
    case 'd': screen.setCursorRow(sequence.count(0) - 1); break;
    case 'g':
        if (sequence.parameter(0, 0) == 0) screen.clearTabStop();
        if (sequence.parameter(0, 0) == 3) screen.clearAllTabStops();
        break;
    case 'h':
    case 'l': setModes(sequence, sequence.final == 'h'); break;
    case 'm': selectGraphicRendition(sequence); break;
    case 'n': reportDeviceStatus(sequence); break;
    case 'r': screen.setScrollRegion(sequence.count(0) - 1, sequence.parameter(1, screen.rows()) - 1); break;
    case 's': screen.saveCursor(); break;
    case 't':
        // Of the window reports, only the text area in characters means anything here.
        if (sequence.parameter(0, 0) == 18) {
            m_pendingReply.append("\x1b[8;");
            appendNumber(m_pendingReply, screen.rows());
            m_pendingReply.append(';');
            appendNumber(m_pendingReply, screen.columns());
            m_pendingReply.append('t');
        }
        break;
    case 'u': screen.restoreCursor(); break;
    default: break;
    }
}

// --- Control sequences in detail ----------------------------------------------

namespace {

// What one SGR parameter without sub-parameters does to the pen, as a table
// so that the common ones take no branch: attributes cleared, then set, and
// the colour set as foreground, background or both. 38, 48 and 58, which
// read the parameters after them, are handled apart.
struct RenditionStep {
    std::uint8_t clear = 0;
    std::uint8_t set = 0;
    bool foreground = false;
    bool background = false;
    VtColor color;
};

constexpr int kRenditionSteps = 108;  // past the bright background colours

constexpr std::array<RenditionStep, kRenditionSteps + 1> renditionSteps() {
    std::array<RenditionStep, kRenditionSteps + 1> steps{};  // the last stands for every larger value
    namespace A = VtAttribute;
    steps[0] = {0xFF, 0, true, true, VtColor()};
    steps[1].set = A::bold;
    steps[2].set = A::dim;
    steps[3].set = A::italic;
    steps[4].set = A::underline;
    steps[5].set = A::blink;
    steps[6].set = A::blink;
    steps[7].set = A::inverse;
    steps[8].set = A::invisible;
    steps[9].set = A::strikethrough;
    steps[21].set = A::underline;
    steps[22].clear = A::bold | A::dim;
    steps[23].clear = A::italic;
    steps[24].clear = A::underline;
    steps[25].clear = A::blink;
    steps[27].clear = A::inverse;
    steps[28].clear = A::invisible;
    steps[29].clear = A::strikethrough;
    steps[39].foreground = true;
    steps[49].background = true;
    for (int index = 0; index < 8; ++index) {
        steps[std::size_t(30 + index)] = {0, 0, true, false, VtColor::basic(std::uint8_t(index))};
        steps[std::size_t(40 + index)] = {0, 0, false, true, VtColor::basic(std::uint8_t(index))};
        steps[std::size_t(90 + index)] = {0, 0, true, false, VtColor::basic(std::uint8_t(index + 8))};
        steps[std::size_t(100 + index)] = {0, 0, false, true, VtColor::basic(std::uint8_t(index + 8))};
    }
    return steps;
}

constexpr std::array<RenditionStep, kRenditionSteps + 1> kRenditionTable = renditionSteps();

}  // namespace

void VtEmulator::selectGraphicRendition(const VtSequence& sequence) {
    if (sequence.subParameterMask != 0) {
        selectGraphicRenditionWithSubParameters(sequence);
        return;
    }
    // The pen in three locals: a VtPen put together in memory and read back
    // whole stalls on the store.
    const VtPen& current = m_screen.pen();
    std::uint32_t attributes = current.attributes;
    VtColor foreground = current.foreground;
    VtColor background = current.background;
    const int count = sequence.parameterCount;
    if (count == 0) attributes = 0, foreground = background = VtColor();
    for (int i = 0; i < count; ++i) {
        const int value = std::max(sequence.parameters[std::size_t(i)], 0);  // left out reads as 0
        // Told from the value, not from the table: the branch need not wait for a second load.
        if (value == 38 || value == 48 || value == 58) {
            // 38;5;n and 38;2;r;g;b
            std::optional<VtColor> color;
            const int mode = sequence.parameter(i + 1, -1);
            if (mode == 5 && i + 2 < count) {
                const int index = sequence.parameter(i + 2, 0);
                if (index <= 255) color = VtColor::indexed(std::uint8_t(index));
                i += 2;
            } else if (mode == 2 && i + 4 < count) {
                const int r = sequence.parameter(i + 2, 0);
                const int g = sequence.parameter(i + 3, 0);
                const int b = sequence.parameter(i + 4, 0);
                if (r <= 255 && g <= 255 && b <= 255)
                    color = VtColor::rgb(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                i += 4;
            } else {
                break;  // malformed: the rest cannot be read reliably
            }
            if (color && value == 38) foreground = *color;
            if (color && value == 48) background = *color;
            continue;
        }
        const RenditionStep& step = kRenditionTable[std::size_t(std::min(value, kRenditionSteps))];
        attributes = (attributes & ~std::uint32_t(step.clear)) | step.set;
        foreground = step.foreground ? step.color : foreground;
        background = step.background ? step.color : background;
    }
    m_screen.setPen({std::uint8_t(attributes), foreground, background});
}

void VtEmulator::selectGraphicRenditionWithSubParameters(const VtSequence& sequence) {
    VtPen pen = m_screen.pen();
    if (sequence.parameterCount == 0) pen = {};
    for (int i = 0; i < sequence.parameterCount; ++i) {
        if (sequence.isSubParameter(i)) continue;
        int subCount = 0;
        while (i + 1 + subCount < sequence.parameterCount && sequence.isSubParameter(i + 1 + subCount)) ++subCount;
        const int value = sequence.parameter(i, 0);
        auto set = [&pen](std::uint8_t attribute, bool on) {
            pen.attributes = on ? (pen.attributes | attribute) : (pen.attributes & ~attribute);
        };
        switch (value) {
        case 0: pen = {}; break;
        case 1: set(VtAttribute::bold, true); break;
        case 2: set(VtAttribute::dim, true); break;
        case 3: set(VtAttribute::italic, true); break;
        case 4:
            // 4:0 is "no underline"; the other styles all underline.
            set(VtAttribute::underline, subCount == 0 || sequence.parameter(i + 1, 1) != 0);
            break;
        case 5:
        case 6: set(VtAttribute::blink, true); break;
        case 7: set(VtAttribute::inverse, true); break;
        case 8: set(VtAttribute::invisible, true); break;
        case 9: set(VtAttribute::strikethrough, true); break;
        case 21: set(VtAttribute::underline, true); break;
        case 22:
            set(VtAttribute::bold, false);
            set(VtAttribute::dim, false);
            break;
        case 23: set(VtAttribute::italic, false); break;
        case 24: set(VtAttribute::underline, false); break;
        case 25: set(VtAttribute::blink, false); break;
        case 27: set(VtAttribute::inverse, false); break;
        case 28: set(VtAttribute::invisible, false); break;
        case 29: set(VtAttribute::strikethrough, false); break;
        case 39: pen.foreground = {}; break;
        case 49: pen.background = {}; break;
        case 38:
        case 48:
        case 58: {
            std::optional<VtColor> color;
            if (subCount > 0) {
                // 38:5:n and 38:2:[colour space:]r:g:b
                const int mode = sequence.parameter(i + 1, -1);
                if (mode == 5 && subCount >= 2) {
                    const int index = sequence.parameter(i + 2, 0);
                    if (index <= 255) color = VtColor::indexed(std::uint8_t(index));
                } else if (mode == 2 && subCount >= 4) {
                    const int first = subCount >= 5 ? i + 3 : i + 2;
                    const int r = sequence.parameter(first, 0);
                    const int g = sequence.parameter(first + 1, 0);
                    const int b = sequence.parameter(first + 2, 0);
                    if (r <= 255 && g <= 255 && b <= 255)
                        color = VtColor::rgb(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                }
            } else {
                // 38;5;n and 38;2;r;g;b
                const int mode = sequence.parameter(i + 1, -1);
                if (mode == 5 && i + 2 < sequence.parameterCount) {
                    const int index = sequence.parameter(i + 2, 0);
                    if (index <= 255) color = VtColor::indexed(std::uint8_t(index));
                    i += 2;
                } else if (mode == 2 && i + 4 < sequence.parameterCount) {
                    const int r = sequence.parameter(i + 2, 0);
                    const int g = sequence.parameter(i + 3, 0);
                    const int b = sequence.parameter(i + 4, 0);
                    if (r <= 255 && g <= 255 && b <= 255)
                        color = VtColor::rgb(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                    i += 4;
                } else {
                    i = sequence.parameterCount;  // malformed: the rest cannot be read reliably
                }
            }
            if (color && value == 38) pen.foreground = *color;
            if (color && value == 48) pen.background = *color;
            break;
        }
        default:
            if (value >= 30 && value <= 37) pen.foreground = VtColor::basic(std::uint8_t(value - 30));
            if (value >= 40 && value <= 47) pen.background = VtColor::basic(std::uint8_t(value - 40));
            if (value >= 90 && value <= 97) pen.foreground = VtColor::basic(std::uint8_t(value - 90 + 8));
            if (value >= 100 && value <= 107) pen.background = VtColor::basic(std::uint8_t(value - 100 + 8));
            break;
        }
        i += subCount;
    }
    m_screen.setPen(pen);
}

void VtEmulator::setModes(const VtSequence& sequence, bool on) {
    for (int i = 0; i < sequence.parameterCount; ++i) {
        const int mode = sequence.parameter(i, -1);
        if (sequence.leader == '?') {
            setPrivateMode(mode, on);
        } else if (mode == 4) {
            m_screen.mutableModes().insert = on;
        } else if (mode == 20) {
            m_screen.mutableModes().newLine = on;
        }
    }
}

void VtEmulator::setPrivateMode(int mode, bool on) {
    VtModes& modes = m_screen.mutableModes();
    const auto setTracking = [&modes, on](VtMouseTracking tracking) {
        modes.mouseTracking = on ? tracking : VtMouseTracking::off;
    };
    const auto setEncoding = [&modes, on](VtMouseEncoding encoding) {
        if (on) {
            modes.mouseEncoding = encoding;
        } else if (modes.mouseEncoding == encoding) {
            modes.mouseEncoding = VtMouseEncoding::x10;
        }
    };
    switch (mode) {
    case 1: modes.applicationCursorKeys = on; break;
    case 5: modes.reverseVideo = on; break;
    case 6: m_screen.setOriginMode(on); break;
    case 7: m_screen.setAutoWrap(on); break;
    case 9: setTracking(VtMouseTracking::x10); break;
    case 25: modes.cursorVisible = on; break;
    case 47:
        if (on) {
            m_screen.enterAlternateScreen(false);
        } else {
            m_screen.leaveAlternateScreen(false);
        }
        break;
    case 1047:
        if (on) {
            m_screen.enterAlternateScreen(false);
        } else {
            m_screen.leaveAlternateScreen(true);
        }
        break;
    case 1048:
        if (on) {
            m_screen.saveCursor();
        } else {
            m_screen.restoreCursor();
        }
        break;
    case 1049:
        if (on) {
            if (!m_screen.isAlternateScreen()) m_screen.saveCursor();
            m_screen.enterAlternateScreen(true);
        } else if (m_screen.isAlternateScreen()) {
            m_screen.leaveAlternateScreen(false);
            m_screen.restoreCursor();
        }
        break;
    case 1000: setTracking(VtMouseTracking::normal); break;
    case 1002: setTracking(VtMouseTracking::buttonEvent); break;
    case 1003: setTracking(VtMouseTracking::anyEvent); break;
    case 1005: setEncoding(VtMouseEncoding::utf8); break;
    case 1006: setEncoding(VtMouseEncoding::sgr); break;
    case 1015: setEncoding(VtMouseEncoding::urxvt); break;
    case 2004: modes.bracketedPaste = on; break;
    default: break;
    }
}

void VtEmulator::reportDeviceStatus(const VtSequence& sequence) {
    switch (sequence.parameter(0, 0)) {
    case 5: m_pendingReply.append("\x1b[0n"); break;
    case 6:
        m_pendingReply.append("\x1b[");
        appendNumber(m_pendingReply, m_screen.reportedCursorRow() + 1);
        m_pendingReply.append(';');
        appendNumber(m_pendingReply, m_screen.cursorColumn() + 1);
        m_pendingReply.append('R');
        break;
    default: break;
    }
}

void VtEmulator::reportMode(int mode, bool isPrivate) {
    const std::optional<bool> state = isPrivate ? privateModeState(mode) : ansiModeState(mode);
    // 0: not recognised, 1: set, 2: reset.
    const int value = state ? (*state ? 1 : 2) : 0;
    m_pendingReply.append(isPrivate ? "\x1b[?" : "\x1b[");
    appendNumber(m_pendingReply, mode);
    m_pendingReply.append(';');
    appendNumber(m_pendingReply, value);
    m_pendingReply.append("$y");
}

std::optional<bool> VtEmulator::privateModeState(int mode) const {
    const VtModes& modes = m_screen.modes();
    switch (mode) {
    case 1: return modes.applicationCursorKeys;
    case 5: return modes.reverseVideo;
    case 6: return modes.origin;
    case 7: return modes.autoWrap;
    case 9: return modes.mouseTracking == VtMouseTracking::x10;
    case 25: return modes.cursorVisible;
    case 47:
    case 1047:
    case 1049: return m_screen.isAlternateScreen();
    case 1048: return false;  // saves or restores the cursor; nothing stays set
    case 1000: return modes.mouseTracking == VtMouseTracking::normal;
    case 1002: return modes.mouseTracking == VtMouseTracking::buttonEvent;
    case 1003: return modes.mouseTracking == VtMouseTracking::anyEvent;
    case 1005: return modes.mouseEncoding == VtMouseEncoding::utf8;
    case 1006: return modes.mouseEncoding == VtMouseEncoding::sgr;
    case 1015: return modes.mouseEncoding == VtMouseEncoding::urxvt;
    case 2004: return modes.bracketedPaste;
    default: return std::nullopt;
    }
}

std::optional<bool> VtEmulator::ansiModeState(int mode) const {
    switch (mode) {
    case 4: return m_screen.modes().insert;
    case 20: return m_screen.modes().newLine;
    default: return std::nullopt;
    }
}

void VtEmulator::softReset() {
    // A soft reset leaves the cursor where it is.
    const int row = m_screen.cursorRow();
    const int column = m_screen.cursorColumn();
    VtModes& modes = m_screen.mutableModes();
    modes.insert = false;
    modes.applicationCursorKeys = false;
    modes.applicationKeypad = false;
    modes.cursorVisible = true;
    m_screen.setAutoWrap(true);
    m_screen.setPen({});
    m_screen.designateCharset(0, VtScreen::Charset::ascii);
    m_screen.designateCharset(1, VtScreen::Charset::ascii);
    m_screen.selectCharset(0);
    m_screen.setScrollRegion(0, m_screen.rows() - 1);
    m_screen.setOriginMode(false);
    m_screen.setCursor(row, column);
}

// --- Mouse and keys -----------------------------------------------------------

QByteArray VtEmulator::mouseReport(const VtMouseEvent& event) const {
    return VtMouseReportPolicy::report(event, m_screen.modes(), m_screen.columns(), m_screen.rows());
}

QByteArray VtEmulator::encodeKey(const VtKeyEvent& event) const {
    return VtKeyEncodingPolicy::encode(event, m_screen.modes());
}

template class VtBasicParser<VtEmulator>;

}  // namespace qm
