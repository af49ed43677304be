#include "Foundation/Runtime/NetworkReplies.h"

#include <QNetworkReply>

namespace qm::NetworkReplies {

void abortUnlessEnding(QNetworkReply* reply) {
    if (reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError) reply->abort();
}

}  // namespace qm::NetworkReplies
