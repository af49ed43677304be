#include "UI/Common/StillPicture.h"

#include <QtQuick/qsgtexture_platform.h>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGDynamicTexture>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGTextureProvider>

namespace qm {

namespace {

// ShaderEffectSource's mirroring flags.
constexpr int kMirrorHorizontally = 0x01;
constexpr int kMirrorVertically = 0x02;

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
        if (!context || (!m_copy && !m_copyTarget && !m_sourceTarget)) return;
        QOpenGLExtraFunctions* gl = context->extraFunctions();
        gl->glDeleteFramebuffers(1, &m_copyTarget);
        gl->glDeleteFramebuffers(1, &m_sourceTarget);
        gl->glDeleteTextures(1, &m_copy);
        m_copy = m_copyTarget = m_sourceTarget = 0;
        m_copySize = QSize();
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
        prepareCopy(*gl, size);
        if (m_stale || GLuint(native->nativeTexture()) != m_source) convert(*gl, GLuint(native->nativeTexture()), size);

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
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_copyTarget);
        // The copy's first row is the picture's top: into a window's buffer, which is laid
        // out top down, this is a copy of memory.
        gl->glBlitFramebuffer(0, 0, size.width(), size.height(), top.x(), top.y(), bottom.x(), bottom.y(),
                              GL_COLOR_BUFFER_BIT,
                              size == QSize(bottom.x() - top.x(), top.y() - bottom.y()) ? GL_NEAREST : GL_LINEAR);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readTarget));
    }

private:
    void prepareCopy(QOpenGLExtraFunctions& gl, const QSize& size) {
        if (size == m_copySize && m_copy) return;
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
        // OpenGL ES takes no BGRA here: there the copy is only correct.
        const GLenum layout = QOpenGLContext::currentContext()->isOpenGLES() ? GL_RGBA : GL_BGRA;
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, layout, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyTarget);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_copy, 0);
        m_copySize = size;
        m_stale = true;
    }

    // The layer's picture into the copy, its top row first.
    void convert(QOpenGLExtraFunctions& gl, GLuint source, const QSize& size) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sourceTarget);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyTarget);
        // Drawn the way up the window is, the layer's first row is the picture's bottom.
        const bool flipRows = !(m_mirroring & kMirrorVertically);
        const bool flipColumns = m_mirroring & kMirrorHorizontally;
        const int w = size.width(), h = size.height();
        gl.glBlitFramebuffer(0, 0, w, h, flipColumns ? w : 0, flipRows ? h : 0, flipColumns ? 0 : w, flipRows ? 0 : h,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        m_source = source;
        m_stale = false;
    }

    QPointer<QSGTextureProvider> m_provider;
    QRectF m_area;
    QRectF m_placed;
    qreal m_pixelRatio = 1;
    int m_mirroring = kMirrorVertically;
    GLuint m_source = 0;
    GLuint m_copy = 0;
    GLuint m_copyTarget = 0;
    GLuint m_sourceTarget = 0;
    QSize m_copySize;
    bool m_stale = true;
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

StillPicture::StillPicture(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void StillPicture::setSource(QQuickItem* source) {
    if (source == m_source) return;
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
    if (blitsFramebuffers()) {
        const int mirroring = m_source->property("textureMirroring").toInt();
        auto* node = old && old->type() == QSGNode::RenderNodeType ? static_cast<PictureCopyNode*>(old) : nullptr;
        if (!node) {
            delete old;
            node = new PictureCopyNode;
        }
        node->show(provider, boundingRect(), mapRectToScene(boundingRect()), window()->effectiveDevicePixelRatio(),
                   mirroring);
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }
    auto* node = old && old->type() != QSGNode::RenderNodeType ? static_cast<PictureDrawNode*>(old) : nullptr;
    if (!node) {
        delete old;
        node = new PictureDrawNode(window()->createImageNode());
    }
    node->show(provider, boundingRect());
    return node;
}

}  // namespace qm
