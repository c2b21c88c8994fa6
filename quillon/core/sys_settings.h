// The settings of the program: one object, g_objSysSettings, that mirrors
// the single row of table sys_info in cameraDB.db, with the build's fixed
// profile laid over it, and a little run-time state.
//
// Threads: the GUI thread reads and saves the row and writes the text
// members. Integer members and the byte flags are atomics that any thread
// may read and write whole. Text members are guarded by the text lock:
// every replacement of a text, every access from another thread, and the
// GUI thread's reads of snap_rec_file_path go through Text()/SetText() (or
// hold TextLock() themselves).
#pragma once

#include "platform/sys/critical_section.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

// Flag bits of ctrl_bit.
constexpr int32_t CTRL_BIT_MAIL_ALARM = 0x02;      // alarm mail on motion and low disk space
constexpr int32_t CTRL_BIT_SMTP_AUTH = 0x04;       // log in at the SMTP server
constexpr int32_t CTRL_BIT_CONNECT_ALL = 0x08;     // connect every camera at start
constexpr int32_t CTRL_BIT_ALARM_SOUND = 0x10;     // play sound_file_path on motion
constexpr int32_t CTRL_BIT_HIDE_STATUSBAR = 0x20;  // main frame without status bar
constexpr int32_t CTRL_BIT_CONFIRM_EXIT = 0x40;    // ask before the main window closes
constexpr int32_t CTRL_BIT_DELETE_OLDEST = 0x80;   // low disk: delete the oldest recording
constexpr int32_t CTRL_BIT_LOGIN_FORM = 0x100;     // show the login form at start

// An integer setting: an atomic that notes when a caller assigns it, so
// that a save after a missing or failed read stores exactly what callers
// set (a value equal to the default included). The settings' own reads
// and the fixed profile write through Restore, which notes nothing.
class SettingInt : public std::atomic<int32_t> {
public:
    using std::atomic<int32_t>::atomic;
    int32_t operator=(int32_t v) noexcept {
        store(v);
        return v;
    }
    void store(int32_t v, std::memory_order order = std::memory_order_seq_cst) noexcept {
        std::atomic<int32_t>::store(v, order);
        m_bSet.store(true);
    }
    bool WasSet() const noexcept { return m_bSet.load(); }
    void Restore(int32_t v) noexcept { std::atomic<int32_t>::store(v); }
    void ForgetSet() noexcept { m_bSet.store(false); }

private:
    std::atomic<bool> m_bSet{false};
};

class CSysSettings {
public:
    // The fixed profile of this build: what it clears and sets in ctrl_bit,
    // and the values it forces.
    static constexpr int32_t kProfileClearBits =
        CTRL_BIT_MAIL_ALARM | CTRL_BIT_ALARM_SOUND | CTRL_BIT_CONFIRM_EXIT | CTRL_BIT_LOGIN_FORM;  // 0x152
    static constexpr int32_t kProfileSetBits = CTRL_BIT_CONNECT_ALL | CTRL_BIT_HIDE_STATUSBAR;      // 0x28
    static constexpr int32_t kProfileRecFileTime = 30;
    static constexpr int32_t kProfileFreeSpacePercent = 10;
    static constexpr int32_t kProfileLanguage = 3;

    // What the last read of the row found.
    enum class ReadState { NotRead, RowRead, NoRow, Failed };

    // Empties the command-line texts, then Reset().
    CSysSettings();
    virtual ~CSysSettings();
    CSysSettings(const CSysSettings&) = delete;
    CSysSettings& operator=(const CSysSettings&) = delete;

    // Local time into m_stLoginTime, every member to its default, with the
    // fixed profile (ctrl_bit 0x29). Does not switch the language and does
    // not touch reserve1 or the two byte flags.
    void Reset();

    // Loads row 1 of sys_info. With a row (even one that ends early at a
    // missing column) the fixed profile applies and the calling thread
    // switches to Japanese; without one, nothing changes. Database errors
    // are caught and ignored.
    void ReadSysSettingsFromDB();
    // Applies the fixed profile, switches the language and saves row 1
    // (never inserts one). Without a successful read first (none yet, or
    // one that failed) it reads the row again and lays the members callers
    // set since then (integers assigned, texts through SetText) over it,
    // so stored settings are never overwritten by defaults and no edit is
    // dropped; it saves nothing when the row still cannot be read. mail_passwd is stored protected:
    // when protection is unavailable the stored password is kept as it is
    // and every other column is still saved. Database errors are caught.
    // True when every column was stored as the members say.
    bool WriteSysSettingsToDB();

    // Switches the calling thread's UI language (string tables) and locale:
    // 0 English, 1 traditional Chinese, 2 simplified Chinese, 3 Japanese,
    // anything else English.
    static void SetLanguage(int nLangID);
    // The Windows language id of a Language value (1033, 1028, 2052, 1041).
    static uint16_t LanguageIdOf(int nLangID);

    int IsEnableSendEmail() const { return (ctrl_bit & CTRL_BIT_MAIL_ALARM) ? 1 : 0; }
    int IsConnAllCamsWhenStart() const { return (ctrl_bit & CTRL_BIT_CONNECT_ALL) ? 1 : 0; }

    // Text members under the text lock. SetText is how callers replace a
    // text (it notes the member as set).
    QString Text(QString CSysSettings::*member) const;
    void SetText(QString CSysSettings::*member, const QString& value);
    platform::CriticalSection& TextLock() const { return m_csTextLock; }

    ReadState LastReadState() const { return m_readState; }

    // ---- members, in the order of the settings row ----
    QDateTime m_stLoginTime;  // local time at construction; the login sets it
    SettingInt ctrl_bit{0};
    SettingInt reconn_time{0};
    SettingInt reconn_times{0};
    QString sound_file_path;
    SettingInt sound_duration{0};
    QString snap_rec_file_path;
    QString web_site;
    SettingInt web_port{0};
    QString mail_subject;
    QString mail_body;
    QString mail_host;
    QString mail_to;
    QString mail_account;
    QString mail_passwd;  // clear text in memory; protected in the row
    SettingInt reserve1{0};  // mail over SSL when not 0
    SettingInt RecFileTime{0};
    SettingInt FreeSpacePercent{0};
    std::atomic<uint8_t> m_bMailSending{0};
    std::atomic<uint8_t> m_bFreeSpaceLow{0};
    // The stored output root last found unusable (missing, not a folder, not
    // absolute): while snap_rec_file_path names it, the default output
    // folder is used (output_folders.h). Guarded by TextLock().
    QString m_csUnusableOutputRoot;
    // The user was told in this run that the output root cannot be used.
    std::atomic<bool> m_bOutputRootNoticeGiven{false};
    SettingInt Language{0};
    SettingInt TopMost{0};
    SettingInt ShowList{0};
    std::atomic<int32_t> m_bCmdLineDev{0};
    QString m_csCmdUID;
    QString m_csCmdACC;
    QString m_csCmdPWD;

private:
    // The saved columns' values, and which of them callers set.
    struct ColumnValues {
        std::vector<int32_t> ints;
        std::vector<QString> texts;
        std::vector<bool> set;
    };
    ColumnValues CurrentValues() const;
    // Forgets which members were set (the members mirror the row again).
    void ForgetSet();

    void ApplyFixedProfile();
    // One read of the row; sets m_readState.
    void ReadRow();

    mutable platform::CriticalSection m_csTextLock;
    std::atomic<ReadState> m_readState{ReadState::NotRead};
    // The text members SetText replaced since the last read or save (under
    // the text lock).
    std::vector<QString CSysSettings::*> m_textsSet;
    // GUI thread only: the stored form of mail_passwd that the last read
    // found, and the text it unprotected to.
    QString m_storedMailPasswd;
    QString m_mailPasswdAtRead;
};

extern CSysSettings g_objSysSettings;
