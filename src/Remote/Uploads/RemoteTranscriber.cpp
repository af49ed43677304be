#include "Remote/Uploads/RemoteTranscriber.h"

#include <cerrno>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteTranscriber, "remote-transcriber")

QString describe(const RemoteTranscriberFailure& failure) { return failure.message; }

namespace RemoteTranscriber {
namespace {

using Outcome = std::expected<QString, RemoteTranscriberFailure>;
// Wrapped: GCC 12 cannot instantiate a task of an `expected` whose error type compares.
struct FileRead {
    std::expected<QByteArray, FileSystemError> bytes;
};

const QString kMissingKey =
    QStringLiteral("Quillmere on your computer needs its Gemini key to understand voice messages.");
const QString kTooLong = QStringLiteral("That voice message is too long.");
const QString kSilent = QStringLiteral("The voice message was silent.");
const QString kInstruction = QStringLiteral(
    "Transcribe this voice message exactly as spoken, in the language it was spoken in. Return only the words, with "
    "no notes or translation.");
constexpr const char* kTranscriptionModels[] = {"gemini-2.5-flash", "gemini-flash-latest", "gemini-2.5-flash-lite"};
constexpr double kRequestTimeoutSeconds = 60.0;

std::unexpected<RemoteTranscriberFailure> transcriptionFailure(const QString& message) {
    return std::unexpected(RemoteTranscriberFailure{message});
}

QString statusMessage(int status) { return QStringLiteral("Gemini couldn't transcribe it (%1).").arg(status); }

QString noResponseMessage(const BoundedHttp::NoResponse& failure) {
    switch (failure.kind) {
    case BoundedHttp::NoResponse::Kind::timedOut: return QStringLiteral("The request timed out.");
    case BoundedHttp::NoResponse::Kind::unreachable: return failure.description;
    case BoundedHttp::NoResponse::Kind::notHttp: return statusMessage(0);
    case BoundedHttp::NoResponse::Kind::stopped: return QStringLiteral("The request was cancelled.");
    }
    return statusMessage(0);
}

QByteArray requestBody(const QByteArray& audio, const QString& mimeType) {
    const QJsonObject inlineData{{QStringLiteral("mime_type"), mimeType},
                                 {QStringLiteral("data"), QString::fromLatin1(audio.toBase64())}};
    const QJsonArray parts{QJsonObject{{QStringLiteral("inline_data"), inlineData}},
                           QJsonObject{{QStringLiteral("text"), kInstruction}}};
    const QJsonObject content{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("parts"), parts}};
    const QJsonObject body{{QStringLiteral("contents"), QJsonArray{content}},
                           {QStringLiteral("generationConfig"), QJsonObject{{QStringLiteral("temperature"), 0}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The text parts of the first candidate, joined and trimmed; empty when the answer has none.
QString answerText(const QJsonDocument& answer) {
    const QJsonArray candidates = answer.object().value(QStringLiteral("candidates")).toArray();
    const QJsonArray parts = candidates.first()
                                 .toObject()
                                 .value(QStringLiteral("content"))
                                 .toObject()
                                 .value(QStringLiteral("parts"))
                                 .toArray();
    QString text;
    for (const QJsonValue& part : parts) {
        const QJsonValue piece = part.toObject().value(QStringLiteral("text"));
        if (piece.isString()) text += piece.toString();
    }
    return text.trimmed();
}

Outcome readAnswer(const BoundedHttp::Response& response) {
    if (response.statusCode < 200 || response.statusCode > 299)
        return transcriptionFailure(statusMessage(response.statusCode));
    QJsonParseError parsing;
    const QJsonDocument answer = QJsonDocument::fromJson(response.data, &parsing);
    if (parsing.error != QJsonParseError::NoError)
        return transcriptionFailure(
            QStringLiteral("Gemini's answer couldn't be read (%1).").arg(parsing.errorString()));
    QString text = answerText(answer);
    if (text.isEmpty()) return transcriptionFailure(kSilent);
    return text;
}

QCoro::Task<Outcome> askModel(Clock& clock, GenerativeLanguageEndpoint endpoint, QString model, QString apiKey,
                              QByteArray body) {
    const QString path = QStringLiteral("v1beta/models/") + model + QStringLiteral(":generateContent");
    const std::optional<QUrl> url = endpoint.rest(path);
    if (!url) co_return transcriptionFailure(statusMessage(0));
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The key travels in this header only, never in the address.
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), apiKey.toUtf8());
    auto sending = BoundedHttp::send(clock, request, BoundedHttp::Method::post, body, kRequestTimeoutSeconds);
    const std::expected<BoundedHttp::Response, BoundedHttp::NoResponse> response = co_await sending;
    if (!response) {
        qCInfo(lcRemoteTranscriber, "transcription model=%s outcome=no_response kind=%d", qPrintable(model),
               int(response.error().kind));
        co_return transcriptionFailure(noResponseMessage(response.error()));
    }
    Outcome outcome = readAnswer(*response);
    qCInfo(lcRemoteTranscriber, "transcription model=%s status=%d outcome=%s", qPrintable(model), response->statusCode,
           outcome ? "text" : "failed");
    co_return outcome;
}

}  // namespace

QCoro::Task<Outcome> transcribe(QString filePath, QString mimeType, std::optional<QString> apiKey,
                                GenerativeLanguageEndpoint endpoint) {
    auto transcribing =
        transcribe(std::move(filePath), std::move(mimeType), std::move(apiKey), std::move(endpoint), Clock::system());
    co_return co_await transcribing;
}

QCoro::Task<Outcome> transcribe(QByteArray audio, QString mimeType, QString apiKey,
                                GenerativeLanguageEndpoint endpoint) {
    auto transcribing =
        transcribe(std::move(audio), std::move(mimeType), std::move(apiKey), std::move(endpoint), Clock::system());
    co_return co_await transcribing;
}

QCoro::Task<Outcome> transcribe(QString filePath, QString mimeType, std::optional<QString> apiKey,
                                GenerativeLanguageEndpoint endpoint, Clock& clock) {
    const QString key = apiKey.value_or(QString()).trimmed();
    if (key.isEmpty()) co_return transcriptionFailure(kMissingKey);
    // Never followed through a link, never blocked on a FIFO, and too long a file is
    // refused before it is read.
    auto reading = WorkerThread::run<FileRead>([filePath] {
        return FileRead{
            LocalDataProtection::read(filePath, maximumBytes, LocalDataProtection::trustedRootFor(filePath))};
    });
    FileRead audio = co_await reading;
    if (!audio.bytes && audio.bytes.error().code == EFBIG) co_return transcriptionFailure(kTooLong);
    if (!audio.bytes) co_return transcriptionFailure(describe(audio.bytes.error()));
    auto transcribing = transcribe(std::move(*audio.bytes), std::move(mimeType), key, std::move(endpoint), clock);
    co_return co_await transcribing;
}

QCoro::Task<Outcome> transcribe(QByteArray audio, QString mimeType, QString apiKey, GenerativeLanguageEndpoint endpoint,
                                Clock& clock) {
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) co_return transcriptionFailure(kMissingKey);
    // Encoding up to 18 MiB of audio stays off the main thread.
    auto building =
        WorkerThread::run<QByteArray>([audio = std::move(audio), mimeType] { return requestBody(audio, mimeType); });
    const QByteArray body = co_await building;
    Outcome last = transcriptionFailure(kSilent);
    // Each model once, in order; the failure told is the last model's.
    for (const char* model : kTranscriptionModels) {
        auto asking = askModel(clock, endpoint, QString::fromLatin1(model), key, body);
        last = co_await asking;
        if (last) co_return last;
    }
    co_return last;
}

}  // namespace RemoteTranscriber

}  // namespace qm
