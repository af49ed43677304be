// A window titled "Shortcut probe" that counts the Ctrl+S presses it gets and shows the
// count in a label ("saves: N"), which tests read through Accessibility. Runs until ended.
// Usage: shortcut-probe [--record FILE]; with FILE, each press also appends the line
// "save" there, for a test that has no accessibility bus to read the label.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const qsizetype recordAt = arguments.indexOf(QStringLiteral("--record"));
    const QString record = recordAt > 0 && recordAt + 1 < arguments.size() ? arguments[recordAt + 1] : QString();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Shortcut probe"));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("saves: 0"), &window);
    layout->addWidget(label);
    int saves = 0;
    auto* save = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_S), &window);
    QObject::connect(save, &QShortcut::activated, label, [label, &saves, record] {
        label->setText(QStringLiteral("saves: %1").arg(++saves));
        if (record.isEmpty()) return;
        QFile file(record);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write("save\n");
    });
    window.resize(320, 120);
    window.show();
    return app.exec();
}
