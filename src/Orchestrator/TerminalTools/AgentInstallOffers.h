#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QString>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Agents/Kinds/AgentKind.h"

namespace qm {

// An install of a missing coding agent that the user was asked about: it may be used
// once, by the install call of the user's very next final turn, within 300 s.
struct PendingAgentInstallOffer {
    // A fresh UUID in lower-case text.
    QString token;
    QString conversationID;
    qint64 sessionGeneration = 0;
    std::uint64_t originUserIntentEpoch = 0;
    QDateTime createdAt;
    AgentKind agent = AgentKind::shell;
    // Where its card was to open.
    std::optional<QString> directory;
    std::optional<QString> title;
    TerminalAgentInstaller::SelectedRecipe selectedRecipe;

    friend bool operator==(const PendingAgentInstallOffer&, const PendingAgentInstallOffer&) = default;
};

// The offers held in memory for the life of the process. After every insertion none is
// older than 300 s, there is at most one per conversation, session generation and agent,
// and at most 32 in all. Main thread.
class AgentInstallOffers {
public:
    static constexpr qint64 lifetimeSeconds = 300;
    static constexpr qsizetype capacity = 32;

    // Drops every offer more than 300 s old at `now`; one exactly 300 s old stays.
    void prune(const QDateTime& now);
    // Stores `offer` under its token after pruning at its createdAt, replacing the
    // offer of the same conversation, generation and agent and evicting the oldest
    // when 32 or more remain.
    void store(PendingAgentInstallOffer offer);
    const PendingAgentInstallOffer* find(const QString& token) const;
    // Removes and returns the offer: an offer is used at most once.
    std::optional<PendingAgentInstallOffer> take(const QString& token);
    void clear() { m_offers.clear(); }
    qsizetype size() const { return m_offers.size(); }
    const QHash<QString, PendingAgentInstallOffer>& offers() const { return m_offers; }

    // The offer's age is within 0 to 300 s at `now`.
    static bool isFresh(const PendingAgentInstallOffer& offer, const QDateTime& now);
    // The installer as the offer names it to the user, and the command it shows; the gate
    // binds the install to these same words.
    static QString providerName(const TerminalAgentInstaller::SelectedRecipe& selected);
    static QString commandDisplay(const TerminalAgentInstaller::SelectedRecipe& selected);

private:
    QHash<QString, PendingAgentInstallOffer> m_offers;
};

}  // namespace qm
