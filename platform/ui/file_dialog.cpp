/*
 * Shows open, save and folder dialogs through QFileDialog, or hands the request to an installed
 * answerer that returns a path with no window. Filters arrive as "text|patterns|..." strings and
 * are parsed into FileFilter entries. CFileDialog::DoModal stores the choice in path_, which the
 * getters split into name, extension and folder. BrowseForFolder passes hooks a FolderBrowser
 * through which they can read or set the selection and the status text.
 */
#include "platform/ui/file_dialog.h"

#include "platform/ui/wnd.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <utility>

namespace platform::ui {

namespace {

// There is one answerer for the whole process. When it is set, it replaces every dialog below.
FileDialogAnswerer& answerer() {
    static FileDialogAnswerer a;
    return a;
}

QString plainExt(QString ext) {
    while (ext.startsWith(QLatin1Char('*')) || ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    return ext;
}

QStringList qtFilters(const std::vector<FileFilter>& filters) {
    QStringList out;
    // When the text already ends with the same patterns in parentheses, its semicolons become
    // spaces; for example, "Logs (*.txt;*.log)" becomes "Logs (*.txt *.log)". Otherwise the
    // patterns are appended in parentheses.
    for (const FileFilter& f : filters) {
        const QString patterns = f.patterns.join(QLatin1Char(' '));
        // "Data (*.csv)" already names its patterns at the end.
        if (f.text.endsWith(QLatin1Char(')')) && f.text.contains(QLatin1Char('(')) &&
            f.text.mid(f.text.lastIndexOf(QLatin1Char('(')) + 1).chopped(1).split(QLatin1Char(';')).join(' ') == patterns)
            out << QString(f.text).replace(QLatin1Char(';'), QLatin1Char(' '));
        else
            out << f.text + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

// A save name without an extension gets the default one.
QString withDefaultExt(const QString& path, const QString& ext) {
    if (path.isEmpty() || ext.isEmpty()) return path;
    // "report" with ext "csv" becomes "report.csv", while "a.b" is returned as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + ext : path;
}

class QtFolderBrowser : public FolderBrowser {
public:
    // Both pointers are null on the answerer path, where only the stored values change.
    QtFolderBrowser(QFileDialog* dialog, QLabel* status) : dialog_(dialog), status_(status) {}
    void SetSelection(const QString& folder) override {
        selection_ = folder;
        if (dialog_) {
            dialog_->setDirectory(folder);
        }
    }
    QString Selection() const override { return selection_; }
    void SetStatusText(const QString& text) override {
        if (status_) status_->setText(text);
        statusText_ = text;
    }
    QString StatusText() const override { return statusText_; }

    // Records a selection without moving the dialog, so the dialog's own change signal is not
    // re-entered.
    void noteSelection(const QString& folder) { selection_ = folder; }

private:
    QFileDialog* dialog_;
    QLabel* status_;
    QString selection_;
    QString statusText_;
};

}  // namespace

std::vector<FileFilter> ParseFileFilter(const QString& filter) {
    std::vector<FileFilter> out;
    QString body = filter;
    // "||" ends the list. The parts are read as text and pattern pairs, an odd trailing part is
    // ignored, and entries without patterns are dropped. For example, "Text|*.txt;*.log|All|*.*||"
    // gives two filters.
    int end = body.indexOf(QStringLiteral("||"));
    if (end >= 0) body.truncate(end);
    const QStringList parts = body.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!p.trimmed().isEmpty()) patterns << p.trimmed();
        if (!patterns.isEmpty()) out.push_back({parts[i], patterns});
    }
    return out;
}

// The previous answerer is returned so the caller can restore it.
FileDialogAnswerer SetFileDialogAnswerer(FileDialogAnswerer a) { return std::exchange(answerer(), std::move(a)); }

CFileDialog::CFileDialog(bool openFileDialog, const QString& defaultExt, const QString& fileName, unsigned flags,
                         const QString& filter, QWidget* parent)
    : open_(openFileDialog), defaultExt_(plainExt(defaultExt)), fileName_(fileName), flags_(flags), filter_(filter),
      parent_(parent) {}

int CFileDialog::DoModal() {
    // A cancel leaves no path of an earlier choice behind.
    path_.clear();
    FileDialogRequest r;
    r.kind = open_ ? FileDialogRequest::kOpenFile : FileDialogRequest::kSaveFile;
    r.owner = parent_;
    r.title = m_ofn.lpstrTitle;
    r.filters = ParseFileFilter(filter_);
    r.initialFolder = m_ofn.lpstrInitialDir;
    r.defaultName = fileName_;
    r.defaultExt = defaultExt_;
    r.flags = flags_;

    std::optional<QString> chosen;
    if (answerer()) {
        chosen = answerer()(r);
    } else {
        QFileDialog dlg(parent_, r.title);
        dlg.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // A file must already exist only for an open dialog with OFN_FILEMUSTEXIST.
        dlg.setFileMode(open_ && (flags_ & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!(flags_ & OFN_OVERWRITEPROMPT)) dlg.setOption(QFileDialog::DontConfirmOverwrite);
        if (!r.initialFolder.isEmpty()) dlg.setDirectory(r.initialFolder);
        if (!r.defaultName.isEmpty()) dlg.selectFile(r.defaultName);
        if (!r.filters.empty()) dlg.setNameFilters(qtFilters(r.filters));
        if (!defaultExt_.isEmpty()) dlg.setDefaultSuffix(defaultExt_);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) chosen = dlg.selectedFiles().first();
    }
    // An empty answer counts as a cancel.
    if (!chosen || chosen->isEmpty()) return IDCANCEL;
    // Only save paths get the default extension.
    path_ = open_ ? *chosen : withDefaultExt(*chosen, defaultExt_);
    return IDOK;
}

QString CFileDialog::GetFileName() const { return QFileInfo(path_).fileName(); }
QString CFileDialog::GetFileExt() const { return QFileInfo(path_).suffix(); }
QString CFileDialog::GetFolderPath() const { return QFileInfo(path_).path(); }

// With an answerer, the initialized hook may set a selection, which becomes the initial folder.
// The answer is then reported once to selectionChanged.
std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const FolderBrowserHooks& hooks) {
    if (answerer()) {
        QtFolderBrowser browser(nullptr, nullptr);
        if (hooks.initialized) hooks.initialized(browser);
        FileDialogRequest r;
        r.kind = FileDialogRequest::kFolder;
        r.owner = owner;
        r.title = title;
        r.initialFolder = browser.Selection();
        r.browser = &browser;
        std::optional<QString> chosen = answerer()(r);
        if (!chosen || chosen->isEmpty()) return std::nullopt;
        browser.noteSelection(*chosen);
        if (hooks.selectionChanged) hooks.selectionChanged(browser, *chosen);
        return chosen;
    }
    QFileDialog dlg(owner, title);
    // The non-native dialog has a grid layout, which the status label is added to below.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    auto* status = new QLabel(&dlg);
    status->setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) grid->addWidget(status, grid->rowCount(), 0, 1, -1);
    QtFolderBrowser browser(&dlg, status);
    // The browser is captured by reference; exec runs in this scope, so it outlives every call.
    QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&](const QString& path) {
        if (!QFileInfo(path).isDir()) return;
        browser.noteSelection(path);
        if (hooks.selectionChanged) hooks.selectionChanged(browser, path);
    });
    if (hooks.initialized) hooks.initialized(browser);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    // The chosen folder is returned normalized.
    return QDir::cleanPath(dlg.selectedFiles().first());
}

}  // namespace platform::ui
