#include "UI/Settings/HotkeyRecorder.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/X11KeyMapping.h"

namespace qm {

QM_LOGGING_CATEGORY(lcHotkeyRecorder, "hotkey-recorder")

namespace {

// Keys that only change others: pressed alone they are part of the combination
// still being held, so recording goes on.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;
    default: return false;
    }
}

}  // namespace

HotkeyRecorder::HotkeyRecorder(SettingsStore& settings, Rebind rebind, QObject* parent)
    : QObject(parent), m_settings(settings), m_rebind(std::move(rebind)) {
    connect(&m_settings, &SettingsStore::hotkeyDisplayChanged, this, &HotkeyRecorder::displayChanged);
    connect(&m_settings, &SettingsStore::hotkeyDisplayChanged, this, &HotkeyRecorder::labelsChanged);
}

HotkeyRecorder::~HotkeyRecorder() { removeFilter(); }

QString HotkeyRecorder::display() const { return m_settings.hotkeyDisplay(); }

QString HotkeyRecorder::fieldText() const { return m_recording ? QStringLiteral("Press keys…") : display(); }

QString HotkeyRecorder::hint() const {
    return m_recording ? QStringLiteral("Press the new combo (Esc to cancel)") : QStringLiteral("Click to change");
}

QString HotkeyRecorder::accessibleName() const {
    return m_recording ? QStringLiteral("Cancel recording the voice shortcut")
                       : QStringLiteral("Change the voice shortcut");
}

QString HotkeyRecorder::help() const {
    return m_recording ? QStringLiteral("Press the new key combination, or Escape to cancel")
                       : QStringLiteral("Record a new keyboard shortcut for talking to Quillmere");
}

void HotkeyRecorder::toggle() {
    if (m_recording) {
        stopRecording();
    } else {
        startRecording();
    }
}

void HotkeyRecorder::startRecording() {
    if (m_recording) return;
    m_recording = true;
    // Without an application there is nothing to filter; the field still shows that
    // it records until a click or the sheet's closing ends it.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
        m_filterInstalled = true;
    }
    Q_EMIT recordingChanged();
    Q_EMIT labelsChanged();
}

void HotkeyRecorder::stopRecording() {
    if (!m_recording) return;
    m_recording = false;
    removeFilter();
    Q_EMIT recordingChanged();
    Q_EMIT labelsChanged();
}

void HotkeyRecorder::removeFilter() {
    if (!m_filterInstalled) return;
    m_filterInstalled = false;
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

quint32 HotkeyRecorder::modifierMask(Qt::KeyboardModifiers modifiers) {
    quint32 mask = 0;
    if (modifiers & Qt::MetaModifier) mask |= SettingsStore::superModifier;
    if (modifiers & Qt::AltModifier) mask |= SettingsStore::altModifier;
    if (modifiers & Qt::ControlModifier) mask |= SettingsStore::controlModifier;
    if (modifiers & Qt::ShiftModifier) mask |= SettingsStore::shiftModifier;
    return mask;
}

std::optional<quint32> HotkeyRecorder::keyCode(const QKeyEvent& event) {
    // The platform's keysym where it gives one; synthesised events carry only Qt's key.
    quint32 keysym = event.nativeVirtualKey();
    if (keysym == 0) {
        const std::optional<quint32> derived =
            X11KeyMapping::keysym(Qt::Key(event.key()), event.modifiers().testFlag(Qt::KeypadModifier));
        if (!derived) return std::nullopt;
        keysym = *derived;
    }
    return X11KeyMapping::keyCode(keysym);
}

bool HotkeyRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (!m_recording) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken here, the press fires no menu or window shortcut on its way in.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!isModifierKey(key.key())) capture(key);
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

void HotkeyRecorder::capture(const QKeyEvent& event) {
    const quint32 modifiers = modifierMask(event.modifiers());
    const std::optional<quint32> code = keyCode(event);
    stopRecording();
    if (event.key() == Qt::Key_Escape || modifiers == 0 || !code) {
        qCInfo(lcHotkeyRecorder, "event=recording-ended result=%s",
               event.key() == Qt::Key_Escape ? "cancelled" : (code ? "no-modifier" : "unknown-key"));
        return;
    }
    const bool rebound = m_rebind && m_rebind(*code, modifiers);
    qCInfo(lcHotkeyRecorder, "event=recorded key=%u modifiers=%u result=%s", *code, modifiers,
           rebound ? "rebound" : "refused");
}

}  // namespace qm
