#include "UI/Cards/AgentRestartQuestion.h"

#include <utility>

#include <QVariantMap>

namespace qm {

QString AgentRestartQuestion::busySuffix(const QString& name) {
    return QStringLiteral(" ") + name + QStringLiteral(" is still working; doing this now interrupts it.");
}

void AgentRestartQuestion::ask(AgentRestartRequest request) {
    m_presented = request;
    m_pending = std::move(request);
}

QVariant AgentRestartQuestion::viewValue() const {
    if (!m_pending) return {};
    return QVariantMap{{QStringLiteral("id"), m_pending->id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("title"), m_pending->title},
                       {QStringLiteral("message"), m_pending->message},
                       {QStringLiteral("confirmLabel"), m_pending->confirmLabel},
                       {QStringLiteral("isDestructive"), m_pending->isDestructive}};
}

void AgentRestartQuestion::dismiss() { m_pending.reset(); }

bool AgentRestartQuestion::confirm(const QString& id) {
    if (!m_presented || m_presented->id != QUuid::fromString(id)) return false;
    const AgentRestartRequest answered = std::move(*m_presented);
    m_presented.reset();
    m_pending.reset();
    if (answered.perform) answered.perform();
    return true;
}

}  // namespace qm
