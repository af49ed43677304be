#include "Orchestrator/TerminalTools/AgentInstallOffers.h"

#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm {

bool AgentInstallOffers::isFresh(const PendingAgentInstallOffer& offer, const QDateTime& now) {
    const qint64 age = offer.createdAt.msecsTo(now);
    return age >= 0 && age <= lifetimeSeconds * 1000;
}

QString AgentInstallOffers::providerName(const TerminalAgentInstaller::SelectedRecipe& selected) {
    if (const auto& recipe = selected.provider.recipe) return rawValue(recipe->packageManager);
    return QStringLiteral("Quillmere verified-archive installer");
}

QString AgentInstallOffers::commandDisplay(const TerminalAgentInstaller::SelectedRecipe& selected) {
    if (const auto& recipe = selected.provider.recipe) return recipe->commandDisplay();
    return QStringLiteral("Verified Cursor archive from ") + TerminalAgentInstallSettings::cursorDocumentation();
}

void AgentInstallOffers::prune(const QDateTime& now) {
    for (auto it = m_offers.begin(); it != m_offers.end();) {
        if (it->createdAt.msecsTo(now) > lifetimeSeconds * 1000)
            it = m_offers.erase(it);
        else
            ++it;
    }
}

void AgentInstallOffers::store(PendingAgentInstallOffer offer) {
    prune(offer.createdAt);
    for (auto it = m_offers.begin(); it != m_offers.end();) {
        if (it->conversationID == offer.conversationID && it->sessionGeneration == offer.sessionGeneration &&
            it->agent == offer.agent)
            it = m_offers.erase(it);
        else
            ++it;
    }
    if (m_offers.size() >= capacity) {
        auto oldest = m_offers.begin();
        for (auto it = m_offers.begin(); it != m_offers.end(); ++it)
            if (it->createdAt < oldest->createdAt) oldest = it;
        m_offers.erase(oldest);
    }
    const QString token = offer.token;
    m_offers.insert(token, std::move(offer));
}

const PendingAgentInstallOffer* AgentInstallOffers::find(const QString& token) const {
    const auto it = m_offers.constFind(token);
    return it == m_offers.cend() ? nullptr : &*it;
}

std::optional<PendingAgentInstallOffer> AgentInstallOffers::take(const QString& token) {
    const auto it = m_offers.find(token);
    if (it == m_offers.end()) return std::nullopt;
    PendingAgentInstallOffer offer = std::move(*it);
    m_offers.erase(it);
    return offer;
}

}  // namespace qm
