#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// A control sequence or escape sequence as the parser collected it.
struct VtSequence {
    static constexpr int maxParameters = 32;
    static constexpr int maxIntermediates = 2;

    std::array<int, maxParameters> parameters{};  // -1 where a parameter was left out
    std::uint32_t subParameterMask = 0;           // bit i: parameter i followed a ':'
    int parameterCount = 0;
    char leader = 0;  // private marker of a control sequence: '?', '>', '<' or '='
    std::array<char, maxIntermediates> intermediates{};
    int intermediateCount = 0;
    char final = 0;

    // Parameter i, or `fallback` when it was left out.
    int parameter(int index, int fallback) const {
        if (index < 0 || index >= parameterCount || parameters[std::size_t(index)] < 0) return fallback;
        return parameters[std::size_t(index)];
    }
    // A count or position: left out and 0 both mean 1.
    int count(int index) const {
        const int value = parameter(index, 1);
        return value < 1 ? 1 : value;
    }
    bool isSubParameter(int index) const {
        return index > 0 && index < maxParameters && ((subParameterMask >> index) & 1u);
    }
    char intermediate() const { return intermediateCount > 0 ? intermediates[0] : 0; }
};

// What the parser hands on, for a handler of any kind.
class VtParserHandler {
public:
    virtual ~VtParserHandler() = default;
    // A run of printable code points, in order.
    virtual void print(const char32_t* codePoints, std::size_t count) = 0;
    // A run of printable ASCII bytes (0x20-0x7E), the bulk of most output;
    // by default handed on to print().
    virtual void printAscii(const char* bytes, std::size_t count);
    // A C0 control character.
    virtual void execute(std::uint8_t control) = 0;
    virtual void escapeDispatch(const VtSequence& sequence) = 0;
    virtual void csiDispatch(const VtSequence& sequence) = 0;
    // The raw bytes between OSC and its terminator; `endedByBell` tells BEL
    // from ESC, so that an answer can end the way the request did.
    virtual void oscDispatch(std::string_view data, bool endedByBell) = 0;
};

// Byte stream to terminal actions: the DEC ANSI parser's states (ground,
// escape, control sequence, operating system command, device control string),
// with UTF-8 decoding in the ground state. A character or sequence split
// across two feeds is put together again; undecodable bytes become U+FFFD.
// `Handler` has VtParserHandler's functions; a concrete, final handler gets
// direct calls, which the compiler can inline into the parser's loops. Its
// instances are made where VtParserImpl.h is included.
template <typename Handler>
class VtBasicParser {
public:
    // Longest operating system command kept; longer ones are dropped whole.
    static constexpr std::size_t maxOscLength = 8192;

    explicit VtBasicParser(Handler& handler) : m_handler(handler) {}

    void feed(const char* data, std::size_t length);
    void reset();

private:
    enum class State : std::uint8_t {
        ground,
        escape,
        escapeIntermediate,
        csiEntry,
        csiParam,
        csiIntermediate,
        csiIgnore,
        dcsEntry,
        dcsParam,
        dcsIntermediate,
        dcsPassthrough,
        dcsIgnore,
        oscString,
        ignoredString,  // SOS, PM and APC: consumed up to the terminator
    };

    // Fast paths for the states most bytes arrive in; each returns where it
    // stopped, leaving bytes it does not take to handleByte(). groundRun()
    // and csiRun() are forced into feed(): most output alternates a short
    // word with a short sequence, and a call for each costs more than either.
    [[gnu::always_inline]] inline const std::uint8_t* groundRun(const std::uint8_t* byte, const std::uint8_t* end);
    const std::uint8_t* utf8Run(const std::uint8_t* byte, const std::uint8_t* end);
    [[gnu::always_inline]] inline const std::uint8_t* csiRun(const std::uint8_t* byte, const std::uint8_t* end);
    void handleByte(std::uint8_t byte);
    void handleEscape(std::uint8_t byte);
    void handleCsi(std::uint8_t byte);
    void handleDcs(std::uint8_t byte);
    void enter(State state);
    void leaveString(bool endedByBell);
    void clearSequence();
    void collect(std::uint8_t byte);
    void addParameterDigit(std::uint8_t byte);
    void nextParameter(bool subParameter);
    void dispatchCsi(std::uint8_t final);
    void dispatchEscape(std::uint8_t final);

    void decodeUtf8(std::uint8_t byte);
    void abandonUtf8();
    void printCodePoint(char32_t codePoint) {
        if (m_printCount == m_printBuffer.size()) flushPrint();
        m_printBuffer[m_printCount++] = codePoint;
    }
    void flushPrint();

    Handler& m_handler;
    State m_state = State::ground;
    VtSequence m_sequence;
    bool m_sequenceOverflow = false;
    std::string m_osc;
    bool m_oscOverflow = false;

    char32_t m_utf8CodePoint = 0;
    int m_utf8Remaining = 0;
    std::uint8_t m_utf8Lower = 0x80;
    std::uint8_t m_utf8Upper = 0xBF;

    std::array<char32_t, 512> m_printBuffer{};
    std::size_t m_printCount = 0;
};

extern template class VtBasicParser<VtParserHandler>;

// The parser for any handler, through virtual calls.
class VtParser : public VtBasicParser<VtParserHandler> {
public:
    using Handler = VtParserHandler;
    using VtBasicParser::VtBasicParser;
};

}  // namespace qm
