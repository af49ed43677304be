#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>

#include "Core/Attention/Toast.h"

namespace qm {

// What the user is told of tool results that finished after they had started a newer
// request and so never reach the model. Pure.
namespace SupersededOutcomeReport {

// One toast for the whole list, at the gravest level any result reaches; none when nothing
// finished that the user needs to know of.
std::optional<Toast> toast(const QList<QJsonObject>& results);

}  // namespace SupersededOutcomeReport

}  // namespace qm
