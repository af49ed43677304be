#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace qm {

// The one base address of the Generative Language API that the Live socket, the
// Live model list and the cognition requests share (scheme and host in front of
// "v1beta/"). Tests point it at a local server.
struct GenerativeLanguageEndpoint {
    static constexpr char defaultBase[] = "https://generativelanguage.googleapis.com";

    QUrl base = QUrl(QString::fromLatin1(defaultBase));

    // The base address followed by `pathAndQuery` ("v1beta/models?pageSize=200");
    // nothing when the result is not a valid https address.
    std::optional<QUrl> rest(const QString& pathAndQuery) const;

    // "wss://<host>/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent?key="
    // with the key percent-encoded, so no character of it can change the address.
    std::optional<QUrl> liveSocket(const QString& apiKey) const;
};

}  // namespace qm
