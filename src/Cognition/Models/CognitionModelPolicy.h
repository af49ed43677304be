#pragma once

#include <QString>
#include <QStringList>

// Which text and vision models the cognition service may use, in which order it
// tries them, and how much thinking each is asked for. Pure.
namespace qm::CognitionModelPolicy {

enum class ThinkingMode { minimalLevel, lowLevel, zeroBudget, omitted };

// Eligible names without "models/", de-duplicated, "lite" models first.
QStringList rankedTextModels(const QStringList& names);
// Eligible names without "models/", de-duplicated, "lite" models last.
QStringList rankedVisionModels(const QStringList& names);
ThinkingMode thinkingMode(const QString& model);
// The same names, minimal-thinking names without "lite" first.
QStringList interactiveOrder(const QStringList& names);

}  // namespace qm::CognitionModelPolicy
