#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

// A file the user adds to a report.
struct ReportAttachment {
    QString name;  // shown and sent
    QString mimeType;
    QByteArray data;
};

}  // namespace qm
