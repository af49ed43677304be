#pragma once

#include <dlfcn.h>

namespace qm {

// The function `name` of a library opened with dlopen, into `function`; false when the
// library has no such symbol. Libraries loaded on first use resolve their functions so.
template <typename Function>
bool resolveSymbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace qm
