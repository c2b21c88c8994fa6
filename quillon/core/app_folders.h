// The program's per-user folders. g_csAppData is the data folder that holds
// cameraDB.db and EventDB.db; it ends with '/', so a file's path is the
// folder text followed by the file name. Start-up sets it (normally to
// DefaultAppDataFolder()); until then it is empty.
#pragma once

#include <QString>

extern QString g_csAppData;

// The name of the program's folders (data folder, output folder).
QString AppFolderName();
// <XDG data home>/ホロミ/
QString DefaultAppDataFolder();
// The user's documents folder (XDG user dirs, else ~/Documents), no '/'
// at the end.
QString UserDocumentsFolder();
// The output folder used when the settings row names none:
// <documents>/ホロミ
QString DefaultOutputFolder();

// Paths of the two databases in a data folder (g_csAppData when empty).
QString CameraDbPath(const QString& dataFolder = QString());
QString EventDbPath(const QString& dataFolder = QString());
