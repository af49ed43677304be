#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"

namespace qm {

class Clock;

// Why a voice message was not transcribed; `message` is shown to the phone.
struct RemoteTranscriberFailure {
    QString message;
};
QString describe(const RemoteTranscriberFailure& failure);

// Voice messages from the phone, transcribed by a Gemini model over the REST API with the
// user's own key. Keeps no state.
namespace RemoteTranscriber {

// The largest voice message sent, in bytes.
inline constexpr qint64 maximumBytes = 18 * 1024 * 1024;

// Reads the file off the main thread, then transcribes it; resumes on the main thread.
// The file must be a regular file; it is left where it is.
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QString filePath, QString mimeType,
                                                                         std::optional<QString> apiKey,
                                                                         GenerativeLanguageEndpoint endpoint);
// The models in turn until one answers.
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QByteArray audio, QString mimeType,
                                                                         QString apiKey,
                                                                         GenerativeLanguageEndpoint endpoint);

// As above, each request's 60-second deadline kept on `clock` rather than the system's.
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QString filePath, QString mimeType,
                                                                         std::optional<QString> apiKey,
                                                                         GenerativeLanguageEndpoint endpoint,
                                                                         Clock& clock);
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QByteArray audio, QString mimeType,
                                                                         QString apiKey,
                                                                         GenerativeLanguageEndpoint endpoint,
                                                                         Clock& clock);

}  // namespace RemoteTranscriber

}  // namespace qm
