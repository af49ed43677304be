#include "UI/Settings/PermissionsViewModel.h"

#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Core/AppShell/PermissionsManager.h"

namespace qm {

namespace {

struct PermissionCardText {
    const char* title;
    const char* symbol;
    const char* description;
};

PermissionCardText permissionCardText(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return {"Microphone", "mic.fill",
                "Quillmere streams microphone audio for the live conversation, but does not save raw audio. Text "
                "transcripts may be stored locally for up to 30 days and can be deleted in Settings."};
    case PermissionKind::speechRecognition:
        return {"Speech Recognition", "waveform.badge.mic",
                "Optional: adds on-device captions, spoken interruption and local wake activation. Without it, use "
                "the shortcut or microphone button to interrupt. Ordinary voice actions still work through Gemini. "
                "Raw recognition audio is not saved."};
    case PermissionKind::screenRecording:
        return {"Screen Recording", "rectangle.dashed.badge.record",
                "Lets Quillmere see your screen when asked and use the system audio waveform to ignore music, "
                "videos, and its own speaker output. The audio waveform is processed live and not saved; screenshots "
                "you request may be kept on your canvas."};
    case PermissionKind::accessibility:
        return {"Accessibility", "hand.point.up.left.fill",
                "Lets Quillmere use Computer Control to inspect labeled controls, click buttons, and type for you in "
                "one app at a time when you ask it to."};
    case PermissionKind::automation:
        return {"Music App Control", "music.note",
                "Lets Quillmere control Spotify and your music player through the desktop's media-player interface "
                "(play, pause, and read the current track) so music commands can be verified. A player can be "
                "controlled only while it is running."};
    }
    return {"", "", ""};
}

QString permissionStatusRawValue(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return QStringLiteral("granted");
    case PermissionStatus::denied: return QStringLiteral("denied");
    case PermissionStatus::notDetermined: break;
    }
    return QStringLiteral("notDetermined");
}

// The notifications panel of the desktop's Settings.
const QString kNotificationSettingsGeneralPage = QStringLiteral("notifications");

}  // namespace

PermissionsViewModel::PermissionsViewModel(PermissionsManager& permissions, AgentAttentionNotifier* notifier,
                                           OpenAddress openAddress, QString appId, QObject* parent)
    : QObject(parent),
      m_permissions(permissions),
      m_notifier(notifier),
      m_openAddress(std::move(openAddress)),
      m_appId(std::move(appId)) {
    connect(&m_permissions, &PermissionsManager::statusesChanged, this, &PermissionsViewModel::statusesChanged);
    if (m_notifier)
        connect(m_notifier, &AgentAttentionNotifier::authorizationChanged, this,
                &PermissionsViewModel::notificationAuthorizationChanged);
}

QVariantMap PermissionsViewModel::statuses() const {
    QVariantMap map;
    for (auto it = m_permissions.statuses().cbegin(); it != m_permissions.statuses().cend(); ++it)
        map.insert(rawValue(it.key()), permissionStatusRawValue(it.value()));
    return map;
}

QVariantMap PermissionsViewModel::visualRecovery() const {
    if (m_permissions.screenshotsRefusedByDesktop())
        return {{QStringLiteral("granted"), false},
                {QStringLiteral("text"), QStringLiteral("Screenshots are refused without asking — the desktop keeps an "
                                                        "earlier \"Deny\" for Quillmere")},
                {QStringLiteral("buttonTitle"), QStringLiteral("Ask Again Next Time")},
                {QStringLiteral("accessibleName"), QStringLiteral("Ask again for screenshots")},
                {QStringLiteral("help"),
                 QStringLiteral("Clear the desktop's kept \"Deny\" so it asks again at the next screenshot")}};
    if (m_permissions.isGranted(PermissionKind::screenRecording))
        return {{QStringLiteral("granted"), true},
                {QStringLiteral("text"), QStringLiteral("Visual recovery ready — Screen Recording is on")},
                {QStringLiteral("buttonTitle"), QString()}};
    return {{QStringLiteral("granted"), false},
            {QStringLiteral("text"), QStringLiteral("Screen Recording is required for visual recovery")},
            {QStringLiteral("buttonTitle"), QStringLiteral("Allow")},
            {QStringLiteral("accessibleName"), QStringLiteral("Allow Screen Recording for visual recovery")},
            {QStringLiteral("help"),
             QStringLiteral("Allow Screen Recording so Computer Use can inspect app windows for visual recovery")}};
}

QString PermissionsViewModel::notificationAuthorization() const {
    if (!m_notifier) return QStringLiteral("unsupported");
    switch (m_notifier->authorization()) {
    case AgentAttentionNotifier::Authorization::unsupported: return QStringLiteral("unsupported");
    case AgentAttentionNotifier::Authorization::notDetermined: return QStringLiteral("notDetermined");
    case AgentAttentionNotifier::Authorization::denied: return QStringLiteral("denied");
    case AgentAttentionNotifier::Authorization::authorized: return QStringLiteral("authorized");
    }
    return QStringLiteral("unsupported");
}

QVariantMap PermissionsViewModel::card(const QString& kind, const QVariant& required) const {
    const std::optional<PermissionKind> parsed = permissionKindFromRawValue(kind);
    if (!parsed) return {};
    const PermissionCardText text = permissionCardText(*parsed);
    const QString title = QString::fromUtf8(text.title);

    const bool requiredGiven = required.isValid() && !required.isNull();
    const bool isRequired = requiredGiven ? required.toBool() : *parsed == PermissionKind::microphone;
    QString badge;
    if (isRequired)
        badge = QStringLiteral("Required");
    else if (*parsed == PermissionKind::speechRecognition)
        badge = QStringLiteral("Optional");

    // A kind the manager has not reported is not granted and offers "Allow".
    const auto found = m_permissions.statuses().constFind(*parsed);
    PermissionStatus status =
        found == m_permissions.statuses().cend() ? PermissionStatus::notDetermined : found.value();
    QString control = QStringLiteral("allow");
    QString buttonTitle = QStringLiteral("Allow");
    QString accessibleName = QStringLiteral("Allow ") + title;
    QString help = QStringLiteral("Allow ") + title + QStringLiteral(" for Quillmere in Settings");
    // A screen that can be reached is no consent: a "Deny" the desktop keeps refuses every
    // screenshot, and only clearing it (not the desktop's Settings) makes it ask again.
    if (*parsed == PermissionKind::screenRecording && m_permissions.screenshotsRefusedByDesktop()) {
        status = PermissionStatus::denied;
        buttonTitle = QStringLiteral("Ask Again Next Time");
        accessibleName = QStringLiteral("Ask again for ") + title;
        help = visualRecovery().value(QStringLiteral("help")).toString();
    } else if (status == PermissionStatus::granted) {
        control = QStringLiteral("on");
        buttonTitle.clear();
        accessibleName.clear();
    } else if (status == PermissionStatus::denied) {
        control = QStringLiteral("openSettings");
        buttonTitle = QStringLiteral("Open Settings");
        accessibleName = QStringLiteral("Open ") + title + QStringLiteral(" permission settings");
    }
    return {
        {QStringLiteral("kind"), kind},
        {QStringLiteral("title"), title},
        {QStringLiteral("symbol"), QString::fromUtf8(text.symbol)},
        {QStringLiteral("description"), QString::fromUtf8(text.description)},
        {QStringLiteral("badge"), badge},
        {QStringLiteral("status"), permissionStatusRawValue(status)},
        {QStringLiteral("control"), control},
        {QStringLiteral("buttonTitle"), buttonTitle},
        {QStringLiteral("accessibleName"), accessibleName},
        {QStringLiteral("identifier"), QStringLiteral("permission.") + kind + QStringLiteral(".allow")},
        {QStringLiteral("help"), help},
    };
}

QVariantMap PermissionsViewModel::notificationCard() const {
    const QString authorization = notificationAuthorization();
    if (authorization == u"notDetermined")
        return {{QStringLiteral("control"), QStringLiteral("allow")},
                {QStringLiteral("buttonTitle"), QStringLiteral("Allow")},
                {QStringLiteral("accessibleName"), QStringLiteral("Allow Quillmere notifications")},
                {QStringLiteral("identifier"), QStringLiteral("permission.notifications.allow")},
                {QStringLiteral("help"), QStringLiteral("Ask the system to allow Quillmere agent notifications")}};
    if (authorization == u"denied")
        return {{QStringLiteral("control"), QStringLiteral("openSettings")},
                {QStringLiteral("buttonTitle"), QStringLiteral("Open Settings")},
                {QStringLiteral("accessibleName"), QStringLiteral("Open Quillmere notification settings")},
                {QStringLiteral("identifier"), QStringLiteral("permission.notifications.openSettings")},
                {QStringLiteral("help"), QStringLiteral("Open notification settings for Quillmere")}};
    if (authorization == u"authorized") return {{QStringLiteral("control"), QStringLiteral("on")}};
    return {{QStringLiteral("control"), QString()}};
}

void PermissionsViewModel::request(const QString& kind) {
    if (const std::optional<PermissionKind> parsed = permissionKindFromRawValue(kind)) m_permissions.request(*parsed);
}

void PermissionsViewModel::refreshNotificationAuthorization() {
    if (m_notifier) m_notifier->refreshAuthorization();
}

void PermissionsViewModel::requestNotificationAuthorization() {
    // The notifier records that it asked before it asks, and does nothing
    // where notifications cannot be used.
    if (m_notifier) m_notifier->requestAuthorization();
}

void PermissionsViewModel::openNotificationSettings() { openNotificationSettings(m_openAddress, m_appId); }

void PermissionsViewModel::openNotificationSettings(const OpenAddress& open, const QString& appId) {
    if (!open) return;
    const QString identifier = appId.isEmpty() ? QStringLiteral("com.quillmere.app") : appId;
    const QUrl page(kNotificationSettingsGeneralPage + QStringLiteral("?id=") + identifier);
    if (page.isValid() && open(page)) return;
    open(QUrl(kNotificationSettingsGeneralPage));
}

}  // namespace qm
