#pragma once

#include <expected>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"

namespace qm {

// Why a voice message was not transcribed; `message` is shown to the phone.
struct RemoteTranscriberFailure {
    QString message;
};
QString describe(const RemoteTranscriberFailure& failure);

// Voice messages from the phone, transcribed by a Gemini model over the REST API with the
// user's own key. Keeps no state.
namespace RemoteTranscriber {

// Reads the file off the main thread, then transcribes it; resumes on the main thread.
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QString filePath, QString mimeType,
                                                                         std::optional<QString> apiKey,
                                                                         GenerativeLanguageEndpoint endpoint);
// The models in turn until one answers.
QCoro::Task<std::expected<QString, RemoteTranscriberFailure>> transcribe(QByteArray audio, QString mimeType,
                                                                         QString apiKey,
                                                                         GenerativeLanguageEndpoint endpoint);

}  // namespace RemoteTranscriber

}  // namespace qm
