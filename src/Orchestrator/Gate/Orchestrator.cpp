#include "Orchestrator/Gate/Orchestrator.h"

#include "Core/Attention/ErrorCenter.h"

namespace qm {

Orchestrator::Orchestrator(Services services, QObject* parent) : QObject(parent) {
    const QPointer<ErrorCenter> errors(services.errors);
    m_router = std::make_unique<ToolRouter>(std::move(services));
    notify = [errors](const QString& title, const QString& message) {
        if (errors) errors->post(Toast::make(ToastStyle::info, title, message), notifyAutoDismiss);
    };
}

Orchestrator::~Orchestrator() = default;

void Orchestrator::clearEphemeralAuthorizationState() {}

}  // namespace qm
