#include "Remote/Uploads/RemoteTranscriber.h"

namespace qm {

QString describe(const RemoteTranscriberFailure& failure) { return failure.message; }

namespace RemoteTranscriber {

QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QString filePath, QString mimeType,
                                                                         std::optional<QString> apiKey,
                                                                         GenerativeLanguageEndpoint endpoint) {
    (void)filePath;
    (void)mimeType;
    (void)apiKey;
    (void)endpoint;
    co_return std::unexpected(RemoteTranscriberFailure{QStringLiteral("The voice message was silent.")});
}

QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QByteArray audio, QString mimeType,
                                                                         QString apiKey,
                                                                         GenerativeLanguageEndpoint endpoint) {
    (void)audio;
    (void)mimeType;
    (void)apiKey;
    (void)endpoint;
    co_return std::unexpected(RemoteTranscriberFailure{QStringLiteral("The voice message was silent.")});
}

}  // namespace RemoteTranscriber

}  // namespace qm
