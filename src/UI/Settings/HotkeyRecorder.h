#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QKeyEvent;

namespace qm {

class SettingsStore;

// Records a new voice shortcut: while recording, an application-wide key filter
// takes the next key press (it never reaches a view or a menu), turns it into the
// stored key code and modifier mask and hands them to `rebind`. Escape or a key
// without a modifier ends recording with no change. The filter exists only while
// recording. Main thread only.
class HotkeyRecorder final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    // The current voice shortcut ("Alt+Space").
    Q_PROPERTY(QString display READ display NOTIFY displayChanged)
    // What the key field, its hint and its accessibility say in the current state.
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY labelsChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY labelsChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY labelsChanged)
    Q_PROPERTY(QString help READ help NOTIFY labelsChanged)

public:
    // Registers and stores the combination; false when it was refused (the owner says why).
    using Rebind = std::function<bool(quint32 keyCode, quint32 modifiers)>;

    HotkeyRecorder(SettingsStore& settings, Rebind rebind, QObject* parent = nullptr);
    ~HotkeyRecorder() override;

    bool recording() const { return m_recording; }
    QString display() const;
    QString fieldText() const;
    QString hint() const;
    QString accessibleName() const;
    QString help() const;

    // The key field's click: starts recording, or cancels it.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();

    // The stored modifier mask of held modifiers: Ctrl 0x1000, Alt 0x800, Shift 0x200,
    // Super 0x100; others are ignored.
    static quint32 modifierMask(Qt::KeyboardModifiers modifiers);
    // The stored key code of the pressed key; nothing for a key that has none.
    static std::optional<quint32> keyCode(const QKeyEvent& event);

Q_SIGNALS:
    void recordingChanged();
    void displayChanged();
    void labelsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void capture(const QKeyEvent& event);
    void removeFilter();

    SettingsStore& m_settings;
    Rebind m_rebind;
    bool m_recording = false;
    bool m_filterInstalled = false;
};

}  // namespace qm
