#pragma once

#include <optional>

#include <QString>

namespace qm {

// What the clipboard holds that the assistant reads.
struct ClipboardContents {
    std::optional<QString> text;  // none when it holds no plain text
    bool hasImage = false;
};

// The desktop's clipboard. Main thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    virtual ClipboardContents read() = 0;
    // Clears the clipboard and puts the text on it; false when it was not accepted.
    virtual bool setText(const QString& text) = 0;
};

}  // namespace qm
