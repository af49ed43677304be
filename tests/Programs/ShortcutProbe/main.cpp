// A window titled "Shortcut probe" that counts the Ctrl+S presses it gets and shows the
// count in a label ("saves: N"), which tests read through Accessibility. Runs until ended.
#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Shortcut probe"));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("saves: 0"), &window);
    layout->addWidget(label);
    int saves = 0;
    auto* save = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_S), &window);
    QObject::connect(save, &QShortcut::activated, label,
                     [label, &saves] { label->setText(QStringLiteral("saves: %1").arg(++saves)); });
    window.resize(320, 120);
    window.show();
    return app.exec();
}
