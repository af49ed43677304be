#pragma once

#include <QHash>
#include <QtGlobal>

namespace qm {

// The registered shortcuts by slot, each with the handle the system returned
// for it, which unregistering needs.
template <typename Handle>
struct HotkeyBindingRegistry {
    struct Binding {
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        Handle handle{};
    };

    QHash<quint32, Binding> bindings;
};

}  // namespace qm
