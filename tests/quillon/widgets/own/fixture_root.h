// A resource folder for the widget tests: the program's dialog templates plus
// the fixture templates, and either the program's images or solid test
// bitmaps (ids 1..5: red, green, blue, yellow, magenta, 40 x 20 pixels).
#pragma once

#include "platform/ui/resources.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace widgets_test {

inline const QColor kStateColours[5] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};

class FixtureRoot {
public:
    explicit FixtureRoot(bool programImages) {
        const QString res = QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res");
        const QString fixtures = QStringLiteral(QUILLON_SOURCE_DIR "/tests/quillon/widgets/own/fixtures");
        QDir root(dir_.path());
        root.mkpath("dialogs");
        for (const QString& src : {res + "/dialogs", fixtures})
            for (const QString& f : QDir(src).entryList({"*.json"}, QDir::Files))
                QFile::copy(src + "/" + f, dir_.path() + "/dialogs/" + f);
        if (programImages) {
            QFile::link(res + "/images", dir_.path() + "/images");
        } else {
            root.mkpath("images");
            QFile index(dir_.path() + "/images/index.tsv");
            index.open(QIODevice::WriteOnly);
            for (int i = 0; i < 5; ++i) {
                QImage img(40, 20, QImage::Format_RGB32);
                img.fill(kStateColours[i]);
                img.save(dir_.path() + QStringLiteral("/images/s%1.png").arg(i));
                index.write(QStringLiteral("%1\ts%2.png\n").arg(i + 1).arg(i).toUtf8());
            }
        }
        platform::ui::SetResourceRoot(dir_.path());
    }
    ~FixtureRoot() { platform::ui::SetResourceRoot(QString()); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

}  // namespace widgets_test
