#include "core/sys_settings.h"

#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "platform/sys/protect.h"
#include "platform/sys/string_table.h"
#include "platform/ui/toolkit_language.h"

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <mutex>

CSysSettings g_objSysSettings;

namespace {

using IntMember = SettingInt CSysSettings::*;
using TextMember = QString CSysSettings::*;

// One column of sys_info and the member that mirrors it.
struct Column {
    const char16_t* name;
    IntMember intMember;  // null for a text column
    TextMember textMember;
    int emptyValue;  // what an empty integer value reads as
};

// In the order a read copies them. A read that meets a missing column
// stops there, so the order decides what a partial row still sets.
const Column kReadColumns[] = {
    {u"ctrl_bit", &CSysSettings::ctrl_bit, nullptr, 0},
    {u"reconn_time", &CSysSettings::reconn_time, nullptr, 0},
    {u"reconn_times", &CSysSettings::reconn_times, nullptr, 0},
    {u"sound_file_path", nullptr, &CSysSettings::sound_file_path, 0},
    {u"sound_duration", &CSysSettings::sound_duration, nullptr, 0},
    {u"snap_rec_file_path", nullptr, &CSysSettings::snap_rec_file_path, 0},
    {u"web_site", nullptr, &CSysSettings::web_site, 0},
    {u"web_port", &CSysSettings::web_port, nullptr, 0},
    {u"mail_subject", nullptr, &CSysSettings::mail_subject, 0},
    {u"mail_body", nullptr, &CSysSettings::mail_body, 0},
    {u"mail_host", nullptr, &CSysSettings::mail_host, 0},
    {u"mail_to", nullptr, &CSysSettings::mail_to, 0},
    {u"mail_account", nullptr, &CSysSettings::mail_account, 0},
    {u"mail_passwd", nullptr, &CSysSettings::mail_passwd, 0},
    {u"reserve1", &CSysSettings::reserve1, nullptr, 0},
    {u"RecFileTime", &CSysSettings::RecFileTime, nullptr, 30},
    {u"FreeSpacePercent", &CSysSettings::FreeSpacePercent, nullptr, 30},
    {u"Language", &CSysSettings::Language, nullptr, 0},
    {u"TopMost", &CSysSettings::TopMost, nullptr, 0},
    {u"ShowList", &CSysSettings::ShowList, nullptr, 1},
};

// A stored value as the fixed profile leaves it. A read stores only this
// form: other threads read the members while the row is read (the disk-space
// guard, the alarm mail) and must never see a value the profile overrides.
int32_t UnderTheProfile(IntMember m, int32_t stored) {
    if (m == &CSysSettings::ctrl_bit)
        return (stored & ~CSysSettings::kProfileClearBits) | CSysSettings::kProfileSetBits;
    if (m == &CSysSettings::RecFileTime) return CSysSettings::kProfileRecFileTime;
    if (m == &CSysSettings::FreeSpacePercent) return CSysSettings::kProfileFreeSpacePercent;
    if (m == &CSysSettings::Language) return CSysSettings::kProfileLanguage;
    return stored;
}

// In the order a save writes them.
const Column kSaveColumns[] = {
    kReadColumns[0],  kReadColumns[1],  kReadColumns[2],  kReadColumns[3],  kReadColumns[4],
    kReadColumns[5],  kReadColumns[6],  kReadColumns[7],  kReadColumns[8],  kReadColumns[9],
    kReadColumns[10], kReadColumns[11], kReadColumns[12], kReadColumns[13], kReadColumns[15],
    kReadColumns[16], kReadColumns[17], kReadColumns[18], kReadColumns[19], kReadColumns[14],
};

const QString& updateStatement() {
    static const QString sql = [] {
        QString s = QStringLiteral("update sys_info set ");
        bool first = true;
        for (const Column& c : kSaveColumns) {
            if (!first) s += QStringLiteral(", ");
            s += QString::fromUtf16(c.name) + QStringLiteral("=?");
            first = false;
        }
        return s + QStringLiteral(" where db_id=1");
    }();
    return sql;
}

// Locales for the thread locale, made once per language and kept for the
// process (a thread may still use one at exit).
locale_t localeFor(uint16_t langId) {
    static std::mutex mutex;
    static locale_t cache[4] = {};
    static const char* names[4] = {"en_US.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8"};
    int slot = langId == platform::kLangChineseTraditional  ? 1
               : langId == platform::kLangChineseSimplified ? 2
               : langId == platform::kLangJapanese          ? 3
                                                            : 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (!cache[slot]) {
        cache[slot] = newlocale(LC_ALL_MASK, names[slot], static_cast<locale_t>(0));
        // Machines without that locale get the neutral UTF-8 one.
        if (!cache[slot]) cache[slot] = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }
    return cache[slot];
}

}  // namespace

CSysSettings::CSysSettings() {
    m_csCmdUID.clear();
    m_csCmdACC.clear();
    m_csCmdPWD.clear();
    Reset();
}

CSysSettings::~CSysSettings() = default;

void CSysSettings::Reset() {
    m_stLoginTime = QDateTime::currentDateTime();
    ctrl_bit = 0x29;
    reconn_time = 2;
    reconn_times = 5;
    sound_duration = 10;
    web_port = 25;
    {
        platform::Lock lock(m_csTextLock);
        sound_file_path.clear();
        snap_rec_file_path.clear();
        m_csUnusableOutputRoot.clear();
        web_site.clear();
        mail_subject = QStringLiteral("Alarm:[DevName]");
        mail_body = QStringLiteral("Alarm from [DevName]([UID])\r\nEvent: [Event]");
        mail_host.clear();
        mail_to.clear();
        mail_account.clear();
        mail_passwd.clear();
    }
    ApplyFixedProfile();
    TopMost = 0;
    ShowList = 1;
    m_bCmdLineDev = 0;
    ForgetSet();
    m_storedMailPasswd.clear();
    m_mailPasswdAtRead.clear();
}

CSysSettings::ColumnValues CSysSettings::CurrentValues() const {
    ColumnValues v;
    v.ints.reserve(std::size(kSaveColumns));
    v.texts.reserve(std::size(kSaveColumns));
    platform::Lock lock(m_csTextLock);
    for (const Column& c : kSaveColumns) {
        v.ints.push_back(c.intMember ? (this->*c.intMember).load() : 0);
        v.texts.push_back(c.textMember ? this->*c.textMember : QString());
        v.set.push_back(c.intMember ? (this->*c.intMember).WasSet()
                                    : std::find(m_textsSet.begin(), m_textsSet.end(), c.textMember) != m_textsSet.end());
    }
    return v;
}

void CSysSettings::ForgetSet() {
    for (const Column& c : kSaveColumns)
        if (c.intMember) (this->*c.intMember).ForgetSet();
    platform::Lock lock(m_csTextLock);
    m_textsSet.clear();
}

void CSysSettings::ApplyFixedProfile() {
    RecFileTime.Restore(kProfileRecFileTime);
    FreeSpacePercent.Restore(kProfileFreeSpacePercent);
    Language.Restore(kProfileLanguage);
    int32_t bits = ctrl_bit.load();
    while (!ctrl_bit.compare_exchange_weak(bits, (bits & ~kProfileClearBits) | kProfileSetBits)) {
    }
}

QString CSysSettings::Text(QString CSysSettings::*member) const {
    platform::Lock lock(m_csTextLock);
    return this->*member;
}

void CSysSettings::SetText(QString CSysSettings::*member, const QString& value) {
    platform::Lock lock(m_csTextLock);
    this->*member = value;
    if (std::find(m_textsSet.begin(), m_textsSet.end(), member) == m_textsSet.end()) m_textsSet.push_back(member);
}

void CSysSettings::ReadRow() {
    bool rowFound = false;
    try {
        g_SQLite3DB.open(CameraDbPath());
        CppSQLite3Query q = g_SQLite3DB.execQuery(QStringLiteral("select * from sys_info where db_id=1"));
        if (q.eof()) {
            m_readState = ReadState::NoRow;
        } else {
            rowFound = true;
            try {
                for (const Column& c : kReadColumns) {
                    QString value = q.fieldValue(QString::fromUtf16(c.name));
                    if (c.intMember) {
                        const int32_t stored = value.isEmpty() ? c.emptyValue : StoredTextToInt(value);
                        (this->*c.intMember).Restore(UnderTheProfile(c.intMember, stored));
                    } else {
                        if (c.textMember == &CSysSettings::mail_passwd) {
                            m_storedMailPasswd = value;
                            value = UnprotectStoredPassword(value);
                            m_mailPasswdAtRead = value;
                        }
                        // Other threads read the output root meanwhile: an
                        // empty one becomes the default here, not a moment later.
                        if (c.textMember == &CSysSettings::snap_rec_file_path && value.isEmpty())
                            value = DefaultOutputFolder();
                        platform::Lock lock(m_csTextLock);
                        this->*c.textMember = value;
                    }
                }
            } catch (const CppSQLite3Exception&) {
                // A row without the later columns: what was read stays.
            }
        }
        q.finalize();
    } catch (const CppSQLite3Exception&) {
        if (!rowFound) m_readState = ReadState::Failed;
    }
    g_SQLite3DB.close();

    if (rowFound) {
        {
            platform::Lock lock(m_csTextLock);
            if (snap_rec_file_path.isEmpty()) snap_rec_file_path = DefaultOutputFolder();
        }
        ApplyFixedProfile();
        SetLanguage(kProfileLanguage);
        m_readState = ReadState::RowRead;
        ForgetSet();
    }
}

void CSysSettings::ReadSysSettingsFromDB() { ReadRow(); }

bool CSysSettings::WriteSysSettingsToDB() {
    if (m_readState != ReadState::RowRead) {
        // The members may hold defaults rather than what is stored: read the
        // row, then lay what callers set since the last read over it, also a
        // value that equals the one the row holds or the default.
        const ColumnValues now = CurrentValues();
        ReadRow();
        {
            platform::Lock lock(m_csTextLock);
            for (size_t i = 0; i < std::size(kSaveColumns); ++i) {
                const Column& c = kSaveColumns[i];
                if (!now.set[i]) continue;
                if (c.intMember) (this->*c.intMember).Restore(now.ints[i]);
                if (c.textMember) this->*c.textMember = now.texts[i];
            }
        }
        // Not read again: the edits stay set, pending for the next save.
        if (m_readState != ReadState::RowRead) return false;
    }
    ApplyFixedProfile();
    SetLanguage(kProfileLanguage);

    SqlParams params;
    params.reserve(std::size(kSaveColumns));
    size_t passwordAt = 0;
    {
        platform::Lock lock(m_csTextLock);
        for (const Column& c : kSaveColumns) {
            if (c.intMember) {
                params.emplace_back(int64_t{(this->*c.intMember).load()});
            } else {
                if (c.textMember == &CSysSettings::mail_passwd) passwordAt = params.size();
                params.emplace_back(this->*c.textMember);
            }
        }
    }
    bool allStored = true;
    bool rowWritten = false;
    const QString password = std::get<QString>(params[passwordAt]);
    const bool unchanged = password == m_mailPasswdAtRead;
    if (unchanged && IsSealedStoredPassword(m_storedMailPasswd) &&
        !platform::unprotectData(m_storedMailPasswd.toStdString())) {
        // A sealed value this key cannot open: keep it for the key that can.
        params[passwordAt] = m_storedMailPasswd;
    } else if (std::optional<QString> sealed = ProtectStoredPassword(password)) {
        params[passwordAt] = *sealed;
    } else {
        // Never store the password in clear; keep what is stored and save
        // the rest.
        params[passwordAt] = m_storedMailPasswd;
        allStored = false;
    }
    try {
        g_SQLite3DB.open(CameraDbPath());
        rowWritten = g_SQLite3DB.execDML(updateStatement(), params) == 1;
        if (!rowWritten) allStored = false;
    } catch (const CppSQLite3Exception&) {
        // The program runs on with the settings in memory.
        allStored = false;
    }
    g_SQLite3DB.close();
    if (rowWritten) {
        m_storedMailPasswd = std::get<QString>(params[passwordAt]);
        if (allStored) m_mailPasswdAtRead = password;
        ForgetSet();
    }
    return allStored;
}

uint16_t CSysSettings::LanguageIdOf(int nLangID) {
    switch (nLangID) {
        case 1:
            return platform::kLangChineseTraditional;
        case 2:
            return platform::kLangChineseSimplified;
        case 3:
            return platform::kLangJapanese;
        default:
            return platform::kLangEnglish;
    }
}

void CSysSettings::SetLanguage(int nLangID) {
    const uint16_t id = LanguageIdOf(nLangID);
    platform::StringTable::SetThreadUILanguage(id);
    if (locale_t loc = localeFor(id)) uselocale(loc);
    // The toolkit's own buttons and dialogs follow the windows' thread.
    platform::ui::UseToolkitLanguage(id);
}
