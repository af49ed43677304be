#include "Platform/Linux/SecretServiceStore.h"

#include <libsecret/secret.h>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcSecrets, "secrets")

namespace qm {
namespace {

// The schema other freedesktop tools use for plain passwords: items named by
// service and account.
constexpr SecretSchema serviceAndAccountSchema(SecretSchemaFlags flags) {
    return {"org.freedesktop.Secret.Generic",
            flags,
            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
}

// Items are written under the schema's name.
const SecretSchema* passwordSchema() {
    static const SecretSchema schema = serviceAndAccountSchema(SECRET_SCHEMA_NONE);
    return &schema;
}

// Items are found by service and account alone, whatever schema name the program
// that stored them gave, so a key put in the keyring by hand is found and removed too.
const SecretSchema* lookupSchema() {
    static const SecretSchema schema = serviceAndAccountSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

// Takes ownership of `error`. Its message names the bus or keyring failure,
// never the secret.
void logFailure(const char* event, const QString& service, const QString& account, GError* error) {
    qCWarning(lcSecrets, "event=%s service=%s account=%s error=%s", event, qUtf8Printable(service),
              qUtf8Printable(account), error->message);
    g_error_free(error);
}

// Takes ownership of `value`.
QByteArray takeBytes(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray result(bytes, qsizetype(length));
    secret_value_unref(value);
    return result;
}

}  // namespace

std::optional<QByteArray> SecretServiceStore::read(const QString& service, const QString& account) {
    const QByteArray serviceName = service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    // Our own item first, so that a key written here wins over one another program left.
    for (const SecretSchema* schema : {passwordSchema(), lookupSchema()}) {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(
            schema, nullptr, &error, "service", serviceName.constData(), "account", accountName.constData(), nullptr);
        if (error) {
            logFailure("secret_read_failed", service, account, error);
            return std::nullopt;
        }
        if (value) return takeBytes(value);
    }
    return std::nullopt;
}

bool SecretServiceStore::write(const QString& service, const QString& account, const QByteArray& value) {
    const QByteArray serviceName = service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    SecretValue* secret = secret_value_new(value.constData(), gssize(value.size()), "text/plain");
    GError* error = nullptr;
    // The store replaces an item with the same attributes in one step, so a
    // failure leaves an earlier item whole. The label is what keyring browsers
    // list the item by; the service name says whose it is.
    const gboolean stored = secret_password_store_binary_sync(
        passwordSchema(), SECRET_COLLECTION_DEFAULT, serviceName.constData(), secret, nullptr, &error, "service",
        serviceName.constData(), "account", accountName.constData(), nullptr);
    secret_value_unref(secret);
    if (error) {
        logFailure("secret_write_failed", service, account, error);
        return false;
    }
    return stored;
}

void SecretServiceStore::remove(const QString& service, const QString& account) {
    const QByteArray serviceName = service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(lookupSchema(), nullptr, &error, "service", serviceName.constData(), "account",
                               accountName.constData(), nullptr);
    if (error) logFailure("secret_remove_failed", service, account, error);
}

}  // namespace qm
