/*
 * Wraps SQLite through its UTF-16 calls. CppSQLite3DB opens a connection and prepares exactly one
 * statement with bound parameters. It then either runs the statement to completion (execDML) or
 * returns it as a CppSQLite3Query cursor standing on its first row. Failures are thrown as
 * CppSQLite3Exception with the SQLite code and the connection's message. A cursor owns its
 * statement and finalizes it on destruction, move-assignment or a failed step. The busy handler
 * set at open waits with growing sleeps until the busy timeout runs out.
 */
#include "core/sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

QString lastError(sqlite3* db) {
    if (!db) return QStringLiteral("no connection");
    const void* msg = sqlite3_errmsg16(db);
    return msg ? QString::fromUtf16(static_cast<const char16_t*>(msg)) : QString();
}

[[noreturn]] void raise(int code, const QString& message) { throw CppSQLite3Exception(code, message); }

}  // namespace

CppSQLite3DB g_SQLite3DB;
CppSQLite3DB g_SQLite3EventDB;

bool IsDatabaseBusy(int code) {
    // Extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT, for example,
    // also counts as busy.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

CppSQLite3Exception::CppSQLite3Exception(int code, const QString& message)
    : m_code(code),
      m_text(QString::asprintf("%s[%d]: %s", sqlite3_errstr(code), code, message.toUtf8().constData())),
      m_utf8(m_text.toStdString()) {}

// ---- query -----------------------------------------------------------------

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof) : m_db(db), m_stmt(stmt), m_eof(eof) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_eof(other.m_eof) {
    // The moved-from cursor reads as finished, and its destructor finalizes nothing.
    other.m_stmt = nullptr;
    other.m_eof = true;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        finalize();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_eof = other.m_eof;
        other.m_stmt = nullptr;
        other.m_eof = true;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { finalize(); }

void CppSQLite3Query::finalize() {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_eof = true;
}

void CppSQLite3Query::nextRow() {
    if (!m_stmt) raise(SQLITE_MISUSE, QStringLiteral("query is finalized"));
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_eof = false;
    } else if (rc == SQLITE_DONE) {
        m_eof = true;
    } else {
        // The message is taken before finalize, so the exception carries the failed step's text.
        QString msg = lastError(m_db);
        // After a failed step the cursor is finalized, so later calls raise SQLITE_MISUSE.
        finalize();
        raise(rc, msg);
    }
}

int CppSQLite3Query::numFields() const {
    if (!m_stmt) raise(SQLITE_MISUSE, QStringLiteral("query is finalized"));
    return sqlite3_column_count(m_stmt);
}

int CppSQLite3Query::fieldIndex(const QString& name) const {
    if (!m_stmt) raise(SQLITE_MISUSE, QStringLiteral("query is finalized"));
    const int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
        const void* col = sqlite3_column_name16(m_stmt, i);
        if (col && QString::fromUtf16(static_cast<const char16_t*>(col)) == name) return i;
    }
    raise(SQLITE_ERROR, QStringLiteral("invalid field name requested: ") + name);
}

void CppSQLite3Query::checkRow() const {
    if (!m_stmt || m_eof) raise(SQLITE_MISUSE, QStringLiteral("no current row"));
}

QString CppSQLite3Query::fieldValue(int column) const {
    checkRow();
    if (column < 0 || column >= sqlite3_column_count(m_stmt))
        raise(SQLITE_RANGE, QStringLiteral("invalid field index requested"));
    const void* text = sqlite3_column_text16(m_stmt, column);
    // SQL NULL gives a null QString; fieldIsNull tells it apart from empty text.
    if (!text) return QString();
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    // sqlite3_column_bytes16 counts bytes; halving the count gives UTF-16 units.
    return QString::fromUtf16(static_cast<const char16_t*>(text), bytes / 2);
}

QString CppSQLite3Query::fieldValue(const QString& name) const {
    checkRow();
    return fieldValue(fieldIndex(name));
}

bool CppSQLite3Query::fieldIsNull(const QString& name) const {
    checkRow();
    return sqlite3_column_type(m_stmt, fieldIndex(name)) == SQLITE_NULL;
}

// ---- connection ------------------------------------------------------------

CppSQLite3DB::~CppSQLite3DB() {
    if (m_db) sqlite3_close_v2(m_db);
}

void CppSQLite3DB::open(const QString& path, OpenMode mode) {
    // Opening again closes the previous connection first, and a failed open leaves the object
    // closed.
    close();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (mode == OpenMode::kCreate ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QString msg = lastError(db);
        // sqlite3_open_v2 can return a handle even on failure; it is read for the message and then
        // closed.
        sqlite3_close(db);
        raise(rc, msg + QStringLiteral(" (") + path + QStringLiteral(")"));
    }
    // The handler receives this pointer, so the CppSQLite3DB must stay at its address while the
    // connection is open.
    sqlite3_busy_handler(db, &CppSQLite3DB::onBusy, this);
    m_db = db;
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int CppSQLite3DB::onBusy(void* self, int count) {
    auto* db = static_cast<CppSQLite3DB*>(self);
    // With setWaitOnce on, a connection that has once run out its timeout fails later busy waits
    // at once.
    if (db->m_waitOnce && db->m_gaveUp) return 0;
    const int64_t now = NowMs();
    // count 0 starts a new wait; the timeout covers the whole wait, not each retry.
    if (count == 0) db->m_busySinceMs = now;
    const int64_t left = db->m_busyTimeoutMs - (now - db->m_busySinceMs);
    if (left <= 0) {
        db->m_gaveUp = true;
        return 0;
    }
    // Short steps first (a lock held for a moment), then 50 ms.
    constexpr int kSteps[] = {1, 2, 5, 10, 20, 25, 50};
    // count picks the sleep: count 3 sleeps 10 ms, and count 6 and above sleeps 50 ms, never past
    // the time left. With a 100 ms timeout the sleeps are 1, 2, 5, 10, 20 and 25 ms, then about
    // the remaining 37.
    const int step = kSteps[std::min<size_t>(static_cast<size_t>(count), std::size(kSteps) - 1)];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(step, left)));
    return 1;
}

void CppSQLite3DB::setWaitOnce(bool on) { m_waitOnce = on; }

void CppSQLite3DB::close() {
    if (!m_db) return;
    // close_v2 lets a cursor that is still alive finish on its own.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CppSQLite3DB::setBusyTimeout(int ms) { m_busyTimeoutMs = ms; }

void CppSQLite3DB::checkOpen() const {
    if (!m_db) raise(SQLITE_MISUSE, QStringLiteral("database not open"));
}

sqlite3_stmt* CppSQLite3DB::prepare(const QString& sql, const SqlParams& params) {
    checkOpen();
    sqlite3_stmt* stmt = nullptr;
    const void* tail = nullptr;
    const auto* text = sql.utf16();
    // The length is in bytes (two per UTF-16 unit); tail points just past the first statement.
    int rc = sqlite3_prepare16_v2(m_db, text, static_cast<int>(sql.size() * 2), &stmt, &tail);
    if (rc != SQLITE_OK) raise(rc, lastError(m_db));
    if (!stmt) raise(SQLITE_MISUSE, QStringLiteral("empty statement"));
    // One statement per call: a second one after the first would otherwise
    // be dropped without a word.
    const auto* rest = static_cast<const char16_t*>(tail);
    const auto* end = reinterpret_cast<const char16_t*>(text) + sql.size();
    // Only whitespace and ';' may follow: "select 1; select 2" raises SQLITE_MISUSE.
    for (; rest && rest < end; ++rest) {
        if (!QChar(*rest).isSpace() && *rest != u';') {
            sqlite3_finalize(stmt);
            raise(SQLITE_MISUSE, QStringLiteral("more than one statement"));
        }
    }
    // Every placeholder needs a value: two '?' with one parameter raises SQLITE_RANGE before
    // anything runs.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt)) {
        sqlite3_finalize(stmt);
        raise(SQLITE_RANGE, QStringLiteral("parameter count does not match the statement"));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // Bind indexes start at 1. A value that is neither int64_t nor QString binds as NULL.
        // SQLITE_TRANSIENT has SQLite copy the text, so s need not outlive the call.
        const int idx = static_cast<int>(i) + 1;
        const SqlValue& v = params[i];
        if (std::holds_alternative<int64_t>(v)) {
            rc = sqlite3_bind_int64(stmt, idx, std::get<int64_t>(v));
        } else if (std::holds_alternative<QString>(v)) {
            const QString& s = std::get<QString>(v);
            rc = sqlite3_bind_text16(stmt, idx, s.utf16(), static_cast<int>(s.size() * 2), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, idx);
        }
        if (rc != SQLITE_OK) {
            QString msg = lastError(m_db);
            sqlite3_finalize(stmt);
            raise(rc, msg);
        }
    }
    return stmt;
}

int CppSQLite3DB::execDML(const QString& sql, const SqlParams& params) {
    sqlite3_stmt* stmt = prepare(sql, params);
    int rc;
    // Any rows the statement returns are stepped past and dropped.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        QString msg = lastError(m_db);
        sqlite3_finalize(stmt);
        raise(rc, msg);
    }
    sqlite3_finalize(stmt);
    // For a statement that changes nothing, sqlite3_changes still reports the last INSERT, UPDATE
    // or DELETE on this connection.
    return sqlite3_changes(m_db);
}

CppSQLite3Query CppSQLite3DB::execQuery(const QString& sql, const SqlParams& params) {
    sqlite3_stmt* stmt = prepare(sql, params);
    // The first step runs here, so errors come from execQuery, and the cursor starts on its first
    // row, or at eof for an empty result.
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        QString msg = lastError(m_db);
        sqlite3_finalize(stmt);
        raise(rc, msg);
    }
    return CppSQLite3Query(m_db, stmt, rc == SQLITE_DONE);
}

bool CppSQLite3DB::tableExists(const QString& table) {
    CppSQLite3Query q =
        execQuery(QStringLiteral("select count(*) as n from sqlite_master where type='table' and name=?"), {table});
    // sqlite_master lists tables of the main database only, so temporary and attached tables are
    // not found.
    return !q.eof() && q.fieldValue(0).toInt() > 0;
}
