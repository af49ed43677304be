#pragma once

#include <optional>

#include <QString>

namespace qm {

// Binds the model chosen for a voice session start to that start, so a late
// result of an abandoned start is never used. A plain value held by the session.
struct GeminiLiveSessionReadinessGate {
    struct Pending {
        qint64 generation = 0;
        QString apiKey;
        QString voice;
    };
    struct Configuration {
        QString apiKey;
        QString model;
        QString voice;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    std::optional<Pending> pending;
    std::optional<Configuration> selected;

    // True only for the first non-empty model accepted for the pending start.
    bool acceptReady(const QString& model, qint64 generation) {
        if (!pending || pending->generation != generation) return false;
        if (selected || model.isEmpty()) return false;
        selected = Configuration{pending->apiKey, model, pending->voice};
        return true;
    }
};

}  // namespace qm
