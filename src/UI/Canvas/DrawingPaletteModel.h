#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

namespace qm {

class CanvasStore;
class CanvasViewModel;

// The drawing palette's state and commands over the canvas store: the tools top to
// bottom with their symbols and help texts, the colour swatches, undo and clear. It
// holds nothing of its own. Without a canvas it shows the first tool and colour and
// does nothing. Main thread only.
class DrawingPaletteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    Q_PROPERTY(QStringList toolSymbols READ toolSymbols CONSTANT)
    Q_PROPERTY(QStringList toolHelps READ toolHelps CONSTANT)
    // The row of the current tool in `toolSymbols`.
    Q_PROPERTY(int toolIndex READ toolIndex NOTIFY toolIndexChanged)
    // The palette's colours in order, opaque.
    Q_PROPERTY(QVariantList swatchColors READ swatchColors CONSTANT)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY colorIndexChanged)

public:
    explicit DrawingPaletteModel(QObject* parent = nullptr);

    CanvasViewModel* canvas() const;
    void setCanvas(CanvasViewModel* canvas);
    QStringList toolSymbols() const;
    QStringList toolHelps() const;
    int toolIndex() const;
    QVariantList swatchColors() const;
    int colorIndex() const;

    // Makes the tool of that row current; choosing any tool, the current one too,
    // closes an open text field without saving it. Another row does nothing.
    Q_INVOKABLE void chooseTool(int row);
    Q_INVOKABLE void chooseColor(int index);
    Q_INVOKABLE void undo();
    // Every canvas drawing goes, and an open text field closes; saved even when there
    // was nothing to clear. No confirmation.
    Q_INVOKABLE void clearAll();

Q_SIGNALS:
    void canvasChanged();
    void toolIndexChanged();
    void colorIndexChanged();

private:
    CanvasStore* store() const;

    QPointer<CanvasViewModel> m_canvas;
};

}  // namespace qm
