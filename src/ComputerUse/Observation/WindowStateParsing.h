#pragma once

#include <optional>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm {
class ImageCodec;
}

// Reading the control daemon's window list and window state: the windows an application
// shows, the numbered controls and context lines of one window, the signature that tells
// two readings apart, and the window's image for the model. Pure; any thread.
namespace qm::ComputerControl {

// At most this many elements are asked for, parsed and numbered.
inline constexpr int maximumElements = 700;
inline constexpr int maximumContextLines = 80;

// The array under a key: the value itself when it is an array, else the first array
// under that key in the nested objects, depth first (arrays are not searched).
std::optional<QJsonArray> findArray(const QString& key, const QJsonObject& object);
// A number value; none for text or anything else.
std::optional<double> numericDouble(const QJsonValue& value);
// An integer value, or a number value that is integral.
std::optional<qint64> integerValue(const QJsonValue& value);
// The text under a key at any depth, depth first; none when absent or not text.
std::optional<QString> stringValue(const QString& key, const QJsonObject& object);

// The usable entries of a "list_windows" result, in order.
QList<ComputerControlPolicy::WindowCandidate> parsedWindows(const QJsonObject& result);

bool roleIsActionable(const QString& role);
bool roleIsEditable(const QString& role);
// The role without "AX", underscores as spaces, lower-cased: "AXPopUpButton" gives "popupbutton".
QString roleLabel(const QString& role);
// The desktop's own name of the daemon's role ("AXPopUpButton" gives "combo box"); the
// daemon's role word is never text the model reads.
QString desktopRoleName(const QString& role);

ObservedElement observedElement(const QJsonObject& element);

struct ParsedControls {
    std::vector<Control> controls;
    QStringList context;
};
ParsedControls parsedControls(const QJsonObject& windowState);

// The one heading of the nearest enclosing group that holds no other editor; empty when
// none can be told. `position` must lie inside `elements`.
QStringList destinationHeadings(qsizetype position, const std::vector<ObservedElement>& elements);

QString semanticSignature(const std::vector<Control>& controls, const QStringList& context, const QString& windowTitle);

// A screenshot file as JPEG for the model: opened without following a link, a regular
// file of at most `maximumScreenshotBytes`, decoded and re-encoded at quality 82. None for
// anything else. Blocking: call off the main thread.
inline constexpr qint64 maximumScreenshotBytes = 32LL * 1024 * 1024;
std::optional<VisualFrame> loadVisualFrame(const QString& path, ImageCodec& codec);

}  // namespace qm::ComputerControl
