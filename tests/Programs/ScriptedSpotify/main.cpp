// A scripted stand-in for the Spotify desktop application, for the tests of the Spotify play
// flow: an accessible window with the search field (Ctrl+Shift+L focuses it, Return searches
// the catalog), result rows shaped as Spotify's (a song link, the word "Song", an artist link
// and the row's own Play or Pause control), and Spotify's MPRIS player on the session bus. It
// plays a quiet tone through pacat while the player is Playing. It prints nothing.
//
//   scripted-spotify --catalog=FILE [--search=TEXT] [--force-renderer-accessibility]
//
// --search: shows the results of that search at start, as the benchmark reads them.
// FILE: a JSON array of {"id", "title", "artist", "album"}; "id" is the 22-character track id.

#include <cmath>

#include <QAccessible>
#include <string_view>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "MprisPlayer.h"
#include "ResultLink.h"

namespace {

QList<CatalogTrack> readCatalog(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<CatalogTrack> catalog;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject track = value.toObject();
        catalog.append({track.value("id").toString(), track.value("title").toString(), track.value("artist").toString(),
                        track.value("album").toString()});
    }
    return catalog;
}

QString artistID(const QString& artist) {
    QString id = artist;
    id.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    return (id + QString(22, u'0')).left(22);
}

// A quiet 440 Hz tone on the default sink while the player plays; nothing when no sound server answers.
class Tone {
public:
    Tone() {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { feed(); });
    }
    ~Tone() { setPlaying(false); }

    void setPlaying(bool playing) {
        if (playing && !m_pacat) {
            m_pacat = new QProcess;
            m_pacat->setStandardOutputFile(QProcess::nullDevice());
            m_pacat->setStandardErrorFile(QProcess::nullDevice());
            m_pacat->start(QStringLiteral("pacat"),
                           {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                            QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                            QStringLiteral("--client-name=scripted-spotify")});
            m_timer.start();
        } else if (!playing && m_pacat) {
            m_timer.stop();
            m_pacat->kill();
            m_pacat->waitForFinished(1000);
            delete m_pacat;
            m_pacat = nullptr;
        }
    }

private:
    void feed() {
        if (!m_pacat || m_pacat->state() != QProcess::Running) return;
        QByteArray samples(800 * 2, Qt::Uninitialized);  // 50 ms
        for (int i = 0; i < 800; ++i) {
            const auto sample = qint16(3000 * std::sin(2 * M_PI * 440 * double(m_phase++) / 16000));
            samples[2 * i] = char(sample & 0xff);
            samples[2 * i + 1] = char((sample >> 8) & 0xff);
        }
        m_pacat->write(samples);
    }

    QPointer<QProcess> m_pacat;
    QTimer m_timer;
    qint64 m_phase = 0;
};

class SpotifyWindow final : public QMainWindow {
public:
    SpotifyWindow(QList<CatalogTrack> catalog, MprisPlayer& player) : m_catalog(std::move(catalog)), m_player(player) {
        setWindowTitle(QStringLiteral("Spotify"));
        auto* content = new QWidget(this);
        auto* layout = new QVBoxLayout(content);
        m_search = new QLineEdit(content);
        m_search->setAccessibleName(QStringLiteral("What do you want to play?"));
        layout->addWidget(m_search);
        m_results = new QWidget(content);
        m_results->setAccessibleName(QStringLiteral("Search results"));
        m_resultsLayout = new QVBoxLayout(m_results);
        layout->addWidget(m_results, 1);
        setCentralWidget(content);
        resize(720, 560);

        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), this);
        QObject::connect(shortcut, &QShortcut::activated, m_search, [this] {
            m_search->setFocus(Qt::ShortcutFocusReason);
            m_search->selectAll();
        });
        QObject::connect(m_search, &QLineEdit::returnPressed, this, [this] { search(m_search->text()); });
        m_player.changed = [this] {
            refreshControls();
            m_tone.setPlaying(m_player.status() == u"Playing");
        };
    }

    void search(const QString& query) {
        while (QLayoutItem* item = m_resultsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_controls.clear();
        for (const CatalogTrack& track : std::as_const(m_catalog))
            if (matches(query, track)) addRow(track);
        if (m_controls.isEmpty())
            m_resultsLayout->addWidget(
                new QLabel(QStringLiteral("No results found for \"%1\"").arg(query.simplified()), m_results));
        m_resultsLayout->addStretch(1);
    }

private:
    // Spotify's fielded search (track:"…" artist:"…") matches whole fields; other words are
    // looked for in the title and artist.
    static bool matches(const QString& query, const CatalogTrack& track) {
        static const QRegularExpression field(QStringLiteral(R"re((track|artist):"((?:[^"\\]|\\.)*)")re"));
        QString rest = query;
        bool any = false;
        for (auto it = field.globalMatch(query); it.hasNext();) {
            const auto match = it.next();
            QString value = match.captured(2);
            value.replace(QStringLiteral("\\\""), QStringLiteral("\""))
                .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            const QString& against = match.captured(1) == u"track" ? track.title : track.artist;
            if (against.compare(value, Qt::CaseInsensitive) != 0) return false;
            rest.remove(match.captured(0));
            any = true;
        }
        const QString wanted = rest.simplified().toCaseFolded();
        if (wanted.isEmpty()) return any;
        return (track.title + u' ' + track.artist).toCaseFolded().contains(wanted);
    }

    void addRow(const CatalogTrack& track) {
        auto* row = new QGroupBox(m_results);
        row->setAccessibleName(track.title);
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(
            new ResultLink(track.title, QStringLiteral("https://open.spotify.com/track/") + track.id, row));
        layout->addWidget(new QLabel(QStringLiteral("Song"), row));
        layout->addWidget(new ResultLink(
            track.artist, QStringLiteral("https://open.spotify.com/artist/") + artistID(track.artist), row));
        auto* control = new QPushButton(row);
        layout->addWidget(control);
        m_resultsLayout->addWidget(row);
        m_controls.append({control, track});
        QObject::connect(control, &QPushButton::clicked, this, [this, track] {
            const CatalogTrack* current = m_player.current();
            if (current && current->id == track.id && m_player.status() == u"Playing")
                m_player.setStatus(QStringLiteral("Paused"));
            else
                m_player.play(track);
        });
        refreshControls();
    }

    // Each row's control reads Pause while its track plays, else Play.
    void refreshControls() {
        const CatalogTrack* current = m_player.current();
        for (const auto& [control, track] : std::as_const(m_controls)) {
            const bool playing = current && current->id == track.id && m_player.status() == u"Playing";
            const QString label = (playing ? QStringLiteral("Pause ") : QStringLiteral("Play ")) + track.title;
            control->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
            control->setAccessibleName(label);
        }
    }

    QList<CatalogTrack> m_catalog;
    MprisPlayer& m_player;
    Tone m_tone;
    QLineEdit* m_search = nullptr;
    QWidget* m_results = nullptr;
    QVBoxLayout* m_resultsLayout = nullptr;
    QList<std::pair<QPushButton*, CatalogTrack>> m_controls;
};

}  // namespace

int main(int argc, char** argv) {
    // Like the real client, the window is readable from the start only when asked for
    // accessibility on the command line; else only once the desktop's bus says it is on.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--force-renderer-accessibility")
            qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("spotify"));
    QAccessible::installFactory(&ResultLink::accessibleFactory);
    QString catalogPath;
    QString initialSearch;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (argument.startsWith(u"--catalog=")) catalogPath = argument.mid(10);
        if (argument.startsWith(u"--search=")) initialSearch = argument.mid(9);
    }
    const QList<CatalogTrack> catalog = readCatalog(catalogPath);
    MprisPlayer player(QDBusConnection::sessionBus(), catalog);
    if (!player.start()) return 2;
    SpotifyWindow window(catalog, player);
    if (!initialSearch.isEmpty()) window.search(initialSearch);
    window.show();
    return QApplication::exec();
}
