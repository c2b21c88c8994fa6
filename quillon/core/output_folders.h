// The output folder tree: the root (snap_rec_file_path of the settings) with
// its subfolders Snapshot and Recording, and the creation of missing folders.
//
// Paths are absolute and use '/'; a '\' in a stored path is read as '/'.
// "The drive must exist" is kept as: the path's first component must exist,
// so an unmounted mount point never silently becomes a folder on the root
// disk.
#pragma once

#include "core/sys_settings.h"

#include <QString>

// Names of the subfolders of the output root.
QString SnapshotFolderName();   // "Snapshot"
QString RecordingFolderName();  // "Recording"

// The output root of the settings, read under their text lock, with '\'
// read as '/' and no '/' at the end.
QString OutputRoot(const CSysSettings& settings = g_objSysSettings);
// root + "/Snapshot" and root + "/Recording".
QString SnapshotFolder(const QString& root);
QString RecordingFolder(const QString& root);

// Creates every missing folder of lpPath. 0 when the path is empty, not
// absolute, or its first component does not exist; 1 otherwise (whether or
// not each creation succeeded).
int CheckAndCreateDir(const QString& lpPath);

// Ensures the output root: empty becomes the default output folder (not
// created); missing is created; still missing becomes the default output
// folder (not created). Replaces snap_rec_file_path under the text lock
// (then always with '/' separators).
void CheckAndCreateOutputDir(CSysSettings& settings = g_objSysSettings);

// True when path names an existing folder.
bool FolderExists(const QString& path);
