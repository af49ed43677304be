#pragma once

#include <optional>

#include <QString>

#include "Cognition/Questions/ReceiptLanguageDecision.h"

// A local, model-free receipt language for the common case of a plain English request,
// so a receipt need not wait for the model's answer. Pure; any thread.
namespace qm::ReceiptLanguageFastPath {

// "en" with "unchanged" when the utterance is plainly English and no other language is
// remembered; none means the model decides (the fast path never answers another language).
std::optional<ReceiptLanguageDecision> decision(const QString& utterance,
                                                const std::optional<QString>& persistentLanguage);

}  // namespace qm::ReceiptLanguageFastPath
