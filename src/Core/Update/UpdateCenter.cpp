#include "Core/Update/UpdateCenter.h"

#include "Core/Update/UpdateFeedClient.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

UpdateCenter::UpdateCenter(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_feed(std::make_unique<UpdateFeedClient>(
          UpdateFeedClient::Settings{m_services.configuration.updateBase, m_services.extraAuthorities})) {}

UpdateCenter::~UpdateCenter() = default;

void UpdateCenter::startPolling() {}

QCoro::Task<void> UpdateCenter::check(CheckMode) { co_return; }

QCoro::Task<void> UpdateCenter::downloadAndInstall() { co_return; }

void UpdateCenter::applicationBecameActive() {}

void UpdateCenter::systemWoke() {}

QCoro::Task<void> UpdateCenter::checkIfStale() { co_return; }

}  // namespace qm
