#pragma once

#include <QMap>
#include <QString>

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
namespace qm::Analytics {

inline void track(const QString& event, const QMap<QString, QString>& fields = {}) { (void)event; (void)fields; }

}  // namespace qm::Analytics
