#include "Remote/Host/RemoteDeviceStore.h"

#include <cerrno>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <openssl/rand.h>

#include "Core/Stores/StoreFiles.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/SecretStore.h"
#include "RemoteKit/Security/RemoteEncodings.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteStore, "remote-store")

namespace {

const QString kSecretService = QStringLiteral("com.quillmere.app");
constexpr qint64 kLargestStoreFile = 4 * 1024 * 1024;

QString privateKeyAccount(const QString& macId) { return QStringLiteral("remote-control-key/") + macId; }
QString roomKeyAccount(const QString& macId) { return QStringLiteral("remote-room-key/") + macId; }

std::optional<QByteArray> secureRandom(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1) return std::nullopt;
    return bytes;
}

struct StoredIdentity {
    QString macId;
    std::optional<QString> roomId;
};

std::optional<StoredIdentity> decodeIdentity(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue macId = object.value(QLatin1String("macId"));
    if (!macId.isString() || macId.toString().isEmpty()) return std::nullopt;
    StoredIdentity stored{macId.toString(), std::nullopt};
    const QJsonValue roomId = object.value(QLatin1String("roomId"));
    if (roomId.isString() && !roomId.toString().isEmpty()) stored.roomId = roomId.toString();
    return stored;
}

QByteArray encodeIdentity(const QString& macId, const QString& roomId) {
    QJsonObject object;
    object.insert(QLatin1String("macId"), macId);
    object.insert(QLatin1String("roomId"), roomId);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Keys are the bytes they encode: a record written with "=" or in standard base64 is the same phone.
bool sameKey(const QString& stored, const QString& other) {
    if (stored == other) return true;
    const std::optional<QByteArray> left = RemoteEncodings::base64URLDecoded(stored);
    const std::optional<QByteArray> right = RemoteEncodings::base64URLDecoded(other);
    return left && right && *left == *right;
}

QString storedDate(const QDateTime& when) { return when.toUTC().toString(Qt::ISODate); }

std::optional<QDateTime> dateFrom(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

std::optional<QList<RemoteDeviceStore::Device>> decodeDevices(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray()) return std::nullopt;
    QList<RemoteDeviceStore::Device> devices;
    for (const QJsonValue& entry : document.array()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue name = object.value(QLatin1String("name"));
        const QJsonValue publicKey = object.value(QLatin1String("publicKey"));
        const std::optional<QDateTime> pairedAt = dateFrom(object.value(QLatin1String("pairedAt")));
        if (!entry.isObject() || !id.isString() || !name.isString() || !publicKey.isString() || !pairedAt)
            return std::nullopt;
        RemoteDeviceStore::Device device{id.toString(), name.toString(), publicKey.toString(), *pairedAt, std::nullopt};
        if (object.contains(QLatin1String("lastSeenAt"))) {
            device.lastSeenAt = dateFrom(object.value(QLatin1String("lastSeenAt")));
            if (!device.lastSeenAt) return std::nullopt;
        }
        devices.append(std::move(device));
    }
    return devices;
}

QByteArray encodeDevices(const QList<RemoteDeviceStore::Device>& devices) {
    QJsonArray array;
    for (const RemoteDeviceStore::Device& device : devices) {
        // QJsonObject keeps its keys sorted.
        QJsonObject object;
        object.insert(QLatin1String("id"), device.id);
        if (device.lastSeenAt) object.insert(QLatin1String("lastSeenAt"), storedDate(*device.lastSeenAt));
        object.insert(QLatin1String("name"), device.name);
        object.insert(QLatin1String("pairedAt"), storedDate(device.pairedAt));
        object.insert(QLatin1String("publicKey"), device.publicKey);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// A file that is there but does not decode is kept beside itself before anything
// replaces it: it may still be recovered by hand.
void setAsideDamaged(const QString& path, const QDateTime& now) {
    const std::optional<QString> moved = StoreFiles::setAside(path, now);
    qCWarning(lcRemoteStore, "event=store_file_damaged set_aside=%d", moved ? 1 : 0);
}

struct OpenedIdentity {
    RemoteIdentity identity;
    QString macId;
    QString roomId;
    QString roomKey;
};

std::optional<RemoteIdentity> storedPrivateKey(SecretStore& secrets, const QString& macId) {
    const std::optional<QByteArray> text = secrets.read(kSecretService, privateKeyAccount(macId));
    if (!text) return std::nullopt;
    const std::optional<QByteArray> raw = RemoteEncodings::base64URLDecoded(QString::fromLatin1(*text));
    if (!raw) return std::nullopt;
    std::expected<RemoteIdentity, RemoteCryptoError> identity = RemoteIdentity::fromRawRepresentation(*raw);
    if (!identity) return std::nullopt;
    return std::move(*identity);
}

std::optional<QString> storedRoomKey(SecretStore& secrets, const QString& macId) {
    const std::optional<QByteArray> text = secrets.read(kSecretService, roomKeyAccount(macId));
    if (!text || text->isEmpty()) return std::nullopt;
    return QString::fromLatin1(*text);
}

// Loads the identity, or makes a fresh one (a new id, key and room) where the file or
// the keyring lacks any part of it; secrets are written before the file names them.
std::expected<OpenedIdentity, RemoteDeviceStoreError> openIdentity(const QString& path, Clock& clock,
                                                                   SecretStore& secrets) {
    const QString root = LocalDataProtection::trustedRootFor(path);
    std::optional<StoredIdentity> stored;
    std::expected<QByteArray, FileSystemError> data = LocalDataProtection::read(path, kLargestStoreFile, root);
    if (data) {
        stored = decodeIdentity(*data);
        if (!stored) setAsideDamaged(path, clock.now());
    } else if (data.error().code != ENOENT) {
        setAsideDamaged(path, clock.now());
    }
    std::optional<RemoteIdentity> key;
    if (stored) key = storedPrivateKey(secrets, stored->macId);
    if (!key) {
        stored = StoredIdentity{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), std::nullopt};
        key = RemoteIdentity::generate();
        const QString keyText = RemoteEncodings::base64URLEncoded(key->rawRepresentation());
        if (!secrets.write(kSecretService, privateKeyAccount(stored->macId), keyText.toLatin1()))
            return std::unexpected(RemoteDeviceStoreError{RemoteDeviceStoreError::Kind::noKeyring, {}});
    }
    std::optional<QString> roomKey;
    if (stored->roomId) roomKey = storedRoomKey(secrets, stored->macId);
    if (roomKey) return OpenedIdentity{std::move(*key), stored->macId, *stored->roomId, *roomKey};

    const std::optional<QByteArray> roomId = secureRandom(24);
    const std::optional<QByteArray> newRoomKey = secureRandom(32);
    if (!roomId || !newRoomKey)
        return std::unexpected(RemoteDeviceStoreError{RemoteDeviceStoreError::Kind::noRandomSource, {}});
    OpenedIdentity opened{std::move(*key), stored->macId, RemoteEncodings::base64URLEncoded(*roomId),
                          RemoteEncodings::base64URLEncoded(*newRoomKey)};
    if (!secrets.write(kSecretService, roomKeyAccount(opened.macId), opened.roomKey.toLatin1()))
        return std::unexpected(RemoteDeviceStoreError{RemoteDeviceStoreError::Kind::noKeyring, {}});
    if (auto written = LocalDataProtection::write(encodeIdentity(opened.macId, opened.roomId), path, root); !written)
        return std::unexpected(
            RemoteDeviceStoreError{RemoteDeviceStoreError::Kind::identityNotWritten, written.error()});
    return opened;
}

}  // namespace

std::expected<std::shared_ptr<RemoteDeviceStore>, RemoteDeviceStoreError> RemoteDeviceStore::open(
    const QString& directory, Clock& clock, SecretStore& secrets) {
    if (auto made = LocalDataProtection::secureDirectory(directory, LocalDataProtection::trustedRootFor(directory));
        !made)
        return std::unexpected(RemoteDeviceStoreError{RemoteDeviceStoreError::Kind::folderUnavailable, made.error()});
    std::expected<OpenedIdentity, RemoteDeviceStoreError> opened =
        openIdentity(directory + QLatin1Char('/') + QLatin1String(identityFileName), clock, secrets);
    if (!opened) return std::unexpected(opened.error());
    std::shared_ptr<RemoteDeviceStore> store(new RemoteDeviceStore(directory, clock, std::move(opened->identity),
                                                                   opened->macId, opened->roomId, opened->roomKey));
    store->loadDevices();
    return store;
}

RemoteDeviceStore::RemoteDeviceStore(QString directory, Clock& clock, RemoteIdentity identity, QString macId,
                                     QString roomId, QString roomKey)
    : m_directory(std::move(directory)),
      m_clock(clock),
      m_identity(std::move(identity)),
      m_macId(std::move(macId)),
      m_roomId(std::move(roomId)),
      m_roomKey(std::move(roomKey)) {}

QString RemoteDeviceStore::filePath(const char* name) const {
    return m_directory + QLatin1Char('/') + QLatin1String(name);
}

void RemoteDeviceStore::loadDevices() {
    const QString path = filePath(devicesFileName);
    const QString root = LocalDataProtection::trustedRootFor(path);
    // Only this store writes here, and it has just opened: these are a killed write's.
    (void)LocalDataProtection::removeLeftoverTemporaries(path, root);
    std::expected<QByteArray, FileSystemError> data = LocalDataProtection::read(path, kLargestStoreFile, root);
    if (!data) {
        if (data.error().code != ENOENT) setAsideDamaged(path, m_clock.now());
        return;
    }
    std::optional<QList<Device>> devices = decodeDevices(*data);
    if (!devices) {
        setAsideDamaged(path, m_clock.now());
        return;
    }
    std::lock_guard guard(m_lock);
    m_devices = std::move(*devices);
}

QList<RemoteDeviceStore::Device> RemoteDeviceStore::devices() const {
    std::lock_guard guard(m_lock);
    return m_devices;
}

bool RemoteDeviceStore::isPaired(const QString& publicKey) const {
    std::lock_guard guard(m_lock);
    return std::any_of(m_devices.cbegin(), m_devices.cend(),
                       [&](const Device& device) { return sameKey(device.publicKey, publicKey); });
}

void RemoteDeviceStore::dropExpiredTokens() {
    // A token is good up to and including its last moment.
    const Nanoseconds now = m_clock.uptime();
    m_tokens.removeIf([&](const PendingToken& pending) { return pending.expiresAt < now; });
}

QList<QByteArray> RemoteDeviceStore::activeTokens() {
    std::lock_guard guard(m_lock);
    dropExpiredTokens();
    QList<QByteArray> tokens;
    for (const PendingToken& pending : m_tokens) tokens.append(pending.token);
    return tokens;
}

std::optional<RemotePairingInvite> RemoteDeviceStore::makeInvite(const QString& macName, const QStringList& endpoints,
                                                                 const std::optional<RemoteRelayAddress>& relay) {
    std::optional<QByteArray> token = secureRandom(32);
    if (!token) return std::nullopt;
    const Nanoseconds expiresAt = saturatingAdd(m_clock.uptime(), tokenLifetime);
    const QDateTime wallExpiry = m_clock.now().addSecs(tokenLifetime.count());
    {
        std::lock_guard guard(m_lock);
        dropExpiredTokens();
        m_tokens.append(PendingToken{*token, expiresAt});
        while (m_tokens.size() > liveTokenLimit) m_tokens.removeFirst();
    }
    RemotePairingInvite invite;
    invite.macId = m_macId;
    invite.macName = macName;
    invite.macPublicKey = m_identity.publicKeyBase64();
    invite.token = *token;
    invite.endpoints = endpoints;
    invite.expiresAt = double(wallExpiry.toSecsSinceEpoch());
    invite.relay = relay;
    return invite;
}

void RemoteDeviceStore::completePairing(const RemotePeerDevice& device, const QByteArray& token) {
    const QDateTime now = m_clock.now().toUTC();
    {
        std::lock_guard guard(m_lock);
        m_tokens.removeIf([&](const PendingToken& pending) { return pending.token == token; });
        m_devices.removeIf([&](const Device& stored) {
            return sameKey(stored.publicKey, device.publicKey) || stored.id == device.id;
        });
        m_devices.append(Device{device.id, device.name, device.publicKey, now, now});
        ++m_revision;
    }
    save();
}

void RemoteDeviceStore::markSeen(const QString& publicKey) {
    const QDateTime now = m_clock.now().toUTC();
    {
        std::lock_guard guard(m_lock);
        const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const Device& device) { return sameKey(device.publicKey, publicKey); });
        if (found != m_devices.end()) found->lastSeenAt = now;
        ++m_revision;
    }
    save();
}

QList<RemoteDeviceStore::Device> RemoteDeviceStore::remove(const QString& deviceId) {
    QList<Device> removed;
    {
        std::lock_guard guard(m_lock);
        for (const Device& device : std::as_const(m_devices))
            if (device.id == deviceId) removed.append(device);
        m_devices.removeIf([&](const Device& device) { return device.id == deviceId; });
        ++m_revision;
    }
    save();
    return removed;
}

void RemoteDeviceStore::save() {
    std::lock_guard saving(m_saveLock);
    QList<Device> devices;
    std::uint64_t revision = 0;
    {
        std::lock_guard guard(m_lock);
        devices = m_devices;
        revision = m_revision;
    }
    // A later change saved its own, newer list already.
    if (revision <= m_savedRevision) return;
    const QString path = filePath(devicesFileName);
    if (auto written =
            LocalDataProtection::write(encodeDevices(devices), path, LocalDataProtection::trustedRootFor(path));
        !written) {
        // The list in memory stays; the next save tries again.
        qCWarning(lcRemoteStore, "event=devices_not_saved errno=%d", written.error().code);
        return;
    }
    m_savedRevision = revision;
}

}  // namespace qm
