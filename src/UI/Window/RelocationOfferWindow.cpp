#include "UI/Window/RelocationOfferWindow.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "UI/Window/Env.h"
#include "UI/Window/RelocationOfferModel.h"

QM_LOGGING_CATEGORY(lcRelocationWindow, "relocation-window")

namespace qm {

RelocationOfferWindow::RelocationOfferWindow(RelocationOfferModel& model, QObject* parent)
    : QObject(parent), m_model(model) {}

RelocationOfferWindow::~RelocationOfferWindow() = default;

bool RelocationOfferWindow::show() {
    if (!m_engine) {
        // No view model of the application's exists yet: the env holds none.
        m_env = std::make_unique<Env>(Clock::system(), Env::Models{});
        m_engine = std::make_unique<QQmlApplicationEngine>();
        Env::install(*m_engine, *m_env);
        m_engine->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(&m_model)}});
        m_engine->load(QUrl(source));
        const QList<QObject*> roots = m_engine->rootObjects();
        m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }
    if (!m_window) {
        qCCritical(lcRelocationWindow, "event=window_failed");
        return false;
    }
    if (const QScreen* screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return true;
}

void RelocationOfferWindow::hide() {
    if (m_window) m_window->hide();
}

}  // namespace qm
