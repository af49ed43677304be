#include "UI/Window/WindowFrameAutosave.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWindow>

#include "Platform/UserDefaults.h"

namespace qm {

WindowFrameAutosave::WindowFrameAutosave(QWindow& window, std::shared_ptr<UserDefaults> defaults, Clock& clock,
                                         const QString& name, QObject* parent)
    : QObject(parent),
      m_window(&window),
      m_defaults(std::move(defaults)),
      m_saveTimer(clock),
      m_key(defaultsKey(name)) {
    connect(&window, &QWindow::xChanged, this, &WindowFrameAutosave::scheduleSave);
    connect(&window, &QWindow::yChanged, this, &WindowFrameAutosave::scheduleSave);
    connect(&window, &QWindow::widthChanged, this, &WindowFrameAutosave::scheduleSave);
    connect(&window, &QWindow::heightChanged, this, &WindowFrameAutosave::scheduleSave);
}

QString WindowFrameAutosave::defaultsKey(const QString& name) { return QStringLiteral("NSWindow Frame ") + name; }

bool WindowFrameAutosave::restore() {
    if (!m_window || !m_defaults) return false;
    const std::optional<QString> stored = m_defaults->stored<QString>(m_key);
    if (!stored) return false;
    const std::optional<QRect> saved = parse(*stored);
    if (!saved) return false;
    QRect frame(saved->topLeft(), saved->size().expandedTo(m_window->minimumSize()));
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto screen = std::find_if(screens.begin(), screens.end(), [&frame](const QScreen* candidate) {
        return candidate->availableGeometry().intersects(frame);
    });
    if (screen == screens.end()) return false;
    m_window->setGeometry(fittedFrame(frame, (*screen)->availableGeometry()));
    return true;
}

QRect WindowFrameAutosave::fittedFrame(const QRect& frame, const QRect& available) {
    if (available.isEmpty()) return frame;
    const QSize size = frame.size().boundedTo(available.size());
    const int x = std::clamp(frame.x(), available.left(), available.left() + available.width() - size.width());
    const int y = std::clamp(frame.y(), available.top(), available.top() + available.height() - size.height());
    return QRect(QPoint(x, y), size);
}

void WindowFrameAutosave::save() {
    m_saveTimer.cancel();
    if (!m_window || !m_defaults || !m_window->isVisible() || m_window->windowStates() != Qt::WindowNoState) return;
    const QScreen* screen = m_window->screen();
    m_defaults->set(m_key, format(m_window->geometry(), screen ? screen->availableGeometry() : QRect()));
}

void WindowFrameAutosave::scheduleSave() {
    m_saveTimer.start(saveDelay, [this] { save(); });
}

QString WindowFrameAutosave::format(const QRect& frame, const QRect& screen) {
    QStringList fields;
    for (const int value :
         {frame.x(), frame.y(), frame.width(), frame.height(), screen.x(), screen.y(), screen.width(), screen.height()})
        fields.append(QString::number(value));
    return fields.join(QLatin1Char(' '));
}

std::optional<QRect> WindowFrameAutosave::parse(const QString& text) {
    const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 4 && fields.size() != 8) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = fields[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    for (qsizetype i = 4; i < fields.size(); ++i) {
        bool ok = false;
        fields[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace qm
