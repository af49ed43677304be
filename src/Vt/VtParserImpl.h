// The parser's workings, for the files that instantiate it: VtParser.cpp for
// any handler, VtEmulator.cpp for the emulator itself.
#pragma once

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Vt/VtParser.h"

namespace qm {

namespace parserDetail {

inline constexpr std::uint8_t esc = 0x1B;
inline constexpr std::uint8_t can = 0x18;
inline constexpr std::uint8_t sub = 0x1A;
inline constexpr std::uint8_t bel = 0x07;
inline constexpr std::uint8_t del = 0x7F;
inline constexpr char32_t replacement = 0xFFFD;
inline constexpr int maxParameterValue = 65535;

inline bool isC0(std::uint8_t byte) { return byte < 0x20; }

// Past the printable ASCII (0x20-0x7E) that starts [byte, end).
inline const std::uint8_t* printableEnd(const std::uint8_t* byte, const std::uint8_t* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: shifted by 0x60, exactly the printable ones
    // fall below -33 as signed bytes.
    const __m128i shift = _mm_set1_epi8(0x60);
    const __m128i limit = _mm_set1_epi8(-33);
    while (end - byte >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte));
        const int printable = _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(chunk, shift), limit));
        if (printable != 0xFFFF) return byte + std::countr_one(unsigned(printable));
        byte += 16;
    }
#endif
    while (byte < end && std::uint8_t(*byte - 0x20) < 0x5F) ++byte;
    return byte;
}

}  // namespace parserDetail

template <typename Handler>
void VtBasicParser<Handler>::reset() {
    m_printCount = 0;
    m_state = State::ground;
    clearSequence();
    m_osc.clear();
    m_oscOverflow = false;
    m_utf8Remaining = 0;
    m_utf8CodePoint = 0;
}

template <typename Handler>
void VtBasicParser<Handler>::feed(const char* data, std::size_t length) {
    const auto* byte = reinterpret_cast<const std::uint8_t*>(data);
    const auto* end = byte + length;
    while (byte < end) {
        if (m_state == State::ground) {
            byte = groundRun(byte, end);
            if (byte == end) break;
            if (*byte == parserDetail::esc && byte + 1 < end && byte[1] == '[') {
                // The most common sequence start, without passing through the escape state.
                if (m_utf8Remaining != 0) abandonUtf8();
                flushPrint();
                clearSequence();
                m_state = State::csiEntry;
                byte = csiRun(byte + 2, end);
                continue;
            }
        } else if (m_state == State::csiEntry || m_state == State::csiParam) {
            const auto* stop = csiRun(byte, end);
            if (stop != byte) {
                byte = stop;
                continue;
            }
        }
        handleByte(*byte++);
    }
    flushPrint();
}

template <typename Handler>
const std::uint8_t* VtBasicParser<Handler>::groundRun(const std::uint8_t* byte, const std::uint8_t* end) {
    while (byte < end) {
        if (m_utf8Remaining != 0) {
            const std::uint8_t value = *byte;
            if (value >= 0x80) {
                decodeUtf8(value);
                ++byte;
                continue;
            }
            if (value < 0x20 || value == parserDetail::del) return byte;
            abandonUtf8();
        }
        const auto* start = byte;
        byte = parserDetail::printableEnd(byte, end);
        if (byte != start) {
            flushPrint();
            m_handler.printAscii(reinterpret_cast<const char*>(start), std::size_t(byte - start));
        }
        if (byte == end || *byte < 0x80) return byte;
        byte = utf8Run(byte, end);
    }
    return byte;
}

template <typename Handler>
const std::uint8_t* VtBasicParser<Handler>::utf8Run(const std::uint8_t* byte, const std::uint8_t* end) {
    // Whole, valid characters are decoded here; anything else goes through
    // decodeUtf8() a byte at a time, which knows every way a sequence breaks.
    const auto continuation = [](std::uint8_t value) { return (value & 0xC0u) == 0x80u; };
    while (byte < end) {
        const std::uint8_t value = *byte;
        // ASCII goes back to groundRun(), which hands it on as bytes.
        if (value < 0x80) return byte;
        if (m_utf8Remaining == 0) {
            const std::size_t left = std::size_t(end - byte);
            if (value >= 0xC2 && value <= 0xDF && left >= 2 && continuation(byte[1])) {
                const char32_t codePoint = (char32_t(value & 0x1Fu) << 6) | (byte[1] & 0x3Fu);
                // C1 controls arrive as text in UTF-8 and are not acted on.
                if (codePoint >= 0xA0) printCodePoint(codePoint);
                byte += 2;
                continue;
            }
            if (value >= 0xE0 && value <= 0xEF && left >= 3 && continuation(byte[1]) && continuation(byte[2]) &&
                !(value == 0xE0 && byte[1] < 0xA0) && !(value == 0xED && byte[1] > 0x9F)) {
                printCodePoint((char32_t(value & 0x0Fu) << 12) | (char32_t(byte[1] & 0x3Fu) << 6) | (byte[2] & 0x3Fu));
                byte += 3;
                continue;
            }
            if (value >= 0xF0 && value <= 0xF4 && left >= 4 && continuation(byte[1]) && continuation(byte[2]) &&
                continuation(byte[3]) && !(value == 0xF0 && byte[1] < 0x90) && !(value == 0xF4 && byte[1] > 0x8F)) {
                printCodePoint((char32_t(value & 0x07u) << 18) | (char32_t(byte[1] & 0x3Fu) << 12) |
                               (char32_t(byte[2] & 0x3Fu) << 6) | (byte[3] & 0x3Fu));
                byte += 4;
                continue;
            }
        }
        decodeUtf8(value);
        ++byte;
    }
    return byte;
}

template <typename Handler>
const std::uint8_t* VtBasicParser<Handler>::csiRun(const std::uint8_t* byte, const std::uint8_t* end) {
    // Parameters and the final byte; intermediates, misplaced markers and
    // controls inside the sequence are left to handleCsi(). The count lives
    // in a register until the run ends.
    VtSequence& sequence = m_sequence;
    const auto* start = byte;
    if (m_state == State::csiEntry && byte < end && *byte >= 0x3C && *byte <= 0x3F) {
        sequence.leader = char(*byte++);
        m_state = State::csiParam;
    }
    const auto digit = [](std::uint8_t value) { return value >= '0' && value <= '9'; };
    // The count and the parameter being read live in registers until the run
    // ends; -1 stands for a parameter left out.
    int count = sequence.parameterCount;
    int current = count > 0 ? sequence.parameters[std::size_t(count - 1)] : -1;
    const auto finish = [&] {
        if (count > 0) sequence.parameters[std::size_t(count - 1)] = current;
        sequence.parameterCount = count;
    };
    while (byte < end) {
        const std::uint8_t value = *byte;
        if (digit(value)) {
            if (count == 0) count = 1;
            // The limit is applied apart from the sum, keeping a digit's step short.
            int number = std::max(current, 0);
            do {
                number = number * 10 + (*byte - '0');
                if (number > parserDetail::maxParameterValue) number = parserDetail::maxParameterValue;
                ++byte;
            } while (byte < end && digit(*byte));
            current = number;
            continue;
        }
        if (value == ';' || value == ':') {
            // As nextParameter() does.
            if (count == 0) count = 1;
            if (count >= VtSequence::maxParameters) {
                m_sequenceOverflow = true;
            } else {
                sequence.parameters[std::size_t(count - 1)] = current;
                current = -1;
                if (value == ':') sequence.subParameterMask |= 1u << count;
                ++count;
            }
            ++byte;
            continue;
        }
        finish();
        if (value >= 0x40 && value < parserDetail::del) {
            dispatchCsi(value);
            return byte + 1;
        }
        if (byte != start) m_state = State::csiParam;
        return byte;
    }
    finish();
    if (byte != start) m_state = State::csiParam;
    return byte;
}

template <typename Handler>
void VtBasicParser<Handler>::flushPrint() {
    if (m_printCount == 0) return;
    const std::size_t count = m_printCount;
    m_printCount = 0;
    m_handler.print(m_printBuffer.data(), count);
}

template <typename Handler>
void VtBasicParser<Handler>::decodeUtf8(std::uint8_t byte) {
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
            printCodePoint(parserDetail::replacement);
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

template <typename Handler>
void VtBasicParser<Handler>::abandonUtf8() {
    m_utf8Remaining = 0;
    printCodePoint(parserDetail::replacement);
}

template <typename Handler>
void VtBasicParser<Handler>::handleByte(std::uint8_t byte) {
    // Transitions from every state.
    if (byte == parserDetail::can || byte == parserDetail::sub) {
        if (m_state == State::ground && m_utf8Remaining != 0) abandonUtf8();
        flushPrint();
        if (m_state == State::oscString) m_osc.clear();  // cancelled, not terminated
        m_state = State::ground;
        m_handler.execute(byte);
        return;
    }
    if (byte == parserDetail::esc) {
        if (m_state == State::ground && m_utf8Remaining != 0) abandonUtf8();
        flushPrint();
        leaveString(false);
        enter(State::escape);
        return;
    }

    switch (m_state) {
    case State::ground:
        if (m_utf8Remaining != 0 && byte < 0x80) abandonUtf8();
        if (parserDetail::isC0(byte)) {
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
        if (byte == parserDetail::bel) {
            leaveString(true);
            m_state = State::ground;
        } else if (!parserDetail::isC0(byte)) {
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

template <typename Handler>
void VtBasicParser<Handler>::handleEscape(std::uint8_t byte) {
    if (parserDetail::isC0(byte)) {
        m_handler.execute(byte);
        return;
    }
    if (byte == parserDetail::del || byte >= 0x80) return;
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

template <typename Handler>
void VtBasicParser<Handler>::handleCsi(std::uint8_t byte) {
    if (parserDetail::isC0(byte)) {
        m_handler.execute(byte);
        return;
    }
    if (byte == parserDetail::del || byte >= 0x80) return;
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

template <typename Handler>
void VtBasicParser<Handler>::handleDcs(std::uint8_t byte) {
    // Device control strings carry nothing this terminal answers; they are
    // consumed so that their payload never shows as text.
    if (m_state == State::dcsPassthrough || m_state == State::dcsIgnore) return;
    if (parserDetail::isC0(byte) || byte == parserDetail::del || byte >= 0x80) return;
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

template <typename Handler>
void VtBasicParser<Handler>::enter(State state) {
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

template <typename Handler>
void VtBasicParser<Handler>::leaveString(bool endedByBell) {
    if (m_state != State::oscString) return;
    if (!m_oscOverflow) m_handler.oscDispatch(m_osc, endedByBell);
    m_osc.clear();
    m_oscOverflow = false;
}

template <typename Handler>
void VtBasicParser<Handler>::clearSequence() {
    m_sequence.parameterCount = 0;
    m_sequence.subParameterMask = 0;
    m_sequence.leader = 0;
    m_sequence.intermediateCount = 0;
    m_sequence.final = 0;
    m_sequenceOverflow = false;
}

template <typename Handler>
void VtBasicParser<Handler>::collect(std::uint8_t byte) {
    if (m_sequence.intermediateCount < VtSequence::maxIntermediates) {
        m_sequence.intermediates[std::size_t(m_sequence.intermediateCount++)] = char(byte);
    } else {
        m_sequenceOverflow = true;
    }
}

template <typename Handler>
void VtBasicParser<Handler>::addParameterDigit(std::uint8_t byte) {
    if (m_sequence.parameterCount == 0) {
        m_sequence.parameters[0] = -1;
        m_sequence.parameterCount = 1;
    }
    int& value = m_sequence.parameters[std::size_t(m_sequence.parameterCount - 1)];
    if (value < 0) value = 0;
    value = std::min(value * 10 + (byte - '0'), parserDetail::maxParameterValue);
}

template <typename Handler>
void VtBasicParser<Handler>::nextParameter(bool subParameter) {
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

template <typename Handler>
void VtBasicParser<Handler>::dispatchCsi(std::uint8_t final) {
    m_state = State::ground;
    if (m_sequenceOverflow) return;
    m_sequence.final = char(final);
    m_handler.csiDispatch(m_sequence);
}

template <typename Handler>
void VtBasicParser<Handler>::dispatchEscape(std::uint8_t final) {
    m_state = State::ground;
    if (m_sequenceOverflow) return;
    m_sequence.final = char(final);
    m_handler.escapeDispatch(m_sequence);
}

}  // namespace qm
