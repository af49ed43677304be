#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace qm {

// A neutral description of the structure an on-device answer must take: the
// system model's own schema types are built from it by the implementation.
struct OnDeviceGenerationSchema {
    enum class Kind { object, choice, string, boolean, integer, number, array };

    struct Property;

    Kind kind = Kind::string;
    QString name;                                           // object and choice
    std::optional<QString> description;                     // object and choice
    std::vector<Property> properties;                       // object, in order
    QStringList choices;                                    // choice
    std::optional<std::pair<qint64, qint64>> integerRange;  // integer, inclusive
    std::shared_ptr<OnDeviceGenerationSchema> items;        // array
    std::optional<qint64> minimumElements;                  // array
    std::optional<qint64> maximumElements;                  // array
};

struct OnDeviceGenerationSchema::Property {
    QString name;
    std::optional<QString> description;
    OnDeviceGenerationSchema schema;
    bool isOptional = false;
};

// The operating system's on-device language model. Main thread.
class OnDeviceLanguageModel {
public:
    virtual ~OnDeviceLanguageModel();

    // Whether the model can answer now.
    virtual bool isAvailable() const = 0;
    // One generation in a fresh session with `instructions`: the JSON text of the
    // structured answer, or nothing when generation failed. `stop`: stop waiting.
    virtual QCoro::Task<std::optional<QByteArray>> respond(QString instructions, QString prompt,
                                                           OnDeviceGenerationSchema schema, int maximumResponseTokens,
                                                           std::stop_token stop) = 0;

    // The system's model. Debian ships none, so on Linux it reports itself
    // unavailable and answers nothing.
    static OnDeviceLanguageModel& system();
};

}  // namespace qm
