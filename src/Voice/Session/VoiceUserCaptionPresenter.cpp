#include "Voice/Session/VoiceUserCaptionPresenter.h"

#include "Core/AppShell/AppState.h"

namespace qm {

void VoiceUserCaptionPresenter::begin(quint64 epoch) {
    if (m_lineID) m_state.finalizeCaption(*m_lineID);
    m_epoch = epoch;
    m_lineID.reset();
    m_providerOwnsLine = false;
    m_clearGeneration = m_state.captionClearGeneration();
}

void VoiceUserCaptionPresenter::present(const QString& text, quint64 epoch, bool allowCreatingLine, Source source) {
    if (!m_epoch || *m_epoch != epoch || text.isEmpty()) return;
    if (m_state.captionClearGeneration() != m_clearGeneration) return;
    if (source == Source::providerOverride)
        m_providerOwnsLine = true;
    else if (m_providerOwnsLine)
        return;
    if (!m_lineID) {
        if (!allowCreatingLine) return;
        m_lineID = m_state.beginCaption(CaptionLine::Speaker::user);
    }
    m_state.setCaption(*m_lineID, text);
}

}  // namespace qm
