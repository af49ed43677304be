#include "Voice/Session/ToolConversationIdentity.h"

#include <QUuid>

#include "Platform/UserDefaults.h"

namespace qm {

namespace {

constexpr char kPendingConversationKey[] = "pendingToolConversationID";

}  // namespace

ToolConversationIdentity::ToolConversationIdentity(UserDefaults* defaults) : m_defaults(defaults) {}

void ToolConversationIdentity::resume() {
    const QString stored =
        m_defaults ? m_defaults->string(QString::fromLatin1(kPendingConversationKey)).value_or(QString()) : QString();
    if (!stored.isEmpty()) {
        m_id = stored;
        return;
    }
    m_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (m_defaults) m_defaults->setObject(QString::fromLatin1(kPendingConversationKey), m_id);
}

void ToolConversationIdentity::forget() {
    if (m_defaults) m_defaults->removeObject(QString::fromLatin1(kPendingConversationKey));
    m_id.clear();
}

std::optional<QString> ToolConversationIdentity::filter() const {
    if (m_id.isEmpty()) return std::nullopt;
    return m_id;
}

}  // namespace qm
