#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QUrl>

class QDrag;

namespace qm {

// Tells a click from a file drag on what it covers. A press is kept to itself; once
// the pointer has moved 4 points from it, `fileURL` is asked for the file and a copy
// drag of that one file starts (text/uri-list), its preview centred where the press
// began. A press that started no drag is a click on release. Main thread only.
class NativeFileDragSource : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // A function returning the file's URL, asked as the drag starts.
    Q_PROPERTY(QJSValue fileURL READ fileURL WRITE setFileURL NOTIFY fileURLChanged)
    // The picture shown under the pointer, and its size in points; none shows an empty frame.
    Q_PROPERTY(QUrl previewSource READ previewSource WRITE setPreviewSource NOTIFY previewChanged)
    Q_PROPERTY(QSizeF previewSize READ previewSize WRITE setPreviewSize NOTIFY previewChanged)

public:
    static constexpr double dragThreshold = 4;

    // Runs a started drag to its end; the application's runs Qt's own.
    using DragRunner = std::function<void(QDrag& drag)>;

    explicit NativeFileDragSource(QQuickItem* parent = nullptr);

    QJSValue fileURL() const { return m_fileURL; }
    void setFileURL(const QJSValue& provider);
    QUrl previewSource() const { return m_previewSource; }
    void setPreviewSource(const QUrl& source);
    QSizeF previewSize() const { return m_previewSize; }
    void setPreviewSize(QSizeF size);
    void setDragRunner(DragRunner runner) { m_runDrag = std::move(runner); }

    // The preview's size in points: at most 180 × 130 keeping its shape, at least
    // 40 × 30; 160 × 100 without a picture.
    static QSizeF previewFrameSize(std::optional<QSizeF> picture);
    // Whether the current press has started its drag.
    bool dragWasInitiated() const { return m_dragWasInitiated; }

Q_SIGNALS:
    void clicked();
    void fileURLChanged();
    void previewChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void startDrag(QPointF position);

    QJSValue m_fileURL;
    QUrl m_previewSource;
    QSizeF m_previewSize;
    DragRunner m_runDrag;
    std::optional<QPointF> m_pressPoint;
    bool m_dragWasInitiated = false;
};

}  // namespace qm
