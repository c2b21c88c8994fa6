// quillon-setup: creates the data folder, cameraDB.db and EventDB.db with
// their tables, the settings row and the login row.
//
//   quillon-setup [--user NAME] [--password PASSWORD | --password-stdin]
//                 [--data-dir DIR] [--force]
//
// Without a password a random one is made and printed once. Existing
// databases are kept unless --force is given.
#include "core/app_folders.h"
#include "core/db_schema.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sodium.h>
#include <string>
#include <sys/stat.h>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: quillon-setup [--user NAME] [--password PASSWORD | --password-stdin]\n"
                 "                     [--data-dir DIR] [--force]\n"
                 "Creates the data folder (default: %s) and the databases.\n",
                 DefaultAppDataFolder().toUtf8().constData());
}

QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 14; ++i) out += QChar(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The databases hold the login digest and sealed passwords: the user's only.
    umask(077);
    if (sodium_init() < 0) {
        std::fprintf(stderr, "quillon-setup: cannot initialise the random source\n");
        return 1;
    }
    QString user = QStringLiteral("admin");
    QString password;
    QString dataDir;
    bool force = false;
    bool passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](QString& into) {
            if (i + 1 >= argc) return false;
            into = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (a == "--user") {
            if (!value(user)) return usage(), 2;
        } else if (a == "--password") {
            if (!value(password)) return usage(), 2;
            passwordGiven = true;
        } else if (a == "--password-stdin") {
            std::string line;
            std::getline(std::cin, line);
            password = QString::fromStdString(line);
            passwordGiven = true;
        } else if (a == "--data-dir") {
            if (!value(dataDir)) return usage(), 2;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (dataDir.isEmpty()) dataDir = DefaultAppDataFolder();
    if (!passwordGiven) password = randomPassword();

    InstallResult r = InstallDatabases(dataDir, user, password, force);
    if (!r.ok) {
        std::fprintf(stderr, "quillon-setup: %s\n", r.error.toUtf8().constData());
        return 1;
    }
    std::printf("quillon-setup: databases created in %s\n", dataDir.toUtf8().constData());
    if (!passwordGiven)
        std::printf("login user: %s\nlogin password: %s\n", user.toUtf8().constData(),
                    password.toUtf8().constData());
    return 0;
}
