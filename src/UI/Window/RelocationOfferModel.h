#pragma once

#include <expected>
#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/Update/UpdateError.h"

namespace qm {

// The move offer of a bundle started outside both install folders, shown before any
// service starts: the question, the copy while it runs, and the warning when it failed.
// It decides; the application acts on `finished`, emitted once. Main thread only.
class RelocationOfferModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(QString moveButtonText READ moveButtonText CONSTANT)
    Q_PROPERTY(QString failureTitle READ failureTitle CONSTANT)
    Q_PROPERTY(bool moving READ moving NOTIFY stageChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stageChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stageChanged)

public:
    enum class Stage { offering, moving, failed, finished };
    enum class Outcome {
        launchHere,     // go on from where it runs now
        relaunchThere,  // the helper reopens the moved copy: quit
    };

    struct Actions {
        // Places the verified copy; the bundle to reopen.
        std::function<QCoro::Task<std::expected<QString, UpdateError>>()> install;
        // Starts the helper that reopens `destination` once this process has quit.
        std::function<std::expected<void, UpdateError>(const QString& destination)> scheduleRelaunch;
    };

    // `folder`: where the copy goes, as the user reads it ("~/.local/opt"); `places`: the
    // folders updates install from ("/opt or ~/.local/opt").
    RelocationOfferModel(QString folder, QString places, Actions actions, QObject* parent = nullptr);

    QString title() const;
    QString informativeText() const;
    QString moveButtonText() const;
    static QString failureTitle() { return QStringLiteral("Quillmere couldn't move itself"); }
    Stage stage() const { return m_stage; }
    bool moving() const { return m_stage == Stage::moving; }
    bool failed() const { return m_stage == Stage::failed; }
    QString failureMessage() const { return m_failureMessage; }

    // "Move to …": copies, schedules the reopening, then finishes with `relaunchThere`.
    Q_INVOKABLE void move();
    // "Not Now".
    Q_INVOKABLE void notNow();
    // "Continue from Here", after a failure.
    Q_INVOKABLE void continueFromHere();
    // The window's close button or Escape: "Not Now" while asking, "Continue from Here"
    // after a failure; nothing while the copy runs. False when it was refused.
    Q_INVOKABLE bool dismiss();

Q_SIGNALS:
    void stageChanged();
    void finished(qm::RelocationOfferModel::Outcome outcome);

private:
    static QCoro::Task<> runMove(QPointer<RelocationOfferModel> model);
    void fail(const UpdateError& error);
    void finish(Outcome outcome);

    QString m_folder;
    QString m_places;
    Actions m_actions;
    Stage m_stage = Stage::offering;
    QString m_failureMessage;
};

}  // namespace qm
