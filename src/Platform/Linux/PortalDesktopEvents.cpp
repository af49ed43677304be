#include "Platform/Linux/PortalDesktopEvents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>

#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/DesktopPortal.h"
#include "Platform/Linux/X11KeyMapping.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPortalEvents, "input")

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboard = 1;
constexpr int kCallTimeoutMs = 5000;
constexpr qsizetype kChunk = 16;

// The settings' modifier bits and the left-hand keys that hold them.
constexpr std::pair<quint32, quint32> kPortalModifierKeys[] = {
    {0x1000, 0xffe3},  // Control_L
    {0x200, 0xffe1},   // Shift_L
    {0x800, 0xffe9},   // Alt_L
    {0x100, 0xffeb},   // Super_L
};

}  // namespace

PortalDesktopEvents::PortalDesktopEvents(QDBusConnection connection, ActiveProcess activeProcess, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_activeProcess(std::move(activeProcess)) {}

PortalDesktopEvents::~PortalDesktopEvents() {
    stopListening();
    QString session;
    {
        const std::lock_guard lock(m_lock);
        session = std::exchange(m_session, QString());
    }
    if (!session.isEmpty())
        m_connection.call(
            QDBusMessage::createMethodCall(DesktopPortal::service(), session, kSession, QStringLiteral("Close")),
            QDBus::NoBlock);
}

bool PortalDesktopEvents::granted() const {
    const std::lock_guard lock(m_lock);
    return m_step == Step::granted;
}

std::expected<void, DesktopError> PortalDesktopEvents::ready() {
    const std::lock_guard lock(m_lock);
    switch (m_step) {
    case Step::granted: return {};
    case Step::unavailable: return std::unexpected(DesktopError::waylandSession);
    case Step::none:
        // Asked on the main thread, which hears the answers; this caller does not wait.
        m_step = Step::creating;
        m_askedDuringQuestion = false;
        QMetaObject::invokeMethod(this, &PortalDesktopEvents::ask, Qt::QueuedConnection);
        break;
    case Step::creating:
    case Step::selecting:
    case Step::starting: m_askedDuringQuestion = true; break;
    }
    return std::unexpected(DesktopError::awaitingUser);
}

void PortalDesktopEvents::ask() {
    if (!m_connection.isConnected()) return giveUp(Step::unavailable);
    request(QStringLiteral("CreateSession"), {});
}

void PortalDesktopEvents::request(const QString& method, const QList<QVariant>& arguments) {
    const QString token = QStringLiteral("quillmere%1").arg(++m_tokens);
    stopListening();
    m_requestPath = DesktopPortal::requestPath(m_connection.baseService(), token);
    // Heard before the request goes out: the answer may come before the call's reply.
    m_connection.connect(DesktopPortal::service(), m_requestPath, DesktopPortal::requestInterface(),
                         QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    QVariantMap options{{QStringLiteral("handle_token"), token}};
    if (method == u"CreateSession") options.insert(QStringLiteral("session_handle_token"), token);
    if (method == u"SelectDevices") options.insert(QStringLiteral("types"), kKeyboard);
    QDBusMessage call =
        QDBusMessage::createMethodCall(DesktopPortal::service(), DesktopPortal::path(), kRemoteDesktop, method);
    QList<QVariant> all = arguments;
    all.append(options);
    call.setArguments(all);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, DesktopPortal::requestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) return;
        const QDBusError error(reply);
        qCWarning(lcPortalEvents, "event=portal_input_failed method=%s error=%s", qPrintable(method),
                  qPrintable(error.name()));
        // No portal, or one without remote desktop: nothing here can send keys.
        const bool missing = error.type() == QDBusError::ServiceUnknown ||
                             error.type() == QDBusError::UnknownInterface || error.type() == QDBusError::UnknownMethod;
        giveUp(missing ? Step::unavailable : Step::none);
    });
}

void PortalDesktopEvents::onResponse(uint code, const QVariantMap& results) {
    stopListening();
    Step step;
    QString session;
    {
        const std::lock_guard lock(m_lock);
        step = m_step;
        session = m_session;
    }
    // 1: the user said no in the portal's dialog; 2: the desktop refused.
    if (code != 0) {
        bool askAgain = false;
        {
            const std::lock_guard lock(m_lock);
            askAgain = std::exchange(m_askedDuringQuestion, false);
        }
        qCInfo(lcPortalEvents, "event=portal_input_declined code=%u ask_again=%d", code, int(askAgain));
        // A key asked for after the no but before it was heard was told the user is being
        // asked: a dialog of its own makes that true.
        if (!askAgain) return giveUp(Step::none);
        giveUp(Step::creating);
        return ask();
    }
    switch (step) {
    case Step::creating: {
        const QString created = results.value(QStringLiteral("session_handle")).toString();
        if (created.isEmpty()) return giveUp(Step::none);
        m_connection.connect(DesktopPortal::service(), created, kSession, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed()));
        {
            const std::lock_guard lock(m_lock);
            m_session = created;
            m_step = Step::selecting;
        }
        return request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(created))});
    }
    case Step::selecting: {
        {
            const std::lock_guard lock(m_lock);
            m_step = Step::starting;
        }
        // The dialog shows now.
        return request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()});
    }
    case Step::starting: {
        if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard)) return giveUp(Step::none);
        {
            const std::lock_guard lock(m_lock);
            m_step = Step::granted;
            m_askedDuringQuestion = false;
        }
        qCInfo(lcPortalEvents, "event=portal_input_granted");
        Q_EMIT grantChanged();
        return;
    }
    case Step::none:
    case Step::granted:
    case Step::unavailable: return;
    }
}

void PortalDesktopEvents::onSessionClosed() {
    // Only the session standing now: a closed earlier one must not end a question asked since.
    {
        const std::lock_guard lock(m_lock);
        if (calledFromDBus() && message().path() != m_session) return;
    }
    qCInfo(lcPortalEvents, "event=portal_input_session_closed");
    giveUp(Step::none);
}

void PortalDesktopEvents::stopListening() {
    if (m_requestPath.isEmpty()) return;
    m_connection.disconnect(DesktopPortal::service(), m_requestPath, DesktopPortal::requestInterface(),
                            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalDesktopEvents::giveUp(Step next) {
    stopListening();
    QString session;
    {
        const std::lock_guard lock(m_lock);
        session = std::exchange(m_session, QString());
        m_step = next;
    }
    if (!session.isEmpty()) {
        m_connection.disconnect(DesktopPortal::service(), session, kSession, QStringLiteral("Closed"), this,
                                SLOT(onSessionClosed()));
        m_connection.call(
            QDBusMessage::createMethodCall(DesktopPortal::service(), session, kSession, QStringLiteral("Close")),
            QDBus::NoBlock);
    }
    Q_EMIT grantChanged();
}

bool PortalDesktopEvents::sendKeysym(quint32 keysym, bool down) {
    QString session;
    {
        const std::lock_guard lock(m_lock);
        session = m_session;
    }
    if (session.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service(), DesktopPortal::path(), kRemoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << int(keysym) << uint(down ? 1 : 0);
    return m_connection.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

std::expected<void, DesktopError> PortalDesktopEvents::postKey(quint32 keyCode, quint32 modifiers) {
    const std::optional<quint32> key = X11KeyMapping::keysym(keyCode);
    if (!key) return std::unexpected(DesktopError::invalidArgument);
    if (auto usable = ready(); !usable) return usable;
    QList<quint32> held;
    bool sent = true;
    for (const auto& [bit, keysym] : kPortalModifierKeys)
        if ((modifiers & bit) && (sent = sent && sendKeysym(keysym, true))) held.append(keysym);
    sent = sent && sendKeysym(*key, true);
    // Released whatever happened, so that no key stays held.
    const bool released = sendKeysym(*key, false);
    for (auto it = held.crbegin(); it != held.crend(); ++it) (void)sendKeysym(*it, false);
    if (!sent || !released) return std::unexpected(DesktopError::notSupported);
    return {};
}

std::expected<qsizetype, DesktopError> PortalDesktopEvents::postText(const QString& text, qint64 expectedPid) {
    if (!X11KeyMapping::typableAsKeys(text)) return std::unexpected(DesktopError::invalidArgument);
    if (auto usable = ready(); !usable) return std::unexpected(usable.error());
    qsizetype posted = 0;
    qsizetype nextCheck = 0;
    for (qsizetype i = 0; i < text.size();) {
        // Before each chunk, the window with the keyboard must still be the expected one's.
        if (i >= nextCheck && expectedPid > 0) {
            if (!m_activeProcess || m_activeProcess() != expectedPid) return posted;
            nextCheck = i + kChunk;
        }
        const bool pair = text[i].isHighSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
        const quint32 keysym = X11KeyMapping::keysymTyping(codePoint);
        const bool down = sendKeysym(keysym, true);
        const bool up = sendKeysym(keysym, false);
        if (!down || !up) return posted;
        i += pair ? 2 : 1;
        posted = i;
    }
    return posted;
}

std::expected<void, DesktopError> PortalDesktopEvents::postClick(QPoint, PointerButton) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<bool, DesktopError> PortalDesktopEvents::modifiersHeld() {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<UserInteractionSnapshot, DesktopError> PortalDesktopEvents::userInteraction() {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
