#include "core/output_folders.h"
#include "core/app_folders.h"
#include "guard_fixture.h"

#include <QDir>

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

TEST_F(Folders, AnUnusableOutputRootIsNeverCreatedAndTheDefaultIsUsedMeanwhile) {
    const QString base = QString::fromStdString(root_);
    const QString fallback = DefaultOutputFolder();
    ASSERT_TRUE(fallback.startsWith(base));  // the private home's documents folder
    // An existing empty folder stands for the mount point of a drive that is
    // not mounted: its output folder must not appear on this disk.
    ASSERT_EQ(CheckAndCreateDir(base + QStringLiteral("/mnt/usb")), 1);
    ASSERT_EQ(CheckAndCreateDir(base + QStringLiteral("/exists")), 1);
    std::ofstream(root_ + "/a-file") << "x";
    struct Case {
        QString stored;
        QString kept;    // the setting afterwards
        QString inUse;   // OutputRoot
        bool unusable;   // the user is told
    } cases[] = {
        {QString(), fallback, fallback, false},
        {base + QStringLiteral("/exists"), base + QStringLiteral("/exists"), base + QStringLiteral("/exists"), false},
        {QString(base + QStringLiteral("/exists")).replace(u'/', u'\\'), base + QStringLiteral("/exists"),
         base + QStringLiteral("/exists"), false},
        {base + QStringLiteral("/mnt/usb/out"), base + QStringLiteral("/mnt/usb/out"), fallback, true},
        {QStringLiteral("/no-such-top-folder-4711/out"), QStringLiteral("/no-such-top-folder-4711/out"), fallback, true},
        {QStringLiteral("relative/out"), QStringLiteral("relative/out"), fallback, true},
        {base + QStringLiteral("/a-file"), base + QStringLiteral("/a-file"), fallback, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        CSysSettings s;
        int told = 0;
        SetOutputRootNotice([&] { ++told; });
        s.SetText(&CSysSettings::snap_rec_file_path, c.stored);
        const QString recording = PrepareOutputFolder(RecordingFolderName(), s);
        const QString snapshot = PrepareOutputFolder(SnapshotFolderName(), s);
        EXPECT_EQ(s.Text(&CSysSettings::snap_rec_file_path), c.kept);
        EXPECT_EQ(OutputRoot(s), c.inUse);
        EXPECT_EQ(recording, RecordingFolder(c.inUse));
        EXPECT_TRUE(FolderExists(recording)) << "the subfolders are made below the root in use";
        EXPECT_TRUE(FolderExists(snapshot));
        EXPECT_EQ(told, c.unusable ? 1 : 0) << "told once per start, not per snapshot";
    }
    SetOutputRootNotice({});
    EXPECT_FALSE(FolderExists(base + QStringLiteral("/mnt/usb/out")));
    EXPECT_NE(access("/no-such-top-folder-4711", F_OK), 0);
    EXPECT_NE(access("relative", F_OK), 0);
    EXPECT_EQ(SnapshotFolder(base + "/out/"), base + "/out/Snapshot");
    EXPECT_EQ(RecordingFolder(base + "/out"), base + "/out/Recording");
}

TEST_F(Folders, AMountedRootIsUsedAgainOnlyAfterTheNextPassFindsIt) {
    const QString base = QString::fromStdString(root_);
    const QString root = base + QStringLiteral("/mnt/usb/out");
    ASSERT_EQ(CheckAndCreateDir(base + QStringLiteral("/mnt/usb")), 1);
    CSysSettings s;
    int told = 0;
    SetOutputRootNotice([&] { ++told; });
    s.SetText(&CSysSettings::snap_rec_file_path, root);
    EXPECT_EQ(PrepareOutputFolder(RecordingFolderName(), s), RecordingFolder(DefaultOutputFolder()));
    RecheckOutputRoot(s);  // a pass while the drive is away changes nothing
    EXPECT_EQ(OutputRoot(s), DefaultOutputFolder());

    // The drive is mounted: its folder is there, but the segment that starts
    // now still goes where the last one went, until the pass.
    ASSERT_EQ(CheckAndCreateDir(root), 1);
    EXPECT_EQ(PrepareOutputFolder(RecordingFolderName(), s), RecordingFolder(DefaultOutputFolder()));
    RecheckOutputRoot(s);
    EXPECT_EQ(PrepareOutputFolder(RecordingFolderName(), s), RecordingFolder(root));
    EXPECT_TRUE(FolderExists(RecordingFolder(root)));

    // Unmounted again while running: the next snapshot falls back at once,
    // and the user, told once already in this run, is not told again.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_EQ(PrepareOutputFolder(SnapshotFolderName(), s), SnapshotFolder(DefaultOutputFolder()));
    EXPECT_FALSE(FolderExists(root));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(s.Text(&CSysSettings::snap_rec_file_path), root) << "the stored root is kept";
    SetOutputRootNotice({});
}
