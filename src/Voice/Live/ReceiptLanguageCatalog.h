#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The fixed spoken receipts and their translations into the receipt languages.
// Pure; any thread.
namespace qm::ReceiptLanguageCatalog {

// The receipt language codes (those of ReceiptLanguageDecision), compared exactly.
const QStringList& languages();
// The thirteen English receipt titles in the order they are rendered ahead of time.
const QStringList& warmOrder();
// The receipts of a language in warm order; empty for "other" or an unknown code.
QStringList warmPhrases(const QString& language);
// What to say for a receipt: the English text itself for "en", else the title's
// translation; none for an unknown title or a language without translations.
std::optional<QString> spokenText(const QString& title, const QString& englishText, const QString& language);

}  // namespace qm::ReceiptLanguageCatalog
