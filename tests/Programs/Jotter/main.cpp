// A small note-taking window for the tests that deliver dictated text into another
// application: one multi-line editor, a "Save" button whose press shows "Saved", and a
// record file that tells the test what the window holds.
//
//   jotter --record FILE
//
// FILE is rewritten after every change: the first line is "unsaved", or "saved N" after
// the Nth press of "Save" with no edit since; the rest is the editor's text exactly.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void record(const QString& path, int saves, const QString& text) {
    if (path.isEmpty()) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(saves > 0 ? "saved " + QByteArray::number(saves) + '\n' : QByteArray("unsaved\n"));
    file.write(text.toUtf8());
    file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jotter"));
    const QStringList arguments = QApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--record"));
    const QString path = at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Jotter"));
    auto* content = new QWidget(&window);
    auto* layout = new QVBoxLayout(content);
    auto* editor = new QPlainTextEdit(content);
    editor->setAccessibleName(QStringLiteral("Note"));
    layout->addWidget(editor);
    auto* save = new QPushButton(QStringLiteral("Save"), content);
    save->setAccessibleName(QStringLiteral("Save"));
    layout->addWidget(save);
    // Named by its text, so that a press shows in what the window reads out.
    auto* status = new QLabel(QStringLiteral("Not saved"), content);
    layout->addWidget(status);

    int saves = 0;
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [&] {
        saves = 0;
        status->setText(QStringLiteral("Not saved"));
        record(path, saves, editor->toPlainText());
    });
    QObject::connect(save, &QPushButton::clicked, status, [&] {
        ++saves;
        status->setText(QStringLiteral("Saved"));
        record(path, saves, editor->toPlainText());
    });
    record(path, saves, QString());

    window.setCentralWidget(content);
    window.resize(480, 360);
    window.move(120, 120);
    window.show();
    editor->setFocus();
    return QApplication::exec();
}
