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

void Add(std::map<QString, int>& m, const QString& path) { ++m[Clean(path)]; }

void Remove(std::map<QString, int>& m, const QString& path) {
    auto it = m.find(Clean(path));
    if (it != m.end() && --it->second <= 0) m.erase(it);
}

}  // namespace

void RegisterOpenForWriting(const QString& path) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Add(r.files, path);
}

void UnregisterOpenForWriting(const QString& path) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Remove(r.files, path);
}

void RegisterOpenForWritingStem(const QString& stem) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Add(r.stems, stem);
}

void UnregisterOpenForWritingStem(const QString& stem) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Remove(r.stems, stem);
}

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
