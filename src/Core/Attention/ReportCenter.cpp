#include "Core/Attention/ReportCenter.h"

#include <chrono>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

#include "Core/Stores/MakerService.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcReports, "reports")

namespace qm {
namespace {

using namespace std::chrono_literals;

// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

// No bundle build number exists on this platform yet.
int currentBuild() { return 0; }

QString deviceName() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("computer") : name;
}

QJsonObject reportBody(ReportKind kind, const QString& description, const QString& email,
                       const std::optional<ReportAttachment>& attachment) {
    QJsonObject body{
        {QStringLiteral("reportID"), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
        {QStringLiteral("type"), rawValue(kind)},
        {QStringLiteral("description"), leadingCharacters(description, ReportCenter::maximumDescriptionCharacters)},
        {QStringLiteral("appVersion"), MakerService::appVersion()},
        {QStringLiteral("build"), QString::number(currentBuild())},
        {QStringLiteral("osVersion"), QSysInfo::prettyProductName()},
        {QStringLiteral("deviceName"), deviceName()},
        {QStringLiteral("machineIDHash"), Analytics::machineIDHash()},
    };
    const QString trimmedEmail = email.trimmed();
    if (!trimmedEmail.isEmpty()) body.insert(QStringLiteral("email"), trimmedEmail);
    // A larger file is left out silently; the report still goes.
    if (attachment && attachment->data.size() <= ReportCenter::maximumAttachmentBytes) {
        body.insert(QStringLiteral("attachment"),
                    QJsonObject{{QStringLiteral("name"), attachment->name},
                                {QStringLiteral("mimeType"), attachment->mimeType},
                                {QStringLiteral("dataBase64"), QString::fromLatin1(attachment->data.toBase64())}});
    }
    return body;
}

}  // namespace

QString rawValue(ReportKind kind) {
    switch (kind) {
    case ReportKind::bug: return QStringLiteral("bug");
    case ReportKind::feedback: return QStringLiteral("feedback");
    case ReportKind::crash: return QStringLiteral("crash");
    }
    return QStringLiteral("bug");
}

std::optional<ReportKind> reportKindFromRawValue(const QString& raw) {
    for (ReportKind kind : kAllReportKinds)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

ReportCenter::ReportCenter(Analytics::Services services, QString keptReportsFolder, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_keptReportsFolder(std::move(keptReportsFolder)) {}

void ReportCenter::setPresenting(bool presenting) {
    if (m_isPresenting == presenting) return;
    m_isPresenting = presenting;
    Q_EMIT isPresentingChanged();
}

void ReportCenter::present(ReportKind kind, const QString& description) {
    if (m_seedKind != kind) {
        m_seedKind = kind;
        Q_EMIT seedKindChanged();
    }
    if (m_seedDescription != description) {
        m_seedDescription = description;
        Q_EMIT seedDescriptionChanged();
    }
    setPresenting(true);
}

bool ReportCenter::canSend() const {
    return MakerService::installationToken(m_services.secrets.get()) &&
           MakerService::endpoint(m_services.defaults.get(), QStringLiteral("/api/report"),
                                  m_services.allowLoopbackHttp);
}

QCoro::Task<ReportCenter::Outcome> ReportCenter::submit(ReportKind kind, QString description, QString email,
                                                        std::optional<ReportAttachment> attachment) {
    const QJsonObject body = reportBody(kind, description, email, attachment);
    const auto token = MakerService::installationToken(m_services.secrets.get());
    const auto url =
        MakerService::endpoint(m_services.defaults.get(), QStringLiteral("/api/report"), m_services.allowLoopbackHttp);
    if (!token || !url) {
        qCInfo(lcReports, "event=report_not_sent reason=%s", !token ? "no_token" : "no_endpoint");
        co_return Outcome{Outcome::Kind::notSendable, keep(body)};
    }
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    auto request = MakerService::postJson(*url, *token, json, 30s);
    const std::optional<int> status = co_await request;
    qCInfo(lcReports, "event=report_sent type=%s status=%d", qPrintable(rawValue(kind)), status.value_or(-1));
    if (status && *status >= 200 && *status <= 299) co_return Outcome{Outcome::Kind::sent, std::nullopt};
    co_return Outcome{Outcome::Kind::failed, keep(body)};
}

std::optional<QString> ReportCenter::keep(const QJsonObject& body) const {
    if (m_keptReportsFolder.isEmpty()) return std::nullopt;
    if (!QDir().mkpath(m_keptReportsFolder)) return std::nullopt;
    QFile::setPermissions(m_keptReportsFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path =
        QDir(m_keptReportsFolder)
            .filePath(QStringLiteral("report-%1.json").arg(body.value(QStringLiteral("reportID")).toString()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(body).toJson(QJsonDocument::Indented));
    if (!file.commit()) return std::nullopt;
    return path;
}

}  // namespace qm
