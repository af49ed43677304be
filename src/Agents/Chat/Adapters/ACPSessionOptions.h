#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

namespace qm {

// One mode or model an Agent Client Protocol agent offers.
struct ACPSessionChoice {
    QString id;
    // The agent's name for it, else the id.
    QString name;

    friend bool operator==(const ACPSessionChoice&, const ACPSessionChoice&) = default;
};

// The modes and models a session result (of `session/new` or `session/load`) offers and
// those in use. Read from "modes" and "models"; where either is missing, from the
// "configOptions" select of category "mode" or "model", which some agents (OpenCode)
// send instead. Pure; any thread.
struct ACPSessionOptions {
    // Absent when the result offers no such list: the adapter keeps the one it had.
    std::optional<QList<ACPSessionChoice>> availableModes;
    std::optional<QList<ACPSessionChoice>> availableModels;
    // The agent's own ids, as it sent them.
    std::optional<QString> currentModeID;
    std::optional<QString> currentModelID;

    static ACPSessionOptions read(const QJsonObject& result);

    friend bool operator==(const ACPSessionOptions&, const ACPSessionOptions&) = default;
};

}  // namespace qm
