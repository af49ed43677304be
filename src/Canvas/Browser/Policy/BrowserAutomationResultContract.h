#pragma once

#include <QJsonObject>
#include <QString>

namespace qm {

// The verdict of a browser action after its read-back: "succeeded" and verified only when the
// page proved the effect, else "uncertain" with a note telling the model not to claim it.
struct BrowserAutomationResultContract {
    QString status;
    bool verified = false;
    QString note;

    bool operator==(const BrowserAutomationResultContract&) const = default;

    // "status", "verified" and "note".
    QJsonObject toJson() const {
        return QJsonObject{
            {QStringLiteral("status"), status}, {QStringLiteral("verified"), verified}, {QStringLiteral("note"), note}};
    }
    // Sets the three keys in a tool result, replacing earlier values.
    void applyTo(QJsonObject& result) const {
        result.insert(QStringLiteral("status"), status);
        result.insert(QStringLiteral("verified"), verified);
        result.insert(QStringLiteral("note"), note);
    }
};

}  // namespace qm
