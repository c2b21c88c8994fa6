// The output folder tree: the root (snap_rec_file_path of the settings) with
// its subfolders Snapshot and Recording, and the creation of missing folders.
//
// Paths are absolute and use '/'; a '\' in a stored path is read as '/'.
// A stored root is used only as it is: an absolute path of an existing
// folder. One that is missing is never created (it may be the mount point
// of a drive that is not mounted, whose folder would land on the system
// disk); one that is missing, not a folder or not absolute is replaced by
// the default output folder until the 60-second pass finds it usable again,
// and the user is told once per run. The stored setting is kept meanwhile.
#pragma once

#include "core/sys_settings.h"

#include <QString>

#include <functional>

// Names of the subfolders of the output root.
QString SnapshotFolderName();   // "Snapshot"
QString RecordingFolderName();  // "Recording"

// The stored output root, read under the text lock, with '\' read as '/'
// and no '/' at the end.
QString StoredOutputRoot(const CSysSettings& settings = g_objSysSettings);
// The output root in use: the stored one, or the default output folder
// while the stored one is unusable (as CheckAndCreateOutputDir found it).
QString OutputRoot(const CSysSettings& settings = g_objSysSettings);
// root + "/Snapshot" and root + "/Recording".
QString SnapshotFolder(const QString& root);
QString RecordingFolder(const QString& root);

// Creates every missing folder of lpPath. 0 when the path is empty, not
// absolute, or its first component does not exist; 1 otherwise (whether or
// not each creation succeeded).
int CheckAndCreateDir(const QString& lpPath);

// The one rule for everything that writes below the output root (run
// before each snapshot, recording segment, export and event-list search):
// an empty stored root becomes the default output folder; a stored root
// that is the default output folder is created when missing; any other
// that is not an absolute path of an existing folder is not created but
// marked unusable (OutputRoot gives the default output folder), and the
// first time in a run the notice runs. A root once marked stays so, even
// when it appears again, until RecheckOutputRoot finds it usable.
// snap_rec_file_path keeps the stored root ('/' separators).
void CheckAndCreateOutputDir(CSysSettings& settings = g_objSysSettings);
// The 60-second pass: a stored root marked unusable that is usable now is
// used again from the next snapshot or segment on.
void RecheckOutputRoot(CSysSettings& settings = g_objSysSettings);
// What tells the user that the stored root cannot be used (any thread;
// null: nobody is told).
void SetOutputRootNotice(std::function<void()> notice);

// CheckAndCreateOutputDir, then the folder `name` (SnapshotFolderName(),
// RecordingFolderName(), or empty for the root itself) of the root in use,
// created when missing: below a stored root with one mkdir (never the root
// itself), and the default output folder with its parents as needed. The
// folder's path, whether or not it could be made.
QString PrepareOutputFolder(const QString& name, CSysSettings& settings = g_objSysSettings);

// True when path names an existing folder.
bool FolderExists(const QString& path);
