#include "ComputerUse/Runtime/CuaDaemonTransport.h"

#include <QSet>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::CuaDriverSessionPolicy {

bool acceptsSession(const QString& tool) { return DriverToolVocabulary::controllerSessionTools().contains(tool); }

QJsonObject labeled(QJsonObject arguments, const QString& tool) {
    if (!acceptsSession(tool)) return arguments;
    const QJsonValue session = arguments.value(QLatin1String("session"));
    // A caller's own label wins.
    if (session.isString() && !session.toString().isEmpty()) return arguments;
    arguments.insert(QStringLiteral("session"), QStringLiteral("quillmere"));
    return arguments;
}

}  // namespace qm::CuaDriverSessionPolicy
