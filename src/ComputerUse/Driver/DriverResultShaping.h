#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>

// What a raw driver result becomes before the voice model reads it: inline images and
// local file paths taken out (the first image kept aside as a JPEG for the vision
// channel), and the whole kept within a byte budget by shedding the least useful parts
// first. Pure; any thread.
namespace qm::DriverResultShaping {

// A longer text under an image-like key is taken for inline image data.
inline constexpr qsizetype inlineImageCharacters = 4000;
inline constexpr int jpegQuality = 82;
// Narrower or lower images are not worth converting.
inline constexpr int minimumImageSide = 2;
// The budget of the result serialised as compact JSON with sorted keys.
inline constexpr qsizetype voiceBudgetBytes = 12000;
inline constexpr qsizetype treeMarkdownCharacters = 6000;
inline constexpr qsizetype partialJsonCharacters = 12000;

// The keys whose arrays may be shortened, in the order they are tried.
const QStringList& trimmableListKeys();

// The image re-encoded as JPEG; none for data that is no image of at least 2 by 2
// pixels, or that cannot be encoded.
std::optional<QByteArray> jpeg(const QByteArray& imageData);

// The value without image blocks' data, long inline image texts, "screenshot_file_path"
// and "debug_image_path" at any depth. The first image met is appended to `images` as a
// JPEG, and only while `images` is empty.
QJsonValue sanitized(const QJsonValue& value, QList<QByteArray>& images);

// The result unchanged when it fits the budget; otherwise smaller, with
// "truncated_for_voice" saying what was cut (true when only partial JSON is left).
QJsonObject bounded(const QJsonObject& result);

}  // namespace qm::DriverResultShaping
