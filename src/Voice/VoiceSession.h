#pragma once

#include <QObject>
#include <QString>

namespace qm {

class AppServices;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class VoiceSession : public QObject {
public:
    explicit VoiceSession(AppServices& services, QObject* parent = nullptr) : QObject(parent) { (void)services; }
    void deactivate(const char* caller, int line) { (void)caller; (void)line; }
    void setWakeActivationEnabled(bool enabled) { (void)enabled; }
    void refreshRecognitionConfiguration() {}
};

}  // namespace qm
