#include "core/disk_guard.h"

#include "core/alarm_mail.h"
#include "core/event_log.h"
#include "core/open_for_writing.h"
#include "core/output_folders.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

std::mutex& SourceLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

DiskStatsSource& Source() {
    static DiskStatsSource* source = new DiskStatsSource;
    return *source;
}

DiskStats CurrentDiskStats(const QString& path) {
    DiskStatsSource source;
    {
        std::lock_guard lock(SourceLock());
        source = Source();
    }
    return source ? source(path) : StatvfsDiskStats(path);
}

// The path itself when it exists, else its nearest existing ancestor: a
// missing output folder (not made yet, or removed while running) lives on
// the file system of the folder it would be made in.
QString NearestExistingPath(QString path) {
    struct stat st {};
    while (stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (path == u"/") return QString();
        const qsizetype cut = path.lastIndexOf(u'/');
        path = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    }
    return path;
}

void WriteSystemEvent(int eventId, const QString& detail) {
    InsertEvent(SystemEventDevName(), detail, 0, eventId, CurrentUtcTimeDay());
}

}  // namespace

DiskStats StatvfsDiskStats(const QString& path) {
    DiskStats stats;
    struct statvfs vfs {};
    if (statvfs(QFile::encodeName(path).constData(), &vfs) != 0) {
        stats.error = errno;
        return stats;
    }
    stats.ok = true;
    stats.totalBytes = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    stats.freeBytes = uint64_t(vfs.f_bfree) * vfs.f_frsize;
    return stats;
}

void SetDiskStatsSource(DiskStatsSource source) {
    std::lock_guard lock(SourceLock());
    Source() = std::move(source);
}

void CalculateFreeSpace(CSysSettings& settings) {
    const int threshold = settings.FreeSpacePercent;
    const QString thresholdText = QString::asprintf("%d %%", threshold);
    const QString root = OutputRoot(settings);

    DiskStats stats;
    if (!root.startsWith(u'/')) {
        stats.error = EINVAL;
    } else if (const QString measured = NearestExistingPath(root); measured.isEmpty()) {
        stats.error = ENOENT;
    } else {
        stats = CurrentDiskStats(measured);
        // A file system that reports no size cannot be measured (and must not
        // be divided by).
        if (stats.ok && stats.totalBytes == 0) {
            stats.ok = false;
            stats.error = EINVAL;
        }
    }
    if (!stats.ok) {
        WriteSystemEvent(EVENT_ID_FREE_SPACE_UNKNOWN, QString::asprintf("Err:  %d", stats.error));
        settings.m_bFreeSpaceLow = 0;
        return;
    }

    const unsigned __int128 percent = static_cast<unsigned __int128>(stats.freeBytes) * 100 / stats.totalBytes;
    if (threshold < 0 || percent >= static_cast<unsigned>(threshold)) {
        settings.m_bFreeSpaceLow = 0;
        return;
    }
    // Setting the latch and learning that it was clear is one step, so two
    // threads that find the space low at once write one event between them.
    if (settings.m_bFreeSpaceLow.exchange(1) == 0) WriteSystemEvent(EVENT_ID_FREE_SPACE_LOW, thresholdText);
    if (settings.ctrl_bit & CTRL_BIT_MAIL_ALARM) {
        AsyncSendmail(QStringLiteral("SystemAlarm"), QString(), QStringLiteral("System Free Space is LOW!"), settings);
    }
}

bool DeleteOldestVideoRecord(CSysSettings& settings) {
    const QString folder = RecordingFolder(OutputRoot(settings));
    if (!folder.startsWith(u'/')) return false;
    const QByteArray folderBytes = QFile::encodeName(folder);

    DIR* dir = opendir(folderBytes.constData());
    if (!dir) return false;
    const std::set<FileIdentity> openFiles = FilesOpenForWritingByThisProcess();
    const time_t now = std::time(nullptr);
    time_t oldest = now;
    QByteArray oldestName;
    while (dirent* e = readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Whole seconds, as the times are shown and compared by people; a time
        // in the future is never the oldest.
        const time_t mtime = st.st_mtim.tv_sec;
        const bool earlier = mtime < oldest || (mtime == oldest && mtime < now && name < oldestName);
        if (!earlier) continue;
        if (IsOpenForWriting(folder + u'/' + QFile::decodeName(name), st.st_dev, st.st_ino, openFiles)) continue;
        oldest = mtime;
        oldestName = name;
    }
    closedir(dir);
    if (oldestName.isEmpty()) return false;
    if (unlinkat(AT_FDCWD, (folderBytes + '/' + oldestName).constData(), 0) != 0) return false;

    CalculateFreeSpace(settings);
    WriteSystemEvent(EVENT_ID_OLDEST_DELETED, QFile::decodeName(oldestName));
    return true;
}
