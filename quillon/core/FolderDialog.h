// The folder picker of the settings dialog: starts at an initial folder,
// shows the folder under the cursor in its status line (cut to 35
// characters and "..."), and gives the folder chosen. Through the toolkit's
// folder service, so tests answer it.
#pragma once

#include "platform/ui/file_dialog.h"

#include <QString>
#include <QWidget>

// Flags of the picker, kept for the callers that pass them.
constexpr unsigned BIF_RETURNONLYFSDIRS = 0x0001;
constexpr unsigned BIF_STATUSTEXT = 0x0004;
constexpr unsigned BIF_NEWDIALOGSTYLE = 0x0040;

class CFolderDialog {
public:
    CFolderDialog(const QString& initialFolder, unsigned flags, QWidget* parent);
    virtual ~CFolderDialog();

    // IDOK when a folder was chosen, IDCANCEL otherwise.
    virtual int DoModal();
    // The chosen folder; the initial one when nothing else was chosen.
    QString GetPathName() const { return m_csChosen; }
    unsigned Flags() const { return m_nFlags; }

    // The picker's title, the same in every language.
    static QString Title();
    // A status text as the line shows it.
    static QString ShortStatus(const QString& text);

protected:
    virtual void OnInitDialog(platform::ui::FolderBrowser& browser);
    virtual void OnSelChanged(platform::ui::FolderBrowser& browser, const QString& folder);

private:
    QString m_csInitial;
    QString m_csChosen;
    unsigned m_nFlags;
    QWidget* m_pParent;
};
