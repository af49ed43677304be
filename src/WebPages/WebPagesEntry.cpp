#include "WebPages/WebPagesEntry.h"

#include "WebPages/WebEngineBrowserEngine.h"

extern "C" Q_DECL_EXPORT void qm_web_pages_factory(QQmlEngine* engine, qm::BrowserEngine::Factory* factory) {
    *factory = qm::WebEngineBrowserEngine::factory(*engine);
}
