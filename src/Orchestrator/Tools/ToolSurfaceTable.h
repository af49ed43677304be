#pragma once

#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

// The one data table of the tool surface: each declared tool, its typed properties
// and, for a facade, one row per action. Declarations, resolution, name sets and
// tests are all read from it. Built once; read-only afterwards; any thread.
namespace qm::ToolSurfaceTable {

enum class ArgumentType { string, integer, number, boolean, stringArray, integerArray, answerArray };

struct Property {
    QString key;
    ArgumentType type = ArgumentType::string;
    QStringList enumValues;
    std::optional<double> minimum;
    std::optional<double> maximum;
};

// What a row does beyond copying keys and fixing values.
enum class RowRule {
    plain,
    // session_mode "latest" when the model gave none.
    resumeLatest,
    // focus defaults to whether the query holds non-blank text.
    workStatusFocus,
    // click_element_sequence when "numbers" is an array.
    controlSequence,
    // The driver call is made canonical.
    canonicalDriver,
};

// The model key and the key it lands under, of one copy entry.
struct Copy {
    QString from;
    QString to;
};

struct Row {
    QString action;
    ToolName internalName;
    // Model keys copied when present, in order; "a>b" copies the model's "a" as "b".
    QStringList copies;
    // The same entries, split once.
    QList<Copy> pairs;
    QJsonObject fixed;
    // Keys that must be present as Booleans, or the call does not resolve.
    QStringList requiredBooleans;
    RowRule rule = RowRule::plain;
};

struct Tool {
    // The declared name: the facade's, or the direct tool's own.
    QString name;
    ToolFacade facade = ToolFacade::none;
    // The internal tool a direct tool is; none for a facade.
    std::optional<ToolName> directTool;
    QString description;
    // Declared properties other than "action", in declaration order.
    QList<Property> properties;
    QStringList required;
    // Empty for a direct tool.
    QList<Row> rows;
    // Undeclared names of a declared action: alias → action.
    QHash<QString, QString> actionAliases;

    bool isFacade() const { return !rows.isEmpty(); }
};

// The 18 tools in declaration order: the 14 facades, then the 4 direct tools.
const QList<Tool>& tools();

// The row of a facade's lower-cased action (aliases included); none when the action
// is unknown.
const Row* row(ToolFacade facade, const QString& action);

}  // namespace qm::ToolSurfaceTable
