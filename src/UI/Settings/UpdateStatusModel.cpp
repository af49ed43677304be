#include "UI/Settings/UpdateStatusModel.h"

#include "Core/Update/UpdatePublication.h"

namespace qm {

UpdateStatusModel::UpdateStatusModel(UpdatePublication& publication, QString currentVersion, qint64 currentBuild,
                                     Commands commands, QObject* parent)
    : QObject(parent),
      m_publication(&publication),
      m_currentVersion(std::move(currentVersion)),
      m_currentBuild(currentBuild),
      m_commands(std::move(commands)) {
    connect(&publication, &UpdatePublication::changed, this, &UpdateStatusModel::changed);
}

bool UpdateStatusModel::available() const { return false; }
QString UpdateStatusModel::releaseVersion() const { return {}; }
QString UpdateStatusModel::releaseNotes() const { return {}; }
QString UpdateStatusModel::phase() const { return QStringLiteral("idle"); }
double UpdateStatusModel::progress() const { return 0; }
int UpdateStatusModel::percent() const { return 0; }
QString UpdateStatusModel::failureMessage() const { return {}; }
QString UpdateStatusModel::lastCheckedText() const { return {}; }

void UpdateStatusModel::check() {}
void UpdateStatusModel::install() {}
void UpdateStatusModel::openSettings() {}

}  // namespace qm
