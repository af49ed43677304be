#include "UI/Window/ReportSheetModel.h"

#include <chrono>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Attention/Toast.h"
#include "Foundation/Text/DisplayText.h"
#include "Platform/FilePicker.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kReportSentToastSeconds{6};
constexpr std::chrono::seconds kReportFailedToastSeconds{9};

QString metadataNoteText(const QString& version) {
    return QStringLiteral("We'll include your app version (") + (version.isEmpty() ? QStringLiteral("dev") : version) +
           QStringLiteral(
               ") and system version to help debug. Canvas content, terminal output, and keys are not "
               "attached automatically; only the report text and optional file shown here are sent.");
}

}  // namespace

ReportSheetModel::ReportSheetModel(ReportCenter& reports, ErrorCenter& errors, FilePicker* files,
                                   const QString& version, QObject* parent)
    : QObject(parent), m_reports(reports), m_errors(errors), m_files(files), m_metadataNote(metadataNoteText(version)) {
    connect(&m_reports, &ReportCenter::isPresentingChanged, this, &ReportSheetModel::presentationChanged);
    if (m_reports.isPresenting()) presentationChanged();
}

ReportSheetModel::~ReportSheetModel() = default;

QString ReportSheetModel::submitLabel() const {
    if (m_reports.canSend()) return submitting() ? QStringLiteral("Sending\u2026") : QStringLiteral("Send report");
    return submitting() ? QStringLiteral("Saving\u2026") : QStringLiteral("Save report");
}

QString ReportSheetModel::emailLabel() const {
    return m_reports.canSend() ? QStringLiteral("Your email (optional \u2014 so we can reply)")
                               : QStringLiteral("Your email (optional, saved with the report)");
}

QString ReportSheetModel::destination() const {
    if (m_reports.canSend()) return QStringLiteral("Goes straight to the Quillmere team.");
    return QStringLiteral("This build cannot send reports: it is saved as a file for you to attach elsewhere.");
}

void ReportSheetModel::presentationChanged() {
    ++m_presentation;
    reset();
    if (!m_reports.isPresenting()) return;
    m_kind = m_reports.seedKind();
    Q_EMIT kindChanged();
    // An empty seed leaves the description as it is: empty, after the reset.
    if (!m_reports.seedDescription().isEmpty()) setDescription(m_reports.seedDescription());
}

void ReportSheetModel::reset() {
    m_kind = ReportKind::bug;
    m_description.clear();
    m_characterCount = 0;
    m_email.clear();
    m_attachment.reset();
    m_attachError.clear();
    m_preparingAttachment = false;
    m_submitting = false;
    Q_EMIT kindChanged();
    Q_EMIT descriptionChanged();
    Q_EMIT emailChanged();
    Q_EMIT attachmentChanged();
    Q_EMIT sendStateChanged();
}

void ReportSheetModel::setKind(const QString& kind) {
    const std::optional<ReportKind> parsed = reportKindFromRawValue(kind);
    if (!parsed || *parsed == m_kind) return;
    m_kind = *parsed;
    Q_EMIT kindChanged();
}

QStringList ReportSheetModel::pickableKinds() const {
    QStringList kinds{rawValue(ReportKind::bug), rawValue(ReportKind::feedback)};
    if (m_kind == ReportKind::crash) kinds.append(rawValue(ReportKind::crash));
    return kinds;
}

QString ReportSheetModel::headerSymbol() const {
    return m_kind == ReportKind::feedback ? QStringLiteral("text.bubble.fill")
                                          : QStringLiteral("exclamationmark.bubble.fill");
}

QString ReportSheetModel::title() const {
    return m_kind == ReportKind::feedback ? QStringLiteral("Send feedback") : QStringLiteral("Report an issue");
}

QString ReportSheetModel::descriptionLabel() const {
    return m_kind == ReportKind::feedback ? QStringLiteral("What's on your mind?") : QStringLiteral("What happened?");
}

void ReportSheetModel::setDescription(const QString& description) {
    if (description == m_description) return;
    m_description = description;
    m_characterCount = int(DisplayText::graphemeCount(m_description));
    Q_EMIT descriptionChanged();
    Q_EMIT sendStateChanged();
}

QString ReportSheetModel::counterText() const {
    return QString::number(m_characterCount) + u'/' + QString::number(ReportCenter::maximumDescriptionCharacters);
}

bool ReportSheetModel::counterOverLimit() const {
    return m_characterCount > ReportCenter::maximumDescriptionCharacters;
}

void ReportSheetModel::setEmail(const QString& email) {
    if (email == m_email) return;
    m_email = email;
    Q_EMIT emailChanged();
}

QString ReportSheetModel::attachmentName() const {
    return m_attachment ? DisplayText::singleLine(m_attachment->name) : QString();
}

QString ReportSheetModel::attachmentSizeLabel() const {
    return m_attachment ? ReportAttachmentPreparation::byteLabel(m_attachment->data.size()) : QString();
}

bool ReportSheetModel::canSubmit() const {
    // Three or more characters once the ends are trimmed.
    return !m_submitting && DisplayText::graphemeCount(m_description.trimmed()) > 2;
}

QString ReportSheetModel::kindTitle(const QString& kind) {
    const std::optional<ReportKind> parsed = reportKindFromRawValue(kind);
    if (!parsed) return QString();
    switch (*parsed) {
    case ReportKind::bug: return QStringLiteral("Bug");
    case ReportKind::feedback: return QStringLiteral("Feedback");
    case ReportKind::crash: return QStringLiteral("Crash");
    }
    return QString();
}

QString ReportSheetModel::kindSymbol(const QString& kind) {
    const std::optional<ReportKind> parsed = reportKindFromRawValue(kind);
    if (!parsed) return QString();
    switch (*parsed) {
    case ReportKind::bug: return QStringLiteral("ladybug");
    case ReportKind::feedback: return QStringLiteral("text.bubble");
    case ReportKind::crash: return QStringLiteral("exclamationmark.triangle");
    }
    return QString();
}

void ReportSheetModel::setSubmitting(bool submitting) {
    if (m_submitting == submitting) return;
    m_submitting = submitting;
    Q_EMIT sendStateChanged();
}

void ReportSheetModel::send() {
    if (!canSubmit()) return;
    setSubmitting(true);
    // Exactly as it stands: the report center cuts the description and trims the address.
    runSend(this, m_presentation, m_kind, m_description, m_email, m_attachment);
}

QCoro::Task<> ReportSheetModel::runSend(QPointer<ReportSheetModel> model, std::uint64_t presentation, ReportKind kind,
                                        QString description, QString email,
                                        std::optional<ReportAttachment> attachment) {
    auto submitting = model->m_reports.submit(kind, std::move(description), std::move(email), std::move(attachment));
    const ReportCenter::Outcome outcome = co_await submitting;
    if (!model) co_return;
    model->finishSend(presentation, outcome);
}

void ReportSheetModel::finishSend(std::uint64_t presentation, const ReportCenter::Outcome& outcome) {
    using Kind = ReportCenter::Outcome::Kind;
    const bool sent = outcome.kind == Kind::sent;
    // A build with no report service has done all it can once the file is saved.
    const bool saved = outcome.kind == Kind::notSendable && outcome.keptAt;
    // The outcome is told even when the sheet has closed meanwhile: the report went, or did not.
    if (saved) {
        m_errors.post(Toast::make(ToastStyle::success, QStringLiteral("Report saved"),
                                  QStringLiteral("It is saved at %1, to attach elsewhere.").arg(*outcome.keptAt)),
                      kReportFailedToastSeconds);
    } else if (sent) {
        m_errors.post(Toast::make(ToastStyle::success, QStringLiteral("Report sent"),
                                  QStringLiteral("Thanks — we've got it. We'll follow up if you left an email.")),
                      kReportSentToastSeconds);
    } else {
        const QString why = outcome.kind == Kind::notSendable
                                ? QStringLiteral("This build cannot send reports.")
                                : QStringLiteral("The report service did not take it; try again later.");
        const QString kept =
            outcome.keptAt ? QStringLiteral(" The report is saved at %1, to attach elsewhere.").arg(*outcome.keptAt)
                           : QStringLiteral(" It could not be saved either; the form still holds it.");
        m_errors.post(Toast::make(ToastStyle::error, QStringLiteral("Couldn't send report"), why + kept),
                      kReportFailedToastSeconds);
    }
    if (presentation != m_presentation) return;
    setSubmitting(false);
    if (sent || saved) m_reports.setPresenting(false);
}

void ReportSheetModel::pickFile() {
    if (!m_attachError.isEmpty()) {
        m_attachError.clear();
        Q_EMIT attachmentChanged();
    }
    if (!m_files || m_preparingAttachment) return;
    runPick(this, m_presentation, m_files);
}

QCoro::Task<> ReportSheetModel::runPick(QPointer<ReportSheetModel> model, std::uint64_t presentation,
                                        FilePicker* files) {
    FilePickerRequest request{
        .title = QStringLiteral("Attach a file"),
        .message = QStringLiteral("Attach a screenshot or log (large images are auto-compressed)."),
        .acceptLabel = QStringLiteral("Attach"),
        .selection = FilePickerSelection::one,
    };
    auto choosing = files->chooseFiles(std::move(request), nullptr);
    const QStringList chosen = co_await choosing;
    if (!model || presentation != model->m_presentation || chosen.isEmpty()) co_return;
    model->beginPreparing(presentation);
    auto preparing = ReportAttachmentPreparation::prepare(chosen.first());
    const ReportAttachmentPreparation::Outcome outcome = co_await preparing;
    if (!model) co_return;
    model->finishPreparing(presentation, outcome);
}

void ReportSheetModel::beginPreparing(std::uint64_t presentation) {
    if (presentation != m_presentation) return;
    m_preparingAttachment = true;
    Q_EMIT attachmentChanged();
}

void ReportSheetModel::finishPreparing(std::uint64_t presentation,
                                       const ReportAttachmentPreparation::Outcome& outcome) {
    if (presentation != m_presentation) return;
    m_preparingAttachment = false;
    if (outcome) {
        m_attachment = *outcome;
    } else {
        // The attachment stays as it was: none, since the button shows only without one.
        m_attachError = describe(outcome.error());
    }
    Q_EMIT attachmentChanged();
}

void ReportSheetModel::removeAttachment() {
    if (!m_attachment) return;
    m_attachment.reset();
    Q_EMIT attachmentChanged();
}

void ReportSheetModel::cancel() {
    if (m_submitting) return;
    m_reports.setPresenting(false);
}

}  // namespace qm
