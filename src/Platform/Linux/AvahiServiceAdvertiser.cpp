#include "Platform/Linux/AvahiServiceAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <optional>

#include <QByteArray>

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcAvahi, "avahi")

// Touched by the poll thread only while it runs; advertise() and withdraw() stop it
// before they change anything.
struct AvahiServiceAdvertiser::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    QByteArray name;
    QByteArray type;
    quint16 port = 0;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    // Loopback only was asked for and this host has no loopback interface.
    bool nowhere = false;
    std::function<void(bool)> announcementChanged;
    std::optional<bool> announced;

    void report(bool out) {
        if (announced == out) return;
        announced = out;
        if (announcementChanged) announcementChanged(out);
    }
};

namespace {

using State = AvahiServiceAdvertiser::State;

void addService(State& state, AvahiClient* client);

void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState groupState, void* context) {
    State& state = *static_cast<State*>(context);
    if (groupState == AVAHI_ENTRY_GROUP_COLLISION) {
        char* alternative = avahi_alternative_service_name(state.name.constData());
        state.name = QByteArray(alternative);
        avahi_free(alternative);
        qCInfo(lcAvahi, "event=service_renamed");
        avahi_entry_group_reset(group);
        addService(state, avahi_entry_group_get_client(group));
    } else if (groupState == AVAHI_ENTRY_GROUP_FAILURE) {
        state.report(false);
        qCWarning(lcAvahi, "event=service_failed error=%s",
                  avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    } else if (groupState == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        state.report(true);
        qCInfo(lcAvahi, "event=service_published port=%u", unsigned(state.port));
    }
}

void addService(State& state, AvahiClient* client) {
    if (!state.group) state.group = avahi_entry_group_new(client, groupChanged, &state);
    if (!state.group) {
        qCWarning(lcAvahi, "event=group_failed error=%s", avahi_strerror(avahi_client_errno(client)));
        return;
    }
    const int added = avahi_entry_group_add_service(state.group, state.interface, AVAHI_PROTO_UNSPEC,
                                                    AvahiPublishFlags(0), state.name.constData(),
                                                    state.type.constData(), nullptr, nullptr, state.port, nullptr);
    if (added == AVAHI_ERR_COLLISION) {
        groupChanged(state.group, AVAHI_ENTRY_GROUP_COLLISION, &state);
        return;
    }
    if (added < 0 || avahi_entry_group_commit(state.group) < 0)
        qCWarning(lcAvahi, "event=service_not_added error=%s", avahi_strerror(avahi_client_errno(client)));
}

void clientChanged(AvahiClient* client, AvahiClientState clientState, void* context) {
    State& state = *static_cast<State*>(context);
    switch (clientState) {
    case AVAHI_CLIENT_S_RUNNING:
        if (!state.group || avahi_entry_group_is_empty(state.group)) addService(state, client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being settled; services go up again once it runs.
        if (state.group) avahi_entry_group_reset(state.group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // No daemon, or it went away: its groups went with it.
        state.group = nullptr;
        if (!state.announced.has_value() || *state.announced) qCWarning(lcAvahi, "event=daemon_not_running");
        state.report(false);
        break;
    case AVAHI_CLIENT_FAILURE:
        state.report(false);
        qCWarning(lcAvahi, "event=client_failed error=%s", avahi_strerror(avahi_client_errno(client)));
        break;
    }
}

}  // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Interfaces interfaces) : m_state(std::make_unique<State>()) {
    if (interfaces == Interfaces::loopbackOnly) {
        const unsigned index = ::if_nametoindex("lo");
        // Without a loopback interface nothing is announced, rather than everywhere.
        m_state->interface = AvahiIfIndex(index);
        m_state->nowhere = index == 0;
    }
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() { withdraw(); }

void AvahiServiceAdvertiser::advertise(const QString& name, const QString& type, quint16 port,
                                       AnnouncementReport report) {
    withdraw();
    m_state->announcementChanged = std::move(report);
    m_state->announced.reset();
    m_state->name = name.toUtf8();
    m_state->type = type.toUtf8();
    m_state->port = port;
    if (m_state->nowhere) {
        qCWarning(lcAvahi, "event=service_not_added error=no_loopback_interface");
        m_state->report(false);
        return;
    }
    m_state->poll = avahi_threaded_poll_new();
    if (!m_state->poll) {
        qCWarning(lcAvahi, "event=poll_failed");
        m_state->report(false);
        return;
    }
    int error = 0;
    // Without a daemon the client waits for one instead of failing.
    m_state->client = avahi_client_new(avahi_threaded_poll_get(m_state->poll), AVAHI_CLIENT_NO_FAIL, clientChanged,
                                       m_state.get(), &error);
    if (!m_state->client) {
        qCWarning(lcAvahi, "event=client_failed error=%s", avahi_strerror(error));
        withdraw();
        m_state->report(false);
        return;
    }
    if (avahi_threaded_poll_start(m_state->poll) < 0) {
        qCWarning(lcAvahi, "event=poll_not_started");
        withdraw();
        m_state->report(false);
    }
}

void AvahiServiceAdvertiser::withdraw() {
    if (m_state->poll) avahi_threaded_poll_stop(m_state->poll);
    // Freeing the client frees its groups and withdraws their services.
    if (m_state->client) avahi_client_free(m_state->client);
    if (m_state->poll) avahi_threaded_poll_free(m_state->poll);
    m_state->client = nullptr;
    m_state->group = nullptr;
    m_state->poll = nullptr;
}

}  // namespace qm
