#pragma once

#include <memory>
#include <optional>

#include <QMap>
#include <QString>

#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

// Opt-in usage events to the maker's service, and the machine identifier that
// every report carries in place of the machine's own id.
namespace qm::Analytics {

struct Services {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<SecretStore> secrets;
    // Plain http to a loopback host, for local fake servers in tests only.
    bool allowLoopbackHttp = false;
};

// Where track() finds the opt-out switch, the service address and the token.
// Until it is called, nothing is sent.
void configure(Services services);
Services services();

// Sends one event in the background; never waits and never fails. Only the
// "toolName" field is sent.
void track(const QString& type, const QMap<QString, QString>& fields = {});

// True while the user has not allowed analytics.
bool optedOut();

// Lower-case hexadecimal SHA-256 of the UTF-8 text.
QString hash(const QString& text);

// hash(salt + machine id), computed once per process; "unknown" without an id.
QString machineIDHash();
// The same rule for a given id; exposed so the rule itself can be checked.
QString machineIdHashFor(const std::optional<QString>& machineId);

}  // namespace qm::Analytics
