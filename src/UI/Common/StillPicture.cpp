#include "UI/Common/StillPicture.h"

#include <atomic>
#include <memory>

#include <QtQuick/qsgtexture_platform.h>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGDynamicTexture>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGTextureProvider>

namespace qm {

struct StillPicture::KeptNews {
    std::atomic<bool> copied = false;
    std::atomic<bool> changed = false;
};

namespace {

// ShaderEffectSource's mirroring flags.
constexpr int kMirrorHorizontally = 0x01;
constexpr int kMirrorVertically = 0x02;

// A layer's picture copied into a texture of its own, top row first, laid out as the
// window's buffer is. Render thread, with the window's context current.
class PictureCopy {
public:
    PictureCopy() = default;
    PictureCopy(const PictureCopy&) = delete;
    PictureCopy& operator=(const PictureCopy&) = delete;

    GLuint texture() const { return m_copy; }
    GLuint target() const { return m_copyTarget; }
    QSize size() const { return m_copySize; }

    void release(QOpenGLExtraFunctions& gl) {
        gl.glDeleteFramebuffers(1, &m_copyTarget);
        gl.glDeleteFramebuffers(1, &m_sourceTarget);
        gl.glDeleteTextures(1, &m_copy);
        m_copy = m_copyTarget = m_sourceTarget = 0;
        m_copySize = QSize();
    }

    enum class Layout {
        // The window buffer's, for a copy into it that is a copy of memory.
        window,
        // The layer's own, for a copy from it that is one.
        layer,
    };

    // Whether the copy was made anew (its contents gone).
    bool prepare(QOpenGLExtraFunctions& gl, const QSize& size, Layout layout) {
        if (size == m_copySize && m_copy) return false;
        if (!m_copy) {
            gl.glGenTextures(1, &m_copy);
            gl.glGenFramebuffers(1, &m_copyTarget);
            gl.glGenFramebuffers(1, &m_sourceTarget);
        }
        GLint bound = 0;
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        gl.glBindTexture(GL_TEXTURE_2D, m_copy);
        // Unsized and given as BGRA, desktop OpenGL keeps it in the window buffer's layout; a
        // sized RGBA8 would be kept as RGBA and each frame's copy converted through a shader.
        // OpenGL ES takes no BGRA here: there the copy is only correct. The layer's own is
        // RGBA8, as Qt makes it.
        const bool windows = layout == Layout::window && !QOpenGLContext::currentContext()->isOpenGLES();
        gl.glTexImage2D(GL_TEXTURE_2D, 0, windows ? GL_RGBA : GL_RGBA8, size.width(), size.height(), 0,
                        windows ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyTarget);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_copy, 0);
        m_copySize = size;
        return true;
    }

    // The layer's picture into the copy, its top row first. Leaves the copy bound to draw into.
    void convert(QOpenGLExtraFunctions& gl, GLuint source, const QSize& size, int mirroring) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sourceTarget);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyTarget);
        // Drawn the way up the window is, the layer's first row is the picture's bottom.
        const bool flipRows = !(mirroring & kMirrorVertically);
        const bool flipColumns = mirroring & kMirrorHorizontally;
        const int w = size.width(), h = size.height();
        gl.glBlitFramebuffer(0, 0, w, h, flipColumns ? w : 0, flipRows ? h : 0, flipColumns ? 0 : w, flipRows ? 0 : h,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Left attached, the layer's picture would outlive the layer's own deleting it.
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }

private:
    GLuint m_copy = 0;
    GLuint m_copyTarget = 0;
    GLuint m_sourceTarget = 0;
    QSize m_copySize;
};

class PictureCopyNode final : public QSGRenderNode {
public:
    PictureCopyNode() { setFlag(UsePreprocess); }
    ~PictureCopyNode() override { releaseResources(); }
    PictureCopyNode(const PictureCopyNode&) = delete;
    PictureCopyNode& operator=(const PictureCopyNode&) = delete;

    // `placed`: the item's bounds in the window.
    void show(QSGTextureProvider* provider, const QRectF& area, const QRectF& placed, qreal pixelRatio, int mirroring) {
        if (provider != m_provider || mirroring != m_mirroring) m_stale = true;
        m_provider = provider;
        m_area = area;
        m_placed = placed;
        m_pixelRatio = pixelRatio;
        m_mirroring = mirroring;
    }

    // Before the frame's passes begin: the layer draws its picture anew if anything in it changed.
    void preprocess() override {
        auto* layer = qobject_cast<QSGDynamicTexture*>(m_provider ? m_provider->texture() : nullptr);
        if (layer && layer->updateTexture()) m_stale = true;
    }

    StateFlags changedStates() const override { return ScissorState | RenderTargetState; }
    // Not depth-aware: while the node is in the scene the renderer draws everything in order,
    // with no opaque pass drawn first for the copy to overwrite.
    RenderingFlags flags() const override { return BoundedRectRendering | OpaqueRendering; }
    QRectF rect() const override { return m_area; }

    void releaseResources() override {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context || !m_copy.texture()) return;
        m_copy.release(*context->extraFunctions());
        m_stale = true;
    }

    void render(const RenderState* state) override {
        QSGTexture* texture = m_provider ? m_provider->texture() : nullptr;
        auto* native = texture ? texture->nativeInterface<QNativeInterface::QSGOpenGLTexture>() : nullptr;
        QOpenGLContext* context = QOpenGLContext::currentContext();
        const QSize size = texture ? texture->textureSize() : QSize();
        if (!native || !context || size.isEmpty()) return;
        QOpenGLExtraFunctions* gl = context->extraFunctions();
        GLint drawTarget = 0, readTarget = 0;
        gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawTarget);
        gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readTarget);
        gl->glDisable(GL_SCISSOR_TEST);
        if (m_copy.prepare(*gl, size, PictureCopy::Layout::window)) m_stale = true;
        if (m_stale || GLuint(native->nativeTexture()) != m_source) {
            m_source = GLuint(native->nativeTexture());
            m_copy.convert(*gl, m_source, size, m_mirroring);
            m_stale = false;
        }

        // Where the item lands in the frame, in the target's pixels, bottom up: the pass's
        // viewport is the whole target. Its place comes from the item, as the matrix Qt 6.4
        // hands a render node may point at a stack frame gone.
        GLint viewport[4] = {};
        gl->glGetIntegerv(GL_VIEWPORT, viewport);
        const auto toPixels = [&](const QPointF& point) {
            return QPoint(viewport[0] + qRound(point.x() * m_pixelRatio),
                          viewport[1] + viewport[3] - qRound(point.y() * m_pixelRatio));
        };
        const QPoint top = toPixels(m_placed.topLeft());
        const QPoint bottom = toPixels(m_placed.bottomRight());
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawTarget));
        if (state->scissorEnabled()) {
            const QRect cut = state->scissorRect();
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glScissor(cut.x(), cut.y(), cut.width(), cut.height());
        }
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_copy.target());
        // The copy's first row is the picture's top: into a window's buffer, which is laid
        // out top down, this is a copy of memory.
        gl->glBlitFramebuffer(0, 0, size.width(), size.height(), top.x(), top.y(), bottom.x(), bottom.y(),
                              GL_COLOR_BUFFER_BIT,
                              size == QSize(bottom.x() - top.x(), top.y() - bottom.y()) ? GL_NEAREST : GL_LINEAR);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readTarget));
    }

private:
    QPointer<QSGTextureProvider> m_provider;
    QRectF m_area;
    QRectF m_placed;
    qreal m_pixelRatio = 1;
    int m_mirroring = kMirrorVertically;
    GLuint m_source = 0;
    PictureCopy m_copy;
    bool m_stale = true;
};

// Whether a layer's picture is the pixel it is held at.
bool heldAtPixel(const QSize& size) { return size.width() <= 1 && size.height() <= 1; }

// A card's picture, drawn from a copy of its layer's picture as the layer's own would be,
// blended over what is under it; the layer's own buffers may then go.
class KeptPictureNode final : public QSGNode {
public:
    KeptPictureNode(QQuickWindow* window, QSGImageNode* image, std::shared_ptr<StillPicture::KeptNews> news)
        : m_window(window), m_image(image), m_news(std::move(news)) {
        setFlag(UsePreprocess);
        m_image->setOwnsTexture(false);
        m_image->setFiltering(QSGTexture::Linear);
        appendChildNode(m_image);
    }
    ~KeptPictureNode() override {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (context && m_copy.texture()) m_copy.release(*context->extraFunctions());
    }
    KeptPictureNode(const KeptPictureNode&) = delete;
    KeptPictureNode& operator=(const KeptPictureNode&) = delete;

    void show(QSGTextureProvider* provider, const QRectF& area, int mirroring) {
        m_provider = provider;
        m_mirroring = mirroring;
        m_image->setRect(area);
        if (!m_image->texture() && provider->texture()) showLayer(*provider->texture());
    }

    void preprocess() override {
        auto* layer = qobject_cast<QSGDynamicTexture*>(m_provider ? m_provider->texture() : nullptr);
        if (!layer) return;
        const bool drew = layer->updateTexture();
        const QSize size = layer->textureSize();
        if (heldAtPixel(size)) {
            // Drawn again at its pixel while held, something in it changed; a copy never made
            // needs the whole picture.
            if ((drew && size == m_drawnSize) || !m_wrapped) m_news->changed = true;
        } else if (drew || !m_wrapped) {
            // A layer drawn before its effect came has its picture already.
            if (copy(*layer, size))
                m_news->copied = true;
            else
                showLayer(*layer);
        }
        if (drew) m_drawnSize = size;
    }

private:
    void showLayer(QSGTexture& layer) {
        if (m_image->texture() != &layer) m_image->setTexture(&layer);
        m_image->setSourceRect(QRectF(QPointF(0, 0), layer.textureSize()));
    }

    bool copy(QSGDynamicTexture& layer, const QSize& size) {
        auto* native = layer.nativeInterface<QNativeInterface::QSGOpenGLTexture>();
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!native || !native->nativeTexture() || !context) return false;
        QOpenGLExtraFunctions* gl = context->extraFunctions();
        // The commands that drew the layer's picture are sent before it is read.
        m_window->beginExternalCommands();
        GLint drawTarget = 0, readTarget = 0;
        gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawTarget);
        gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readTarget);
        gl->glDisable(GL_SCISSOR_TEST);
        const bool fresh = m_copy.prepare(*gl, size, PictureCopy::Layout::layer);
        m_copy.convert(*gl, GLuint(native->nativeTexture()), size, m_mirroring);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawTarget));
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readTarget));
        m_window->endExternalCommands();
        if (fresh || !m_wrapped) {
            std::unique_ptr<QSGTexture> wrapped(QNativeInterface::QSGOpenGLTexture::fromNative(
                m_copy.texture(), m_window, size, QQuickWindow::TextureHasAlphaChannel));
            m_image->setTexture(wrapped.get());
            m_wrapped = std::move(wrapped);
        }
        m_image->setSourceRect(QRectF(QPointF(0, 0), size));
        return true;
    }

    QQuickWindow* m_window;
    QSGImageNode* m_image;
    std::shared_ptr<StillPicture::KeptNews> m_news;
    QPointer<QSGTextureProvider> m_provider;
    PictureCopy m_copy;
    std::unique_ptr<QSGTexture> m_wrapped;
    // The size the layer last drew its picture at.
    QSize m_drawnSize;
    int m_mirroring = kMirrorVertically;
};

// Whether the current context copies between framebuffers.
bool blitsFramebuffers() {
    const QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return false;
    const bool three = context->format().majorVersion() >= 3;
    return context->isOpenGLES() ? three : three || context->hasExtension("GL_ARB_framebuffer_object");
}

// Where no copy can be made: the layer's picture drawn as the layer itself draws it.
class PictureDrawNode final : public QSGNode {
public:
    explicit PictureDrawNode(QSGImageNode* image) : m_image(image) {
        setFlag(UsePreprocess);
        m_image->setOwnsTexture(false);
        m_image->setFiltering(QSGTexture::Linear);
        appendChildNode(m_image);
    }

    // The layer's texture says itself which way up it is.
    void show(QSGTextureProvider* provider, const QRectF& area) {
        m_provider = provider;
        m_image->setRect(area);
        preprocess();
    }

    void preprocess() override {
        QSGTexture* texture = m_provider ? m_provider->texture() : nullptr;
        if (auto* layer = qobject_cast<QSGDynamicTexture*>(texture)) layer->updateTexture();
        if (!texture) return;
        if (texture != m_image->texture()) m_image->setTexture(texture);
        m_image->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
    }

private:
    QSGImageNode* m_image;
    QPointer<QSGTextureProvider> m_provider;
};

}  // namespace

StillPicture::StillPicture(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    // How long a picture holds still before its layer's buffers go: a card that changes more
    // often keeps them rather than making them anew each time.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(1000);
    connect(&m_holdTimer, &QTimer::timeout, this, &StillPicture::hold);
}

// The layer outlives its effect: it is given back its size.
StillPicture::~StillPicture() { release(); }

void StillPicture::setKeepsCopy(bool keeps) {
    if (keeps == m_keepsCopy) return;
    m_keepsCopy = keeps;
    if (keeps && !m_news) m_news = std::make_shared<KeptNews>();
    if (!keeps) release();
    watchFrames();
    update();
    Q_EMIT keepsCopyChanged();
}

void StillPicture::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) watchFrames();
}

void StillPicture::watchFrames() {
    QObject::disconnect(m_frameWatch);
    if (m_keepsCopy && window())
        m_frameWatch =
            connect(window(), &QQuickWindow::afterFrameEnd, this, &StillPicture::takeNews, Qt::QueuedConnection);
}

void StillPicture::takeNews() {
    if (!m_news) return;
    const bool changed = m_news->changed.exchange(false);
    const bool copied = m_news->copied.exchange(false);
    // The layer given a size of its own again (the camera's scale) is drawn whole.
    if (m_held && m_source && !heldAtPixel(m_source->property("textureSize").toSize())) m_held = false;
    if (changed) release();
    if (copied && !m_held) m_holdTimer.start();
}

void StillPicture::hold() {
    if (!m_keepsCopy || !m_source || m_held) return;
    m_wholeSize = m_source->property("textureSize").toSize();
    m_held = true;
    m_source->setProperty("textureSize", QSize(1, 1));
}

void StillPicture::release() {
    m_holdTimer.stop();
    if (!m_held) return;
    m_held = false;
    if (m_source && heldAtPixel(m_source->property("textureSize").toSize()))
        m_source->setProperty("textureSize", m_wholeSize);
}

void StillPicture::setSource(QQuickItem* source) {
    if (source == m_source) return;
    release();
    m_source = source;
    update();
    Q_EMIT sourceChanged();
}

void StillPicture::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode* StillPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QSGTextureProvider* provider = m_source && m_source->isTextureProvider() ? m_source->textureProvider() : nullptr;
    const bool openGL = window() && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    if (!provider || !openGL || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    const int mirroring = m_source->property("textureMirroring").toInt();
    if (m_keepsCopy && blitsFramebuffers()) {
        auto* node = dynamic_cast<KeptPictureNode*>(old);
        if (!node) {
            delete old;
            node = new KeptPictureNode(window(), window()->createImageNode(), m_news);
        }
        node->show(provider, boundingRect(), mirroring);
        return node;
    }
    if (blitsFramebuffers()) {
        auto* node = dynamic_cast<PictureCopyNode*>(old);
        if (!node) {
            delete old;
            node = new PictureCopyNode;
        }
        node->show(provider, boundingRect(), mapRectToScene(boundingRect()), window()->effectiveDevicePixelRatio(),
                   mirroring);
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }
    auto* node = dynamic_cast<PictureDrawNode*>(old);
    if (!node) {
        delete old;
        node = new PictureDrawNode(window()->createImageNode());
    }
    node->show(provider, boundingRect());
    return node;
}

}  // namespace qm
