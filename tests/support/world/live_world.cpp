/*
 * Builds a throwaway world for the live-view tests inside a fresh temporary folder. The
 * constructor points HOME and the XDG folders there, installs the databases and resets the global
 * settings, and the destructor tears all of it down again. startMaster must run before any camera
 * starts, because each camsim process is handed master_'s endpoint. startMaster also writes the
 * configuration file and publishes its path through QUILLON_CONFIG. Cameras are held as unique_ptr
 * inside the world, so the raw pointers handed out stay valid until it is destroyed. Device rows
 * go straight into the camera database through a short-lived connection per call.
 */
#include "live_world.h"

#include "core/app_folders.h"
#include "core/db_schema.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/sys_settings.h"
#include "platform/sys/string_table.h"

#include <QDir>

#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quillon::test {

// Copies every logged command whose type matches; an empty result means none of that type arrived.
std::vector<LoggedCommand> WorldCamera::commandsOfType(uint32_t type) const {
    std::vector<LoggedCommand> out;
    for (auto& c : commands())
        if (c.type == type) out.push_back(c);
    return out;
}

// Reads the state file again on each call, so the result reflects what camsim has written by then;
// a missing file yields an empty map.
std::map<std::string, std::string> WorldCamera::state() const {
    std::map<std::string, std::string> out;
    std::ifstream in(statePath);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Blank lines, '#' comments and lines without '=' are skipped. The split is at the first
        // '=', so "a=b=c" gives key a and value b=c, and a later duplicate key overwrites an
        // earlier one.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Every early return leaves ok_ false; it becomes true only when every step, including making the
// output folder, succeeds.
LiveWorld::LiveWorld() {
    char tmpl[] = "/tmp/quillon-live-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure root_ stays empty, so the destructor
    // removes nothing.
    if (!mkdtemp(tmpl)) return;
    root_ = tmpl;
    // The final 1 overwrites any value inherited from the calling environment.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    platform::StringTable::instance().setFolder(QUILLON_SOURCE_DIR "/quillon/res/strings");
    useFastTimings();
    g_csAppData = DefaultAppDataFolder();
    // Runs only after the environment is redirected and g_csAppData is set, with fixed admin
    // credentials; on failure it returns with ok_ false and the settings not yet reset.
    InstallResult r = InstallDatabases(g_csAppData, QStringLiteral("admin"), QStringLiteral("secret"));
    if (!r.ok) return;
    CSysSettings& s = g_objSysSettings;
    // Reset first, then only the fields the tests rely on are overridden, with the snapshot path
    // pointing at the private output root.
    s.Reset();
    s.SetText(&CSysSettings::snap_rec_file_path, outputRoot());
    s.m_bFreeSpaceLow = 0;
    s.m_bCmdLineDev = 0;
    s.RecFileTime = 30;
    ok_ = QDir().mkpath(outputRoot());
}

// The camera objects go before the master stops and the database closes. remove_all takes an
// error_code, so a failed removal does not throw out of the destructor.
LiveWorld::~LiveWorld() {
    cameras_.clear();
    fakes_.clear();
    master_.stop();
    g_SQLite3DB.close();
    g_csAppData.clear();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

QString LiveWorld::outputRoot() const { return QString::fromStdString(root_) + QStringLiteral("/out"); }
QString LiveWorld::recordingFolder() const { return RecordingFolder(outputRoot()); }

// A port of 0 means the LAN search port could not be held, and then no configuration is written.
// Only master1 is filled in, and the LAN search goes to the loopback broadcast address on the held
// port.
bool LiveWorld::startMaster() {
    if (lan_.port() == 0 || !master_.start()) return false;
    const std::string path = root_ + "/quillon.ini";
    std::ofstream out(path);
    out << "[platform]\nmaster1=" << master_.endpoint() << "\nmaster2=\nmaster3=\nmaster4=\n"
        << "lan_search_address=127.255.255.255\nlan_search_port=" << lan_.port() << "\n";
    out.close();
    // The variable is set only after the file is closed, so the file is complete by the time its
    // path is published.
    setenv("QUILLON_CONFIG", path.c_str(), 1);
    return true;
}

WorldCamera* LiveWorld::startCamera(const std::map<std::string, std::string>& state,
                                    const std::vector<std::string>& extra) {
    auto cam = std::make_unique<WorldCamera>();
    // next_ is shared by every camera kind and advances even when the start fails, so state files,
    // key files and UIDs are not reused within one world.
    const int n = next_++;
    // 20 characters, as the registration dialog takes a UID; unique per
    // test process and camera.
    char uid[32];
    // The modulo keeps each field to seven zero-padded digits: pid 12345 and camera 2 give
    // QLCAM0012345N0000002, which is 5+7+1+7 = 20 characters.
    std::snprintf(uid, sizeof uid, "QLCAM%07dN%07d", static_cast<int>(getpid() % 10000000), n % 10000000);
    cam->uid = uid;
    cam->statePath = root_ + "/camera" + std::to_string(n) + ".state";
    {
        // The inner scope closes the file before camsim is launched, so it reads the complete
        // initial state.
        std::ofstream out(cam->statePath);
        for (auto& [k, v] : state) out << k << "=" << v << "\n";
    }
    CamsimOptions o;
    o.uid = cam->uid;
    o.account = cam->account;
    o.password = cam->password;
    o.extra = {"--state", cam->statePath};
    o.extra.insert(o.extra.end(), extra.begin(), extra.end());
    if (!cam->process.start(master_.endpoint(), o)) return nullptr;
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

WorldFakeCamera* LiveWorld::startFakeCamera(FakeMode mode) {
    auto cam = std::make_unique<WorldFakeCamera>();
    // Pid 12345 and counter 3 give QLFAKE-12345-3, a form unlike the real cameras' UIDs.
    cam->uid = "QLFAKE-" + std::to_string(getpid() % 100000) + "-" + std::to_string(next_++);
    CamsimOptions o;
    o.uid = cam->uid;
    o.account = cam->account;
    o.password = cam->password;
    if (!cam->process.start(master_.endpoint(), o, mode)) return nullptr;
    fakes_.push_back(std::move(cam));
    return fakes_.back().get();
}

WorldCamera* LiveWorld::startLanStandIn(const WorldCamera& real) {
    if (standInMaster_.port() == 0 && !standInMaster_.start()) return nullptr;
    auto cam = std::make_unique<WorldCamera>();
    const int n = next_++;
    cam->uid = real.uid;
    cam->password = "not-the-password";
    CamsimOptions o;
    o.uid = cam->uid;
    o.account = cam->account;
    o.password = cam->password;
    o.lanPort = lan_.port();
    o.keyFile = root_ + "/stand-in" + std::to_string(n) + ".key";
    if (!cam->process.start(standInMaster_.endpoint(), o)) return nullptr;
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

void LiveWorld::addDevice(const DeviceRow& row) {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    // When protecting the password yields nothing, an empty string is stored instead.
    SqlParams p{row.name, row.uid, row.account, ProtectStoredPassword(row.password).value_or(QString()),
                int64_t(row.gridOrder), row.recMode};
    // QStringList::value returns an empty string past the end, so missing days are stored empty.
    // The six fixed values plus seven days match the 13 placeholders.
    for (int d = 0; d < 7; ++d) p.push_back(row.plan.value(d));
    db.execDML(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, GridOrder, RecMode, "
                              "record_plan_w0, record_plan_w1, record_plan_w2, record_plan_w3, record_plan_w4, "
                              "record_plan_w5, record_plan_w6) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               p);
}

void LiveWorld::addDevice(const WorldCamera& cam, int gridOrder, const QString& name, const QString& recMode) {
    DeviceRow row;
    row.name = name;
    row.uid = QString::fromStdString(cam.uid);
    row.account = QString::fromStdString(cam.account);
    row.password = QString::fromStdString(cam.password);
    row.gridOrder = gridOrder;
    row.recMode = recMode;
    addDevice(row);
}

void LiveWorld::execCameraDb(const QString& sql) {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    db.execDML(sql);
}

// Lists files only, sorted by name; a missing Recording folder gives an empty list.
QStringList LiveWorld::recordings() const {
    QStringList names = QDir(recordingFolder()).entryList(QDir::Files, QDir::Name);
    return names;
}

}  // namespace quillon::test
