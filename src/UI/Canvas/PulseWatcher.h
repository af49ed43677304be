#pragma once

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace qm {

// Turns a card's event counter into one `played` per change. The value the view
// first shows is only recorded, so a card that appears with a counter already above
// zero plays nothing until it changes again; 0 never plays. Built by QML, the first
// value is the one held when the view is complete; built in C++, the first one set.
// Main thread only.
class PulseWatcher : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int pulse READ pulse WRITE setPulse NOTIFY pulseChanged)

public:
    explicit PulseWatcher(QObject* parent = nullptr);

    int pulse() const { return m_pulse; }
    void setPulse(int pulse);

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void pulseChanged();
    // The counter changed after its first value: the view plays its animation once.
    void played();

private:
    int m_pulse = 0;
    int m_lastPulse = 0;
    bool m_hasObserved = false;
    bool m_building = false;
};

}  // namespace qm
