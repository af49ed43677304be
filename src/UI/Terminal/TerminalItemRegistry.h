#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>

class QJSEngine;
class QQmlEngine;

namespace qm {

class TerminalItem;
class TerminalManager;
class TerminalSession;

// Hands out the one TerminalItem of each terminal session, made on first ask and
// kept until the session goes. Card views ask it for their session's item and
// adopt it into a host (see TerminalItem); they never own or destroy the item.
// QML reaches it as the module's singleton `TerminalItems`:
//     TerminalItems.item(sessionID).adopt(container)
// Main thread only.
class TerminalItemRegistry : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TerminalItems)
    QML_SINGLETON

public:
    using SessionLookup = std::function<TerminalSession*(const QUuid& sessionID)>;

    // Items of the manager's sessions; an item goes when its session leaves the manager.
    explicit TerminalItemRegistry(TerminalManager& terminals, QObject* parent = nullptr);
    // Items of whatever sessions `lookup` finds (tests, harness runs).
    explicit TerminalItemRegistry(SessionLookup lookup, QObject* parent = nullptr);
    ~TerminalItemRegistry() override;

    // The session's item, made now if it has none; null for an unknown session.
    // `sessionID` is a QUuid or its text (with or without braces).
    Q_INVOKABLE qm::TerminalItem* item(const QVariant& sessionID);
    TerminalItem* itemFor(const QUuid& sessionID);
    // The item made earlier, or null; never makes one.
    TerminalItem* existingItem(const QUuid& sessionID) const;

    // Makes `registry` the `TerminalItems` singleton of `engine`. The registry must
    // outlive the engine's objects.
    static void install(QQmlEngine& engine, TerminalItemRegistry& registry);
    static TerminalItemRegistry* of(const QQmlEngine& engine);
    // The engine's singleton: its installed registry, which the engine never owns;
    // null without one.
    static TerminalItemRegistry* create(QQmlEngine* engine, QJSEngine* scriptEngine);

Q_SIGNALS:
    void itemCreated(qm::TerminalItem* item);

private:
    void forget(const QUuid& sessionID);
    void dropItemsOfGoneSessions();

    SessionLookup m_lookup;
    QHash<QUuid, QPointer<TerminalItem>> m_items;
};

}  // namespace qm
