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

    Kind kind() const { return kind_; }
    bool isError() const { return kind_ == Kind::error; }
    // Empty unless this is an error.
    const QString& message() const { return message_; }

    friend bool operator==(const VoicePhase& a, const VoicePhase& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::error || a.message_ == b.message_);
    }

private:
    explicit VoicePhase(Kind kind, QString message = {}) : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::off;
    QString message_;
};

}  // namespace qm
