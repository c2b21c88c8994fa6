/*
 * Installs Qt's own Japanese translations when the Japanese language ID is chosen and removes them
 * for any other ID, keeping the installed translator in one static pointer.
 */
#include "platform/ui/toolkit_language.h"

#include "platform/sys/string_table.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>

namespace platform::ui {

namespace {

// Owned by the application, so it goes with it (tests make a new one).
QPointer<QTranslator>& Installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

}  // namespace

bool UseToolkitLanguage(uint16_t langId) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or off its thread, nothing changes and success is reported.
    if (!app || QThread::currentThread() != app->thread()) return true;
    QPointer<QTranslator>& installed = Installed();
    if (langId != kLangJapanese) {
        if (installed) {
            QCoreApplication::removeTranslator(installed);
            delete installed.data();
        }
        return true;
    }
    if (installed) return true;
    auto* translator = new QTranslator(app);
    // Only a failed load returns false; the translator is then deleted and nothing is installed.
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace platform::ui
