#include <gtest/gtest.h>

#include <functional>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "UI/Cards/FileBrowserModel.h"
#include "UI/Window/QuickFilePicker.h"

namespace qm {
namespace {

// A folder of two subfolders, three files, a hidden file and a link to one file.
class FileBrowserFixture : public ::testing::Test {
protected:
    FileBrowserFixture() {
        QDir folder(root.path());
        folder.mkpath(QStringLiteral("src"));
        folder.mkpath(QStringLiteral("Assets"));
        for (const char* name : {"b.txt", "A.md", "c.png", ".hidden"}) touch(QString::fromLatin1(name));
        QFile::link(path(QStringLiteral("b.txt")), path(QStringLiteral("link.txt")));
    }

    void touch(const QString& name) {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
    }
    QString path(const QString& name) const { return QDir(root.path()).filePath(name); }

    static QStringList names(const FileBrowserModel& model, int role = FileBrowserModel::nameRole) {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) shown.append(model.data(model.index(row), role).toString());
        return shown;
    }
    static QStringList selectedNames(const FileBrowserModel& model) {
        QStringList chosen;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row), FileBrowserModel::selectedRole).toBool())
                chosen.append(model.data(model.index(row), FileBrowserModel::nameRole).toString());
        }
        return chosen;
    }

    QTemporaryDir root;
};

TEST_F(FileBrowserFixture, FoldersComeFirstEachByNameAndHiddenEntriesStayOut) {
    FileBrowserModel model(root.path());
    EXPECT_EQ(model.folder(), QDir::cleanPath(root.path()));
    EXPECT_EQ(names(model), (QStringList{"Assets", "src", "A.md", "b.txt", "c.png", "link.txt"}));
    EXPECT_EQ(model.data(model.index(0), FileBrowserModel::isFolderRole), true);
    EXPECT_EQ(model.data(model.index(2), FileBrowserModel::isFolderRole), false);
}

// Clicks select as a list view does; the rows are Assets, src, A.md, b.txt, c.png, link.txt.
TEST_F(FileBrowserFixture, ClicksSelectOneRowCtrlTogglesAndShiftTakesTheRun) {
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const struct {
        const char* name;
        QList<std::pair<int, int>> clicks;  // row, modifiers
        QStringList selected;
    } cases[] = {
        {"a click chooses one row", {{2, 0}, {0, 0}}, {"Assets"}},
        {"Ctrl adds a folder and a file", {{0, 0}, {3, ctrl}, {4, ctrl}}, {"Assets", "b.txt", "c.png"}},
        {"Ctrl again removes", {{0, 0}, {3, ctrl}, {0, ctrl}}, {"b.txt"}},
        {"Shift takes the run from the last click", {{1, 0}, {4, shift}}, {"src", "A.md", "b.txt", "c.png"}},
        {"Shift upwards", {{4, 0}, {2, shift}}, {"A.md", "b.txt", "c.png"}},
        {"Shift without a first click chooses one row", {{3, shift}}, {"b.txt"}},
        {"Ctrl+Shift adds a run to what is chosen",
         {{0, 0}, {3, ctrl}, {5, ctrl | shift}},
         {"Assets", "b.txt", "c.png", "link.txt"}},
        {"a row past the end changes nothing", {{1, 0}, {9, 0}}, {"src"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBrowserModel model(root.path());
        for (const auto& [row, modifiers] : c.clicks) model.click(row, modifiers);
        EXPECT_EQ(selectedNames(model), c.selected);
        EXPECT_EQ(model.selectedCount(), c.selected.size());
    }
}

// The choice is absolute paths in list order, a link as what it points at.
TEST_F(FileBrowserFixture, TheChoiceIsAbsolutePathsWithLinksResolved) {
    FileBrowserModel model(root.path() + QStringLiteral("/./"));
    model.click(0, Qt::NoModifier);
    model.click(5, Qt::ControlModifier);
    model.click(2, Qt::ControlModifier);
    EXPECT_EQ(model.selectedPaths(), (QStringList{path(QStringLiteral("Assets")), path(QStringLiteral("A.md")),
                                                  QFileInfo(path(QStringLiteral("b.txt"))).canonicalFilePath()}));
}

// A double click opens a folder, or makes a file the one choice; going up, or to a typed
// folder, clears the choice; a typed path that is no folder changes nothing.
TEST_F(FileBrowserFixture, FoldersOpenByDoubleClickUpOrATypedPath) {
    touch(QStringLiteral("src/main.cpp"));
    FileBrowserModel model(root.path());
    model.click(3, Qt::NoModifier);
    EXPECT_FALSE(model.activate(1));
    EXPECT_EQ(model.folder(), path(QStringLiteral("src")));
    EXPECT_EQ(names(model), QStringList{"main.cpp"});
    EXPECT_EQ(model.selectedCount(), 0);
    EXPECT_TRUE(model.activate(0));
    EXPECT_EQ(model.selectedPaths(), QStringList{path(QStringLiteral("src/main.cpp"))});

    model.goUp();
    EXPECT_EQ(model.folder(), QDir::cleanPath(root.path()));
    EXPECT_EQ(model.selectedCount(), 0);
    EXPECT_FALSE(model.openFolder(path(QStringLiteral("b.txt"))));
    EXPECT_FALSE(model.openFolder(QStringLiteral("relative/src")));
    EXPECT_EQ(model.folder(), QDir::cleanPath(root.path()));
    EXPECT_TRUE(model.openFolder(QStringLiteral("~")));
    EXPECT_EQ(model.folder(), QDir::homePath());
    ASSERT_TRUE(model.openFolder(QStringLiteral("/")));
    EXPECT_FALSE(model.canGoUp());
}

// The attach question as the application asks it: our own sheet on the host window,
// with the question's texts; a folder and two files chosen with the mouse come back
// in list order, and a cancel answers with nothing.
TEST_F(FileBrowserFixture, TheSheetChoosesFilesAndFoldersWithTheMouse) {
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    QuickFilePicker picker(engine, [&] { return root.path(); });
    const FilePickerRequest request{
        .title = QStringLiteral("Attach to Codex"),
        .message = QStringLiteral("Attachments are sent with your next message, even while the agent is working."),
        .acceptLabel = QStringLiteral("Attach"),
        .items = FilePickerItems::filesAndFolders,
    };
    // A shown item of the window's visual tree, popups' included, by name and text.
    const std::function<QQuickItem*(QQuickItem*, const QString&, const QString&)> within =
        [&](QQuickItem* item, const QString& objectName, const QString& text) -> QQuickItem* {
        if (!item->isVisible()) return nullptr;
        if (item->objectName() == objectName &&
            (text.isEmpty() || item->property("text").toString() == text || item->property("name").toString() == text))
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = within(child, objectName, text)) return found;
        }
        return nullptr;
    };
    const auto find = [&](const QString& objectName, const QString& text = {}) {
        return within(window.contentItem(), objectName, text);
    };
    const auto click = [&](QQuickItem* item, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(&window, Qt::LeftButton, modifiers,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle();
    };

    QCoro::Task<QStringList> choosing = picker.chooseFiles(request, &window);
    settle();
    window.grabWindow();
    ASSERT_NE(find(QStringLiteral("fileBrowserTitle"), request.title), nullptr) << "the sheet shows on the host window";
    EXPECT_NE(find(QStringLiteral("fileBrowserMessage"), request.message), nullptr);
    EXPECT_EQ(find(QStringLiteral("fileBrowserPath"))->property("text").toString(), QDir::cleanPath(root.path()));
    QQuickItem* accept = find(QStringLiteral("fileBrowserAccept"), QStringLiteral("Attach"));
    ASSERT_NE(accept, nullptr);
    EXPECT_FALSE(accept->isEnabled()) << "nothing is chosen yet";
    click(find(QStringLiteral("fileBrowserRow"), QStringLiteral("c.png")));
    click(find(QStringLiteral("fileBrowserRow"), QStringLiteral("Assets")), Qt::ControlModifier);
    click(find(QStringLiteral("fileBrowserRow"), QStringLiteral("A.md")), Qt::ControlModifier);
    EXPECT_TRUE(accept->isEnabled());
    click(accept);
    ASSERT_TRUE(choosing.isReady());
    EXPECT_EQ(
        QCoro::waitFor(std::move(choosing)),
        (QStringList{path(QStringLiteral("Assets")), path(QStringLiteral("A.md")), path(QStringLiteral("c.png"))}));

    choosing = picker.chooseFiles(request, &window);
    settle();
    click(find(QStringLiteral("fileBrowserRow"), QStringLiteral("b.txt")));
    click(find(QStringLiteral("fileBrowserCancel")));
    ASSERT_TRUE(choosing.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(choosing)), QStringList());
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find(QStringLiteral("fileBrowserTitle")), nullptr) << "an answered sheet leaves the window";
}

}  // namespace
}  // namespace qm
