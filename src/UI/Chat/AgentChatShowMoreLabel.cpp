#include "UI/Chat/AgentChatShowMoreLabel.h"

#include <QCoreApplication>
#include <QLocale>

namespace qm {

QString agentChatShowMoreLabel(qsizetype remaining) {
    return QCoreApplication::translate("AgentChatShowMoreButton", "Show more · %1 remaining")
        .arg(QLocale().toString(qlonglong(remaining)));
}

}  // namespace qm
