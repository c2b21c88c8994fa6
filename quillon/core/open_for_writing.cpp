#include "core/open_for_writing.h"

#include <QDir>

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
    auto it = m.try_emplace(Clean(path), 0).first;
    if ((it->second += delta) <= 0) m.erase(it);
}

}  // namespace

void RegisterOpenForWriting(const QString& path) { Change(&Registry::files, path, +1); }
void UnregisterOpenForWriting(const QString& path) { Change(&Registry::files, path, -1); }
void RegisterOpenForWritingStem(const QString& stem) { Change(&Registry::stems, stem, +1); }
void UnregisterOpenForWritingStem(const QString& stem) { Change(&Registry::stems, stem, -1); }

bool IsOpenForWriting(const QString& path) {
    QString clean = Clean(path);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (r.files.count(clean)) return true;
    for (const auto& [stem, count] : r.stems) {
        if (clean.startsWith(stem)) return true;
    }
    return false;
}
