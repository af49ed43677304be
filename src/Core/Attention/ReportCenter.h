#pragma once

#include <optional>

#include <QCoro/QCoroTask>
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
    explicit ReportCenter(Analytics::Services services = {}, QObject* parent = nullptr);

    bool isPresenting() const { return m_isPresenting; }
    void setPresenting(bool presenting);
    ReportKind seedKind() const { return m_seedKind; }
    QString seedKindRawValue() const { return rawValue(m_seedKind); }
    const QString& seedDescription() const { return m_seedDescription; }

    // Seeds the sheet, then shows it.
    void present(ReportKind kind, const QString& description);

    // True when the service accepted the report (a 2xx answer). Every failure,
    // a missing token included, is false; nothing is retried or kept.
    QCoro::Task<bool> submit(ReportKind kind, QString description, QString email,
                             std::optional<ReportAttachment> attachment);

Q_SIGNALS:
    void isPresentingChanged();
    void seedKindChanged();
    void seedDescriptionChanged();

private:
    Analytics::Services m_services;
    bool m_isPresenting = false;
    ReportKind m_seedKind = ReportKind::bug;
    QString m_seedDescription;
};

}  // namespace qm
