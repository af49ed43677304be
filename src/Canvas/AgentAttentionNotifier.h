#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "Terminal/AgentAttentionEvent.h"

namespace qm {

class SettingsStore;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class AgentAttentionNotifier : public QObject {
public:
    using QObject::QObject;
    void post(const AgentAttentionEvent& event, SettingsStore& settings) { (void)event; (void)settings; }
    void clearDelivered(const QList<QString>& ids) { (void)ids; }
    void requestAuthorizationIfNeeded() {}
};

}  // namespace qm
