#include "Vt/VtParser.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t can = 0x18;
constexpr std::uint8_t sub = 0x1A;
constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t del = 0x7F;
constexpr char32_t replacement = 0xFFFD;
constexpr int maxParameterValue = 65535;

bool isC0(std::uint8_t byte) { return byte < 0x20; }

}  // namespace

void VtParser::reset() {
    m_printCount = 0;
    m_state = State::ground;
    clearSequence();
    m_osc.clear();
    m_oscOverflow = false;
    m_utf8Remaining = 0;
    m_utf8CodePoint = 0;
}

void VtParser::feed(const char* data, std::size_t length) {
    const auto* byte = reinterpret_cast<const std::uint8_t*>(data);
    const auto* end = byte + length;
    while (byte < end) {
        if (m_state == State::ground) {
            // Printable text is most of the stream: keep it out of the state switch.
            while (byte < end) {
                const std::uint8_t value = *byte;
                if (value >= 0x20 && value < del) {
                    if (m_utf8Remaining != 0) abandonUtf8();
                    printCodePoint(value);
                } else if (value >= 0x80) {
                    decodeUtf8(value);
                } else {
                    break;
                }
                ++byte;
            }
            if (byte == end) break;
        }
        handleByte(*byte++);
    }
    flushPrint();
}

void VtParser::flushPrint() {
    if (m_printCount == 0) return;
    const std::size_t count = m_printCount;
    m_printCount = 0;
    m_handler.print(m_printBuffer.data(), count);
}

void VtParser::decodeUtf8(std::uint8_t byte) {
    if (m_utf8Remaining == 0) {
        m_utf8Lower = 0x80;
        m_utf8Upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            m_utf8CodePoint = byte & 0x1Fu;
            m_utf8Remaining = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            m_utf8CodePoint = byte & 0x0Fu;
            m_utf8Remaining = 2;
            if (byte == 0xE0) m_utf8Lower = 0xA0;  // overlong
            if (byte == 0xED) m_utf8Upper = 0x9F;  // surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            m_utf8CodePoint = byte & 0x07u;
            m_utf8Remaining = 3;
            if (byte == 0xF0) m_utf8Lower = 0x90;  // overlong
            if (byte == 0xF4) m_utf8Upper = 0x8F;  // past U+10FFFF
        } else {
            printCodePoint(replacement);
        }
        return;
    }
    if (byte < m_utf8Lower || byte > m_utf8Upper) {
        // The sequence so far is one bad character; this byte starts afresh.
        abandonUtf8();
        decodeUtf8(byte);
        return;
    }
    m_utf8Lower = 0x80;
    m_utf8Upper = 0xBF;
    m_utf8CodePoint = (m_utf8CodePoint << 6) | (byte & 0x3Fu);
    if (--m_utf8Remaining == 0) {
        // C1 controls arrive as text in UTF-8 and are not acted on.
        if (m_utf8CodePoint >= 0xA0) printCodePoint(m_utf8CodePoint);
    }
}

void VtParser::abandonUtf8() {
    m_utf8Remaining = 0;
    printCodePoint(replacement);
}

void VtParser::handleByte(std::uint8_t byte) {
    // Transitions from every state.
    if (byte == can || byte == sub) {
        if (m_state == State::ground && m_utf8Remaining != 0) abandonUtf8();
        flushPrint();
        if (m_state == State::oscString) m_osc.clear();  // cancelled, not terminated
        m_state = State::ground;
        m_handler.execute(byte);
        return;
    }
    if (byte == esc) {
        if (m_state == State::ground && m_utf8Remaining != 0) abandonUtf8();
        flushPrint();
        leaveString(false);
        enter(State::escape);
        return;
    }

    switch (m_state) {
    case State::ground:
        if (m_utf8Remaining != 0 && byte < 0x80) abandonUtf8();
        if (isC0(byte)) {
            flushPrint();
            m_handler.execute(byte);
        }
        // DEL is ignored; printable bytes never reach here.
        return;
    case State::escape:
    case State::escapeIntermediate: handleEscape(byte); return;
    case State::csiEntry:
    case State::csiParam:
    case State::csiIntermediate:
    case State::csiIgnore: handleCsi(byte); return;
    case State::dcsEntry:
    case State::dcsParam:
    case State::dcsIntermediate:
    case State::dcsPassthrough:
    case State::dcsIgnore: handleDcs(byte); return;
    case State::oscString:
        if (byte == bel) {
            leaveString(true);
            m_state = State::ground;
        } else if (!isC0(byte)) {
            if (m_osc.size() < maxOscLength) {
                m_osc.push_back(char(byte));
            } else {
                m_oscOverflow = true;
            }
        }
        return;
    case State::ignoredString: return;
    }
}

void VtParser::handleEscape(std::uint8_t byte) {
    if (isC0(byte)) {
        m_handler.execute(byte);
        return;
    }
    if (byte == del || byte >= 0x80) return;
    if (byte >= 0x20 && byte <= 0x2F) {
        collect(byte);
        m_state = State::escapeIntermediate;
        return;
    }
    if (m_state == State::escape) {
        switch (byte) {
        case '[': enter(State::csiEntry); return;
        case ']': enter(State::oscString); return;
        case 'P': enter(State::dcsEntry); return;
        case 'X':
        case '^':
        case '_': enter(State::ignoredString); return;
        default: break;
        }
    }
    dispatchEscape(byte);
}

void VtParser::handleCsi(std::uint8_t byte) {
    if (isC0(byte)) {
        m_handler.execute(byte);
        return;
    }
    if (byte == del || byte >= 0x80) return;
    if (m_state == State::csiIgnore) {
        if (byte >= 0x40) m_state = State::ground;
        return;
    }
    if (byte >= 0x40) {
        dispatchCsi(byte);
        return;
    }
    if (byte >= 0x20 && byte <= 0x2F) {
        collect(byte);
        m_state = State::csiIntermediate;
        return;
    }
    // 0x30-0x3F: parameters, separators and private markers.
    if (m_state == State::csiIntermediate) {
        m_state = State::csiIgnore;
        return;
    }
    if (byte >= 0x3C) {
        if (m_state == State::csiEntry) {
            m_sequence.leader = char(byte);
            m_state = State::csiParam;
        } else {
            m_state = State::csiIgnore;
        }
        return;
    }
    m_state = State::csiParam;
    if (byte == ';' || byte == ':') {
        nextParameter(byte == ':');
    } else {
        addParameterDigit(byte);
    }
}

void VtParser::handleDcs(std::uint8_t byte) {
    // Device control strings carry nothing this terminal answers; they are
    // consumed so that their payload never shows as text.
    if (m_state == State::dcsPassthrough || m_state == State::dcsIgnore) return;
    if (isC0(byte) || byte == del || byte >= 0x80) return;
    if (byte >= 0x40) {
        m_state = State::dcsPassthrough;
    } else if (byte >= 0x20 && byte <= 0x2F) {
        m_state = State::dcsIntermediate;
    } else if (m_state == State::dcsIntermediate) {
        m_state = State::dcsIgnore;
    } else {
        m_state = State::dcsParam;
    }
}

void VtParser::enter(State state) {
    m_state = state;
    switch (state) {
    case State::escape:
    case State::csiEntry:
    case State::dcsEntry: clearSequence(); break;
    case State::oscString:
        m_osc.clear();
        m_oscOverflow = false;
        break;
    default: break;
    }
}

void VtParser::leaveString(bool endedByBell) {
    if (m_state != State::oscString) return;
    if (!m_oscOverflow) m_handler.oscDispatch(m_osc, endedByBell);
    m_osc.clear();
    m_oscOverflow = false;
}

void VtParser::clearSequence() {
    m_sequence.parameterCount = 0;
    m_sequence.subParameterMask = 0;
    m_sequence.leader = 0;
    m_sequence.intermediateCount = 0;
    m_sequence.final = 0;
    m_sequenceOverflow = false;
}

void VtParser::collect(std::uint8_t byte) {
    if (m_sequence.intermediateCount < VtSequence::maxIntermediates) {
        m_sequence.intermediates[std::size_t(m_sequence.intermediateCount++)] = char(byte);
    } else {
        m_sequenceOverflow = true;
    }
}

void VtParser::addParameterDigit(std::uint8_t byte) {
    if (m_sequence.parameterCount == 0) {
        m_sequence.parameters[0] = -1;
        m_sequence.parameterCount = 1;
    }
    int& value = m_sequence.parameters[std::size_t(m_sequence.parameterCount - 1)];
    if (value < 0) value = 0;
    value = std::min(value * 10 + (byte - '0'), maxParameterValue);
}

void VtParser::nextParameter(bool subParameter) {
    if (m_sequence.parameterCount == 0) {
        // The first parameter was left out.
        m_sequence.parameters[0] = -1;
        m_sequence.parameterCount = 1;
    }
    if (m_sequence.parameterCount >= VtSequence::maxParameters) {
        m_sequenceOverflow = true;
        return;
    }
    const int index = m_sequence.parameterCount++;
    m_sequence.parameters[std::size_t(index)] = -1;
    if (subParameter) m_sequence.subParameterMask |= 1u << index;
}

void VtParser::dispatchCsi(std::uint8_t final) {
    m_state = State::ground;
    if (m_sequenceOverflow) return;
    m_sequence.final = char(final);
    m_handler.csiDispatch(m_sequence);
}

void VtParser::dispatchEscape(std::uint8_t final) {
    m_state = State::ground;
    if (m_sequenceOverflow) return;
    m_sequence.final = char(final);
    m_handler.escapeDispatch(m_sequence);
}

}  // namespace qm
