#pragma once

#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "Core/Update/UpdateRelease.h"

namespace qm {

// What the update center is doing: idle, checking, downloading with a fraction 0…1,
// installing, or failed with the sentence for the user.
struct UpdatePhase {
    enum class Kind { idle, checking, downloading, installing, failed };
    Kind kind = Kind::idle;
    double progress = 0;  // downloading only
    QString message;      // failed only

    static UpdatePhase idle() { return {}; }
    static UpdatePhase checking() { return {Kind::checking, 0, {}}; }
    static UpdatePhase downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
    static UpdatePhase installing() { return {Kind::installing, 0, {}}; }
    static UpdatePhase failed(const QString& message) { return {Kind::failed, 0, message}; }
    bool isBusy() const { return kind == Kind::downloading || kind == Kind::installing; }
    friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

// The update center's published state, which the views read: the release found by the
// last check, the phase, when the last check ended and whether the feed answered it
// (memory only). Only the update
// center writes it; `changed` follows every change. Main thread.
class UpdatePublication final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<UpdateRelease>& available() const { return m_available; }
    const UpdatePhase& phase() const { return m_phase; }
    const std::optional<QDateTime>& lastChecked() const { return m_lastChecked; }
    // The last check heard the feed's answer: only then is the build known to be up to date.
    bool lastCheckAnswered() const { return m_lastCheckAnswered; }

    void setAvailable(std::optional<UpdateRelease> release);
    void setPhase(UpdatePhase phase);
    void setLastChecked(QDateTime when, bool answered = true);

Q_SIGNALS:
    void changed();

private:
    std::optional<UpdateRelease> m_available;
    UpdatePhase m_phase;
    std::optional<QDateTime> m_lastChecked;
    bool m_lastCheckAnswered = false;
};

}  // namespace qm
