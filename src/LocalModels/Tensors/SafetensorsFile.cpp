#include "LocalModels/Tensors/SafetensorsFile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

namespace {

// A header larger than this is no model's: refuse it before reading it.
constexpr std::uint64_t kHeaderLimit = 100u * 1024u * 1024u;

float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise it.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FFu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

}  // namespace

class SafetensorsFile::Mapping {
public:
    explicit Mapping(const QString& path) : file(path) {}
    ~Mapping() {
        if (bytes) file.unmap(bytes);
    }
    // Gives back the pages wholly within [begin, end): a tensor once copied is not read there
    // again, and a page read later comes back from the file.
    void release(std::uint64_t begin, std::uint64_t end) const {
        const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const std::uint64_t first = (begin + page - 1) / page * page;
        const std::uint64_t last = end / page * page;
        if (last > first) madvise(bytes + first, last - first, MADV_DONTNEED);
    }
    QFile file;
    uchar* bytes = nullptr;
    std::uint64_t size = 0;
};

std::int64_t FloatTensor::elementCount() const {
    std::int64_t count = 1;
    for (const std::int64_t extent : shape) count *= extent;
    return count;
}

SafetensorsFile::SafetensorsFile(QString path, std::shared_ptr<Mapping> mapping, QHash<QString, Entry> entries)
    : m_path(std::move(path)), m_mapping(std::move(mapping)), m_entries(std::move(entries)) {}

SafetensorsFile::~SafetensorsFile() = default;

std::expected<std::shared_ptr<const SafetensorsFile>, ModelFileError> SafetensorsFile::open(const QString& path) {
    auto mapping = std::make_shared<Mapping>(path);
    if (!mapping->file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    mapping->size = static_cast<std::uint64_t>(mapping->file.size());
    if (mapping->size < 8) return std::unexpected(ModelFileError{path, "is too short to be a safetensors file"});
    mapping->bytes = mapping->file.map(0, mapping->file.size());
    if (!mapping->bytes) return std::unexpected(ModelFileError{path, "cannot be mapped into memory"});
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, mapping->bytes, 8);
    if (headerLength > kHeaderLimit || 8 + headerLength > mapping->size)
        return std::unexpected(ModelFileError{path, "has a header longer than the file"});
    QJsonParseError parseError;
    const QJsonDocument header =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(mapping->bytes) + 8,
                                                        static_cast<qsizetype>(headerLength)),
                                &parseError);
    if (!header.isObject()) return std::unexpected(ModelFileError{path, "has a header that is not a JSON object"});
    const std::uint64_t dataStart = 8 + headerLength;
    const std::uint64_t dataSize = mapping->size - dataStart;
    QHash<QString, Entry> entries;
    const QJsonObject object = header.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("__metadata__")) continue;
        const QJsonObject description = it.value().toObject();
        const QJsonArray shape = description.value("shape").toArray();
        const QJsonArray offsets = description.value("data_offsets").toArray();
        Entry entry;
        entry.type = description.value("dtype").toString();
        // The element count must fit in 64 bits: a shape whose product wraps would match a small
        // byte range.
        std::uint64_t elements = 1;
        for (const QJsonValue extent : shape) {
            if (!extent.isDouble() || extent.toDouble() < 0 || extent.toDouble() > static_cast<double>(dataSize) ||
                extent.toDouble() != std::floor(extent.toDouble()))
                return std::unexpected(ModelFileError{path, "has a tensor of a negative or unreadable shape"});
            entry.shape.push_back(static_cast<std::int64_t>(extent.toDouble()));
            if (__builtin_mul_overflow(elements, static_cast<std::uint64_t>(entry.shape.back()), &elements) ||
                elements > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(ModelFileError{path, "has a tensor of an impossible shape"});
        }
        if (offsets.size() != 2) return std::unexpected(ModelFileError{path, "has a tensor without its byte range"});
        const double begin = offsets[0].toDouble(-1);
        const double end = offsets[1].toDouble(-1);
        if (begin < 0 || end < begin || end > static_cast<double>(dataSize))
            return std::unexpected(ModelFileError{path, "has a tensor outside the file"});
        entry.begin = dataStart + static_cast<std::uint64_t>(begin);
        entry.end = dataStart + static_cast<std::uint64_t>(end);
        entries.insert(it.key(), std::move(entry));
    }
    return std::shared_ptr<const SafetensorsFile>(new SafetensorsFile(path, std::move(mapping), std::move(entries)));
}

std::expected<FloatTensor, ModelFileError> SafetensorsFile::floats(const QString& name) const {
    const auto found = m_entries.constFind(name);
    if (found == m_entries.constEnd()) return std::unexpected(ModelFileError{m_path, "lacks the tensor " + name});
    const Entry& entry = *found;
    FloatTensor tensor;
    tensor.shape = entry.shape;
    // The shape's product, which a hostile header could make overflow.
    std::uint64_t count = 1;
    for (const std::int64_t extent : entry.shape)
        if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(extent), &count) || count > (1ULL << 40))
            return std::unexpected(
                ModelFileError{m_path, "holds " + name + " in a size that does not match its shape"});
    const std::uint64_t bytes = entry.end - entry.begin;
    const uchar* start = m_mapping->bytes + entry.begin;
    std::uint64_t width = 0;
    if (entry.type == QLatin1String("F32"))
        width = 4;
    else if (entry.type == QLatin1String("F16") || entry.type == QLatin1String("BF16"))
        width = 2;
    else
        return std::unexpected(ModelFileError{m_path, "holds " + name + " as " + entry.type + ", not as floats"});
    std::uint64_t expected = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), width, &expected) || bytes != expected)
        return std::unexpected(ModelFileError{m_path, "holds " + name + " in a size that does not match its shape"});
    if (width == 4 && reinterpret_cast<std::uintptr_t>(start) % alignof(float) == 0) {
        tensor.data = reinterpret_cast<const float*>(start);
        tensor.keepAlive = m_mapping;
        return tensor;
    }
    auto converted = std::make_shared<std::vector<float>>(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (width == 4) {
            std::memcpy(&(*converted)[static_cast<std::size_t>(i)], start + i * 4, 4);
            continue;
        }
        std::uint16_t half = 0;
        std::memcpy(&half, start + i * 2, 2);
        (*converted)[static_cast<std::size_t>(i)] = entry.type == QLatin1String("F16")
                                                        ? halfToFloat(half)
                                                        : std::bit_cast<float>(static_cast<std::uint32_t>(half) << 16);
    }
    m_mapping->release(entry.begin, entry.end);
    tensor.data = converted->data();
    tensor.keepAlive = converted;
    return tensor;
}

FloatTensor SafetensorsFile::ShapedReader::read(const QString& name, const std::vector<std::int64_t>& shape) {
    if (m_error) return {};
    auto tensor = m_file.floats(m_prefix + name);
    if (!tensor) {
        m_error = tensor.error();
        return {};
    }
    if (tensor->shape != shape) {
        m_error = ModelFileError{m_prefix + name, "has another shape than config.json gives"};
        return {};
    }
    return std::move(*tensor);
}

}  // namespace qm
