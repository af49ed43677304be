#include "UI/Chat/AgentPermissionCardValues.h"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QLocale>
#include <QVariantList>

#include "Foundation/Text/DisplayText.h"

namespace qm::AgentPermissionCardValues {

QVariantMap values(const AgentPermissionRequest& request, const QString& agent) {
    QVariantList options;
    for (const AgentPermissionOption& option : request.options) {
        options.append(QVariantMap{{QStringLiteral("id"), option.id},
                                   {QStringLiteral("label"), option.label},
                                   {QStringLiteral("kind"), rawValue(option.kind)}});
    }
    QString prefix;
    if (request.resolution) {
        prefix = *request.resolution;
        if (request.resolvedAt) {
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(request.resolvedAt->time_since_epoch());
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(since.count(), Qt::LocalTime);
            prefix += QStringLiteral(" · ") + QLocale().toString(local, QStringLiteral("H:mm"));
        }
        prefix += QStringLiteral(" · ");
    }
    const QString title = DisplayText::withControlsShown(request.title);
    const QString detail = DisplayText::withControlsShown(request.detail.value_or(QString()));
    const QString subject = request.detail ? detail : title;
    // Agents name the action ("Run Bash Command") or only the tool ("Bash"); a tool's name
    // is a noun, so it reads as using the tool.
    const bool bareToolName =
        !request.title.isEmpty() &&
        std::none_of(request.title.cbegin(), request.title.cend(), [](QChar character) { return character.isSpace(); });
    const QString header =
        bareToolName ? agent + QStringLiteral(" wants to use ") + title
                     : agent + QStringLiteral(" wants to ") + DisplayText::withControlsShown(request.title.toLower());
    return {{QStringLiteral("requestID"), request.id},
            {QStringLiteral("header"), header},
            {QStringLiteral("accessibleLabel"), QStringLiteral("Permission request: ") + title},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("description"), DisplayText::withControlsShown(request.description.value_or(QString()))},
            {QStringLiteral("options"), options},
            {QStringLiteral("resolved"), request.resolution.has_value()},
            {QStringLiteral("receiptPrefix"), prefix},
            {QStringLiteral("receiptSubject"), subject},
            {QStringLiteral("receipt"), request.resolution ? prefix + subject : QString()}};
}

}  // namespace qm::AgentPermissionCardValues
