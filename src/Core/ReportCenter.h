#pragma once

#include <QObject>
#include <QString>

namespace qm {

enum class ReportKind { bug, feedback, crash };

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class ReportCenter : public QObject {
public:
    using QObject::QObject;
    void present(ReportKind kind, const QString& description) { (void)kind; (void)description; }
};

}  // namespace qm
