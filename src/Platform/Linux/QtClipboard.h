#pragma once

#include "Platform/Clipboard.h"

namespace qm {

// The system clipboard through Qt; empty without a GUI application.
class QtClipboard final : public Clipboard {
public:
    ClipboardContents read() override;
    bool setText(const QString& text) override;
};

}  // namespace qm
