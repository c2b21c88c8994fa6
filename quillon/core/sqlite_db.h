// The small database wrapper every operation of the program goes through:
// one connection per object, opened by UTF-16 path with a busy time-out,
// statements that carry values only as bound parameters, and a cursor that
// gives a column's value by name as text. Every failure is raised as a
// CppSQLite3Exception; callers catch it where their operation runs.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The error of a failed database call: SQLite's result code and a message.
// what() and errorMessage() read "<code name>[<code>]: <message>".
class CppSQLite3Exception : public std::exception {
public:
    CppSQLite3Exception(int code, const QString& message);

    int errorCode() const noexcept { return m_code; }
    const QString& errorMessage() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    int m_code;
    QString m_text;
    std::string m_utf8;
};

// A value bound to a statement parameter: NULL, an integer or a text.
using SqlValue = std::variant<std::nullptr_t, int64_t, QString>;
using SqlParams = std::vector<SqlValue>;

// Cursor over the rows of a query. Move-only; finalizes itself when
// destroyed.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    // True when there is no current row.
    bool eof() const { return m_eof; }
    // Steps to the next row.
    void nextRow();
    int numFields() const;
    // The current row's value of column name as text; NULL reads as empty
    // text. A name the result does not have raises.
    QString fieldValue(const QString& name) const;
    QString fieldValue(int column) const;
    bool fieldIsNull(const QString& name) const;
    int fieldIndex(const QString& name) const;
    void finalize();

private:
    friend class CppSQLite3DB;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof);
    void checkRow() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
};

// Whether a failure's code is another connection holding the lock past the
// wait (SQLITE_BUSY or SQLITE_LOCKED, extended codes included).
bool IsDatabaseBusy(int code);

class CppSQLite3DB {
public:
    // How long an operation waits for a lock another connection holds.
    // Everything on the GUI thread waits at most kDefaultBusyTimeoutMs, so
    // that a database held by another program never freezes the window for
    // longer; the event-log writer off the GUI thread (frame threads, the
    // reply worker) may wait kWorkerBusyTimeoutMs, as nobody watches it.
    static constexpr int kDefaultBusyTimeoutMs = 3000;
    static constexpr int kWorkerBusyTimeoutMs = 30000;

    enum class OpenMode {
        kExisting,  // the file must exist (it is never made)
        kCreate,    // a missing file is made: the installation's step only
    };

    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    // Closes a connection that is still open; a failure to close is ignored.
    ~CppSQLite3DB();

    // Opens and applies the busy time-out. An open connection is closed
    // first. Only kCreate makes a missing file; without it a missing file
    // raises SQLITE_CANTOPEN.
    void open(const QString& path, OpenMode mode = OpenMode::kExisting);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Time-out applied at every open (and at once when open).
    void setBusyTimeout(int ms);
    int busyTimeout() const { return m_busyTimeoutMs; }

    // While on, a wait for a lock that ran out makes every later wait of
    // this object end at once: a run of operations (the start-up's reads)
    // waits for a held lock once, not once per operation. Turning it off
    // ends that. Across opens.
    void setWaitOnce(bool on);
    // Whether a wait ran out since the last clearGaveUp().
    bool gaveUpWaiting() const { return m_gaveUp; }
    void clearGaveUp() { m_gaveUp = false; }

    // Runs one statement without result; gives the number of changed rows.
    int execDML(const QString& sql, const SqlParams& params = {});
    // Runs one query; the cursor stands on its first row (or at eof).
    CppSQLite3Query execQuery(const QString& sql, const SqlParams& params = {});
    // True when a table of that name exists.
    bool tableExists(const QString& table);

    sqlite3* handle() const { return m_db; }

private:
    sqlite3_stmt* prepare(const QString& sql, const SqlParams& params);
    void checkOpen() const;

    static int onBusy(void* self, int count);

    sqlite3* m_db = nullptr;
    int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    bool m_waitOnce = false;
    bool m_gaveUp = false;
    int64_t m_busySinceMs = 0;
};

// The process's two connections: g_SQLite3DB for every operation on
// cameraDB.db (GUI thread) and the event list's reads of EventDB.db;
// g_SQLite3EventDB only for the event-log writer.
extern CppSQLite3DB g_SQLite3DB;
extern CppSQLite3DB g_SQLite3EventDB;
