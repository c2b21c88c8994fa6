// The camera list as a comma-separated file: export of the registered
// cameras and import that replaces all of them, for the control panel's
// commands 1275 and 1277.
//
// The file: UTF-8 text with CR LF line ends; line 1 is a header that is
// never taken; every further line is "slot,name,UID,password," with no
// quoting (other installations read the same format, so a comma inside a
// field simply ends it). Export therefore leaves out, and names, a camera
// whose name or password holds a comma or whose password begins or ends
// with white space; import skips a line with anything after the password
// field. Each line is read as UTF-8 or, failing that, as CP932 (the code
// page of files made under the Japanese UI); a line that is neither is
// skipped.
//
// The import changes nothing until the user has confirmed, chosen a file
// and that file was read and held at least one usable camera: then the
// cameras are stopped and disconnected, the rows are replaced in one
// transaction, and only after it committed do the slots and the grid take
// the new cameras. A failure at any step before the commit leaves the
// database, the slots and the grid as they were. Every outcome after the
// file dialog is told in a box.
//
// The page (or a test) hands over what only it can do through
// CameraListPage. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
// Passwords of at most this many UTF-8 bytes are taken, what a session
// keeps (the name's limit is the registration dialog's).
constexpr int kCsvPasswordMaxBytes = 23;

// One usable data line.
struct CsvCamera {
    int slot = 0;  // the slot the line asks for
    QString name;
    QString uid;
    QString password;
    bool operator==(const CsvCamera&) const = default;
};

using ImportPlan = std::array<std::optional<CsvCamera>, kCsvSlotCount>;

// One line's text: UTF-8 when it is valid UTF-8, else CP932 when every byte
// decodes as CP932, else nothing.
std::optional<QString> DecodeCameraListLine(const QByteArray& line);
// One decoded data line (no line end); nothing when it is unusable: fewer
// than four fields, anything after the password field, a slot outside
// 0..15, a name that is empty, too long or holds a forbidden character, a
// UID that is not 20 characters, a password that is empty or of more than
// kCsvPasswordMaxBytes after trimming (registration refuses empty fields).
std::optional<CsvCamera> ParseCameraListLine(const QString& line);

struct ParsedCameraList {
    std::vector<CsvCamera> cameras;  // the usable data lines, in file order
    int skipped = 0;                 // data lines not usable (empty lines not counted)
};
// Every data line of a whole file: the header is never taken, but counted
// as skipped when it would have been a usable line; lines longer than
// kMaxCsvLineBytes, holding a NUL byte or in no known encoding are skipped.
ParsedCameraList ParseCameraListFile(const QByteArray& bytes);
// Where each camera goes: from the slot it asks for upwards, the first slot
// not taken yet; a UID or a name seen before (exact comparison) and a
// camera that finds no slot are left out.
ImportPlan PlanImport(const std::vector<CsvCamera>& cameras);

// The header line in the current UI language (no line end).
QString CameraListHeader();
// Whether the file can carry a camera of this name and password unchanged.
bool CsvCanCarry(const QString& name, const QString& password);
// The file's bytes for the slots' cameras (index = slot). A slot is left
// out when its grid row shows no UID (gridUids[i] empty) or it has none;
// a camera the file cannot carry is left out and its name added to
// leftOut.
QByteArray CameraListFileBytes(const std::array<CDevInfo*, kCsvSlotCount>& cameras,
                               const std::array<QString, kCsvSlotCount>& gridUids, QStringList* leftOut = nullptr);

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
    // Every grid row shows its slot again (names, UIDs, item data,
    // redrawn), the rows of empty slots cleared, and the buttons follow.
    virtual void RefillGrid() = 0;
};

// Command 1275. Returns the path written, nothing when cancelled or failed.
// The file replaces the target only once it is complete; a failure (not a
// regular file, no folder, a full disk) is told in box 2120 with the
// reason and leaves the previous file. After writing, a box names the
// cameras the file could not carry.
std::optional<QString> ExportCameraList(CameraListPage& page);

enum class ImportResult {
    kImported,         // box 2101: cameras imported, lines skipped
    kCamerasOnline,    // box 1126
    kNotConfirmed,
    kCancelled,
    kUnreadable,       // box 2102: cannot be read, not a regular file or over kMaxCsvFileBytes
    kNoCamera,         // box 2100: not one usable line
    kDatabaseFailed,   // box 161, or 2121 when another connection holds the database
};
// Command 1277.
ImportResult ImportCameraList(CameraListPage& page);

}  // namespace devicelist
