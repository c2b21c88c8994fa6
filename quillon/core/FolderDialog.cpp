/*
 * Runs the picker through BrowseForFolder with two hooks: its start selects the initial folder,
 * and each selection change records the folder and shows it shortened in the status line. DoModal
 * turns the picker's answer into IDOK or IDCANCEL.
 */
#include "core/FolderDialog.h"

#include "platform/ui/wnd.h"

using namespace platform::ui;

// BIF_STATUSTEXT is always added to whatever flags the caller passes.
CFolderDialog::CFolderDialog(const QString& initialFolder, unsigned flags, QWidget* parent)
    : m_csInitial(initialFolder), m_nFlags(flags | BIF_STATUSTEXT), m_pParent(parent) {}

CFolderDialog::~CFolderDialog() = default;

QString CFolderDialog::Title() { return QStringLiteral("保存先のフォルダを指定してください。"); }

QString CFolderDialog::ShortStatus(const QString& text) {
    // Example: a 40-character path shows its first 35 characters plus "...", 38 in all; 35
    // characters or fewer stay whole.
    return text.size() > 35 ? text.left(35) + QStringLiteral("...") : text;
}

int CFolderDialog::DoModal() {
    m_csChosen = m_csInitial;
    FolderBrowserHooks hooks;
    hooks.initialized = [this](FolderBrowser& b) { OnInitDialog(b); };
    hooks.selectionChanged = [this](FolderBrowser& b, const QString& folder) { OnSelChanged(b, folder); };
    const std::optional<QString> chosen = BrowseForFolder(m_pParent, Title(), hooks);
    if (!chosen || chosen->isEmpty()) return IDCANCEL;
    m_csChosen = *chosen;
    return IDOK;
}

void CFolderDialog::OnInitDialog(FolderBrowser& browser) {
    browser.SetSelection(m_csInitial);
    browser.SetStatusText(ShortStatus(m_csInitial));
}

void CFolderDialog::OnSelChanged(FolderBrowser& browser, const QString& folder) {
    m_csChosen = folder;
    browser.SetStatusText(ShortStatus(folder));
}
