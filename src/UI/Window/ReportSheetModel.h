#pragma once

#include <cstdint>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Core/Attention/ReportAttachment.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Attention/ReportKind.h"
#include "UI/Window/ReportAttachmentPreparation.h"

namespace qm {

class ErrorCenter;
class FilePicker;

// The report sheet's form: the kind, the description with its counter, the reply
// address and the one attachment, and sending them. Each presentation of the sheet
// starts from an empty form seeded from the report center; closing it discards the
// form. Kinds are their raw values ("bug", "feedback", "crash"). A chosen file is
// prepared off the main thread. Main thread only.
class ReportSheetModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    // Crash only while it is the chosen kind: nobody picks it who did not arrive with it.
    Q_PROPERTY(QStringList pickableKinds READ pickableKinds NOTIFY kindChanged)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY kindChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(QString descriptionLabel READ descriptionLabel NOTIFY kindChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    // User-perceived characters, as the report center counts them when it cuts.
    Q_PROPERTY(int characterCount READ characterCount NOTIFY descriptionChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY descriptionChanged)
    Q_PROPERTY(bool counterOverLimit READ counterOverLimit NOTIFY descriptionChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(bool hasAttachment READ hasAttachment NOTIFY attachmentChanged)
    // The file's name as one plain line.
    Q_PROPERTY(QString attachmentName READ attachmentName NOTIFY attachmentChanged)
    Q_PROPERTY(QString attachmentSizeLabel READ attachmentSizeLabel NOTIFY attachmentChanged)
    // Empty when the last file was attached or none was chosen.
    Q_PROPERTY(QString attachError READ attachError NOTIFY attachmentChanged)
    // A chosen file is being read and, if need be, re-encoded.
    Q_PROPERTY(bool preparingAttachment READ preparingAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY sendStateChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY sendStateChanged)
    Q_PROPERTY(QString metadataNote READ metadataNote CONSTANT)
    // Where a report goes, as the sheet's subtitle says it: the team, or a file when this build cannot send.
    Q_PROPERTY(QString destination READ destination NOTIFY sendStateChanged)
    // What the foot's button does here: "Send report", or "Save report" where no service takes it.
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY sendStateChanged)
    Q_PROPERTY(QString emailLabel READ emailLabel NOTIFY sendStateChanged)

public:
    // `files` asks for the attachment; without one the attach button does nothing.
    // `version` is the application's version the note names; empty reads as "dev".
    ReportSheetModel(ReportCenter& reports, ErrorCenter& errors, FilePicker* files, const QString& version,
                     QObject* parent = nullptr);
    ~ReportSheetModel() override;

    QString kind() const { return rawValue(m_kind); }
    void setKind(const QString& kind);
    QStringList pickableKinds() const;
    QString headerSymbol() const;
    QString title() const;
    QString descriptionLabel() const;
    const QString& description() const { return m_description; }
    void setDescription(const QString& description);
    int characterCount() const { return m_characterCount; }
    QString counterText() const;
    bool counterOverLimit() const;
    const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    const std::optional<ReportAttachment>& attachment() const { return m_attachment; }
    bool hasAttachment() const { return m_attachment.has_value(); }
    QString attachmentName() const;
    QString attachmentSizeLabel() const;
    const QString& attachError() const { return m_attachError; }
    bool preparingAttachment() const { return m_preparingAttachment; }
    bool submitting() const { return m_submitting; }
    bool canSubmit() const;
    const QString& metadataNote() const { return m_metadataNote; }
    QString destination() const;
    QString submitLabel() const;
    QString emailLabel() const;

    // A kind's title and symbol in the picker; empty for an unknown kind.
    Q_INVOKABLE static QString kindTitle(const QString& kind);
    Q_INVOKABLE static QString kindSymbol(const QString& kind);

    // Sends the form as it stands; on success the sheet closes, on failure every field
    // stays for another try. Either way a toast tells how it went.
    Q_INVOKABLE void send();
    // Asks for one file and prepares it: it becomes the attachment, or the sentence
    // saying why not becomes attachError.
    Q_INVOKABLE void pickFile();
    Q_INVOKABLE void removeAttachment();
    // Closes the sheet without sending.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void kindChanged();
    void descriptionChanged();
    void emailChanged();
    void attachmentChanged();
    void sendStateChanged();

private:
    void presentationChanged();
    void reset();
    void setSubmitting(bool submitting);
    void finishSend(std::uint64_t presentation, const ReportCenter::Outcome& outcome);
    void beginPreparing(std::uint64_t presentation);
    void finishPreparing(std::uint64_t presentation, const ReportAttachmentPreparation::Outcome& outcome);

    // Coroutines hold the model by a guarded pointer: it may be gone when they resume.
    static QCoro::Task<> runSend(QPointer<ReportSheetModel> model, std::uint64_t presentation, ReportKind kind,
                                 QString description, QString email, std::optional<ReportAttachment> attachment);
    static QCoro::Task<> runPick(QPointer<ReportSheetModel> model, std::uint64_t presentation, FilePicker* files);

    ReportCenter& m_reports;
    ErrorCenter& m_errors;
    FilePicker* m_files;
    const QString m_metadataNote;

    // Counts presentations: work begun for one that has closed changes nothing.
    std::uint64_t m_presentation = 0;
    ReportKind m_kind = ReportKind::bug;
    QString m_description;
    int m_characterCount = 0;
    QString m_email;
    std::optional<ReportAttachment> m_attachment;
    QString m_attachError;
    bool m_preparingAttachment = false;
    bool m_submitting = false;
};

}  // namespace qm
