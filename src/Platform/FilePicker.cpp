#include "Platform/FilePicker.h"

namespace qm {

FilePicker::~FilePicker() = default;

}  // namespace qm
