// File and folder dialogs through one service. Tests install an answerer
// that is asked instead of showing a window (as with message boxes) and
// answers a path or a cancel.
//
//   CFileDialog dlg(false, QStringLiteral("csv"), name, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
//                   LoadStr(1427) /* "Export Data (*.csv)|*.csv||" */, this);
//   dlg.m_ofn.lpstrTitle = LoadStr(1426);
//   dlg.m_ofn.lpstrInitialDir = outputRoot;
//   if (dlg.DoModal() == IDOK) path = dlg.GetPathName();
//
// Folders: BrowseForFolder shows a folder picker with a status line; its
// hooks see the picker start and every change of the selected folder, and may
// select a folder and set the status text.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace platform::ui {

constexpr unsigned OFN_READONLY = 0x00000001;
constexpr unsigned OFN_OVERWRITEPROMPT = 0x00000002;
constexpr unsigned OFN_HIDEREADONLY = 0x00000004;
constexpr unsigned OFN_PATHMUSTEXIST = 0x00000800;
constexpr unsigned OFN_FILEMUSTEXIST = 0x00001000;

// One entry of a filter string: its text and its patterns ("*.bmp;*.jpg").
struct FileFilter {
    QString text;
    QStringList patterns;
    bool operator==(const FileFilter&) const = default;
};

// "Text|*.a;*.b|Other|*.c||" into its entries. An entry without patterns,
// and anything after the closing "||", is left out.
std::vector<FileFilter> ParseFileFilter(const QString& filter);

class FolderBrowser;

struct FileDialogRequest {
    enum Kind { kOpenFile, kSaveFile, kFolder };
    Kind kind = kOpenFile;
    QWidget* owner = nullptr;
    QString title;
    std::vector<FileFilter> filters;
    QString initialFolder;
    QString defaultName;  // save: the name the dialog starts with
    QString defaultExt;   // save: added to a name without an extension
    unsigned flags = 0;
    FolderBrowser* browser = nullptr;  // folders: the picker being answered
};

// Answers a path, or nothing for a cancel.
using FileDialogAnswerer = std::function<std::optional<QString>(const FileDialogRequest&)>;

// Installs an answerer (an empty one restores real dialogs); returns the
// previous one. GUI thread only.
FileDialogAnswerer SetFileDialogAnswerer(FileDialogAnswerer answerer);

class ScopedFileDialogAnswerer {
public:
    explicit ScopedFileDialogAnswerer(FileDialogAnswerer a) : previous_(SetFileDialogAnswerer(std::move(a))) {}
    ~ScopedFileDialogAnswerer() { SetFileDialogAnswerer(std::move(previous_)); }
    ScopedFileDialogAnswerer(const ScopedFileDialogAnswerer&) = delete;
    ScopedFileDialogAnswerer& operator=(const ScopedFileDialogAnswerer&) = delete;

private:
    FileDialogAnswerer previous_;
};

// The open-file and save-file dialog.
class CFileDialog {
public:
    // defaultExt may be written "csv", ".csv" or "*.csv".
    CFileDialog(bool openFileDialog, const QString& defaultExt = QString(), const QString& fileName = QString(),
                unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const QString& filter = QString(),
                QWidget* parent = nullptr);

    struct {
        QString lpstrTitle;
        QString lpstrInitialDir;
    } m_ofn;

    // IDOK with a chosen file, IDCANCEL otherwise.
    int DoModal();
    QString GetPathName() const { return path_; }
    QString GetFileName() const;
    QString GetFileExt() const;
    QString GetFolderPath() const;

private:
    bool open_;
    QString defaultExt_;
    QString fileName_;
    unsigned flags_;
    QString filter_;
    QWidget* parent_;
    QString path_;
};

// The folder picker as its hooks see it.
class FolderBrowser {
public:
    virtual ~FolderBrowser() = default;
    // Selects a folder in the picker (what the user would then see chosen).
    virtual void SetSelection(const QString& folder) = 0;
    virtual QString Selection() const = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual QString StatusText() const = 0;
};

struct FolderBrowserHooks {
    std::function<void(FolderBrowser&)> initialized;
    std::function<void(FolderBrowser&, const QString& folder)> selectionChanged;
};

// Shows the folder picker; the chosen folder, or nothing for a cancel. With
// an answerer, `initialized` runs first, the answerer sees the picker, and a
// folder it answers is announced to `selectionChanged` before it is
// returned, as a user's choice would be.
std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const FolderBrowserHooks& hooks);

}  // namespace platform::ui
