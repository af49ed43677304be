#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "Core/Attention/ReportAttachment.h"
#include "Core/Attention/ReportKind.h"
#include "Core/Stores/Analytics.h"

namespace qm {

// Opens the report sheet with a kind and text, and sends a finished report to
// the maker's service. The sheet shows while isPresenting is true and resets it
// when it closes. Main thread only.
class ReportCenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresenting READ isPresenting WRITE setPresenting NOTIFY isPresentingChanged)
    Q_PROPERTY(QString seedKind READ seedKindRawValue NOTIFY seedKindChanged)
    Q_PROPERTY(QString seedDescription READ seedDescription NOTIFY seedDescriptionChanged)

public:
    static constexpr qsizetype maximumDescriptionCharacters = 6000;
    static constexpr qsizetype maximumAttachmentBytes = 650'000;

    // `services` give the service address, the installation token and whether
    // loopback http is allowed (local fakes in tests). Without them nothing is sent.
    // A report that was not sent is kept as a file in `keptReportsFolder` (none: not kept).
    explicit ReportCenter(Analytics::Services services = {}, QString keptReportsFolder = {}, QObject* parent = nullptr);

    bool isPresenting() const { return m_isPresenting; }
    void setPresenting(bool presenting);
    ReportKind seedKind() const { return m_seedKind; }
    QString seedKindRawValue() const { return rawValue(m_seedKind); }
    const QString& seedDescription() const { return m_seedDescription; }

    // Seeds the sheet, then shows it.
    void present(ReportKind kind, const QString& description);

    // What became of a report.
    struct Outcome {
        enum class Kind {
            // The service accepted it (a 2xx answer).
            sent,
            // This build has no service address or token, so it was never tried.
            notSendable,
            // The service refused it or did not answer.
            failed,
        };
        Kind kind = Kind::failed;
        // Where the unsent report was kept for the user to attach elsewhere; none when it
        // was sent or could not be written.
        std::optional<QString> keptAt;
    };
    // The build has an address and a token to send reports with; without them a report is only kept.
    bool canSend() const;
    // Nothing is retried.
    QCoro::Task<Outcome> submit(ReportKind kind, QString description, QString email,
                                std::optional<ReportAttachment> attachment);

Q_SIGNALS:
    void isPresentingChanged();
    void seedKindChanged();
    void seedDescriptionChanged();

private:
    // Writes the report's body, private to the user; the file's path, or none.
    std::optional<QString> keep(const QJsonObject& body) const;

    Analytics::Services m_services;
    QString m_keptReportsFolder;
    bool m_isPresenting = false;
    ReportKind m_seedKind = ReportKind::bug;
    QString m_seedDescription;
};

}  // namespace qm
