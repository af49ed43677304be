#include "Platform/FileSaver.h"

namespace qm {

FileSaver::~FileSaver() = default;

}  // namespace qm
