#pragma once

class QNetworkReply;

namespace qm::NetworkReplies {

// Aborts `reply` unless it is ending already. Qt fails a reply itself (a 4xx or 5xx status, a
// refused connection, its transfer timeout) from events its network thread sends, and a
// failure that reaches a reply already failed or aborted changes nothing but warns.
void abortUnlessEnding(QNetworkReply* reply);

}  // namespace qm::NetworkReplies
