#include "core/output_folders.h"
#include "guard_fixture.h"

#include <unistd.h>

#include <fstream>

class Folders : public GuardHome {};

TEST_F(Folders, CheckAndCreateDirCreatesOnlyBelowAnExistingFirstComponent) {
    const QString base = QString::fromStdString(root_);
    QString backslashed = base + QStringLiteral("/win/style/path");
    backslashed.replace(u'/', u'\\');
    struct Case {
        QString path;
        int result;
        QString mustExist;  // empty: nothing to check
    } cases[] = {
        {QString(), 0, {}},
        {QStringLiteral("relative/folder"), 0, {}},
        {QStringLiteral("/no-such-top-folder-4711/a/b"), 0, {}},
        {base + QStringLiteral("/a/b/c"), 1, base + QStringLiteral("/a/b/c")},
        {base + QStringLiteral("//doubled///slashes/"), 1, base + QStringLiteral("/doubled/slashes")},
        {backslashed, 1, base + QStringLiteral("/win/style/path")},
        {QStringLiteral("/"), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CheckAndCreateDir(c.path), c.result);
        if (!c.mustExist.isEmpty()) {
            EXPECT_TRUE(FolderExists(c.mustExist));
        }
    }
    EXPECT_NE(access("/no-such-top-folder-4711", F_OK), 0);
    EXPECT_NE(access("relative", F_OK), 0);

    // A file in the way: the result stays 1 (single creations are not
    // checked), and the folder does not appear.
    std::ofstream(root_ + "/file") << "x";
    EXPECT_EQ(CheckAndCreateDir(base + QStringLiteral("/file/below")), 1);
    EXPECT_FALSE(FolderExists(base + QStringLiteral("/file/below")));
}

TEST_F(Folders, OutputRootIsEnsuredOrFallsBackToTheDefault) {
    const QString base = QString::fromStdString(root_);
    const QString fallback = DefaultOutputFolder();
    ASSERT_TRUE(fallback.startsWith(base));  // the private home's documents folder
    struct Case {
        QString stored;
        QString expected;
        bool created;
    } cases[] = {
        {QString(), fallback, false},
        {base + QStringLiteral("/exists"), base + QStringLiteral("/exists"), true},
        {base + QStringLiteral("/new/output"), base + QStringLiteral("/new/output"), true},
        {QStringLiteral("/no-such-top-folder-4711/out"), fallback, false},
        {QStringLiteral("relative/out"), fallback, false},
        {QString(base + QStringLiteral("/back/slashed")).replace(u'/', u'\\'), base + QStringLiteral("/back/slashed"),
         true},
    };
    CheckAndCreateDir(base + QStringLiteral("/exists"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        settings_->SetText(&CSysSettings::snap_rec_file_path, c.stored);
        CheckAndCreateOutputDir(*settings_);
        EXPECT_EQ(settings_->Text(&CSysSettings::snap_rec_file_path), c.expected);
        EXPECT_EQ(FolderExists(c.expected), c.created);
    }
    EXPECT_EQ(SnapshotFolder(base + "/out/"), base + "/out/Snapshot");
    EXPECT_EQ(RecordingFolder(base + "/out"), base + "/out/Recording");
}
