#include "PlatformFakes/SimulatedDesktopScene.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

namespace qm {
namespace {

using SceneKind = SimulatedDesktopSceneError::Kind;
template <typename T>
using SceneResult = std::expected<T, SimulatedDesktopSceneError>;

// A scene is a test fixture, not a dump of a desktop: anything larger is a mistake.
constexpr qint64 kSceneMaximumBytes = 16 * 1024 * 1024;
// Deeper trees than any real window, and a bound on the reader's recursion.
constexpr int kSceneMaximumDepth = 200;

constexpr std::array<std::pair<const char*, bool SimulatedElement::*>, 7> kSceneElementFlags{{
    {"enabled", &SimulatedElement::enabled},
    {"hidden", &SimulatedElement::hidden},
    {"valueSettable", &SimulatedElement::valueSettable},
    {"secure", &SimulatedElement::secure},
    {"editable", &SimulatedElement::editable},
    {"multiline", &SimulatedElement::multiline},
    {"pressable", &SimulatedElement::pressable},
}};

std::unexpected<SimulatedDesktopSceneError> sceneMalformed(const QString& path) {
    return std::unexpected(SimulatedDesktopSceneError{SceneKind::malformed, path});
}

QString sceneChild(const QString& path, const char* key) {
    return path.isEmpty() ? QString::fromLatin1(key) : path + u'.' + QLatin1String(key);
}

QString sceneItem(const QString& path, qsizetype index) { return path + u'[' + QString::number(index) + u']'; }

SceneResult<QJsonObject> sceneObject(const QJsonValue& value, const QString& path) {
    if (!value.isObject()) return sceneMalformed(path);
    return value.toObject();
}

SceneResult<QJsonArray> sceneArray(const QJsonObject& object, const char* key, const QString& path) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return QJsonArray();
    if (!value.isArray()) return sceneMalformed(sceneChild(path, key));
    return value.toArray();
}

// A typo in a fixture would otherwise pass as a default.
SceneResult<void> sceneKnownKeys(const QJsonObject& object, std::initializer_list<const char*> keys,
                                 const QString& path) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* key : keys) known = known || it.key() == QLatin1String(key);
        if (!known) return sceneMalformed(path.isEmpty() ? it.key() : path + u'.' + it.key());
    }
    return {};
}

SceneResult<void> sceneText(const QJsonObject& object, const char* key, const QString& path, QString& into,
                            bool required = false) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() && !required) return {};
    if (!value.isString()) return sceneMalformed(sceneChild(path, key));
    into = value.toString();
    return {};
}

SceneResult<void> sceneFlag(const QJsonObject& object, const char* key, const QString& path, bool& into) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return {};
    if (!value.isBool()) return sceneMalformed(sceneChild(path, key));
    into = value.toBool();
    return {};
}

// Only an integral JSON number: 12.5 is refused, not truncated.
std::optional<int> sceneInteger(const QJsonValue& value) {
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong) return std::nullopt;
    const qint64 number = value.toInteger();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
    return int(number);
}

SceneResult<void> sceneFrame(const QJsonObject& object, const QString& path, QRect& into) {
    const QJsonValue value = object.value(QLatin1String("frame"));
    if (value.isUndefined()) return {};
    const QString at = sceneChild(path, "frame");
    if (!value.isObject()) return sceneMalformed(at);
    const QJsonObject frame = value.toObject();
    if (auto known = sceneKnownKeys(frame, {"x", "y", "width", "height"}, at); !known) return known;
    std::array<int, 4> numbers{};
    const std::array<const char*, 4> keys{"x", "y", "width", "height"};
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::optional<int> number = sceneInteger(frame.value(QLatin1String(keys[i])));
        if (!number || (i >= 2 && *number < 0)) return sceneMalformed(sceneChild(at, keys[i]));
        numbers[i] = *number;
    }
    into = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    return {};
}

SceneResult<SimulatedElement> sceneElement(const QJsonValue& value, const QString& path, int depth) {
    if (depth > kSceneMaximumDepth) return sceneMalformed(path);
    auto object = sceneObject(value, path);
    if (!object) return std::unexpected(object.error());
    if (auto known = sceneKnownKeys(*object,
                                    {"role", "title", "identifier", "value", "enabled", "hidden", "valueSettable",
                                     "secure", "editable", "multiline", "pressable", "frame", "children"},
                                    path);
        !known)
        return std::unexpected(known.error());
    SimulatedElement element;
    if (auto read = sceneText(*object, "role", path, element.role, true); !read) return std::unexpected(read.error());
    if (auto read = sceneText(*object, "title", path, element.title); !read) return std::unexpected(read.error());
    if (auto read = sceneText(*object, "identifier", path, element.identifier); !read)
        return std::unexpected(read.error());
    const QJsonValue shown = object->value(QLatin1String("value"));
    if (shown.isString())
        element.value = shown.toString();
    else if (!shown.isUndefined() && !shown.isNull())
        return sceneMalformed(sceneChild(path, "value"));
    for (const auto& [key, member] : kSceneElementFlags) {
        if (auto read = sceneFlag(*object, key, path, element.*member); !read) return std::unexpected(read.error());
    }
    if (auto read = sceneFrame(*object, path, element.frame); !read) return std::unexpected(read.error());
    auto children = sceneArray(*object, "children", path);
    if (!children) return std::unexpected(children.error());
    for (qsizetype i = 0; i < children->size(); ++i) {
        auto child = sceneElement(children->at(i), sceneItem(sceneChild(path, "children"), i), depth + 1);
        if (!child) return std::unexpected(child.error());
        element.children.push_back(std::move(*child));
    }
    return element;
}

SceneResult<SimulatedWindow> sceneWindow(const QJsonValue& value, const QString& path) {
    auto object = sceneObject(value, path);
    if (!object) return std::unexpected(object.error());
    if (auto known = sceneKnownKeys(*object, {"title", "frame", "onScreen", "content"}, path); !known)
        return std::unexpected(known.error());
    SimulatedWindow window;
    if (auto read = sceneText(*object, "title", path, window.title); !read) return std::unexpected(read.error());
    if (auto read = sceneFrame(*object, path, window.frame); !read) return std::unexpected(read.error());
    if (auto read = sceneFlag(*object, "onScreen", path, window.onScreen); !read) return std::unexpected(read.error());
    if (object->contains(QLatin1String("content"))) {
        auto content = sceneElement(object->value(QLatin1String("content")), sceneChild(path, "content"), 0);
        if (!content) return std::unexpected(content.error());
        window.content = std::move(*content);
    } else {
        window.content = {.role = QStringLiteral("AXWindow"), .title = window.title, .frame = window.frame};
    }
    return window;
}

SceneResult<SimulatedApplication> sceneApplication(const QJsonValue& value, const QString& path) {
    auto object = sceneObject(value, path);
    if (!object) return std::unexpected(object.error());
    if (auto known =
            sceneKnownKeys(*object, {"id", "name", "executable", "categories", "running", "windows", "menuBar"}, path);
        !known)
        return std::unexpected(known.error());
    SimulatedApplication application;
    if (auto read = sceneText(*object, "id", path, application.id, true); !read) return std::unexpected(read.error());
    if (application.id.isEmpty()) return sceneMalformed(sceneChild(path, "id"));
    if (auto read = sceneText(*object, "name", path, application.name, true); !read)
        return std::unexpected(read.error());
    if (auto read = sceneText(*object, "executable", path, application.executable); !read)
        return std::unexpected(read.error());
    if (auto read = sceneFlag(*object, "running", path, application.running); !read)
        return std::unexpected(read.error());
    auto categories = sceneArray(*object, "categories", path);
    if (!categories) return std::unexpected(categories.error());
    for (qsizetype i = 0; i < categories->size(); ++i) {
        if (!categories->at(i).isString()) return sceneMalformed(sceneItem(sceneChild(path, "categories"), i));
        application.categories.append(categories->at(i).toString());
    }
    auto windows = sceneArray(*object, "windows", path);
    if (!windows) return std::unexpected(windows.error());
    for (qsizetype i = 0; i < windows->size(); ++i) {
        auto window = sceneWindow(windows->at(i), sceneItem(sceneChild(path, "windows"), i));
        if (!window) return std::unexpected(window.error());
        application.windows.push_back(std::move(*window));
    }
    if (object->contains(QLatin1String("menuBar"))) {
        auto menuBar = sceneElement(object->value(QLatin1String("menuBar")), sceneChild(path, "menuBar"), 0);
        if (!menuBar) return std::unexpected(menuBar.error());
        application.menuBar = std::move(*menuBar);
    }
    return application;
}

QJsonObject sceneFrameJson(const QRect& frame) {
    return {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

QJsonObject sceneElementJson(const SimulatedElement& element) {
    QJsonObject object{{"role", element.role}};
    if (!element.title.isEmpty()) object.insert("title", element.title);
    if (!element.identifier.isEmpty()) object.insert("identifier", element.identifier);
    if (element.value) object.insert("value", *element.value);
    const SimulatedElement defaults;
    for (const auto& [key, member] : kSceneElementFlags) {
        if (element.*member != defaults.*member) object.insert(key, element.*member);
    }
    if (!element.frame.isNull()) object.insert("frame", sceneFrameJson(element.frame));
    if (!element.children.empty()) {
        QJsonArray children;
        for (const SimulatedElement& child : element.children) children.append(sceneElementJson(child));
        object.insert("children", children);
    }
    return object;
}

QJsonObject sceneApplicationJson(const SimulatedApplication& application) {
    QJsonArray windows;
    for (const SimulatedWindow& window : application.windows) {
        windows.append(QJsonObject{{"title", window.title},
                                   {"frame", sceneFrameJson(window.frame)},
                                   {"onScreen", window.onScreen},
                                   {"content", sceneElementJson(window.content)}});
    }
    QJsonObject object{{"id", application.id},
                       {"name", application.name},
                       {"executable", application.executable},
                       {"categories", QJsonArray::fromStringList(application.categories)},
                       {"running", application.running},
                       {"windows", windows}};
    if (application.menuBar) object.insert("menuBar", sceneElementJson(*application.menuBar));
    return object;
}

}  // namespace

QString describe(const SimulatedDesktopSceneError& error) {
    switch (error.kind) {
    case SceneKind::unreadable: return QStringLiteral("The scene file could not be read.");
    case SceneKind::malformed:
        return error.detail.isEmpty() ? QStringLiteral("The scene file is not a scene.")
                                      : QStringLiteral("The scene file is not a scene at %1.").arg(error.detail);
    case SceneKind::unwritable: return QStringLiteral("The scene file could not be written.");
    }
    return {};
}

namespace SimulatedDesktopScene {

std::expected<std::vector<SimulatedApplication>, SimulatedDesktopSceneError> parse(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return sceneMalformed(QString());
    const QJsonObject root = document.object();
    if (auto known = sceneKnownKeys(root, {"applications"}, QString()); !known) return std::unexpected(known.error());
    if (!root.value(QLatin1String("applications")).isArray()) return sceneMalformed(QStringLiteral("applications"));
    std::vector<SimulatedApplication> applications;
    const QJsonArray listed = root.value(QLatin1String("applications")).toArray();
    for (qsizetype i = 0; i < listed.size(); ++i) {
        auto application = sceneApplication(listed.at(i), sceneItem(QStringLiteral("applications"), i));
        if (!application) return std::unexpected(application.error());
        applications.push_back(std::move(*application));
    }
    return applications;
}

std::expected<std::vector<SimulatedApplication>, SimulatedDesktopSceneError> load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kSceneMaximumBytes)
        return std::unexpected(SimulatedDesktopSceneError{SceneKind::unreadable, {}});
    const QByteArray bytes = file.read(kSceneMaximumBytes + 1);
    if (bytes.size() > kSceneMaximumBytes || file.error() != QFileDevice::NoError)
        return std::unexpected(SimulatedDesktopSceneError{SceneKind::unreadable, {}});
    return parse(bytes);
}

QByteArray encode(const std::vector<SimulatedApplication>& applications) {
    QJsonArray listed;
    for (const SimulatedApplication& application : applications) listed.append(sceneApplicationJson(application));
    return QJsonDocument(QJsonObject{{"applications", listed}}).toJson(QJsonDocument::Indented);
}

std::expected<void, SimulatedDesktopSceneError> save(const QString& path,
                                                     const std::vector<SimulatedApplication>& applications) {
    QSaveFile file(path);
    const QByteArray bytes = encode(applications);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(SimulatedDesktopSceneError{SceneKind::unwritable, {}});
    return {};
}

}  // namespace SimulatedDesktopScene

}  // namespace qm
