#pragma once

#include <QString>
#include <QtGlobal>

namespace qm {

// The caption of a show-more button: how much of a text is still hidden, in the user's
// locale with its grouping ("Show more · 12,000 remaining").
QString agentChatShowMoreLabel(qsizetype remaining);

}  // namespace qm
