#include "Orchestrator/ScreenTools/ScreenTools.h"

#include <algorithm>
#include <cmath>

#include <QTextBoundaryFinder>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

std::chrono::milliseconds ScreenTools::overlayDuration(const QString& text) {
    qsizetype characters = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    while (graphemes.toNextBoundary() > 0) ++characters;
    const double seconds = std::min(std::max(double(characters) * 0.0005 + 0.9, 1.2), 3.0);
    return std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
}

void ScreenTools::flashOverlay(qint64 pid, const QString& text) const {
    if (!m_services.accessibility) return;
    if (const std::optional<QRect> area = m_services.accessibility->windowScreenRect(pid))
        m_services.accessibility->showOverlay(*area, overlayDuration(text));
}

QCoro::Task<QJsonObject> ScreenTools::performVerifiedAppTyping(VerifiedTyping, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> ScreenTools::typeText(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
