#include "ComputerUse/Observation/WindowStateParsing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include <QHash>
#include <QImage>
#include <QSet>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "DispatchAuthority/ComputerControl/ComputerControlObservationIntegrityPolicy.h"
#include "Platform/ImageCodec.h"

namespace qm::ComputerControl {
namespace {

constexpr int kParsingJpegQuality = 82;
constexpr int kParsingDescendantTexts = 3;
const QString kParsingEmDash = QStringLiteral(" \u2014 ");
const QString kParsingMiddleDot = QStringLiteral(" \u00B7 ");

const QStringList& actionableRoleWords() {
    static const QStringList words{"button",          "link",        "textfield",  "textarea",    "searchfield",
                                   "securetextfield", "combobox",    "checkbox",   "radiobutton", "popup",
                                   "menuitem",        "row",         "cell",       "tab",         "slider",
                                   "switch",          "incrementor", "disclosure", "outline"};
    return words;
}

const QStringList& editableRoleWords() {
    static const QStringList words{"textfield", "textarea", "searchfield", "securetextfield", "combobox"};
    return words;
}

bool parsingRoleHas(const QString& role, const QStringList& words) {
    const QString lower = role.toLower();
    for (const QString& word : words)
        if (lower.contains(word)) return true;
    return false;
}

std::optional<QString> firstText(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString()) return value.toString();
    }
    return std::nullopt;
}

std::optional<qint64> firstInteger(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const std::optional<qint64> value = integerValue(object.value(QLatin1String(key)))) return value;
    return std::nullopt;
}

bool frameIsPlaceholder(const QJsonObject& element) {
    const QJsonObject frame = element.value(QStringLiteral("frame")).toObject();
    const std::optional<double> width = numericDouble(frame.value(QStringLiteral("w")));
    const std::optional<double> height = numericDouble(frame.value(QStringLiteral("h")));
    if (!width || !height) return false;
    if (!std::isfinite(*width) || !std::isfinite(*height)) return true;
    return std::min(*width, *height) <= 1.0;
}

// GTK places a widget that is not mapped (the header bar kept for full-screen mode, say) at
// the lowest 32-bit coordinate; no window can be scrolled to show it.
bool frameIsUnmapped(const QJsonObject& element) {
    constexpr double unmapped = double(std::numeric_limits<qint32>::min());
    const QJsonObject frame = element.value(QStringLiteral("frame")).toObject();
    for (const char* axis : {"x", "y"})
        if (const std::optional<double> at = numericDouble(frame.value(QLatin1String(axis))); at && *at <= unmapped)
            return true;
    return false;
}

// The label, else the value, of a descendant or heading, cleaned.
QString parsingElementText(const ObservedElement& element) {
    if (!element.label.isEmpty()) return element.label;
    return ComputerControlText::sanitizedText(element.value);
}

// What names the element: its label (or, for an unnamed control, its description: GTK's
// tooltip), its value, a control's descendants' texts, and for a control named by none of
// these the desktop's name of its role. Empty for an unnamed element that is no control.
QString shownText(const ObservedElement& element, qsizetype position, const std::vector<ObservedElement>& elements) {
    QString shown = element.label;
    if (shown.isEmpty()) shown = ComputerControlText::sanitizedText(element.value);
    if (!shown.isEmpty() || !roleIsActionable(element.role)) return shown;
    QStringList kept;
    for (qsizetype next = position + 1; next < qsizetype(elements.size()); ++next) {
        const ObservedElement& descendant = elements[size_t(next)];
        if (descendant.depth <= element.depth) break;
        const QString text = parsingElementText(descendant);
        if (text.isEmpty() || text == descendant.role || kept.contains(text)) continue;
        kept.append(text);
        if (kept.size() >= kParsingDescendantTexts) break;
    }
    return kept.isEmpty() ? desktopRoleName(element.role) : kept.join(kParsingMiddleDot);
}

bool isContextRole(const QString& role) {
    return role.contains(u"static", Qt::CaseInsensitive) || role.contains(u"text", Qt::CaseInsensitive) ||
           role.contains(u"heading", Qt::CaseInsensitive);
}

}  // namespace

std::optional<QJsonArray> findArray(const QString& key, const QJsonObject& object) {
    const QJsonValue direct = object.value(key);
    if (direct.isArray()) return direct.toArray();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) continue;
        if (std::optional<QJsonArray> found = findArray(key, it.value().toObject())) return found;
    }
    return std::nullopt;
}

std::optional<double> numericDouble(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> integerValue(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int) return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    if (std::abs(number) > 9.0e15) return std::nullopt;
    return qint64(number);
}

std::optional<QString> stringValue(const QString& key, const QJsonObject& object) {
    const QJsonValue direct = object.value(key);
    if (direct.isString()) return direct.toString();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) continue;
        if (std::optional<QString> found = stringValue(key, it.value().toObject())) return found;
    }
    return std::nullopt;
}

QList<ComputerControlPolicy::WindowCandidate> parsedWindows(const QJsonObject& result) {
    QList<ComputerControlPolicy::WindowCandidate> windows;
    const QJsonArray entries = findArray(QStringLiteral("windows"), result).value_or(QJsonArray());
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) continue;
        const QJsonObject window = entry.toObject();
        const std::optional<qint64> id = firstInteger(window, {"window_id", "id"});
        if (!id || *id < 1) continue;
        const QJsonObject bounds = window.value(QStringLiteral("bounds")).toObject();
        const double width = numericDouble(bounds.value(QStringLiteral("width"))).value_or(0);
        const double height = numericDouble(bounds.value(QStringLiteral("height"))).value_or(0);
        if (!(width > 1) || !(height > 1)) continue;
        ComputerControlPolicy::WindowCandidate candidate;
        candidate.id = *id;
        const QJsonValue title = window.value(QStringLiteral("title"));
        candidate.title = ComputerControlText::sanitizedText(title.isString() ? title.toString() : QString());
        candidate.z = integerValue(window.value(QStringLiteral("z_index")));
        const QJsonValue onScreen = window.value(QStringLiteral("is_on_screen"));
        candidate.onScreen = onScreen.isBool() && onScreen.toBool();
        candidate.frame = QRectF(numericDouble(bounds.value(QStringLiteral("x"))).value_or(0),
                                 numericDouble(bounds.value(QStringLiteral("y"))).value_or(0), width, height);
        windows.append(candidate);
    }
    return windows;
}

bool roleIsActionable(const QString& role) { return parsingRoleHas(role, actionableRoleWords()); }

bool roleIsEditable(const QString& role) { return parsingRoleHas(role, editableRoleWords()); }

QString roleLabel(const QString& role) {
    QString label = role;
    label.remove(QStringLiteral("AX"));
    label.replace(u'_', u' ');
    return label.toLower();
}

// The desktop's own name of a role ("push button"), for a control nothing else names: the
// model is shown what Linux calls it, never our role vocabulary.
QString desktopRoleName(const QString& role) {
    static const QHash<QString, QString> names{
        {"AXButton", "push button"},
        {"AXMenuButton", "push button"},
        {"AXPopUpButton", "combo box"},
        {"AXComboBox", "combo box"},
        {"AXCheckBox", "check box"},
        {"AXRadioButton", "radio button"},
        {"AXTextField", "entry"},
        {"AXSecureTextField", "password text"},
        {"AXTextArea", "text"},
        {"AXStaticText", "label"},
        {"AXLink", "link"},
        {"AXMenuItem", "menu item"},
        {"AXMenuBarItem", "menu"},
        {"AXSlider", "slider"},
        {"AXIncrementor", "spin button"},
        {"AXTabGroup", "page tab list"},
        {"AXRadioGroup", "panel"},
        {"AXCell", "table cell"},
        {"AXRow", "table row"},
        {"AXImage", "image"},
        {"AXToolbar", "tool bar"},
        {"AXList", "list"},
        {"AXOutline", "tree"},
        {"AXGroup", "panel"},
    };
    return names.value(role, roleLabel(role));
}

ObservedElement observedElement(const QJsonObject& element) {
    ObservedElement observed;
    observed.elementIndex = firstInteger(element, {"element_index", "index"});
    const QJsonValue token = element.value(QStringLiteral("element_token"));
    if (token.isString()) observed.elementToken = token.toString();
    observed.role = ComputerControlText::sanitizedText(
        firstText(element, {"role", "ax_role"}).value_or(QStringLiteral("AXElement")));
    observed.label =
        ComputerControlText::sanitizedText(firstText(element, {"label", "title", "name"}).value_or(QString()));
    if (observed.label.isEmpty())
        observed.label = ComputerControlText::sanitizedText(firstText(element, {"description"}).value_or(QString()));
    observed.value = firstText(element, {"value", "text"}).value_or(QString());
    const QJsonValue enabled = element.value(QStringLiteral("enabled"));
    observed.enabled = !enabled.isBool() || enabled.toBool();
    observed.depth = int(std::clamp<qint64>(integerValue(element.value(QStringLiteral("depth"))).value_or(0), 0,
                                            std::numeric_limits<int>::max()));
    observed.isVirtualized = frameIsPlaceholder(element);
    observed.isUnmappedCopy = observed.isVirtualized && frameIsUnmapped(element);
    return observed;
}

ParsedControls parsedControls(const QJsonObject& windowState) {
    std::vector<ObservedElement> elements;
    const QJsonArray entries = findArray(QStringLiteral("elements"), windowState).value_or(QJsonArray());
    for (qsizetype i = 0; i < entries.size() && i < maximumElements; ++i)
        if (entries.at(i).isObject()) elements.push_back(observedElement(entries.at(i).toObject()));

    ParsedControls parsed;
    QSet<QString> lines;
    for (qsizetype position = 0; position < qsizetype(elements.size()); ++position) {
        const ObservedElement& element = elements[size_t(position)];
        const QString shown = shownText(element, position, elements);
        if (!shown.isEmpty() && parsed.context.size() < maximumContextLines && isContextRole(element.role)) {
            QString line = u'[' + desktopRoleName(element.role) + QStringLiteral("] ") + shown;
            const QString value = ComputerControlText::sanitizedText(element.value);
            if (!element.value.isEmpty() && value != shown && !value.isEmpty()) line += kParsingEmDash + value;
            if (!lines.contains(line)) {
                lines.insert(line);
                parsed.context.append(line);
            }
        }
        if (parsed.controls.size() >= size_t(maximumElements) || !element.elementIndex || !element.elementToken ||
            element.elementToken->isEmpty() || !roleIsActionable(element.role))
            continue;
        Control control;
        control.number = int(parsed.controls.size()) + 1;
        control.elementIndex = *element.elementIndex;
        control.elementToken = *element.elementToken;
        control.axRole = element.role;
        control.roleLabel = roleLabel(element.role);
        control.title = shown;
        control.value = element.value;
        control.enabled = element.enabled;
        control.editable = roleIsEditable(element.role);
        control.destinationContext = destinationHeadings(position, elements);
        control.isVirtualized = element.isVirtualized;
        control.isUnmappedCopy = element.isUnmappedCopy;
        parsed.controls.push_back(std::move(control));
    }
    const QJsonValue markdown = windowState.value(QStringLiteral("tree_markdown"));
    const QStringList supplemental = ComputerControlObservationIntegrityPolicy::supplementalSemanticText(
        markdown.isString() ? markdown.toString() : QString());
    for (const QString& extra : supplemental) {
        if (parsed.context.size() >= maximumContextLines) break;
        const QString line = ComputerControlText::sanitizedText(extra);
        if (line.isEmpty() || lines.contains(line)) continue;
        lines.insert(line);
        parsed.context.append(line);
    }
    return parsed;
}

QStringList destinationHeadings(qsizetype position, const std::vector<ObservedElement>& elements) {
    if (position <= 0 || position >= qsizetype(elements.size())) return {};
    const ObservedElement& editor = elements[size_t(position)];
    if (!roleIsEditable(editor.role)) return {};
    int level = editor.depth;
    for (qsizetype back = position - 1; back >= 0; --back) {
        const ObservedElement& container = elements[size_t(back)];
        if (container.depth >= level) continue;
        int editors = 0;
        QStringList headings;
        for (qsizetype inside = back + 1; inside < qsizetype(elements.size()); ++inside) {
            const ObservedElement& member = elements[size_t(inside)];
            if (member.depth <= container.depth) break;
            if (roleIsEditable(member.role)) ++editors;
            if (!member.role.contains(u"heading", Qt::CaseInsensitive)) continue;
            const QString text = parsingElementText(member);
            if (!text.isEmpty() && !headings.contains(text)) headings.append(text);
        }
        if (editors == 1 && headings.size() == 1) return headings;
        level = container.depth;
    }
    return {};
}

QString semanticSignature(const std::vector<Control>& controls, const QStringList& context,
                          const QString& windowTitle) {
    QStringList parts{windowTitle};
    for (const Control& control : controls) {
        parts.append(QString::number(control.elementIndex) + u'|' + control.axRole + u'|' + control.title + u'|' +
                     control.value + u'|' + (control.enabled ? QStringLiteral("true") : QStringLiteral("false")));
    }
    parts.append(context);
    return parts.join(QChar(0x1F));
}

std::optional<VisualFrame> loadVisualFrame(const QString& path, ImageCodec& codec) {
    const QByteArray native = path.toLocal8Bit();
    if (native.isEmpty() || native.contains('\0')) return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        status.st_size <= maximumScreenshotBytes) {
        bytes.resize(qsizetype(status.st_size));
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got <= 0) break;
            filled += got;
        }
        bytes.truncate(filled);
    }
    ::close(fd);
    if (bytes.isEmpty()) return std::nullopt;
    const std::expected<QImage, DesktopError> image = codec.decode(bytes);
    if (!image || image->width() <= 1 || image->height() <= 1) return std::nullopt;
    const std::expected<QByteArray, DesktopError> jpeg = codec.encodeJpeg(*image, image->width(), kParsingJpegQuality);
    if (!jpeg || jpeg->isEmpty()) return std::nullopt;
    return VisualFrame{*jpeg, image->width(), image->height()};
}

}  // namespace qm::ComputerControl
