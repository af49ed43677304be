#include "UI/Window/RelocationOfferModel.h"

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcRelocationOffer, "relocation-offer")

namespace qm {

RelocationOfferModel::RelocationOfferModel(QString folder, QString places, Actions actions, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_places(std::move(places)), m_actions(std::move(actions)) {}

QString RelocationOfferModel::title() const { return QStringLiteral("Move Quillmere to %1?").arg(m_folder); }

QString RelocationOfferModel::informativeText() const {
    return QStringLiteral("Quillmere installs updates only when it runs from %1.").arg(m_places);
}

QString RelocationOfferModel::moveButtonText() const { return QStringLiteral("Move to %1").arg(m_folder); }

void RelocationOfferModel::move() {
    if (m_stage != Stage::offering) return;
    m_stage = Stage::moving;
    Q_EMIT stageChanged();
    runMove(this);
}

QCoro::Task<> RelocationOfferModel::runMove(QPointer<RelocationOfferModel> model) {
    auto installing = model->m_actions.install();
    const std::expected<QString, UpdateError> placed = co_await installing;
    if (!model) co_return;
    if (!placed) {
        model->fail(placed.error());
        co_return;
    }
    if (auto scheduled = model->m_actions.scheduleRelaunch(*placed); !scheduled) {
        model->fail(scheduled.error());
        co_return;
    }
    qCInfo(lcRelocationOffer, "event=relaunch_scheduled");
    model->finish(Outcome::relaunchThere);
}

void RelocationOfferModel::fail(const UpdateError& error) {
    qCWarning(lcRelocationOffer, "event=move_failed");
    m_failureMessage = error.message;
    m_stage = Stage::failed;
    Q_EMIT stageChanged();
}

void RelocationOfferModel::notNow() {
    if (m_stage == Stage::offering) finish(Outcome::launchHere);
}

void RelocationOfferModel::continueFromHere() {
    if (m_stage == Stage::failed) finish(Outcome::launchHere);
}

bool RelocationOfferModel::dismiss() {
    if (m_stage == Stage::moving) return false;
    if (m_stage != Stage::finished) finish(Outcome::launchHere);
    return true;
}

void RelocationOfferModel::finish(Outcome outcome) {
    m_stage = Stage::finished;
    Q_EMIT stageChanged();
    Q_EMIT finished(outcome);
}

}  // namespace qm
