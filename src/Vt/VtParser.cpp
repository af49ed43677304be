#include "Vt/VtParser.h"

#include <algorithm>
#include <array>

#include "Vt/VtParserImpl.h"

namespace qm {

void VtParserHandler::printAscii(const char* bytes, std::size_t count) {
    std::array<char32_t, 256> codePoints;
    while (count > 0) {
        const std::size_t part = std::min(count, codePoints.size());
        for (std::size_t i = 0; i < part; ++i) codePoints[i] = char32_t(std::uint8_t(bytes[i]));
        print(codePoints.data(), part);
        bytes += part;
        count -= part;
    }
}

template class VtBasicParser<VtParserHandler>;

}  // namespace qm
