#pragma once

#include <QString>

namespace qm {

// An error of the Live connection: a domain, an integer code and a sentence.
// The client's own errors use the domain "Quillmere.GeminiLive"; socket errors
// keep the socket's domain. No description ever carries the API key.
struct GeminiLiveError {
    static constexpr char clientDomain[] = "Quillmere.GeminiLive";

    QString domain;
    qint64 code = 0;
    QString description;

    bool isClientError(qint64 wanted) const { return domain == QLatin1String(clientDomain) && code == wanted; }
    friend bool operator==(const GeminiLiveError&, const GeminiLiveError&) = default;
};

}  // namespace qm
