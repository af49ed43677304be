#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qm {

// The plain-text record of a terminal's output: the byte stream decoded as
// UTF-8 across chunk boundaries, capped in size. A chunk that alone is above
// the cap replaces the text with its own end (which keeps fewer characters than
// a trim only where characters are joined from many code points). Main thread
// only.
class TranscriptBuffer {
public:
    static constexpr qsizetype defaultMaxBytes = 96'000;
    // What a trim keeps, in user-perceived characters: about half the cap, so
    // trims are rare.
    static constexpr qsizetype trimmedCharacters = 48'000;
    // Undecodable bytes are held back at most this long before they are
    // written out with replacement characters.
    static constexpr qsizetype maxPendingBytes = 8;
    // Of a chunk above the cap, the end a trim could keep: enough bytes for
    // `trimmedCharacters` characters of up to four bytes each and the one
    // before them. Only that end is decoded, so a flood read in large slices
    // costs the transcript a bounded amount per slice.
    static constexpr qsizetype keptTailBytes = 4 * (trimmedCharacters + 1);

    explicit TranscriptBuffer(qsizetype maxBytes = defaultMaxBytes) : m_maxBytes(maxBytes) {}

    void ingest(QByteArrayView bytes);
    // Drops the text and any held-back bytes; the cap stays.
    void clear();

    const QString& text() const { return m_text; }
    qsizetype maxBytes() const { return m_maxBytes; }
    const QByteArray& pendingUTF8() const { return m_pendingUTF8; }

    // Removes terminal control sequences and turns CR LF and lone CR into LF.
    static QString stripANSI(const QString& text);
    // The last `lines` non-blank lines of the cleaned text, joined with LF.
    static QString tail(const QString& text, qsizetype lines);
    // The UTF-16 unit is a whole user-perceived character wherever it stands,
    // apart from CR LF (true for a subset only; false says nothing).
    static bool standsAlone(char16_t unit);

private:
    // `utf8Bytes`: the text's length in UTF-8 when the caller knows it, else -1.
    void append(QString decoded, qsizetype utf8Bytes = -1);

    QString m_text;
    qsizetype m_textUtf8Length = 0;
    qsizetype m_maxBytes;
    QByteArray m_pendingUTF8;
};

}  // namespace qm
