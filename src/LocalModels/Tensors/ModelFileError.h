#pragma once

#include <expected>

#include <QJsonObject>
#include <QString>

namespace qm {

// A model's file that could not be read or does not hold what the network needs: the file
// and the one sentence the user reads.
struct ModelFileError {
    QString file;
    QString problem;
    friend bool operator==(const ModelFileError&, const ModelFileError&) = default;
};

QString describe(const ModelFileError& error);

// A model's config.json (or another small JSON file of it) as one object: a file too large to be
// a model's config, or not an object, is said so rather than read as empty.
std::expected<QJsonObject, ModelFileError> readConfigObject(const QString& path);

}  // namespace qm
