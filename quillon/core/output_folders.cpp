#include "core/output_folders.h"

#include "core/app_folders.h"
#include "core/string_funcs.h"

#include <QFile>

#include <sys/stat.h>

QString SnapshotFolderName() { return QStringLiteral("Snapshot"); }
QString RecordingFolderName() { return QStringLiteral("Recording"); }

namespace {

QString WithSlashes(QString path) { return path.replace(u'\\', u'/'); }

QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

}  // namespace

QString OutputRoot(const CSysSettings& settings) {
    return WithoutTrailingSlash(WithSlashes(settings.Text(&CSysSettings::snap_rec_file_path)));
}

QString SnapshotFolder(const QString& root) { return WithoutTrailingSlash(root) + u'/' + SnapshotFolderName(); }
QString RecordingFolder(const QString& root) { return WithoutTrailingSlash(root) + u'/' + RecordingFolderName(); }

bool FolderExists(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CheckAndCreateDir(const QString& lpPath) {
    if (lpPath.isEmpty()) return 0;
    QString path = WithSlashes(lpPath);
    if (!path.startsWith(u'/')) return 0;
    QStringList pieces;
    SplitString(path, pieces, u'/');
    pieces.removeAll(QString());  // the leading '/' and doubled ones
    if (pieces.isEmpty()) return 0;
    QString built = u'/' + pieces[0];
    if (!FolderExists(built)) return 0;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        built += u'/' + pieces[i];
        if (!FolderExists(built)) mkdir(QFile::encodeName(built).constData(), 0777);
    }
    return 1;
}

void CheckAndCreateOutputDir(CSysSettings& settings) {
    platform::Lock lock(settings.TextLock());
    QString root = WithSlashes(settings.snap_rec_file_path);
    if (root.isEmpty()) {
        root = DefaultOutputFolder();
    } else if (!root.startsWith(u'/') || !FolderExists(root)) {
        CheckAndCreateDir(root);
        if (!root.startsWith(u'/') || !FolderExists(root)) root = DefaultOutputFolder();
    }
    settings.SetText(&CSysSettings::snap_rec_file_path, root);
}
