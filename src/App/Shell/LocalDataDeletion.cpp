#include "App/Shell/LocalDataDeletion.h"

#include <QPointer>

#include "Core/AppShell/AppState.h"
#include "Core/Stores/LocalRecords.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcDeletion, "operations")

LocalDataDeletion::LocalDataDeletion(Collaborators collaborators, QObject* parent)
    : QObject(parent), m_collaborators(std::move(collaborators)) {}

QCoro::Task<bool> LocalDataDeletion::deleteAllLocalConversationAndLearnedData() {
    QPointer<LocalDataDeletion> self(this);
    m_collaborators.beginPrivacyPurge();
    auto drain = m_collaborators.drainToolTasks();
    co_await drain;
    if (!self) co_return false;

    const Collaborators& c = self->m_collaborators;
    c.clearEphemeralAuthorizations();
    const bool memoryCleared = c.records->memory().deleteAllConversationAndLearnedData();
    const bool usageCleared = c.records->usage().clearActivityHistory();
    const bool ledgerCleared = c.records->resetActionLedger();

    c.state->clearCaptionHistory();
    c.endPrivacyPurge();
    qCInfo(lcDeletion, "event=local_data_deleted memory=%s usage=%s ledger=%s", memoryCleared ? "true" : "false",
           usageCleared ? "true" : "false", ledgerCleared ? "true" : "false");
    co_return memoryCleared&& usageCleared&& ledgerCleared;
}

}  // namespace qm
