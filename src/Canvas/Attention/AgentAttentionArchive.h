#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

class SerialWorkQueue;

// The inbox's events kept from one run to the next: one private JSON file, read once
// when the inbox is made and written in the background after each change, the newest
// write last. Main thread; the writes run on the archive's own queue.
class AgentAttentionArchive {
public:
    explicit AgentAttentionArchive(QString path);
    ~AgentAttentionArchive();
    AgentAttentionArchive(const AgentAttentionArchive&) = delete;
    AgentAttentionArchive& operator=(const AgentAttentionArchive&) = delete;

    // What the file holds, newest first; none when it is missing. A file that does not
    // decode is set aside, so the next write cannot destroy it.
    QList<AgentAttentionEvent> load();
    void save(const QList<AgentAttentionEvent>& events);

    static QByteArray encode(const QList<AgentAttentionEvent>& events);
    // Entries that lack a field the inbox needs are left out; none for text that is no archive.
    static std::optional<QList<AgentAttentionEvent>> decode(const QByteArray& data);

private:
    const QString m_path;
    std::unique_ptr<SerialWorkQueue> m_writes;
};

}  // namespace qm
