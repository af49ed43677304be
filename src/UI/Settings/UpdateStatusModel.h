#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace qm {

class UpdatePublication;

// What the Updates section, the toolbar's update button and its popover show of the
// update center, and the three things they start: a visible check, the install run and
// the settings sheet. Main thread.
class UpdateStatusModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString releaseVersion READ releaseVersion NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(qlonglong currentBuild READ currentBuild CONSTANT)
    // "idle", "checking", "downloading", "installing" or "failed".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // The whole percentage, never rounded up.
    Q_PROPERTY(int percent READ percent NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    // "Last checked <time> — Quillmere also checks automatically."; empty before any check.
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY changed)
    // The last check heard the feed and found nothing newer.
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY changed)
    // The toolbar capsule's text: "Update <version>", "Downloading <n>%" or "Installing".
    Q_PROPERTY(QString dockTitle READ dockTitle NOTIFY changed)

public:
    struct Commands {
        std::function<void()> check;
        std::function<void()> install;
        std::function<void()> openSettings;
    };

    UpdateStatusModel(UpdatePublication& publication, QString currentVersion, qint64 currentBuild, Commands commands,
                      QObject* parent = nullptr);

    bool available() const;
    QString releaseVersion() const;
    QString releaseNotes() const;
    QString currentVersion() const { return m_currentVersion; }
    qlonglong currentBuild() const { return m_currentBuild; }
    QString phase() const;
    double progress() const;
    int percent() const;
    QString failureMessage() const;
    QString lastCheckedText() const;
    bool upToDate() const;
    QString dockTitle() const;

    // The whole percentage of a fraction, dropping what is below one percent: a fraction
    // outside 0…1 (or not a number) shows as its nearest end.
    static int wholePercent(double fraction);

    Q_INVOKABLE void check();
    Q_INVOKABLE void install();
    Q_INVOKABLE void openSettings();

Q_SIGNALS:
    void changed();

private:
    QPointer<UpdatePublication> m_publication;
    QString m_currentVersion;
    qint64 m_currentBuild = 0;
    Commands m_commands;
};

}  // namespace qm
