#pragma once

#include <utility>

#include <QString>

namespace qm {

// The phase of the voice conversation. An error carries its message; other
// phases are equal when they are the same phase.
class VoicePhase {
public:
    enum class Kind { error, off, connecting, listening, thinking, speaking };

    VoicePhase() = default;

    static VoicePhase error(QString message) { return VoicePhase(Kind::error, std::move(message)); }
    static VoicePhase off() { return VoicePhase(Kind::off); }
    static VoicePhase connecting() { return VoicePhase(Kind::connecting); }
    static VoicePhase listening() { return VoicePhase(Kind::listening); }
    static VoicePhase thinking() { return VoicePhase(Kind::thinking); }
    static VoicePhase speaking() { return VoicePhase(Kind::speaking); }

    Kind kind() const { return m_kind; }
    bool isError() const { return m_kind == Kind::error; }
    // Connecting, listening, thinking or speaking: a conversation is under way.
    bool isLive() const { return m_kind != Kind::off && m_kind != Kind::error; }
    // Empty unless this is an error.
    const QString& message() const { return m_message; }

    friend bool operator==(const VoicePhase& a, const VoicePhase& b) {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::error || a.m_message == b.m_message);
    }

private:
    explicit VoicePhase(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::off;
    QString m_message;
};

}  // namespace qm
