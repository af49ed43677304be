#pragma once

#include <QSet>
#include <QString>

class QJsonObject;

namespace qm {
struct GateBindings;
}

// Whether the user's words ask for an action at all, or only ask about one, imagine one,
// give one as an example or quote it. The gate acts on none of the latter. Pure, no
// state; any thread; every input gives an answer.
namespace qm::IntentAuthority {

// The verbs that start a direct command.
const QSet<QString>& actionVerbs();

// True when the words do not directly ask for an action (a question, a hypothetical, a
// request to explain). Empty text is authorising (false).
bool isNonAuthorizingSpeechAct(const QString& text);

// Only a yes: "yes", "sure, go ahead", "ok please do it", with nothing asked or added.
bool isPlainApproval(const QString& text);

// The narrower test for explicit question, example and quotation framing. Empty text is
// non-authorising (true).
bool explicitlyFramesActionAsNonAuthorizing(const QString& text);

// The framing test applied to the words before the spoken name of the call's terminal
// ("terminal", the bound title); the whole intent when the name is not spoken.
bool terminalOuterFrameIsNonAuthorizing(const QJsonObject& args, const QString& intent);
bool terminalOuterFrameIsNonAuthorizing(const QJsonObject& args, const GateBindings& bound, const QString& intent);

// Some clause orders a delivery to an agent in plain imperative form; never when the
// text quotes anything.
bool hasDirectTerminalCommandClause(const QString& text);

// The text holds a quotation mark, or an apostrophe that is not inside a word.
bool containsQuotedCommandDelimiter(const QString& text);

}  // namespace qm::IntentAuthority
