#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QString>

#include <libedataserver/libedataserver.h>

#include "Foundation/Runtime/Logging.h"
#include "Platform/PersonalDataStore.h"

QM_DECLARE_LOGGING_CATEGORY(lcPersonalData)

namespace qm {

// What one call's job works with on its store's thread: written by that thread alone, read
// by the call's bound once it has passed.
struct EdsCall {
    GCancellable* cancellable = nullptr;
    // The store's registry, lent for the call; present when the job runs.
    ESourceRegistry* registry = nullptr;
    // Set once a write has gone to the server: from then on a failure may have changed it.
    std::atomic<bool> writeSent = false;
};

// Not waiting for a remote calendar to come online: the call's bound covers the whole call.
inline constexpr guint32 edsNoConnectionWait = guint32(-1);

template <typename T>
struct GObjectRef {
    T* object = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* owned) : object(owned) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (object) g_object_unref(object);
    }
    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

struct ErrorRef {
    GError* error = nullptr;
    ErrorRef() = default;
    ErrorRef(const ErrorRef&) = delete;
    ErrorRef& operator=(const ErrorRef&) = delete;
    ~ErrorRef() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

struct SourceList {
    GList* list = nullptr;
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;
    explicit SourceList(GList* owned) : list(owned) {}
    ~SourceList() { g_list_free_full(list, g_object_unref); }
};

inline QString text(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }
inline QByteArray utf8(const QString& value) { return value.toUtf8(); }

// The error of a call that failed with `error`: `timedOut` once cancelled, `unreachable` when
// the bus says the server is gone, else `otherwise`.
PersonalDataError errorFor(PersonalStore store, const EdsCall& call, const ErrorRef& error,
                           PersonalDataError::Kind otherwise);
PersonalDataError timedOut(PersonalStore store, const EdsCall& call);
// Whether the registry is on the bus (the bus starts it where the desktop installs it as a
// service); the error when it is not.
std::optional<PersonalDataError> registryPresence(PersonalStore store, EdsCall& call);

}  // namespace qm
