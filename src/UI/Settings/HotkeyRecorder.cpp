#include "UI/Settings/HotkeyRecorder.h"

#include "Core/AppShell/SettingsStore.h"

namespace qm {

HotkeyRecorder::HotkeyRecorder(SettingsStore& settings, Rebind rebind, QObject* parent)
    : QObject(parent), m_settings(settings), m_rebind(std::move(rebind)) {
    connect(&m_settings, &SettingsStore::hotkeyDisplayChanged, this, &HotkeyRecorder::displayChanged);
}

HotkeyRecorder::~HotkeyRecorder() = default;

QString HotkeyRecorder::display() const { return m_settings.hotkeyDisplay(); }

void HotkeyRecorder::toggle() {}
void HotkeyRecorder::startRecording() {}
void HotkeyRecorder::stopRecording() {}

quint32 HotkeyRecorder::modifierMask(Qt::KeyboardModifiers) { return 0; }

bool HotkeyRecorder::eventFilter(QObject* watched, QEvent* event) { return QObject::eventFilter(watched, event); }

}  // namespace qm
