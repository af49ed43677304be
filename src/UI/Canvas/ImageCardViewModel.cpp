#include "UI/Canvas/ImageCardViewModel.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>

#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Core/Attention/ErrorCenter.h"
#include "Platform/FileSaver.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

struct ToolEntry {
    AnnotationTool tool;
    const char* name;
    const char* symbol;
    const char* help;
};

// The tools the editor offers, in order; text is drawn when stored but never offered.
constexpr ToolEntry editorTools[] = {
    {AnnotationTool::move, "move", "cursorarrow", "Move"},
    {AnnotationTool::rectangle, "rectangle", "rectangle", "Rectangle"},
    {AnnotationTool::arrow, "arrow", "arrow.up.right", "Arrow"},
    {AnnotationTool::freehand, "freehand", "scribble", "Freehand"},
};

void post(CanvasStore* store, ToastStyle style, const QString& title, const QString& message,
          std::chrono::seconds dismiss) {
    if (ErrorCenter* errors = store ? store->errorCenter() : nullptr)
        errors->post(Toast::make(style, title, message), dismiss);
}

QCoro::Task<> runSave(QPointer<ImageCardViewModel> card, FileSaver* saver, FileSaverRequest request,
                      QPointer<QWindow> host, std::function<void(ImageCardViewModel&, const QString&)> finish) {
    const std::optional<QString> chosen = co_await saver->chooseSaveFile(std::move(request), host.data());
    // The answer is read against the card as it is now.
    if (!card || !chosen) co_return;
    finish(*card, *chosen);
}

// Reads the rendered copy and writes it over `path` at once; the reason on failure.
std::optional<QString> copyRendered(const QString& rendered, const QString& path) {
    QFile source(rendered);
    if (!source.open(QIODevice::ReadOnly)) return source.errorString();
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) return source.errorString();
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        return target.errorString();
    return std::nullopt;
}

}  // namespace

ImageCardViewModel::ImageCardViewModel(QObject* parent) : QObject(parent) {}

ImageCardViewModel::~ImageCardViewModel() {
    if (m_reportsFrames) {
        if (CanvasStore* canvas = store()) canvas->clearImageFrames(m_nodeID);
    }
}

void ImageCardViewModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    rebind();
}

QString ImageCardViewModel::nodeID() const {
    return m_nodeID.isNull() ? QString() : m_nodeID.toString(QUuid::WithoutBraces);
}

void ImageCardViewModel::setNodeID(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id == m_nodeID) return;
    m_nodeID = id;
    rebind();
}

CanvasViewModel* ImageCardViewModel::canvas() const { return m_canvas.data(); }

CanvasStore* ImageCardViewModel::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

void ImageCardViewModel::rebind() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_draftPoints.clear();
    CanvasStore* canvas = store();
    m_model = canvas && !m_nodeID.isNull() ? canvas->imageModel(m_nodeID) : nullptr;
    if (canvas) {
        m_connections.append(connect(canvas, &CanvasStore::annotationImageIDChanged, this,
                                     &ImageCardViewModel::annotationTargetChanged));
    }
    if (ImageNodeModel* model = m_model.get()) {
        m_connections.append(
            connect(model, &ImageNodeModel::strokesChanged, this, &ImageCardViewModel::strokesChanged));
        m_connections.append(
            connect(model, &ImageNodeModel::activeToolChanged, this, &ImageCardViewModel::activeToolChanged));
        m_connections.append(connect(model, &ImageNodeModel::activeColorIndexChanged, this,
                                     &ImageCardViewModel::activeColorIndexChanged));
    }
    Q_EMIT bindingChanged();
    Q_EMIT activeToolChanged();
    Q_EMIT activeColorIndexChanged();
    Q_EMIT strokesChanged();
    Q_EMIT draftChanged();
    Q_EMIT annotationTargetChanged();
    reportFrames();
}

QUrl ImageCardViewModel::imageSource() const { return m_model ? QUrl::fromLocalFile(m_model->filePath) : QUrl(); }
double ImageCardViewModel::imageWidth() const { return m_model ? m_model->pointSize.width() : 0; }
double ImageCardViewModel::imageHeight() const { return m_model ? m_model->pointSize.height() : 0; }

QString ImageCardViewModel::activeTool() const {
    const AnnotationTool tool = m_model ? m_model->activeTool() : AnnotationTool::move;
    for (const ToolEntry& entry : editorTools) {
        if (entry.tool == tool) return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("text");
}

bool ImageCardViewModel::drawing() const { return m_model && m_model->activeTool() != AnnotationTool::move; }
int ImageCardViewModel::activeColorIndex() const { return m_model ? m_model->activeColorIndex() : 0; }
int ImageCardViewModel::strokeCount() const { return m_model ? static_cast<int>(m_model->strokes().size()) : 0; }

bool ImageCardViewModel::isAnnotationTarget() const {
    const CanvasStore* canvas = store();
    return canvas && !m_nodeID.isNull() && canvas->annotationImageID() == m_nodeID;
}

QVariantList ImageCardViewModel::tools() const {
    QVariantList list;
    for (const ToolEntry& entry : editorTools) {
        const QString name = QString::fromLatin1(entry.name);
        list.append(QVariantMap{{QStringLiteral("tool"), name},
                                {QStringLiteral("symbol"), QString::fromLatin1(entry.symbol)},
                                {QStringLiteral("help"), QString::fromLatin1(entry.help)},
                                {QStringLiteral("accessibleName"), QStringLiteral("Screenshot ") + name}});
    }
    return list;
}

QVariantList ImageCardViewModel::swatches() const {
    QVariantList list;
    for (int index = 0; index < static_cast<int>(AnnotationStroke::palette.size()); ++index)
        list.append(AnnotationStroke::paletteColor(index));
    return list;
}

QRectF ImageCardViewModel::displayRect(QSizeF area, QSizeF image) {
    const double W = area.width();
    const double H = area.height();
    const double w = image.width();
    const double h = image.height();
    if (!(W > 0 && H > 0 && w > 0 && h > 0)) return QRectF(0, 0, W, H);
    const double s = std::min(W / w, H / h);
    return QRectF((W - w * s) / 2, (H - h * s) / 2, w * s, h * s);
}

QRectF ImageCardViewModel::displayRectIn(double width, double height) const {
    return displayRect(QSizeF(width, height), QSizeF(imageWidth(), imageHeight()));
}

std::optional<AnnotationStroke> ImageCardViewModel::draftStroke() const {
    if (!m_model || m_draftPoints.size() < 2 || m_model->activeTool() == AnnotationTool::move) return std::nullopt;
    AnnotationStroke stroke;
    switch (m_model->activeTool()) {
    case AnnotationTool::rectangle: stroke.kind = AnnotationStroke::Kind::rectangle; break;
    case AnnotationTool::arrow: stroke.kind = AnnotationStroke::Kind::arrow; break;
    default: stroke.kind = AnnotationStroke::Kind::freehand; break;
    }
    stroke.points = m_draftPoints;
    stroke.colorIndex = m_model->activeColorIndex();
    return stroke;
}

void ImageCardViewModel::strokeMoved(double startX, double startY, double x, double y, double areaWidth,
                                     double areaHeight) {
    if (!m_model || m_model->activeTool() == AnnotationTool::move) return;
    const QRectF shown = displayRectIn(areaWidth, areaHeight);
    if (!(shown.width() > 0) || !shown.contains(QPointF(startX, startY))) return;
    takeAnnotationTarget();
    // One factor for both axes; points past the picture's edge are kept as they are.
    const double k = std::max(m_model->pointSize.width(), 1.0) / shown.width();
    const auto toImage = [&](double px, double py) { return QPointF((px - shown.left()) * k, (py - shown.top()) * k); };
    const QPointF point = toImage(x, y);
    if (m_model->activeTool() == AnnotationTool::freehand) {
        m_draftPoints.append(point);
    } else if (m_draftPoints.isEmpty()) {
        m_draftPoints = {toImage(startX, startY), point};
    } else {
        m_draftPoints.last() = point;
    }
    Q_EMIT draftChanged();
}

void ImageCardViewModel::strokeEnded() {
    const std::optional<AnnotationStroke> draft = draftStroke();
    m_draftPoints.clear();
    Q_EMIT draftChanged();
    if (!draft || !m_model) return;
    AnnotationStroke stroke = *draft;
    stroke.id = QUuid::createUuid();
    m_model->appendStroke(std::move(stroke));
    commitEdit();
}

void ImageCardViewModel::commitEdit() {
    CanvasStore* canvas = store();
    if (!canvas || !m_model) return;
    // The next drag out of the canvas carries what is drawn now.
    m_model->refreshPreparedDragFile(canvas->capturesDirectory());
    canvas->persist();
}

void ImageCardViewModel::takeAnnotationTarget() {
    if (CanvasStore* canvas = store()) canvas->setAnnotationImageID(m_nodeID);
}

void ImageCardViewModel::chooseTool(const QString& tool) {
    const auto* entry = std::ranges::find_if(editorTools, [&](const ToolEntry& e) { return tool == e.name; });
    CanvasStore* canvas = store();
    if (entry == std::end(editorTools) || !canvas || !m_model) return;
    takeAnnotationTarget();
    // The canvas drawing layer stops taking the pointer, and cards stay where they are.
    canvas->setCanvasTool(AnnotationTool::move);
    canvas->drag().setArrangeMode(false);
    m_model->setActiveTool(entry->tool);
}

void ImageCardViewModel::chooseColor(int index) {
    if (m_model) m_model->setActiveColorIndex(index);
}

void ImageCardViewModel::undo() {
    if (m_model && m_model->removeLastStroke()) commitEdit();
}

QString ImageCardViewModel::proposedSaveName(const QString& imagePath) {
    const QString name = QFileInfo(imagePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name) + QStringLiteral("-annotated.png");
}

QString ImageCardViewModel::saveStartingFolder(const QString& imagePath, const QString& capturesDirectory,
                                               const QString& downloads) {
    const QString folder = QFileInfo(imagePath).absolutePath();
    const QString captures = QDir::cleanPath(capturesDirectory);
    const bool inCaptures = folder == captures || folder.startsWith(captures + QLatin1Char('/'));
    return inCaptures ? downloads : folder;
}

void ImageCardViewModel::save(QQuickItem* host) {
    CanvasStore* canvas = store();
    FileSaver* saver = m_canvas ? m_canvas->fileSaver() : nullptr;
    if (!canvas || !saver || !m_model) return;
    const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    FileSaverRequest request{
        .title = QStringLiteral("Save annotated image"),
        .proposedName = proposedSaveName(m_model->filePath),
        .startingFolder = saveStartingFolder(m_model->filePath, canvas->capturesDirectory(),
                                             downloads.isEmpty() ? QString() : downloads.first()),
        .nameFilters = {QStringLiteral("PNG image (*.png)")},
    };
    QPointer<QWindow> window = host ? host->window() : nullptr;
    runSave(this, saver, std::move(request), window, [](ImageCardViewModel& card, const QString& path) {
        CanvasStore* store = card.store();
        const std::shared_ptr<ImageNodeModel> model = store ? store->imageModel(card.m_nodeID) : nullptr;
        if (!model) return;
        const std::optional<QUrl> rendered = store->renderImageForExport(*model);
        if (!rendered) {
            post(store, ToastStyle::error, QStringLiteral("Couldn't save the image"),
                 QStringLiteral("The annotated image could not be rendered."), 9s);
            return;
        }
        if (const std::optional<QString> failure = copyRendered(rendered->toLocalFile(), path)) {
            post(store, ToastStyle::error, QStringLiteral("Couldn't save the image"), *failure, 9s);
            return;
        }
        store->persist();
        post(store, ToastStyle::info, QStringLiteral("Annotated image saved"), path, 6s);
    });
}

QVariantList ImageCardViewModel::attachTargets() const {
    const CanvasStore* canvas = store();
    if (!canvas) return {};
    QList<const TerminalSession*> sessions;
    for (const TerminalSession* session : canvas->terminals().sessions()) sessions.append(session);
    // The manager keeps no order; the menu keeps one by name.
    std::ranges::sort(sessions, [](const TerminalSession* a, const TerminalSession* b) {
        const int byTitle = QString::localeAwareCompare(a->title(), b->title());
        return byTitle != 0 ? byTitle < 0 : a->id.toString() < b->id.toString();
    });
    QVariantList list;
    for (const TerminalSession* session : sessions) {
        list.append(QVariantMap{
            {QStringLiteral("sessionID"), session->id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("label"), session->title() + QStringLiteral(" (") + displayName(session->agent) + ')'},
        });
    }
    return list;
}

void ImageCardViewModel::attachTo(const QString& sessionID) {
    CanvasStore* canvas = store();
    if (!canvas || !m_model) return;
    const std::optional<QUrl> rendered = canvas->renderImageForExport(*m_model);
    if (!rendered) {
        post(canvas, ToastStyle::error, QStringLiteral("Couldn't render the annotated image"), QString(), 9s);
        return;
    }
    // As a drop onto the card: it posts its own word when it reaches the card.
    if (canvas->handleTerminalFileDrop({*rendered}, QUuid::fromString(sessionID), canvas->errorCenter())) return;
    post(canvas, ToastStyle::warning, QStringLiteral("Attachment wasn't inserted"),
         QStringLiteral("The selected terminal is no longer on the canvas."), 6s);
}

void ImageCardViewModel::open() {
    if (CanvasStore* canvas = store()) canvas->expandCapturedImage(m_nodeID);
}

QUrl ImageCardViewModel::thumbnailDragFile() {
    CanvasStore* canvas = store();
    return canvas && m_model ? m_model->dragFileURL(canvas->capturesDirectory()) : QUrl();
}

QUrl ImageCardViewModel::editorDragFile() {
    CanvasStore* canvas = store();
    if (!canvas || !m_model) return {};
    if (m_model->strokes().isEmpty() && canvas->canvasStrokes().isEmpty())
        return QUrl::fromLocalFile(m_model->filePath);
    // A failed render still hands out the card's own file.
    return canvas->renderImageForExport(*m_model).value_or(m_model->dragFileURL(canvas->capturesDirectory()));
}

void ImageCardViewModel::trackFrames(QQuickItem* toolbar, QQuickItem* imageArea) {
    for (const QMetaObject::Connection& connection : std::as_const(m_frameConnections)) disconnect(connection);
    m_frameConnections.clear();
    m_toolbar = toolbar;
    m_imageArea = imageArea;
    m_reportsFrames = true;
    for (QQuickItem* item : {toolbar, imageArea}) {
        if (!item) continue;
        for (auto signal :
             {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged, &QQuickItem::heightChanged})
            m_frameConnections.append(connect(item, signal, this, &ImageCardViewModel::reportFrames));
    }
    if (m_canvas) {
        m_frameConnections.append(
            connect(m_canvas, &CanvasViewModel::cameraChanged, this, &ImageCardViewModel::reportFrames));
        m_frameConnections.append(
            connect(&m_canvas->store(), &CanvasStore::nodesChanged, this, &ImageCardViewModel::reportFrames));
    }
    reportFrames();
}

void ImageCardViewModel::reportFrames() {
    CanvasStore* canvas = store();
    if (!m_reportsFrames || !canvas || m_nodeID.isNull()) return;
    // The canvas screen's own points: the space of the camera's offset.
    const auto viewport = [](QQuickItem* item) -> QQuickItem* {
        for (QQuickItem* up = item; up; up = up->parentItem()) {
            if (up->objectName() == QLatin1String("canvasScreen")) return up;
        }
        return item && item->window() ? item->window()->contentItem() : nullptr;
    };
    if (m_toolbar) {
        if (QQuickItem* screen = viewport(m_toolbar))
            canvas->setImageToolbarFrame(
                m_nodeID, m_toolbar->mapRectToItem(screen, QRectF(0, 0, m_toolbar->width(), m_toolbar->height())));
    }
    if (m_imageArea) {
        QQuickItem* screen = viewport(m_imageArea);
        if (!screen) return;
        const QSizeF local(m_imageArea->width(), m_imageArea->height());
        const QRectF frame = m_imageArea->mapRectToItem(screen, QRectF(QPointF(0, 0), local));
        const double sx = frame.width() / std::max(local.width(), 1.0);
        const double sy = frame.height() / std::max(local.height(), 1.0);
        const QRectF shown = displayRectIn(local.width(), local.height());
        canvas->setImageDisplayFrame(m_nodeID, QRectF(frame.left() + shown.left() * sx, frame.top() + shown.top() * sy,
                                                      shown.width() * sx, shown.height() * sy));
    }
}

}  // namespace qm
