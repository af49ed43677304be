#include "UI/Browser/WebPagesModule.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPointer>
#include <QQmlEngine>

#include "Foundation/Runtime/Logging.h"
#include "UI/Browser/WebEngineEnvironment.h"

// Qt Gui's, left out of its public headers; Qt WebEngine declares it the same way.
QT_BEGIN_NAMESPACE
void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

QM_LOGGING_CATEGORY(lcWebPagesModule, "browser-engine")

namespace qm::WebPagesModule {

namespace {

QOpenGLContext* ownShareContext = nullptr;

void dropShareContext() {
    if (QOpenGLContext::globalShareContext() == ownShareContext) qt_gl_set_global_share_context(nullptr);
    delete std::exchange(ownShareContext, nullptr);
}

// Chromium reads the shared OpenGL context as it starts. The default renderer's windows
// made one before the application object. The software renderer's pages draw without
// OpenGL: Chromium only reads the context's format, so it is never made there, and the
// OpenGL driver is never loaded.
void ensureShareContext() {
    if (QOpenGLContext::globalShareContext()) return;
    ownShareContext = new QOpenGLContext;
    ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
    if (!WebEngineEnvironment::drawsWithSoftware() && !ownShareContext->create())
        qCWarning(lcWebPagesModule, "event=share_context_failed");
    qt_gl_set_global_share_context(ownShareContext);
    // After the engine's own end, which it registers later and so runs first.
    qAddPostRoutine(dropShareContext);
}

struct Loading {
    QPointer<QQmlEngine> qml;
    QString path;
    BrowserEngine::Factory loaded;
    std::optional<QString> failure;
};

void load(Loading& loading) {
    ensureShareContext();
    QLibrary library(loading.path);
    // Every symbol now: a module that cannot run fails here, not in the middle of a page.
    // Never unloaded, not even by Qt at exit: its pages and Chromium live in it.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    const bool present = QFileInfo(loading.path).isFile();
    const auto entry = present && library.load() ? reinterpret_cast<Entry>(library.resolve(kEntryName)) : nullptr;
    if (!entry) {
        // The loader's own words for a missing file name other files it tried.
        const QString error = present ? library.errorString() : loading.path + QStringLiteral(" is missing");
        qCCritical(lcWebPagesModule, "event=module_failed path=%s error=%s", qPrintable(loading.path),
                   qPrintable(error));
        loading.failure =
            QStringLiteral("Web pages can't open: Quillmere's browser engine could not be loaded (%1).").arg(error);
        BrowserEngine::noteUnavailable(*loading.failure);
        return;
    }
    entry(loading.qml.data(), &loading.loaded);
    qCInfo(lcWebPagesModule, "event=module_loaded");
}

}  // namespace

QString defaultPath() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/quillmere/libqmWebPages.so"));
}

BrowserEngine::Factory factory(QQmlEngine& engine, QString path) {
    auto loading = std::make_shared<Loading>(Loading{.qml = &engine, .path = std::move(path)});
    return [loading](const BrowserEngineOptions& options) -> std::unique_ptr<BrowserEngine> {
        if (!loading->qml || loading->failure) return nullptr;
        if (!loading->loaded) load(*loading);
        return loading->loaded ? loading->loaded(options) : nullptr;
    };
}

}  // namespace qm::WebPagesModule
