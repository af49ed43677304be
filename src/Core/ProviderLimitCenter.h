#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>

#include "Core/ProviderLimitNotice.h"
#include "Foundation/Clock.h"

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class ProviderLimitCenter : public QObject {
public:
    explicit ProviderLimitCenter(Clock& clock, QObject* parent = nullptr) : QObject(parent) { (void)clock; }
    std::function<void(const ProviderLimitNotice&)> onNewNotice;
    void applyAssistant(const std::optional<ProviderLimitNotice>& notice, std::uint64_t revision) { (void)notice; (void)revision; }
};

}  // namespace qm
