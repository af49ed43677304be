#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include <QString>

class QJsonObject;

// Which raw driver calls must be confirmed aloud before they run, and the short text
// the voice HUD shows while a driver call runs. Pure; any thread.
namespace qm::DriverConfirmationPolicy {

// The localized name of the running application with that process id; none when no
// such application runs or it has no name.
using RunningApplicationName = std::function<std::optional<QString>(pid_t)>;

// The question to ask before a call with this canonical tool and decoded arguments;
// none when the call needs no confirmation.
std::optional<QString> confirmationQuestion(const QString& tool, const QJsonObject& arguments,
                                            const RunningApplicationName& runningApplicationName);

// The question for choosing a menu item that quits, logs out, shuts down, restarts,
// empties the trash or deletes at once; none for any other item.
std::optional<QString> destructiveMenuQuestion(const QString& title);

// "Computer Use · …" for the tool, by its exact name; never empty.
QString activityLabel(const QString& tool);

}  // namespace qm::DriverConfirmationPolicy
