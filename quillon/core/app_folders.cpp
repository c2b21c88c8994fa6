/*
 * Derives the data and output folders from the platform's data-home and documents folders, and
 * both database paths from a given data folder or from g_csAppData.
 */
#include "core/app_folders.h"

#include "platform/sys/folders.h"

QString g_csAppData;

namespace {

QString withSlash(QString folder) {
    // An empty folder stays empty, so with g_csAppData unset CameraDbPath gives the bare
    // "cameraDB.db"; "/data" becomes "/data/".
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    return folder;
}

}  // namespace

QString AppFolderName() { return QStringLiteral("ホロミ"); }

QString DefaultAppDataFolder() {
    return withSlash(QString::fromStdString(platform::JoinPath(platform::DataHome(), AppFolderName().toStdString())));
}

QString UserDocumentsFolder() { return QString::fromStdString(platform::DocumentsFolder()); }

QString DefaultOutputFolder() {
    return QString::fromStdString(platform::JoinPath(platform::DocumentsFolder(), AppFolderName().toStdString()));
}

QString CameraDbPath(const QString& dataFolder) {
    return withSlash(dataFolder.isEmpty() ? g_csAppData : dataFolder) + QStringLiteral("cameraDB.db");
}

QString EventDbPath(const QString& dataFolder) {
    return withSlash(dataFolder.isEmpty() ? g_csAppData : dataFolder) + QStringLiteral("EventDB.db");
}
