// The LAN search of both windows and DevsSearched.txt: three simulated
// cameras answering on the configured LAN-search port over the real
// platform, and crafted result sets through the replaceable search for what
// the platform cannot produce.
#include "devicelist_fixture.h"
#include "fifo_deadline.h"

#include "devicelist/DlgDevInfo.h"
#include "devicelist/DlgLanSearch.h"
#include "devicelist/lan_search.h"
#include "platform/sys/ini.h"
#include "platform/sys/shell.h"
#include "platform/ui/list_ctrl.h"

#include <QLineEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace dltest;
using namespace devicelist;

namespace {

// The crafted result set the replaced search returns.
std::vector<__st_LanSearchInfo> g_results;
// Kept apart from the size of g_results, so a test can report a count that disagrees with the
// records supplied, such as 0 or -1 alongside one record.
int32_t g_count = 0;

// Checks that the caller asks for 32 records with a 2000 ms timeout and copies at most `max`
// records. It returns g_count unchanged, so the caller alone decides how many records it trusts.
int32_t CraftedSearch(__st_LanSearchInfo* out, int32_t max, int32_t timeoutMs) {
    EXPECT_EQ(max, 32);
    EXPECT_EQ(timeoutMs, 2000);
    for (size_t i = 0; i < g_results.size() && i < static_cast<size_t>(max); ++i) out[i] = g_results[i];
    return g_count;
}

// Zero-fills the record, then copies at most the field's size. A byte count equal to the field
// size leaves no terminating NUL, and a shorter one relies on the zero fill for it.
__st_LanSearchInfo Record(const char* uid, size_t uidBytes, const char* ip, size_t ipBytes, uint16_t port) {
    __st_LanSearchInfo r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.UID, uid, std::min(uidBytes, sizeof r.UID));
    std::memcpy(r.IP, ip, std::min(ipBytes, sizeof r.IP));
    r.port = port;
    return r;
}

// Installs CraftedSearch for its lifetime and puts the previous function back on destruction. The
// globals it sets are not cleared afterwards.
struct Crafted {
    Crafted(std::vector<__st_LanSearchInfo> results, int32_t count) {
        g_results = std::move(results);
        g_count = count;
        previous = SetLanSearchFunction(&CraftedSearch);
    }
    ~Crafted() { SetLanSearchFunction(previous); }
    LanSearchFunction previous;
};

// Reads the four columns: number, UID, IP and port.
std::vector<QStringList> ListRows(CListCtrl& list) {
    std::vector<QStringList> rows;
    for (int r = 0; r < list.GetItemCount(); ++r) {
        QStringList row;
        for (int c = 0; c < 4; ++c) row << list.GetItemText(r, c);
        rows.push_back(row);
    }
    return rows;
}

class LanSearchTest : public DeviceListTest {
protected:
    // Gives 0 when the deployment config has no lan_search_port, which the first test refuses.
    uint16_t LanPort() const {
        platform::IniFile ini;
        ini.load(platform::DeploymentConfigPath());
        return static_cast<uint16_t>(ini.getInt("platform", "lan_search_port", 0));
    }
    std::unique_ptr<CDlgLanSearch> OpenSearch() {
        auto dlg = std::make_unique<CDlgLanSearch>();
        EXPECT_TRUE(dlg->Create(nullptr));
        return dlg;
    }
    // In modify mode the dialog edits the device in slot 0, so a device must already be loaded
    // there.
    std::unique_ptr<CDlgDevInfo> OpenRegistration(bool add = true) {
        auto dlg = std::make_unique<CDlgDevInfo>();
        dlg->m_bAddMode = add ? 1 : 0;
        dlg->m_pMgr = mgr_.get();
        if (!add) dlg->m_pDevInfo = mgr_->GetDevInfoBy(0);
        EXPECT_TRUE(dlg->Create(nullptr));
        return dlg;
    }
    static CListCtrl& List(CDialog& d, int id) { return *d.DlgItem<CListCtrl>(id); }
};

TEST_F(LanSearchTest, ThreeCamerasAreListedWrittenAndShownBottomUpWhenTheDialogOpens) {
    const uint16_t port = LanPort();
    ASSERT_NE(port, 0);
    std::set<QString> uids;
    for (int i = 0; i < 3; ++i) {
        // Each camera answers the search on the configured port, so the real platform search finds
        // all three.
        quillon::test::WorldCamera* cam = world_->startCamera({}, {"--lan-port", std::to_string(port)});
        ASSERT_NE(cam, nullptr);
        uids.insert(QString::fromStdString(cam->uid));
    }
    Make();
    auto search = OpenSearch();
    CListCtrl& list = List(*search, CDlgLanSearch::IDC_LIST_RESULT);
    EXPECT_EQ(list.GetItemCount(), 0);  // nothing runs until Search
    search->OnBnClickedOk();
    EXPECT_TRUE(search->isVisible());  // Search keeps the window open
    const std::vector<QStringList> rows = ListRows(list);
    ASSERT_EQ(rows.size(), 3u);
    QByteArray expected;
    std::set<QString> listed;
    // The answer order is not fixed, so UIDs are compared as a set. The numbering and the file are
    // checked in list order, each line "NN;UID;IP;port;" ending in CRLF.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i][0], QStringLiteral("0%1").arg(i + 1));
        EXPECT_EQ(rows[i][2], QStringLiteral("127.0.0.1"));
        EXPECT_GT(rows[i][3].toInt(), 0);
        listed.insert(rows[i][1]);
        expected += (rows[i].join(u';') + QStringLiteral(";\r\n")).toUtf8();
    }
    EXPECT_EQ(listed, uids);
    EXPECT_EQ(ReadBytes(SearchedFilePath()), expected);

    // The registration dialog shows the last search, newest line first.
    auto reg = OpenRegistration();
    std::vector<QStringList> shown = ListRows(List(*reg, CDlgDevInfo::IDC_LIST_SEARCHED));
    // The registration list shows the file newest line first, so it is reversed before comparing.
    std::reverse(shown.begin(), shown.end());
    EXPECT_EQ(shown, rows);

    // A second search replaces the file.
    {
        // 21 bytes passes the 20-character UID with its NUL; the IP's terminator comes from the
        // zero fill.
        Crafted one({Record("SECOND-UID-000000001", 21, "127.0.0.3", 9, 4321)}, 1);
        reg->OnBnClickedSearch();
    }
    EXPECT_EQ(ReadBytes(SearchedFilePath()), QByteArray("01;SECOND-UID-000000001;127.0.0.3;4321;\r\n"));
    EXPECT_EQ(ListRows(List(*reg, CDlgDevInfo::IDC_LIST_SEARCHED)).size(), 1u);
}

TEST_F(LanSearchTest, NothingFoundOrAFailedSearchLeavesAnEmptyFileAndList) {
    Make();
    // For both a zero and a negative count: a stale search first fills the list and the file. Then
    // a search whose buffer holds a record it does not count must empty both.
    for (int32_t count : {0, -1}) {
        SCOPED_TRACE(count);
        WriteBytes(SearchedFilePath(), "01;OLD;127.0.0.4;1;\r\n");
        auto search = OpenSearch();
        {
            Crafted stale({Record("OLD", 3, "127.0.0.4", 7, 1)}, 1);
            search->OnBnClickedOk();
        }
        Crafted none({Record("NOT-COUNTED", 11, "127.0.0.4", 7, 1)}, count);
        search->OnBnClickedOk();
        EXPECT_EQ(List(*search, CDlgLanSearch::IDC_LIST_RESULT).GetItemCount(), 0);
        EXPECT_EQ(ReadBytes(SearchedFilePath()), QByteArray());
        auto reg = OpenRegistration();
        EXPECT_EQ(List(*reg, CDlgDevInfo::IDC_LIST_SEARCHED).GetItemCount(), 0);
    }
}

TEST_F(LanSearchTest, AHostileResultSetLeavesASafeFileAndOpensNothing) {
    Make();
    const char full[21] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'Z'};
    const char fullIp[16] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', '1', '1', '1', '1', '1', '1', '1'};
    // The file written below keeps the full 21-character UID and 16-character IP. It drops ";", CR
    // and LF from the UID, as in BAD;UID → BADUIDX, and keeps the % placeholders literally.
    Crafted hostile({Record(full, 21, "127.0.0.1", 10, 1),                  // no NUL in the 21 bytes
                     Record("BAD;UID\r\n;X", 12, "127.0.0.2", 10, 2),       // separators in the UID
                     Record("TRAVERSAL", 10, "127.0.0.4/../x", 15, 3),     // not an address
                     Record("LONGIP", 7, fullIp, 16, 4),                   // no NUL in the 16 bytes
                     Record("GOOD", 5, "127.0.1.20", 11, 5),
                     Record("AB%1%2%3", 9, "127.0.0.%4", 11, 6)},           // placeholders in the data
                    6);
    auto search = OpenSearch();
    search->OnBnClickedOk();
    EXPECT_EQ(ReadBytes(SearchedFilePath()), QByteArray("01;AAAAAAAAAAAAAAAAAAAAZ;127.0.0.1;1;\r\n"
                                                        "02;BADUIDX;127.0.0.2;2;\r\n"
                                                        "03;TRAVERSAL;127.0.0.4/../x;3;\r\n"
                                                        "04;LONGIP;127.0.0.11111111;4;\r\n"
                                                        "05;GOOD;127.0.1.20;5;\r\n"
                                                        "06;AB%1%2%3;127.0.0.%4;6;\r\n"));
    // Read back, each line is one camera of four fields.
    const std::vector<QStringList> rows = ParseSearchedFile(ReadBytes(SearchedFilePath()));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1], (QStringList{"02", "BADUIDX", "127.0.0.2", "2"}));

    platform::ScopedShellRecorder shell;
    // Double-clicks every row plus the out-of-range rows -1 and 9. Only the three plain dotted
    // addresses are opened; "/../x", the over-long last part and "%4" are not.
    for (int row = 0; row < 6; ++row) search->OnNMDblclkList1(NotifyInfo(row, 0));
    search->OnNMDblclkList1(NotifyInfo(-1, 0));
    search->OnNMDblclkList1(NotifyInfo(9, 0));
    const auto opened = shell.requests();
    ASSERT_EQ(opened.size(), 3u);  // only the dotted addresses
    EXPECT_EQ(opened[0].target, "http://127.0.0.1/");
    EXPECT_EQ(opened[1].target, "http://127.0.0.2/");
    EXPECT_EQ(opened[2].target, "http://127.0.1.20/");
    EXPECT_FALSE(opened[0].explore);
}

TEST_F(LanSearchTest, ColumnWidthsAndTheDoubleClickThatSetsOnlyTheUid) {
    Register(QStringLiteral("Front"), Uid(QStringLiteral("AAAA")), 0);
    Load();
    // Holds a blank line, a two-field line and a final line ending in LF only. Just the two
    // well-formed lines are listed, newest first, so row 0 is …0002.
    WriteBytes(SearchedFilePath(), "01;FOUND-UID-00000001;127.0.0.1;1;\r\n\r\nshort;line\r\n02;FOUND-UID-00000002;127.0.0.2;2;\n");
    auto search = OpenSearch();
    CListCtrl& results = List(*search, CDlgLanSearch::IDC_LIST_RESULT);
    EXPECT_EQ(results.GetItemCount(), 0);  // the window does not read the file
    const int fixed[4] = {40, 160, 100, 80};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(results.GetColumnWidth(c), fixed[c]) << c;

    auto reg = OpenRegistration();
    CListCtrl& list = List(*reg, CDlgDevInfo::IDC_LIST_SEARCHED);
    const int w = list.width();
    EXPECT_GT(w, 200);  // laid out from the template
    // The columns are set in tenths of the list width. For example, w=300 gives u=30 and widths
    // 30, 120, 90 and 56 (300-240-4).
    const int u = w / 10;
    const int widths[4] = {u, 4 * u, 3 * u, w - 8 * u - 4};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(list.GetColumnWidth(c), widths[c]) << c;
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 1), QStringLiteral("FOUND-UID-00000002"));

    reg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME, QStringLiteral("typed name"));
    reg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD, QStringLiteral("typed pw"));
    // Row 1 is the older line. Only the UID is copied, while typed text elsewhere stays, and row
    // -1 changes nothing.
    reg->OnNMDblclkList2(NotifyInfo(1, 0));
    EXPECT_EQ(reg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID), QStringLiteral("FOUND-UID-00000001"));
    EXPECT_EQ(reg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME), QStringLiteral("typed name"));
    EXPECT_EQ(reg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD), QStringLiteral("typed pw"));
    reg->OnNMDblclkList2(NotifyInfo(-1, 0));
    EXPECT_EQ(reg->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID), QStringLiteral("FOUND-UID-00000001"));

    // Modify mode: a double click changes nothing.
    auto modify = OpenRegistration(false);
    const QString uid = modify->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID);
    modify->OnNMDblclkList2(NotifyInfo(0, 0));
    EXPECT_EQ(modify->GetDlgItemText(CDlgDevInfo::IDC_EDIT_UID), uid);
    EXPECT_EQ(uid, Uid(QStringLiteral("AAAA")));
}

}  // namespace

TEST_F(LanSearchTest, TheResultFileIsOnlyReadAndWrittenAsARegularFile) {
    const std::string path = QFile::encodeName(SearchedFilePath()).toStdString();
    // A FIFO with no peer would block a plain open. Reading gives no rows, writing reports failure
    // within the deadline, and the FIFO is left in place, as the stat below shows.
    ASSERT_TRUE(quillon::test::FifoDeadline::Make(path));
    {
        quillon::test::FifoDeadline deadline(path, quillon::test::FifoDeadline::Side::kCallReads);
        EXPECT_TRUE(ReadSearchedFile().empty());
        EXPECT_FALSE(deadline.finish()) << "the read blocked on the FIFO";
    }
    {
        quillon::test::FifoDeadline deadline(path, quillon::test::FifoDeadline::Side::kCallWrites);
        EXPECT_FALSE(WriteSearchedFile({{QStringLiteral("FOUND-UID-00000001"), QStringLiteral("127.0.0.1"), 1}}));
        EXPECT_FALSE(deadline.finish()) << "the write blocked on the FIFO";
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ::unlink(path.c_str());
    // More than the reader takes is not this program's file.
    WriteBytes(SearchedFilePath(), "01;FOUND-UID-00000001;127.0.0.1;1;\r\n" + QByteArray(kMaxSearchedFileBytes, ' '));
    EXPECT_TRUE(ReadSearchedFile().empty());
}
