// A small window of ordinary controls for the accessibility tests to read and press
// through the accessibility bus. Every control carries an accessible name; pressing
// "Apply" counts up its label, so a press is visible from outside. It prints nothing.
//
//   accessible-widgets

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace {

template <typename Widget>
Widget* named(Widget* widget, const QString& name) {
    widget->setAccessibleName(name);
    return widget;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("accessible-widgets"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Accessible Widgets"));
    auto* content = new QWidget(&window);
    auto* layout = new QVBoxLayout(content);

    layout->addWidget(named(new QLineEdit(content), QStringLiteral("Name")));
    layout->addWidget(named(new QPlainTextEdit(content), QStringLiteral("Notes")));
    auto* password = named(new QLineEdit(content), QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(password);

    auto* applied = new QLabel(QStringLiteral("Applied 0"), content);
    auto* apply = named(new QPushButton(QStringLiteral("Apply"), content), QStringLiteral("Apply"));
    int presses = 0;
    QObject::connect(apply, &QPushButton::clicked, applied,
                     [applied, &presses] { applied->setText(QStringLiteral("Applied %1").arg(++presses)); });
    layout->addWidget(apply);
    auto* reset = named(new QPushButton(QStringLiteral("Reset"), content), QStringLiteral("Reset"));
    reset->setEnabled(false);
    layout->addWidget(reset);
    // An icon button known only by its tooltip.
    auto* clear = new QPushButton(content);
    clear->setIcon(content->style()->standardIcon(QStyle::SP_DialogResetButton));
    clear->setToolTip(QStringLiteral("Clear all"));
    layout->addWidget(clear);
    layout->addWidget(applied);

    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open"));
    file->addAction(QStringLiteral("Close Window"), &window, &QWidget::close);

    window.setCentralWidget(content);
    window.resize(420, 360);
    window.show();
    return QApplication::exec();
}
