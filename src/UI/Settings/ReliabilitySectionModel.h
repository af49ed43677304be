#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace qm {

class ErrorCenter;
class RequestMetricsStore;
class UsageStore;

// The two reliability sections of the settings sheet: the observed requests (from
// the request metrics) and the individual action results with the recent activity
// log (from the usage store), with the log's expand, clear and reset actions. Follows
// both stores as they publish. Main thread only.
class ReliabilitySectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // "Last N completed requests (up to 256), …".
    Q_PROPERTY(QString requestLine READ requestLine NOTIFY requestsChanged)
    // Each row: "label" and "value".
    Q_PROPERTY(QVariantList requestRows READ requestRows NOTIFY requestsChanged)
    // Each row: "label", "thisRun", "allTime" and "emphasized".
    Q_PROPERTY(QVariantList usageRows READ usageRows NOTIFY usageChanged)
    // Newest first; each row: "id", "kind" ("command", "user" or "tandrel"), "symbol", "time" and "text".
    Q_PROPERTY(QVariantList activityRows READ activityRows NOTIFY activityChanged)
    Q_PROPERTY(bool hasActivity READ hasActivity NOTIFY activityChanged)
    Q_PROPERTY(bool showsExpand READ showsExpand NOTIFY activityChanged)
    Q_PROPERTY(bool showAllActivity READ showAllActivity NOTIFY activityChanged)
    Q_PROPERTY(QString expandTitle READ expandTitle NOTIFY activityChanged)
    Q_PROPERTY(QString expandAccessibleName READ expandAccessibleName NOTIFY activityChanged)
    Q_PROPERTY(QString expandHelp READ expandHelp NOTIFY activityChanged)

public:
    ReliabilitySectionModel(RequestMetricsStore& requests, UsageStore& usage, ErrorCenter& errors,
                            QObject* parent = nullptr);
    ~ReliabilitySectionModel() override;

    QString requestLine() const;
    QVariantList requestRows() const;
    QVariantList usageRows() const;
    QVariantList activityRows() const;
    bool hasActivity() const;
    bool showsExpand() const;
    bool showAllActivity() const { return m_showAllActivity; }
    QString expandTitle() const;
    QString expandAccessibleName() const;
    QString expandHelp() const;

    // The log shows its short form again.
    Q_INVOKABLE void collapse();
    Q_INVOKABLE void toggleExpanded();
    // Empties the log at once; a failed save is reported as an error toast. Either way
    // the log starts collapsed again.
    Q_INVOKABLE void clearActivity();
    // Zeroes the counters of this run and of all time; the log stays.
    Q_INVOKABLE void resetTotals();

Q_SIGNALS:
    void requestsChanged();
    void usageChanged();
    void activityChanged();

private:
    QPointer<RequestMetricsStore> m_requests;
    QPointer<UsageStore> m_usage;
    ErrorCenter& m_errors;
    bool m_showAllActivity = false;
};

}  // namespace qm
