#include "UI/Terminal/TerminalItemRegistry.h"

#include <QQmlEngine>

#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Terminal/TerminalItem.h"

namespace qm {
namespace {

constexpr const char* kTerminalRegistryProperty = "qmTerminalItems";

}  // namespace

TerminalItemRegistry::TerminalItemRegistry(TerminalManager& terminals, QObject* parent)
    : TerminalItemRegistry([&terminals](const QUuid& id) { return terminals.session(id); }, parent) {
    connect(&terminals, &TerminalManager::sessionsChanged, this, &TerminalItemRegistry::dropItemsOfGoneSessions);
}

TerminalItemRegistry::TerminalItemRegistry(SessionLookup lookup, QObject* parent)
    : QObject(parent), m_lookup(std::move(lookup)) {}

TerminalItemRegistry::~TerminalItemRegistry() {
    // Items are children of the registry; take them off the screen before they go.
    for (const QPointer<TerminalItem>& item : std::as_const(m_items)) {
        if (item) item->setParentItem(nullptr);
    }
}

TerminalItem* TerminalItemRegistry::item(const QVariant& sessionID) {
    if (sessionID.metaType() == QMetaType::fromType<QUuid>()) return itemFor(sessionID.toUuid());
    const QUuid id = QUuid::fromString(sessionID.toString().trimmed());
    return id.isNull() ? nullptr : itemFor(id);
}

TerminalItem* TerminalItemRegistry::itemFor(const QUuid& sessionID) {
    if (TerminalItem* existing = m_items.value(sessionID)) return existing;
    TerminalSession* session = m_lookup ? m_lookup(sessionID) : nullptr;
    if (!session) return nullptr;
    auto* made = new TerminalItem(*session);
    made->setParent(this);
    QJSEngine::setObjectOwnership(made, QJSEngine::CppOwnership);
    m_items.insert(sessionID, made);
    connect(session, &QObject::destroyed, this, [this, sessionID] { forget(sessionID); });
    Q_EMIT itemCreated(made);
    return made;
}

TerminalItem* TerminalItemRegistry::existingItem(const QUuid& sessionID) const { return m_items.value(sessionID); }

void TerminalItemRegistry::forget(const QUuid& sessionID) {
    const QPointer<TerminalItem> item = m_items.take(sessionID);
    if (!item) return;
    item->setParentItem(nullptr);
    delete item.data();
}

void TerminalItemRegistry::dropItemsOfGoneSessions() {
    const QList<QUuid> ids = m_items.keys();
    for (const QUuid& id : ids) {
        if (!m_lookup(id)) forget(id);
    }
}

void TerminalItemRegistry::install(QQmlEngine& engine, TerminalItemRegistry& registry) {
    engine.setProperty(kTerminalRegistryProperty, QVariant::fromValue<QObject*>(&registry));
}

TerminalItemRegistry* TerminalItemRegistry::of(const QQmlEngine& engine) {
    return qobject_cast<TerminalItemRegistry*>(engine.property(kTerminalRegistryProperty).value<QObject*>());
}

TerminalItemRegistry* TerminalItemRegistry::create(QQmlEngine* engine, QJSEngine*) {
    TerminalItemRegistry* registry = engine ? of(*engine) : nullptr;
    if (registry) QJSEngine::setObjectOwnership(registry, QJSEngine::CppOwnership);
    return registry;
}

}  // namespace qm
