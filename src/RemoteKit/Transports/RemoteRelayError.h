#pragma once

#include <QString>

// The relay path's own failure; its description is what the user sees. A value; any thread.
namespace qm {

struct RemoteRelayError {
    enum class Kind { rejected, closed };
    Kind kind = Kind::closed;
    // For `rejected`: the HTTP status (0 for a reply that was not HTTP) and the relay's text.
    int status = 0;
    QString text;

    static RemoteRelayError rejected(int status, QString text) { return {Kind::rejected, status, std::move(text)}; }
    static RemoteRelayError closed() { return {}; }
    bool operator==(const RemoteRelayError&) const = default;
};

QString describe(const RemoteRelayError& error);

}  // namespace qm
