#include "UI/Settings/UpdateStatusModel.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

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

bool UpdateStatusModel::available() const { return m_publication && m_publication->available().has_value(); }

QString UpdateStatusModel::releaseVersion() const {
    return available() ? m_publication->available()->version : QString();
}

QString UpdateStatusModel::releaseNotes() const { return available() ? m_publication->available()->notes : QString(); }

QString UpdateStatusModel::phase() const {
    if (!m_publication) return QStringLiteral("idle");
    switch (m_publication->phase().kind) {
    case UpdatePhase::Kind::idle: return QStringLiteral("idle");
    case UpdatePhase::Kind::checking: return QStringLiteral("checking");
    case UpdatePhase::Kind::downloading: return QStringLiteral("downloading");
    case UpdatePhase::Kind::installing: return QStringLiteral("installing");
    case UpdatePhase::Kind::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

double UpdateStatusModel::progress() const {
    if (!m_publication || m_publication->phase().kind != UpdatePhase::Kind::downloading) return 0;
    const double fraction = m_publication->phase().progress;
    if (std::isnan(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

int UpdateStatusModel::wholePercent(double fraction) {
    if (std::isnan(fraction)) return 0;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // 0.29 × 100 is 28.999… in binary: a hair of slack keeps an exact percentage whole.
    // It is far below one byte of the largest archive, so nothing real is rounded up.
    return int(std::floor(clamped * 100 + 1e-9));
}

int UpdateStatusModel::percent() const { return wholePercent(progress()); }

QString UpdateStatusModel::failureMessage() const {
    if (!m_publication || m_publication->phase().kind != UpdatePhase::Kind::failed) return {};
    return m_publication->phase().message;
}

bool UpdateStatusModel::upToDate() const {
    return m_publication && m_publication->lastChecked() && m_publication->lastCheckAnswered() &&
           !m_publication->available();
}

QString UpdateStatusModel::lastCheckedText() const {
    // A check that never heard the feed is no check to show.
    if (!m_publication || !m_publication->lastChecked() || !m_publication->lastCheckAnswered()) return {};
    const QTime time = m_publication->lastChecked()->toLocalTime().time();
    return QStringLiteral("Last checked ") + QLocale().toString(time, QLocale::ShortFormat) +
           QStringLiteral(" — Quillmere also checks automatically.");
}

QString UpdateStatusModel::dockTitle() const {
    if (!m_publication) return {};
    switch (m_publication->phase().kind) {
    case UpdatePhase::Kind::downloading: return QStringLiteral("Downloading %1%").arg(percent());
    case UpdatePhase::Kind::installing: return QStringLiteral("Installing");
    case UpdatePhase::Kind::idle:
    case UpdatePhase::Kind::checking:
    case UpdatePhase::Kind::failed: break;
    }
    return QStringLiteral("Update ") + releaseVersion();
}

void UpdateStatusModel::check() {
    if (m_commands.check) m_commands.check();
}

void UpdateStatusModel::install() {
    if (m_commands.install) m_commands.install();
}

void UpdateStatusModel::openSettings() {
    if (m_commands.openSettings) m_commands.openSettings();
}

}  // namespace qm
