/*
 * Maps numeric resource IDs to image files listed in an index under the resource folder, and
 * forwards string lookups to the shared string table. The folder comes from SetResourceRoot, else
 * from the QUILLON_RES variable, else from res beside the executable. One mutex guards both the
 * folder and a cached index. The index is read lazily on the first image lookup and read again
 * whenever the folder differs from the one it was built for.
 */
#include "platform/ui/resources.h"

#include "platform/sys/string_table.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QTextStream>
#include <cstdlib>

namespace platform::ui {

namespace {

struct ImageIndex {
    QString root;
    bool loaded = false;
    QHash<unsigned, QStringList> files;
};

QMutex g_lock;
QString g_root;
ImageIndex g_images;

QString defaultRoot() {
    const char* res = std::getenv("QUILLON_RES");
    if (res && *res) return QString::fromLocal8Bit(res);
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QStringLiteral(".");
    return dir + QStringLiteral("/res");
}

const QStringList* imageFiles(unsigned id) {
    // Read before locking, because ResourceRoot takes the same non-recursive mutex.
    QString root = ResourceRoot();
    QMutexLocker lock(&g_lock);
    if (!g_images.loaded || g_images.root != root) {
        g_images = ImageIndex{root, true, {}};
        QFile f(root + QStringLiteral("/images/index.tsv"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&f);
            while (!in.atEnd()) {
                QString line = in.readLine().trimmed();
                if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
                // Each line holds an ID and a file name separated by tabs; for example,
                // "12<tab>logo.png" adds root/images/logo.png under 12, and a repeated ID appends
                // another file.
                QStringList parts = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
                bool ok = false;
                unsigned key = parts.value(0).toUInt(&ok);
                if (!ok || parts.size() < 2) continue;
                // Image files stay inside the images folder.
                QString file = parts[1].trimmed();
                if (file.startsWith(QLatin1Char('/')) || file.contains(QStringLiteral(".."))) continue;
                g_images.files[key].append(root + QStringLiteral("/images/") + file);
            }
        }
    }
    auto it = g_images.files.constFind(id);
    return it == g_images.files.constEnd() ? nullptr : &it.value();
}

}  // namespace

QString ResourceRoot() {
    QMutexLocker lock(&g_lock);
    return g_root.isEmpty() ? defaultRoot() : g_root;
}

void SetResourceRoot(const QString& folder) {
    {
        QMutexLocker lock(&g_lock);
        g_root = folder;
        // Clearing the index makes the next image lookup read it again from the new folder.
        g_images = ImageIndex{};
    }
    // The string tables live in the same folder; an empty folder sends them
    // back to their default place too.
    platform::StringTable::instance().setFolder(folder.isEmpty() ? std::string()
                                                                 : QFile::encodeName(folder + QStringLiteral("/strings")).toStdString());
}

QPixmap LoadBitmap(unsigned id) {
    const QStringList* files = imageFiles(id);
    if (!files || files->isEmpty()) return QPixmap();
    return QPixmap(files->first());
}

QIcon LoadIcon(unsigned id) {
    QIcon icon;
    if (const QStringList* files = imageFiles(id)) {
        for (const QString& f : *files)
            if (QFile::exists(f)) icon.addFile(f);
    }
    // Only files that exist are added; if none of them is usable, an empty icon is returned.
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

QString LoadString(uint32_t id) {
    return QString::fromStdString(platform::StringTable::instance().load(id));
}

}  // namespace platform::ui
