#pragma once

#include <optional>

#include <QString>
#include <QUuid>

#include "Cognition/Questions/VoiceSessionDeactivationSemanticMode.h"

namespace qm {

class AppState;

// Owns the caption line of the user's current words: which write wins within one
// user-intent epoch, and a line the user cleared is never brought back. Main thread.
class VoiceUserCaptionPresenter {
public:
    enum class Source { live, providerOverride };

    explicit VoiceUserCaptionPresenter(AppState& state) : m_state(state) {}

    void begin(quint64 epoch);
    void present(const QString& text, quint64 epoch, bool allowCreatingLine, Source source);

    std::optional<quint64> epoch() const { return m_epoch; }
    const std::optional<QUuid>& lineID() const { return m_lineID; }
    quint64 clearGeneration() const { return m_clearGeneration; }
    bool providerOwnsLine() const { return m_providerOwnsLine; }

private:
    AppState& m_state;
    std::optional<quint64> m_epoch;
    std::optional<QUuid> m_lineID;
    quint64 m_clearGeneration = 0;
    bool m_providerOwnsLine = false;
};

}  // namespace qm
