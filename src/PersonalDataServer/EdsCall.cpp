#include "PersonalDataServer/EdsCall.h"

#include <chrono>

QM_LOGGING_CATEGORY(lcPersonalData, "personaldata")

namespace qm {

namespace {
namespace edsCall {

constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";

}  // namespace edsCall
}  // namespace

PersonalDataError errorFor(PersonalStore store, const EdsCall& call, const ErrorRef& error,
                           PersonalDataError::Kind otherwise) {
    const bool cancelled = g_cancellable_is_cancelled(call.cancellable) ||
                           (error.error && g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    PersonalDataError::Kind kind = otherwise;
    if (cancelled) {
        kind = PersonalDataError::Kind::timedOut;
    } else if (error.error && (g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                               g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                               g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                               g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CLOSED))) {
        kind = PersonalDataError::Kind::unreachable;
    }
    return {store, kind, call.writeSent.load(), error.message()};
}

PersonalDataError timedOut(PersonalStore store, const EdsCall& call) {
    return {store, PersonalDataError::Kind::timedOut, call.writeSent.load(), {}};
}

// The registry's bus name, as this version of the server owns it.
// Whether the registry is on the bus, started by the bus when the desktop installs it as a
// service: a registry object made without one would only list no sources.
std::optional<PersonalDataError> registryPresence(PersonalStore store, EdsCall& call) {
    ErrorRef error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable, error.out());
    if (!bus) return errorFor(store, call, error, PersonalDataError::Kind::unreachable);
    GObjectRef<GDBusConnection> ownedBus(bus);
    const auto ask = [&](const char* method, GVariant* arguments, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, arguments, type, G_DBUS_CALL_FLAGS_NONE,
                                           int(std::chrono::milliseconds(PersonalDataStore::callBound).count()),
                                           call.cancellable, error.out());
    };
    GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", edsCall::kRegistryName), G_VARIANT_TYPE("(b)"));
    if (!owned) return errorFor(store, call, error, PersonalDataError::Kind::unreachable);
    gboolean running = FALSE;
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
    if (running) return std::nullopt;
    // The bus refuses a name no installed service provides.
    GVariant* started =
        ask("StartServiceByName", g_variant_new("(su)", edsCall::kRegistryName, 0u), G_VARIANT_TYPE("(u)"));
    if (!started) return errorFor(store, call, error, PersonalDataError::Kind::unreachable);
    g_variant_unref(started);
    return std::nullopt;
}

}  // namespace qm
