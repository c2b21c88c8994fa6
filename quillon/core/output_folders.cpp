/*
 * Decides which folder snapshots and recordings go to and creates folders on demand.
 * CheckAndCreateOutputDir, run before each write, normalizes the stored root and puts a root found
 * unusable into m_csUnusableOutputRoot. OutputRoot then gives the default output folder in its
 * place until RecheckOutputRoot clears the mark. Settings text is accessed under
 * settings.TextLock(), and the notice callback under its own mutex.
 */
#include "core/output_folders.h"

#include "core/app_folders.h"
#include "core/string_funcs.h"

#include <QFile>

#include <mutex>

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

QString StoredOutputRoot(const CSysSettings& settings) {
    return WithoutTrailingSlash(WithSlashes(settings.Text(&CSysSettings::snap_rec_file_path)));
}

QString OutputRoot(const CSysSettings& settings) {
    platform::Lock lock(settings.TextLock());
    const QString stored = StoredOutputRoot(settings);
    if (!settings.m_csUnusableOutputRoot.isEmpty() && stored == settings.m_csUnusableOutputRoot)
        return DefaultOutputFolder();
    return stored;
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
    // The first component must exist. For /media/usb/out, /media is never made; only /media/usb
    // and /media/usb/out are made when missing, and mkdir results go unchecked.
    QString built = u'/' + pieces[0];
    if (!FolderExists(built)) return 0;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        built += u'/' + pieces[i];
        if (!FolderExists(built)) mkdir(QFile::encodeName(built).constData(), 0777);
    }
    return 1;
}

namespace {

std::mutex& NoticeLock() {
    static std::mutex m;
    return m;
}

std::function<void()>& Notice() {
    static std::function<void()> notice;
    return notice;
}

bool UsableRoot(const QString& root) { return root.startsWith(u'/') && FolderExists(root); }

}  // namespace

void SetOutputRootNotice(std::function<void()> notice) {
    std::lock_guard lock(NoticeLock());
    Notice() = std::move(notice);
}

void CheckAndCreateOutputDir(CSysSettings& settings) {
    bool tell = false;
    {
        platform::Lock lock(settings.TextLock());
        QString root = WithSlashes(settings.snap_rec_file_path);
        if (root.isEmpty()) root = DefaultOutputFolder();
        // Written back so the setting holds '/' separators and does not stay empty.
        settings.SetText(&CSysSettings::snap_rec_file_path, root);
        const QString stored = WithoutTrailingSlash(root);
        if (stored == DefaultOutputFolder()) {
            // The default output folder lies below the user's own documents
            // folder: it is made as it always was.
            if (!FolderExists(stored)) CheckAndCreateDir(stored);
            return;
        }
        // Already marked: there is no new check and no new notice. Only RecheckOutputRoot lifts
        // the mark.
        if (stored == settings.m_csUnusableOutputRoot) return;
        if (UsableRoot(stored)) {
            settings.m_csUnusableOutputRoot.clear();
            return;
        }
        settings.m_csUnusableOutputRoot = stored;
        // exchange lets only the caller that flips the flag from false tell the user.
        tell = !settings.m_bOutputRootNoticeGiven.exchange(true);
    }
    if (!tell) return;
    std::function<void()> notice;
    {
        std::lock_guard lock(NoticeLock());
        notice = Notice();
    }
    if (notice) notice();
}

void RecheckOutputRoot(CSysSettings& settings) {
    platform::Lock lock(settings.TextLock());
    if (settings.m_csUnusableOutputRoot.isEmpty()) return;
    const QString stored = StoredOutputRoot(settings);
    // The mark is also cleared when the setting was changed to another root, and
    // CheckAndCreateOutputDir then judges that root afresh.
    if (stored != settings.m_csUnusableOutputRoot || UsableRoot(stored)) settings.m_csUnusableOutputRoot.clear();
}

QString PrepareOutputFolder(const QString& name, CSysSettings& settings) {
    CheckAndCreateOutputDir(settings);
    const QString root = OutputRoot(settings);
    const QString folder = name.isEmpty() ? root : root + u'/' + name;
    if (FolderExists(folder)) return folder;
    // Example: for root /mnt/disk and name Recording, /mnt/disk/Recording is made by one mkdir,
    // and only while /mnt/disk exists. Below the default folder, the whole chain is made.
    if (root == DefaultOutputFolder()) {
        CheckAndCreateDir(folder);
    } else if (!name.isEmpty() && FolderExists(root)) {
        // One level only: a root that went away meanwhile is not made again.
        mkdir(QFile::encodeName(folder).constData(), 0777);
    }
    return folder;
}
