#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

namespace qm {

// The effect signature of a browser field fill: what is typed and whether it is submitted,
// so that a model call repeating a fill the fast path already performs is recognised. Pure.
class DirectBrowserFillPolicy {
public:
    // "text:<UTF-8 bytes>:<text>|submit:<0 or 1>" of the normalised text; none when the field
    // or the text is blank. The field must be named but is not part of the signature.
    static std::optional<QString> effectSignature(const QString& field, const QString& text, bool submit);
    // Reads "field", "text" (both text, else none) and "submit" (false unless a Boolean true).
    static std::optional<QString> effectSignature(const QJsonObject& args);

    DirectBrowserFillPolicy() = delete;
};

}  // namespace qm
