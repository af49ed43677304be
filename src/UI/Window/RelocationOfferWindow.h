#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

class QQmlApplicationEngine;
class QQuickWindow;

namespace qm {

class Env;
class RelocationOfferModel;

// The move offer's window, in a small QML engine of its own: it shows before the
// application's engine and services exist. Main thread only.
class RelocationOfferWindow final : public QObject {
    Q_OBJECT
public:
    static inline const QString source = QStringLiteral("qrc:/Quillmere/UI/RelocationOfferDialog.qml");

    // `model` must outlive this window.
    explicit RelocationOfferWindow(RelocationOfferModel& model, QObject* parent = nullptr);
    ~RelocationOfferWindow() override;

    // Shows it centred and in front; false when the view did not load (logged), and then
    // nothing shows.
    bool show();
    void hide();
    QQuickWindow* window() const { return m_window.data(); }

private:
    RelocationOfferModel& m_model;
    // The env before the engine: the engine's objects read it until they go.
    std::unique_ptr<Env> m_env;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

}  // namespace qm
