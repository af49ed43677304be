#pragma once

#include <optional>

#include <QString>

namespace qm {

class UserDefaults;

// The conversation the model's tool calls of a session belong to. Its ID is kept in
// the defaults from the session's start until the session ends or the user's data is
// purged; a session that finds one stored carries it on. Main thread only.
class ToolConversationIdentity {
public:
    // `defaults` may be null: the ID then lives only as long as this object.
    explicit ToolConversationIdentity(UserDefaults* defaults);

    // Takes the stored ID, or makes and stores a new one.
    void resume();
    // Forgets the ID and removes it from the defaults.
    void forget();
    // Empty while the session has no conversation.
    const QString& id() const { return m_id; }
    // The conversation as a filter; none while there is none.
    std::optional<QString> filter() const;

private:
    UserDefaults* m_defaults;
    QString m_id;
};

}  // namespace qm
