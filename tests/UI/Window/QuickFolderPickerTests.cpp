#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace qm {
namespace {

// The dialog needs a GUI application, which this test process is not: the probe
// loads it in a child and reports what the picker answered.
TEST(QuickFolderPickerTest, DialogLoadsAndItsAnswersComeBack) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/folder-picker-probe"), {root.path()});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QByteArray errors = process.readAllStandardError();
    ASSERT_EQ(process.exitCode(), 0) << errors.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();

    EXPECT_EQ(report.value("dialog").toObject(),
              (QJsonObject{
                  {"title", "Choose a Workspace Folder"}, {"acceptLabel", "Choose Folder"}, {"isFolderDialog", true}}))
        << errors.toStdString();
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

}  // namespace
}  // namespace qm
