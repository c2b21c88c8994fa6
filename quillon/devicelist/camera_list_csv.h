// The camera list as a comma-separated file: export of the registered
// cameras and import that replaces all of them, for the control panel's
// commands 1275 and 1277.
//
// The file: UTF-8 text with CR LF line ends; line 1 is a header that is
// never read; every further line is "slot,name,UID,password," with no
// quoting (other installations read the same format, so a comma inside a
// field simply ends it). A file that is not valid UTF-8 is read as CP932,
// the code page of files made under the Japanese UI.
//
// The import changes nothing until the user has confirmed, chosen a file
// and that file was read: then the cameras are stopped and disconnected,
// the rows are replaced in one transaction, and only after it committed do
// the slots and the grid take the new cameras. A failure at any step before
// the commit leaves the database, the slots and the grid as they were.
//
// The page (or a test) hands over what only it can do through
// CameraListPage. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class CDevInfo;

namespace devicelist {

constexpr int kCsvSlotCount = 16;
// Longer lines (without their line end) are skipped whole.
constexpr int kMaxCsvLineBytes = 1023;
// A larger file is not read at all.
constexpr qint64 kMaxCsvFileBytes = 16 * 1024 * 1024;
// Passwords shorter than this are taken (the name's limit is the
// registration dialog's).
constexpr int kCsvPasswordLimit = 24;

// One usable data line.
struct CsvCamera {
    int slot = 0;  // the slot the line asks for
    QString name;
    QString uid;
    QString password;
    bool operator==(const CsvCamera&) const = default;
};

using ImportPlan = std::array<std::optional<CsvCamera>, kCsvSlotCount>;

// The text of a file: UTF-8 when it is valid UTF-8, else CP932.
QString DecodeCameraListText(const QByteArray& bytes);
// One decoded data line (no line end); nothing when it is unusable: fewer
// than four fields, a slot outside 0..15, a name that is too long or holds a
// forbidden character, a UID that is not 20 characters, a password of 24 or
// more characters after trimming.
std::optional<CsvCamera> ParseCameraListLine(const QString& line);
// Every usable data line of a whole file, in file order: the header and
// lines longer than kMaxCsvLineBytes or holding a NUL byte are skipped.
std::vector<CsvCamera> ParseCameraListFile(const QByteArray& bytes);
// Where each camera goes: from the slot it asks for upwards, the first slot
// not taken yet; a UID seen before (exact comparison) and a camera that
// finds no slot are left out.
ImportPlan PlanImport(const std::vector<CsvCamera>& cameras);

// The header line in the current UI language (no line end).
QString CameraListHeader();
// The file's bytes for the slots' cameras (index = slot). A slot is left
// out when its grid row shows no UID (gridUids[i] empty) or it has none.
QByteArray CameraListFileBytes(const std::array<CDevInfo*, kCsvSlotCount>& cameras,
                               const std::array<QString, kCsvSlotCount>& gridUids);

// What the import and export need from the camera list page.
class CameraListPage {
public:
    virtual ~CameraListPage() = default;
    // Owner of boxes and file dialogs.
    virtual QWidget* Owner() const { return nullptr; }
    // The manager's slot at grid row i (never null for 0..15).
    virtual CDevInfo* Slot(int i) const = 0;
    // The UID text grid row i shows.
    virtual QString GridUid(int i) const = 0;
    // Whether a registered camera is not disconnected (the import's
    // precondition). Default: over the slots.
    virtual bool AnyCameraOnline() const;
    // Clears every wanted flag and stops (recording, event recording,
    // talk-back, audio, video) and disconnects (mode 2) every registered
    // slot that is not disconnected. Default: over the slots.
    virtual void StopAndDisconnectAll();
    // The grid shows the slots again (names, UIDs, item data, redrawn).
    virtual void RefillGrid() = 0;
};

// Command 1275. Returns the path written, nothing when cancelled or failed.
std::optional<QString> ExportCameraList(CameraListPage& page);

enum class ImportResult { kImported, kCamerasOnline, kNotConfirmed, kCancelled, kUnreadable, kDatabaseFailed };
// Command 1277.
ImportResult ImportCameraList(CameraListPage& page);

}  // namespace devicelist
