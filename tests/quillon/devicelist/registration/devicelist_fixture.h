// What the registration, LAN search and camera-list file tests share: the
// manager in the live world, message boxes and file dialogs answered, the
// program's camera-list page on the manager's slots, and reads of
// device_info.
#pragma once

#include "manager_fixture.h"

#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "devicelist/PanelLocalDev.h"
#include "devicelist/camera_list_csv.h"
#include "devicelist/panel_list_page.h"
#include "widgets/ButtonPv.h"
#include "platform/sys/ini.h"
#include "platform/sys/string_table.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

namespace dltest {

using namespace platform::ui;

// Message boxes answered by `answer` (IDOK by default); every request kept.
struct Boxes {
    std::function<int(const MessageBoxRequest&)> answer = [](const MessageBoxRequest&) { return IDOK; };
    std::vector<MessageBoxRequest> asked;
    ScopedMessageBoxAnswerer scope{[this](const MessageBoxRequest& r) {
        asked.push_back(r);
        return answer(r);
    }};
    QStringList Texts() const {
        QStringList out;
        for (auto& r : asked) out << r.text;
        return out;
    }
};

// File dialogs answered with `path` (nothing: cancelled); requests kept.
struct Files {
    std::optional<QString> path;
    std::vector<FileDialogRequest> asked;
    ScopedFileDialogAnswerer scope{[this](const FileDialogRequest& r) {
        asked.push_back(r);
        return path;
    }};
};

// One device_info row as stored.
struct StoredRow {
    QString name, uid, account, password;  // password unprotected
    QString storedPassword;                // as in the table
    int gridOrder = -1;
    bool operator==(const StoredRow& o) const {
        return name == o.name && uid == o.uid && account == o.account && password == o.password &&
               gridOrder == o.gridOrder;
    }
};

inline std::vector<StoredRow> Rows() {
    std::vector<StoredRow> out;
    CppSQLite3DB db;
    db.open(CameraDbPath());
    CppSQLite3Query q = db.execQuery(
        QStringLiteral("select dev_name, dev_uid, view_acc, view_pwd, GridOrder from device_info order by GridOrder, dev_uid"));
    for (; !q.eof(); q.nextRow()) {
        StoredRow r;
        r.name = q.fieldValue(0);
        r.uid = q.fieldValue(1);
        r.account = q.fieldValue(2);
        r.storedPassword = q.fieldValue(3);
        r.password = UnprotectStoredPassword(r.storedPassword);
        r.gridOrder = q.fieldValue(4).toInt();
        out.push_back(r);
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const StoredRow& r) {
    return os << r.gridOrder << ":" << r.name.toStdString() << "/" << r.uid.toStdString() << "/"
              << r.account.toStdString() << "/" << r.password.toStdString();
}

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A 20-character UID made from a short tag.
inline QString Uid(const QString& tag) { return tag.leftJustified(20, u'X', true); }

// The program's own camera-list page (the one the control panel hosts) on
// the manager's slots, filled as at start-up; the commands get it as the
// panel hands it to them.
class ProgramPage {
public:
    explicit ProgramPage(CVideoWndMgr& mgr) : page_(MakeCameraListPage(&frame_, &mgr, nullptr, nullptr)) {
        frame_.resize(400, 700);
        page_->FillDevInfo();
    }
    operator devicelist::CameraListPage&() { return *page_->CsvPage(); }
    CPanelLocalDev& List() { return *static_cast<CPanelLocalDev*>(page_->Page()); }
    CGridCtrl& Grid() { return *page_->Grid(); }
    QString GridUid(int row) { return Grid().GetItemText(row, 2); }

    // What row r shows and carries.
    struct Row {
        QString name, uid;
        CDevInfo* item = nullptr;
        bool operator==(const Row&) const = default;
    };
    Row RowAt(int r) {
        return {Grid().GetItemText(r, 1), Grid().GetItemText(r, 2), reinterpret_cast<CDevInfo*>(Grid().GetItemData(r, 2))};
    }
    void SetCurrentRow(int row) {
        Grid().SetSelectedRange(row, 0, row, 3);
        Grid().SetFocusCell(row, 2);
        List().UpdateTbtnStatus(row);
    }
    // Add, Edit, Delete: the flags and, where the button exists, its state.
    std::array<bool, 3> Buttons() {
        CPanelLocalDev& l = List();
        const std::array<bool, 3> flags{l.m_bEnableAdd != 0, l.m_bEnableEdit != 0, l.m_bEnableDelete != 0};
        const int ids[] = {CPanelLocalDev::IDC_BTN_ADD, CPanelLocalDev::IDC_BTN_EDIT, CPanelLocalDev::IDC_BTN_DELETE};
        for (size_t i = 0; i < 3; ++i)
            if (CButtonPv* b = l.Button(ids[i])) {
                EXPECT_EQ(b->isEnabled(), flags[i]) << ids[i];
            }
        return flags;
    }

private:
    QWidget frame_;
    std::unique_ptr<IListPage> page_;
};

inline std::ostream& operator<<(std::ostream& os, const ProgramPage::Row& r) {
    return os << r.name.toStdString() << "/" << r.uid.toStdString() << "/" << r.item;
}

class DeviceListTest : public mgrtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        platform::StringTable::SetThreadUILanguage(1033);
        // A locked database must fail within the test, not after seconds.
        g_SQLite3DB.setBusyTimeout(200);
    }
    void TearDown() override {
        g_SQLite3DB.setBusyTimeout(CppSQLite3DB::kDefaultBusyTimeoutMs);
        ManagerTest::TearDown();
    }
    // Registers a camera that needs no simulator.
    void Register(const QString& name, const QString& uid, int row, const QString& password = QStringLiteral("pw")) {
        quillon::test::DeviceRow r;
        r.name = name;
        r.uid = uid;
        r.password = password;
        r.gridOrder = row;
        world_->addDevice(r);
    }
    // A simulated camera with a UID of the 20 characters the list takes, on
    // the world's master; registered in row `row` when row >= 0.
    std::unique_ptr<quillon::test::CamsimProcess> StartListCamera(const QString& uid, int row,
                                                                  const std::vector<std::string>& extra = {}) {
        platform::IniFile ini;
        ini.load(platform::DeploymentConfigPath());
        quillon::test::CamsimOptions o;
        o.uid = uid.toStdString();
        o.extra = {"--size", "160x120"};
        o.extra.insert(o.extra.end(), extra.begin(), extra.end());
        auto cam = std::make_unique<quillon::test::CamsimProcess>();
        if (!cam->start(ini.get("platform", "master1", ""), o)) return nullptr;
        if (row >= 0) Register(QStringLiteral("Cam ") + uid.left(4), uid, row, QString::fromStdString(o.password));
        return cam;
    }
    // The manager, loaded from device_info.
    CVideoWndMgr& Load() {
        CVideoWndMgr& m = Make();
        m.ReadDevInfosFromDB();
        return m;
    }
    // Every later insert into (or update of) device_info fails.
    void BreakWrites() {
        world_->execCameraDb(QStringLiteral(
            "create trigger refuse_insert before insert on device_info begin select raise(abort, 'refused'); end"));
        world_->execCameraDb(QStringLiteral(
            "create trigger refuse_update before update on device_info begin select raise(abort, 'refused'); end"));
    }
};

}  // namespace dltest
