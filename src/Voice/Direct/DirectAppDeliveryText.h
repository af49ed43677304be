#pragma once

#include <QString>

// Texts of the delivery path that go to its log. Pure; any thread.
namespace qm::DirectAppDeliveryText {

// A model's word or a screen's sentence fit for the log: printable ASCII kept, anything
// else written as \uXXXX, at most `cap` characters, marked when cut.
QString loggable(const QString& text, qsizetype cap = 48);

}  // namespace qm::DirectAppDeliveryText
