#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// A tensor as 32-bit floats, row-major. `data` points into the mapped file when it holds
// float32, or into `converted` when it held float16 or bfloat16; either stays valid while
// the tensor (or the file) lives.
struct FloatTensor {
    std::vector<std::int64_t> shape;
    const float* data = nullptr;
    std::shared_ptr<const void> keepAlive;

    std::int64_t elementCount() const;
    std::int64_t dimension(std::size_t index) const { return index < shape.size() ? shape[index] : 0; }
};

// A safetensors file, mapped read-only: an 8-byte little-endian header length, a JSON
// header naming each tensor's type, shape and byte range, then the bytes. Pages are read
// as the network touches them. Any thread once opened.
class SafetensorsFile {
public:
    static std::expected<std::shared_ptr<const SafetensorsFile>, ModelFileError> open(const QString& path);
    ~SafetensorsFile();

    QStringList names() const { return m_entries.keys(); }
    bool contains(const QString& name) const { return m_entries.contains(name); }
    // The tensor as floats; an error when it is missing, of another type, or its bytes do
    // not match its shape.
    std::expected<FloatTensor, ModelFileError> floats(const QString& name) const;

    // Reads a network's tensors one after another, each of the shape its config gives,
    // under a common name prefix; the first failure is kept and every later read gives an
    // empty tensor, so a loader reads all and checks once.
    class ShapedReader {
    public:
        explicit ShapedReader(const SafetensorsFile& file, QString prefix = {})
            : m_file(file), m_prefix(std::move(prefix)) {}
        FloatTensor read(const QString& name, const std::vector<std::int64_t>& shape);
        const std::optional<ModelFileError>& error() const { return m_error; }

    private:
        const SafetensorsFile& m_file;
        QString m_prefix;
        std::optional<ModelFileError> m_error;
    };

    struct Entry {
        QString type;
        std::vector<std::int64_t> shape;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    class Mapping;

private:
    SafetensorsFile(QString path, std::shared_ptr<Mapping> mapping, QHash<QString, Entry> entries);

    QString m_path;
    std::shared_ptr<Mapping> m_mapping;
    QHash<QString, Entry> m_entries;
};

}  // namespace qm
