#pragma once

#include <optional>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace qm {

// Verified receipt audio by its text, bounded by bytes, least recently used
// evicted first. Main thread only.
class ReceiptAudioCache {
public:
    static constexpr qsizetype defaultMaximumBytes = 4'194'304;
    // No single receipt is longer than this.
    static constexpr qsizetype maximumEntryBytes = 720'000;

    explicit ReceiptAudioCache(qsizetype maximumBytes = defaultMaximumBytes) : m_maximumBytes(maximumBytes) {}

    // A hit counts as a use.
    std::optional<QByteArray> audio(const QString& text);
    void insert(const QByteArray& audio, const QString& text);
    qsizetype bytes() const { return m_bytes; }
    const QStringList& order() const { return m_order; }

    // The words said are the words asked for: case, punctuation and spacing aside,
    // every word, its order and every number must match.
    static bool transcriptMatches(const QString& expected, const QString& actual);
    static QStringList words(const QString& text);

private:
    qsizetype m_maximumBytes;
    QHash<QString, QByteArray> m_entries;
    QStringList m_order;
    qsizetype m_bytes = 0;
};

}  // namespace qm
