#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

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
        GTEST_SKIP() << "The Qt Quick folder dialog needs qml6-module-qt-labs-folderlistmodel (scripts/bootstrap)";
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
    EXPECT_EQ(report.value("rejected").toArray(), QJsonArray());
    if (!report.value("shownOverWindow").toBool()) {
        EXPECT_EQ(report.value("accepted").toArray(), QJsonArray());
        GTEST_SKIP() << "The Qt Quick file dialog needs qml6-module-qt-labs-folderlistmodel (scripts/bootstrap)";
    }
    EXPECT_TRUE(report.value("hostIsWindow").toBool());
    EXPECT_TRUE(report.value("windowModal").toBool());
    // The file the dialog's view selected, as an absolute path without dot components.
    EXPECT_EQ(report.value("accepted").toArray(), QJsonArray{QDir::cleanPath(root.filePath("a.txt"))});
}

}  // namespace
}  // namespace qm
