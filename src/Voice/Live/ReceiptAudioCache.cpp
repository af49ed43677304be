#include "Voice/Live/ReceiptAudioCache.h"

namespace qm {

std::optional<QByteArray> ReceiptAudioCache::audio(const QString& text) {
    const auto found = m_entries.constFind(text);
    if (found == m_entries.cend()) return std::nullopt;
    m_order.removeOne(text);
    m_order.append(text);
    return *found;
}

void ReceiptAudioCache::insert(const QByteArray& audio, const QString& text) {
    if (audio.isEmpty() || audio.size() > maximumEntryBytes) return;
    if (const auto found = m_entries.constFind(text); found != m_entries.cend()) {
        m_bytes -= found->size();
        m_entries.erase(found);
    }
    m_order.removeOne(text);
    while (m_bytes + audio.size() > m_maximumBytes && !m_order.isEmpty()) {
        const QString oldest = m_order.takeFirst();
        m_bytes -= m_entries.take(oldest).size();
    }
    m_entries.insert(text, audio);
    m_order.append(text);
    m_bytes += audio.size();
}

QStringList ReceiptAudioCache::words(const QString& text) {
    QStringList pieces;
    QString current;
    for (const char32_t scalar : text.toLower().normalized(QString::NormalizationForm_C).toUcs4()) {
        if (QChar::isLetterOrNumber(scalar)) {
            current += QString::fromUcs4(&scalar, 1);
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) pieces.append(current);
    return pieces;
}

bool ReceiptAudioCache::transcriptMatches(const QString& expected, const QString& actual) {
    const QStringList want = words(expected);
    return !want.isEmpty() && want == words(actual);
}

}  // namespace qm
