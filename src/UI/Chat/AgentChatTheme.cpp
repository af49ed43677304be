#include "UI/Chat/AgentChatTheme.h"

namespace qm {

AgentChatTheme::AgentChatTheme(QObject* parent) : QObject(parent) {}

QColor AgentChatTheme::faded(const QColor& color, double opacity) const {
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

}  // namespace qm
