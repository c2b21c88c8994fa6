/*
 * Answers whether this process is writing a file, using two sources. One is a mutex-guarded
 * registry of counted paths and path prefixes. The other is the process's own descriptor table,
 * read from /proc/self/fd. The form that takes a set lets a caller read the table once and test
 * many files; the one-argument form uses lstat and reads the table on each call.
 */
#include "core/open_for_writing.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<QString, int> files;
    std::map<QString, int> stems;
};

// Never destroyed: a recording thread may still unregister during exit.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

QString Clean(const QString& path) { return QDir::cleanPath(QString(path).replace(u'\\', u'/')); }

// Counts one registration of path in the list member up (+1) or down (-1).
void Change(std::map<QString, int> Registry::*list, const QString& path, int delta) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto& m = r.*list;
    // An unmatched -1 creates the entry at 0, drops it to -1 and erases it, so no count is left
    // below zero.
    auto it = m.try_emplace(Clean(path), 0).first;
    if ((it->second += delta) <= 0) m.erase(it);
}

}  // namespace

void RegisterOpenForWriting(const QString& path) { Change(&Registry::files, path, +1); }
void UnregisterOpenForWriting(const QString& path) { Change(&Registry::files, path, -1); }
void RegisterOpenForWritingStem(const QString& stem) { Change(&Registry::stems, stem, +1); }
void UnregisterOpenForWritingStem(const QString& stem) { Change(&Registry::stems, stem, -1); }

std::set<FileIdentity> FilesOpenForWritingByThisProcess() {
    std::set<FileIdentity> open;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return open;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Skips names that are not whole numbers ('.' and '..') and the descriptor that opendir
        // itself holds.
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        // A descriptor closed (or reused) meanwhile fails here or names
        // another file: either way the answer is about a file open now.
        const int flags = fcntl(static_cast<int>(fd), F_GETFL);
        if (flags < 0) continue;
        const int mode = flags & O_ACCMODE;
        if (mode != O_WRONLY && mode != O_RDWR) continue;
        struct stat st {};
        // Only regular files count; pipes, sockets and devices open for writing are left out.
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        open.emplace(st.st_dev, st.st_ino);
    }
    closedir(dir);
    return open;
}

namespace {

bool IsRegistered(const QString& path) {
    QString clean = Clean(path);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (r.files.count(clean)) return true;
    for (const auto& [stem, count] : r.stems) {
        // A plain string prefix: stem "/r/cam1" also matches "/r/cam10.mp4".
        if (clean.startsWith(stem)) return true;
    }
    return false;
}

}  // namespace

bool IsOpenForWriting(const QString& path, dev_t device, ino_t inode, const std::set<FileIdentity>& openFiles) {
    return IsRegistered(path) || openFiles.count({device, inode}) != 0;
}

bool IsOpenForWriting(const QString& path) {
    if (IsRegistered(path)) return true;
    struct stat st {};
    // lstat judges a symbolic link by its own device and inode, not by its target's.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return FilesOpenForWritingByThisProcess().count({st.st_dev, st.st_ino}) != 0;
}
