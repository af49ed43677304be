#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/RelativeDateText.h"

namespace qm {

class Clipboard;
class RemoteControlService;
class RemotePhoneDeviceListModel;

// The Phone section of the settings sheet, a view over the remote-control service: the
// main and keep-awake switches, the warning line, the pairing code with its status
// line, the copied link and the paired phones. It keeps nothing of its own but the
// "Copied" state of the copy button; every change goes through the service. The service
// is made on first use, so the section asks for it only when the sheet first opens and
// reads as off until then. Main thread only.
class RemotePhoneSectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Settings/RemotePhoneDeviceListModel.h")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool keepAwake READ keepAwake WRITE setKeepAwake NOTIFY changed)
    // Empty when there is nothing to warn about.
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(bool showsPairing READ showsPairing NOTIFY changed)
    // "image://remotePairing/<generation>"; empty while there is no invite.
    Q_PROPERTY(QString codeSource READ codeSource NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool statusIsReady READ statusIsReady NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(qm::RemotePhoneDeviceListModel* devices READ devices CONSTANT)

public:
    static constexpr std::chrono::seconds copiedDuration{2};

    // `service` is called once, when the section first appears.
    RemotePhoneSectionModel(std::function<RemoteControlService&()> service, Clipboard& clipboard, Clock& clock,
                            QObject* parent = nullptr);
    ~RemotePhoneSectionModel() override;

    bool enabled() const;
    void setEnabled(bool enabled);
    bool keepAwake() const;
    void setKeepAwake(bool keepAwake);
    QString warning() const;
    bool showsPairing() const;
    QString codeSource() const;
    QString expiryText() const;
    QString statusLine() const;
    bool statusIsReady() const;
    bool copied() const { return m_copied; }
    RemotePhoneDeviceListModel* devices() const { return m_devices; }

    // The link of the invite with `generation`, for the code's image; none when that
    // invite is no longer the current one.
    std::optional<QString> linkFor(quint64 generation) const;

    // The section came on screen: it follows the service from now on, "Copy link" reads
    // as such and the last-seen times are told afresh.
    void appear();
    // "New code": the service makes a fresh invite and the code follows.
    Q_INVOKABLE void newCode();
    // Puts the invite's link on the clipboard and shows "Copied" for two seconds from the
    // first copy; without an invite nothing happens.
    Q_INVOKABLE void copyLink();
    // Unpairs the phone at once; no confirmation.
    Q_INVOKABLE void remove(const QString& deviceId);

Q_SIGNALS:
    void changed();
    void copiedChanged();

private:
    void refreshDevices();
    void setCopied(bool copied);

    std::function<RemoteControlService&()> m_resolveService;
    QPointer<RemoteControlService> m_service;
    Clipboard& m_clipboard;
    Clock& m_clock;
    RelativeDateText m_dates;
    RemotePhoneDeviceListModel* m_devices;
    ScopedTimer m_copiedTimer;
    bool m_copied = false;
};

}  // namespace qm
