#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "UI/Window/QuickFilePicker.h"
#include "UI/Window/QuickFolderPicker.h"

namespace qm {
namespace {

QJsonObject probe(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/folder-picker-probe"), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    const QByteArray errors = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// The dialog needs a GUI application, which this test process is not: the probe
// loads it in a child and reports what the picker answered.
TEST(QuickFolderPickerTest, DialogLoadsAndItsAnswersComeBack) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QJsonObject report = probe({root.path()});

    EXPECT_EQ(report.value("dialog").toObject(),
              (QJsonObject{
                  {"title", "Choose a Workspace Folder"}, {"acceptLabel", "Choose Folder"}, {"isFolderDialog", true}}));
    // Without a window the dialog may not show; either way the answer is none.
    EXPECT_TRUE(report.value("noWindow").toObject().value("answer").isNull());
    // A dialog that cannot show answers as cancelled instead of leaving the caller waiting.
    if (!report.value("shownOverWindow").toBool()) {
        EXPECT_TRUE(report.value("accepted").isNull());
        GTEST_FAIL()
            << "The Qt Quick folder dialog needs qml6-module-qt-labs-folderlistmodel (scripts/bootstrap installs it)";
    }
    // What the dialog's own view had selected may win over the folder set on it:
    // the answer is some existing folder, as an absolute path without dot components.
    const QString accepted = report.value("accepted").toString();
    EXPECT_TRUE(QDir::isAbsolutePath(accepted)) << accepted.toStdString();
    EXPECT_EQ(accepted, QDir::cleanPath(accepted));
    EXPECT_TRUE(QFileInfo(accepted).isDir()) << accepted.toStdString();
    EXPECT_TRUE(report.value("hostIsWindow").toBool());
    EXPECT_TRUE(report.value("rejected").isNull());
    EXPECT_TRUE(report.contains("rejected"));
}

TEST(QuickFilePickerTest, TheAttachDialogAsksForFilesOverItsHostWindow) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("inner"));
    QFile file(root.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QJsonObject report = probe({root.path(), QStringLiteral("files")});

    // FileDialog.OpenFiles is 1.
    EXPECT_EQ(report.value("dialog").toObject(),
              (QJsonObject{
                  {"title", "Attach to Codex"}, {"acceptLabel", "Attach"}, {"fileMode", 1}, {"isFileDialog", true}}));
    // A one-file question with name filters, as the wallpaper's: FileDialog.OpenFile is 0.
    EXPECT_EQ(report.value("single").toObject(),
              (QJsonObject{{"fileMode", 0}, {"nameFilters", QJsonArray{"Images (*.png *.jpg)"}}}));
    EXPECT_EQ(report.value("rejected").toArray(), QJsonArray());
    if (!report.value("shownOverWindow").toBool()) {
        EXPECT_EQ(report.value("accepted").toArray(), QJsonArray());
        GTEST_FAIL()
            << "The Qt Quick file dialog needs qml6-module-qt-labs-folderlistmodel (scripts/bootstrap installs it)";
    }
    EXPECT_TRUE(report.value("hostIsWindow").toBool());
    EXPECT_TRUE(report.value("windowModal").toBool());
    // The file the dialog's view selected, as an absolute path without dot components.
    EXPECT_EQ(report.value("accepted").toArray(), QJsonArray{QDir::cleanPath(root.filePath("a.txt"))});
}

// The pickers over a window of this process, as the application opens them.
class QuickPickerTest : public ::testing::Test {
protected:
    QuickPickerTest() {
        window.resize(900, 700);
        window.show();
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The closed dialogs' items go with deleteLater; the window draws once more without
    // them so their nodes and textures are released before it goes.
    ~QuickPickerTest() override {
        for (int round = 0; round < 2; ++round) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            engine.collectGarbage();
            window.grabWindow();
        }
        // Qt's image cache keeps the dialogs' icons after the dialogs go and is emptied only
        // when a window is destroyed; as the last window, after its last frame, so the
        // software scene graph never deletes the icons' textures. A window that only comes
        // and goes empties it while this one can still draw.
        { QQuickWindow emptiesImageCache; }
        window.grabWindow();
    }

    QString folder(const QString& name) {
        QDir(root.path()).mkpath(name);
        return QDir::cleanPath(root.filePath(name));
    }
    static QObject* openDialog(QObject& picker) {
        for (QObject* child : picker.children()) {
            if (child->property("visible").toBool()) return child;
        }
        return nullptr;
    }
    // A visible button of the window showing this text, dialogs' included.
    static QQuickItem* shownButton(QQuickItem* item, const QString& text) {
        if (!item->isVisible()) return nullptr;
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = shownButton(child, text)) return found;
        }
        return nullptr;
    }
    // Presses the open folder dialog's Choose Folder as a user would; false when none shows.
    bool clickChooseFolder() {
        QQuickItem* choose = shownButton(window.contentItem(), QStringLiteral("Choose Folder"));
        if (!choose) return false;
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          choose->mapToScene(QPointF(choose->width() / 2, choose->height() / 2)).toPoint());
        return true;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir root;
    QQmlEngine engine;
    QQuickWindow window;
};

// The process's working folder says nothing to the user: the dialogs open in the
// folder of the workspace shown, else in the home folder.
TEST_F(QuickPickerTest, DialogsOpenInTheWorkspaceFolderElseHomeNeverTheWorkingFolder) {
    const QString project = folder(QStringLiteral("project"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder(QStringLiteral("working"))));
    struct Case {
        const char* name;
        QString workspace;
        QString opensIn;
    };
    const QList<Case> cases = {
        {"the workspace's folder", project, project},
        {"no workspace", QString(), QDir::homePath()},
        {"a workspace whose folder is gone", root.filePath(QStringLiteral("gone")), QDir::homePath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto workspaceFolder = [&c] { return c.workspace; };
        QuickFolderPicker folders(engine, workspaceFolder);
        QuickFilePicker files(engine, workspaceFolder);
        QUrl folderDialogShows;
        QTimer::singleShot(0, &folders, [&] {
            QObject* dialog = openDialog(folders);
            if (!dialog) return;
            folderDialogShows = dialog->property("currentFolder").toUrl();
            QMetaObject::invokeMethod(dialog, "reject");
        });
        EXPECT_EQ(QCoro::waitFor(folders.chooseFolder()), std::nullopt);
        EXPECT_EQ(folderDialogShows, QUrl::fromLocalFile(c.opensIn));

        QUrl fileDialogShows;
        QTimer::singleShot(0, &files, [&] {
            QObject* dialog = openDialog(files);
            if (!dialog) return;
            fileDialogShows = dialog->property("currentFolder").toUrl();
            QMetaObject::invokeMethod(dialog, "reject");
        });
        EXPECT_EQ(QCoro::waitFor(files.chooseFiles({QStringLiteral("Attach"), {}, QStringLiteral("Attach")}, &window)),
                  QStringList());
        EXPECT_EQ(fileDialogShows, QUrl::fromLocalFile(c.opensIn));
    }
    QDir::setCurrent(previous);
}

// Qt's dialog chooses the highlighted subfolder; in a folder with none, its button
// chooses the folder itself rather than doing nothing.
TEST_F(QuickPickerTest, ChooseFolderInAFolderWithoutSubfoldersChoosesThatFolder) {
    const QString empty = folder(QStringLiteral("empty"));
    QFile file(QDir(empty).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QuickFolderPicker picker(engine, [&] { return empty; });
    QCoro::Task<std::optional<QString>> choosing = picker.chooseFolder();
    settle();
    ASSERT_TRUE(clickChooseFolder());
    settle();
    const bool answered = choosing.isReady();
    if (!answered) {
        if (QObject* dialog = openDialog(picker)) QMetaObject::invokeMethod(dialog, "reject");
    }
    const std::optional<QString> chosen = QCoro::waitFor(std::move(choosing));
    EXPECT_TRUE(answered) << "the dialog stayed open";
    EXPECT_EQ(chosen, std::optional<QString>(empty));

    // A folder with subfolders keeps Qt's choice: the highlighted one.
    const QString parent = folder(QStringLiteral("parent"));
    const QString child = folder(QStringLiteral("parent/child"));
    QuickFolderPicker withChild(engine, [&] { return parent; });
    choosing = withChild.chooseFolder();
    settle();
    ASSERT_TRUE(clickChooseFolder());
    settle();
    if (!choosing.isReady()) {
        if (QObject* dialog = openDialog(withChild)) QMetaObject::invokeMethod(dialog, "reject");
    }
    EXPECT_EQ(QCoro::waitFor(std::move(choosing)), std::optional<QString>(child));
}

// Qt moves a dialog's popup onto the window it shows over and keeps it there after the
// dialog goes. Each question asks with a dialog of its own: answered, cancelled or cut
// short by the picker's end, none may leave its popup, list and icons on the window.
TEST_F(QuickPickerTest, AnsweredDialogsLeaveNoPopupOnTheWindow) {
    const QString project = folder(QStringLiteral("project"));
    folder(QStringLiteral("project/src"));
    const auto workspaceFolder = [&] { return project; };
    const auto leftOnWindow = [&] {
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qsizetype popups = 0;
        for (QObject* child : window.findChildren<QObject*>(Qt::FindDirectChildrenOnly))
            popups += child->inherits("QQuickPopup") ? 1 : 0;
        return popups;
    };

    QuickFolderPicker folders(engine, workspaceFolder);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QCoro::Task<std::optional<QString>> choosing = folders.chooseFolder();
        settle();
        ASSERT_TRUE(clickChooseFolder());
        settle();
        if (!choosing.isReady()) {
            if (QObject* dialog = openDialog(folders)) QMetaObject::invokeMethod(dialog, "reject");
        }
        EXPECT_EQ(QCoro::waitFor(std::move(choosing)), std::optional<QString>(project + QStringLiteral("/src")));
        EXPECT_EQ(leftOnWindow(), 0) << "after choosing a folder";

        choosing = folders.chooseFolder();
        settle();
        if (QObject* dialog = openDialog(folders)) QMetaObject::invokeMethod(dialog, "reject");
        EXPECT_EQ(QCoro::waitFor(std::move(choosing)), std::nullopt);
        EXPECT_EQ(leftOnWindow(), 0) << "after cancelling the folder dialog";
    }

    QuickFilePicker files(engine, workspaceFolder);
    QCoro::Task<QStringList> attaching =
        files.chooseFiles({QStringLiteral("Attach"), {}, QStringLiteral("Attach")}, &window);
    settle();
    if (QObject* dialog = openDialog(files)) QMetaObject::invokeMethod(dialog, "reject");
    EXPECT_EQ(QCoro::waitFor(std::move(attaching)), QStringList());
    EXPECT_EQ(leftOnWindow(), 0) << "after cancelling the file dialog";

    auto ending = std::make_unique<QuickFolderPicker>(engine, workspaceFolder);
    QCoro::Task<std::optional<QString>> cutShort = ending->chooseFolder();
    settle();
    ASSERT_NE(openDialog(*ending), nullptr);
    ending.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(cutShort)), std::nullopt);
    EXPECT_EQ(leftOnWindow(), 0) << "after the picker went mid-question";
}

// WCAG's contrast ratio of two opaque colours: 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QQuickItem* shownItem(QQuickItem* item, const std::function<bool(QQuickItem*)>& wanted) {
    if (!item->isVisible()) return nullptr;
    if (wanted(item)) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = shownItem(child, wanted)) return found;
    }
    return nullptr;
}

QQuickItem* shownText(QQuickWindow& window, const QString& text) {
    return shownItem(window.contentItem(), [&](QQuickItem* item) {
        return item->inherits("QQuickText") && item->property("text").toString() == text;
    });
}

// The colour of a text against the ground at a window point next to it.
double textContrast(const QImage& shot, QQuickItem* text, QPointF ground) {
    return contrast(text->property("color").value<QColor>(), shot.pixelColor(ground.toPoint()));
}
double textContrast(const QImage& shot, QQuickItem* text, QPointF offset, QQuickItem* ground) {
    return textContrast(shot, text, ground->mapToScene(offset));
}

// The selected row's name against the row's own ground, at its far end.
double selectedRowContrast(QQuickWindow& window, const QImage& shot) {
    QQuickItem* row = shownItem(window.contentItem(), [](QQuickItem* item) {
        return item->inherits("QQuickFileDialogDelegate") && item->property("highlighted").toBool();
    });
    if (!row) return 0;
    const QString name = row->property("fileName").toString();
    QQuickItem* text = shownItem(row, [&](QQuickItem* item) {
        return item->inherits("QQuickText") && item->property("text").toString() == name;
    });
    return text ? textContrast(shot, text, {row->width() - 4, row->height() / 2}, row) : 0;
}

// Qt's dialogs draw with the window's palette. The main window's is dark in the roles its
// own controls use and keeps a light desktop's values in the rest: over such a window the
// title, the path, the selected row and the filter label read on the dialog's ground.
TEST_F(QuickPickerTest, TitlePathSelectedRowAndFilterReadOverTheDarkWindow) {
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Quillmere.UI
        ApplicationWindow {
            width: 900
            height: 700
            visible: true
            palette.window: Theme.windowBackground
            palette.windowText: Theme.controlText
            palette.text: Theme.controlText
            palette.buttonText: Theme.controlText
            palette.button: Theme.controlBackground
            palette.base: Theme.fieldBackground
            palette.highlight: Theme.selectionBackground
            palette.highlightedText: Theme.selectionText
        })",
                      QUrl(QStringLiteral("qrc:/Quillmere/UI/DarkWindow.qml")));
    std::unique_ptr<QObject> created(component.create());
    auto* dark = qobject_cast<QQuickWindow*>(created.get());
    ASSERT_NE(dark, nullptr) << component.errorString().toStdString();
    window.hide();
    dark->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dark));
    const QString project = folder(QStringLiteral("project"));
    folder(QStringLiteral("project/src"));
    QFile file(QDir(project).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QuickFolderPicker folders(engine, [&] { return project; });
    QCoro::Task<std::optional<QString>> choosing = folders.chooseFolder();
    settle();
    QImage shot = dark->grabWindow();
    QQuickItem* title = shownText(*dark, QStringLiteral("Choose a Workspace Folder"));
    ASSERT_NE(title, nullptr);
    EXPECT_GE(textContrast(shot, title, {2, title->height() / 2}, title), 4.5) << "title";
    QQuickItem* crumb = shownText(*dark, QStringLiteral("project"));
    ASSERT_NE(crumb, nullptr);
    EXPECT_GE(textContrast(shot, crumb, {-2, crumb->height() / 2}, crumb), 4.5) << "path";
    EXPECT_GE(selectedRowContrast(*dark, shot), 4.5) << "selected row";
    if (QObject* dialog = openDialog(folders)) QMetaObject::invokeMethod(dialog, "reject");
    QCoro::waitFor(std::move(choosing));

    QuickFilePicker files(engine, [&] { return project; });
    QCoro::Task<QStringList> attaching =
        files.chooseFiles({QStringLiteral("Attach"), {}, QStringLiteral("Attach")}, dark);
    settle();
    shot = dark->grabWindow();
    QQuickItem* filter = shownText(*dark, QStringLiteral("Filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_GE(textContrast(shot, filter, {-4, filter->height() / 2}, filter), 4.5) << "filter label";
    EXPECT_GE(selectedRowContrast(*dark, shot), 4.5) << "selected row";
    if (QObject* dialog = openDialog(files)) QMetaObject::invokeMethod(dialog, "reject");
    QCoro::waitFor(std::move(attaching));
}

}  // namespace
}  // namespace qm
