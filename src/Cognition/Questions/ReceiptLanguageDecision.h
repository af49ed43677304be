#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qm {

// Which language spoken receipts use for one request, and what to remember.
struct ReceiptLanguageDecision {
    // A receipt language code or "other".
    QString responseLanguage;
    // A receipt language code, "other", "unchanged" or "clear".
    QString persistentLanguage;

    // The twelve receipt language codes.
    static const QStringList& languages();
    // Both values present as strings and acceptable, compared exactly.
    static std::optional<ReceiptLanguageDecision> parse(const QJsonObject& answer);

    friend bool operator==(const ReceiptLanguageDecision&, const ReceiptLanguageDecision&) = default;
};

}  // namespace qm
