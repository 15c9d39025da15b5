// The ODBC link (types 2 to 9): FDBSession over one environment and one
// connection of the unixODBC driver manager, which loads the data source's
// driver as odbc.ini and odbcinst.ini name it (never a path from a
// statement). FDBResult hands out the remote rows converted to this
// server's values.
//
// A driver failure raises 1323 with the driver's own message ("Drive
// Execute ERROR" when it has none); SQL_SUCCESS_WITH_INFO counts as a
// failure wherever a call is checked. Values are fetched in pieces up to
// their real length, never beyond 655,360 bytes (57 past that), whatever
// size the driver announced.
//
// A fetch form is chosen from the column's ODBC type and the type of the
// column it fills; a target of a zoned time, an interval or a LOB is always
// fetched in its own form, so a cell never holds a value of another layout.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "charset/charset.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/datetime/calendar.h"
#include "types/binary/binary.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/interval/interval.h"
#include "types/string/strconv.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/plan.h"

// State shared by a session and the results it hands out. The three text pointers are the ones
// passed to Login, not copies, and the destructor frees none of them. The handles start as null
// from the zeroed allocation, so a teardown after a partial login releases only what exists.
struct OdbcConn {
    char* dsn;
    char* user;
    char* password;
    SQLHENV env;
    SQLHDBC dbc;
    // There is at most one live statement per connection. new_stmt replaces it, and FDBResult
    // reads its rows through this field rather than through a handle of its own, so sending
    // another statement ends the result being read.
    SQLHSTMT stmt;  // the current statement
    int32_t link_type;
};

// One column of a remote result. DirectExcute fills in what the driver describes, and
// SetFieldParam later adds what the column is to become here; odbc_fetch_form needs both halves to
// choose how the value is read.
struct OdbcColumn {
    char name[128];
    // The length the driver reports for the full name. It can exceed what name holds, since a
    // longer name is cut to 127 bytes there.
    int16_t name_len;
    int16_t sql_type;
    uint64_t size;
    int16_t digits;
    int16_t nullable;
    // Type id of the local column to fill. Zero, the value after allocation, means no target was
    // given, and the column is then fetched in the form of its own SQL type.
    int32_t target_type;
    int32_t target_len;
    uint8_t is_unsigned;
};

// Description of one executed statement. ok is set only for a plain SQL_SUCCESS, and cols stays
// null when the statement produced no result columns.
struct OdbcResultBlock {
    uint8_t ok;
    int32_t col_num;
    OdbcColumn* cols;
};

namespace {

enum {
    E_LINK_LOGIN = 1167,    // 远程数据库连接(%s)失败
    E_REMOTE_EXEC = 1323,   // DBLINK远程执行错误(%s)
    E_TYPE_NO_EXIST = 70,   // 数据类型%s不存在
    E_LOB_WRITE = 57,       // 大对象写操作越界
    E_TIME_CONST = 608,     // 时间值常数错误('%s')
    // This is 80 times PIECE. fetch_long starts with one piece and doubles the buffer, 8192, 16384
    // and so on up to 524288, and the last step is cut to this limit instead of reaching 1048576.
    VALUE_MAX = 655360,     // longest value fetched
    PIECE = 8192,
};

// SQL_NO_DATA is deliberately outside this test: an UPDATE or DELETE that matches no row returns
// it and must not raise. SQL_INVALID_HANDLE is not covered either, so a caller that depends on
// success compares with SQL_SUCCESS itself.
bool failed(SQLRETURN rc) { return rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR; }

// Pass SQL_NULL_HSTMT when the connection itself failed, as Login does; SQLError then reads the
// diagnostics of the connection. Call it directly after the failing call, because a later ODBC
// call on the same handle discards its diagnostics.
[[noreturn]] void driver_error(OdbcConn* c, SQLHSTMT stmt) {
    char text[512];
    memset(text, 0, sizeof text);
    SQLSMALLINT len = 0;
    // One byte less than the buffer is offered, so the zeroed last byte always ends the text, even
    // when the message is cut.
    SQLRETURN rc = SQLError(c->env, c->dbc, stmt, nullptr, nullptr, (SQLCHAR*)text, (SQLSMALLINT)sizeof text - 1, &len);
    lm_raise(3, E_REMOTE_EXEC, rc == SQL_NO_DATA || !text[0] ? "Drive Execute ERROR" : text);
    throw_ex(3, E_REMOTE_EXEC);
}

// A new current statement. The previous one is dropped: its result (the
// only one a caller may hold, read to its end or abandoned) is over, and a
// nested loop that sends its SELECT once per outer row would otherwise pile
// up handles until the disconnect.
SQLHSTMT new_stmt(OdbcConn* c) {
    if (c->stmt) SQLFreeStmt(c->stmt, SQL_DROP);
    // Cleared before the new allocation: if that fails and raises, the destructor would otherwise
    // drop the old handle a second time.
    c->stmt = SQL_NULL_HSTMT;
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &s) != SQL_SUCCESS) lm_raise(3, E_LINK_LOGIN, c->dsn ? c->dsn : "");
    c->stmt = s;
    return s;
}

// The names the driver may give a column of SQL_INTEGER that this server
// takes as its own type of that name.
const char* const sql_integer_sub[] = {
    "INTERVAL YEAR",          "INTERVAL MONTH",          "INTERVAL DAY",
    "INTERVAL HOUR",          "INTERVAL MINUTE",         "INTERVAL SECOND",
    "INTERVAL YEAR TO MONTH", "INTERVAL DAY TO HOUR",    "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND", "DATETIME WITH TIME ZONE", "TIME WITH TIME ZONE",
};

}  // namespace

// The server type of a remote column (exported for the unit test of the
// mapping).
const char* odbc_server_type(int data_type, const char* type_name, bool is_unsigned) {
    // A missing type name is treated as an empty one, which matches none of the special names
    // below, so the ODBC type code alone decides.
    const char* tn = type_name ? type_name : "";
    switch (data_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        // Some drivers report booleans and zoned times as character columns, so only the type name
        // tells them from real text.
        if (!strcmp(tn, "BOOLEAN") || !strcmp(tn, "bool")) return "BOOLEAN";
        if (!strcmp(tn, "timetz")) return "TIME WITH TIME ZONE";
        return "CHAR";
    case SQL_NUMERIC:
    case SQL_DECIMAL: return "NUMERIC";
    case SQL_INTEGER:
        // On a match the table's own string is returned, not the caller's buffer, so the result
        // stays valid after type_name is overwritten by the next catalog row.
        for (const char* n : sql_integer_sub)
            if (!strcmp(tn, n)) return n;
        // Unsigned integers map to the next wider type because their upper half does not fit the
        // signed one: 4294967295 is beyond INTEGER but fits BIGINT. The same step is taken for
        // SMALLINT, TINYINT and BIGINT, the last going to NUMERIC as no wider integer type is used
        // here.
        return is_unsigned ? "BIGINT" : "INTEGER";
    case SQL_SMALLINT: return is_unsigned ? "INTEGER" : "SMALLINT";
    case SQL_FLOAT:
    case SQL_REAL: return !strcmp(tn, "float8") ? "DOUBLE" : "FLOAT";
    case SQL_DOUBLE: return "DOUBLE";
    case SQL_DATETIME:
    case SQL_TYPE_TIMESTAMP:
        // The zone shows only in the type name, and its spelling depends on the driver, so both
        // the short name and any name containing the long phrase are accepted.
        return !strcmp(tn, "timestamptz") || strstr(tn, "WITH TIME ZONE") ? "DATETIME WITH TIME ZONE" : "DATETIME";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return !strcmp(tn, "TIME WITH TIME ZONE") ? "TIME WITH TIME ZONE" : "TIME";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return "CLOB";
    case SQL_BIT: return "BOOLEAN";
    case SQL_TINYINT: return is_unsigned ? "SMALLINT" : "TINYINT";
    case SQL_BIGINT: return is_unsigned ? "NUMERIC" : "BIGINT";
    case SQL_LONGVARBINARY: return "BLOB";
    case SQL_BINARY:
    case SQL_VARBINARY: return "BINARY";
    default: return "CHAR";
    }
}

// The type modifier of a remote column.
int32_t odbc_server_len(int data_type, long size, int digits, bool is_unsigned) {
    // Precision goes in the upper 16 bits and scale in the lower 16: NUMERIC(10,2) gives 10 *
    // 65536 + 2 = 655362. The mask keeps the sign bits of a negative scale from overwriting the
    // precision.
    if (data_type == SQL_NUMERIC || data_type == SQL_DECIMAL) return (int32_t)(size << 16 | (digits & 0xFFFF));
    // Matches the NUMERIC that odbc_server_type gives an unsigned BIGINT: the column size becomes
    // the precision and the scale is 0, so a size of 20 gives 1310720.
    if (data_type == SQL_BIGINT && is_unsigned) return (int32_t)(size << 16);
    return (int32_t)size;
}

// The ODBC interval targets, INTERVAL YEAR to INTERVAL SECOND, by target
// type id.
static const int interval_forms[] = {101, 107, 102, 103, 108, 104, 109, 111, 105, 110, 112, 113, 106};

// The fetch form of a column: its SQL type unless the target asks another.
int odbc_fetch_form(int sql_type, int target, bool is_unsigned) {
    // Targets whose cells have a layout of their own: a zoned time, a zoned
    // date-time, an interval counted in other units than a plain integer
    // gives, and the LOBs. Any other form would leave a value of the wrong
    // length or kind in the cell.
    if (target == TYPE_TIMEZ && sql_type != SQL_CHAR && sql_type != SQL_VARCHAR) return 94;
    // The two types left out here reach 95 through the switch below, so a zoned date-time target
    // gets form 95 from any source type. 94 and 95 lead fetch_cell to fetch_timez and fetch_dtz.
    if (target == TYPE_DATETIMEZ && sql_type != SQL_CHAR && sql_type != SQL_TYPE_TIMESTAMP) return 95;
    // The interval type ids must be consecutive and in the order of interval_forms, since the
    // difference is used as the index; a type inserted between them would shift the forms. A
    // SQL_INTEGER source is excluded because its value is already the plain count and is read as
    // an integer.
    if (target >= TYPE_TL_Y && target <= TYPE_TL_S && sql_type != SQL_INTEGER) return interval_forms[target - TYPE_TL_Y];
    // The target decides alone here: even a short character column is fetched in the long form
    // when it fills a CLOB, because only that branch of fetch_cell builds a LOB. This test has to
    // come before the next two, which turn long sources into ordinary text or bytes.
    if (target == TYPE_CLOB) return SQL_LONGVARCHAR;
    if (target == TYPE_BLOB) return SQL_LONGVARBINARY;
    // Reached only when the target is not a LOB, so the long value has to become a plain string.
    // With no target the long form is kept and a LOB is built.
    if (target && (sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR)) return SQL_VARCHAR;
    if (target && sql_type == SQL_LONGVARBINARY) return SQL_VARBINARY;
    switch (sql_type) {
    case SQL_CHAR:
        if (target == TYPE_TIMEZ) return 94;
        if (target == TYPE_DATETIMEZ) return 95;
        // fetch_cell turns the TINYINT form into a boolean when the target is TYPE_BOOL, so the
        // driver converts the text to a number and no text is parsed here.
        if (target == TYPE_BOOL) return SQL_TINYINT;
        return sql_type;
    case SQL_VARCHAR:
        if (target == TYPE_BOOL) return SQL_TINYINT;
        if (target == TYPE_TIMEZ) return 94;
        return sql_type;
    // SQL_FLOAT can carry double precision. Reading it through the 4-byte form would round the
    // value and also put a 4-byte float into a cell of an 8-byte column.
    case SQL_FLOAT: return target == TYPE_R8 ? SQL_DOUBLE : SQL_FLOAT;
    case SQL_TYPE_TIMESTAMP: return target == TYPE_DATETIMEZ ? 95 : sql_type;
    // Values from 9223372036854775808 up do not fit a signed 8-byte integer, so they travel as
    // decimal text into NUMERIC, the type odbc_server_type reports for such a column.
    case SQL_BIGINT: return is_unsigned ? SQL_NUMERIC : sql_type;
    default: return sql_type;
    }
}

// The zero fill matters: the destructor and new_stmt tell by null which handles exist. The block
// comes from the memory context current at construction, which therefore has to outlive the
// session.
FDBSession::FDBSession() { conn = (OdbcConn*)mc_alloc0(curr_mem(), sizeof(OdbcConn)); }

// Teardown runs from the inside out, as ODBC demands: the statement, then the disconnect, then the
// connection handle, and the environment last. A connection handle cannot be freed while
// connected, nor an environment while it still has connections. Results of this session share conn
// and must not be read afterwards.
FDBSession::~FDBSession() {
    if (!conn) return;
    if (conn->stmt) SQLFreeStmt(conn->stmt, SQL_DROP);
    if (conn->dbc) {
        SQLDisconnect(conn->dbc);
        SQLFreeConnect(conn->dbc);
    }
    if (conn->env) SQLFreeEnv(conn->env);
    mc_free(conn);
    conn = nullptr;
}

// This overload takes no part in ODBC links: it connects to nothing and reports false for every
// call.
bool FDBSession::Login(const char*, short, const char*, const char*, const char*, const char*) { return false; }

// Connects and, for link type 3, prepares the remote session. A reported driver error raises,
// while any other result but SQL_SUCCESS returns false; in both cases the handles stay in conn for
// the destructor to release.
bool FDBSession::Login(char* dsn, char* user, char* password, const char*, int link_type) {
    conn->dsn = dsn;
    conn->user = user;
    conn->password = password;
    conn->link_type = link_type;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &conn->env);
    // The version has to be declared after the environment is allocated and before a connection
    // handle is, because the driver manager refuses to allocate a connection on an environment
    // without it.
    SQLSetEnvAttr(conn->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, SQL_IS_INTEGER);
    SQLAllocHandle(SQL_HANDLE_DBC, conn->env, &conn->dbc);
    SQLRETURN rc = SQLConnect(conn->dbc, (SQLCHAR*)(dsn ? dsn : ""), SQL_NTS, (SQLCHAR*)(user ? user : ""), SQL_NTS,
                              (SQLCHAR*)(password ? password : ""), SQL_NTS);
    // The texts were only lent for the login.
    conn->password = nullptr;
    if (failed(rc)) driver_error(conn, SQL_NULL_HSTMT);
    if (rc != SQL_SUCCESS) return false;
    if (link_type != 3) return true;
    // Fixes the session's language and its text formats for dates and timestamps, year first with
    // a sign, so that texts do not depend on the remote database's own defaults.
    static const char* const oracle[] = {
        "ALTER SESSION SET NLS_LANGUAGE='AMERICAN'",
        "ALTER SESSION SET NLS_DATE_FORMAT = 'SYYYY-MM-DD'",
        "ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF'",
        "ALTER SESSION SET NLS_TIMESTAMP_TZ_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF TZH:TZM'",
    };
    for (const char* s : oracle) ExecuteDml((char*)s);
    // The offset is in seconds. 28800 gives '+08:00', and -12600 gives '-03:30': the sign is taken
    // apart first, then 12600 / 3600 = 3 and 12600 % 3600 / 60 = 30. fetch_dtz relies on this
    // setting, as it reads timestamps of this link type as local times of the server's zone.
    int off = g_sys_timez;
    int a = off < 0 ? -off : off;
    char tz[64];
    snprintf(tz, sizeof tz, "ALTER SESSION SET TIME_ZONE = '%c%02d:%02d'", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    ExecuteDml(tz);
    return true;
}

// Runs a statement whose rows and row count are of no interest. The result is 1 whenever it
// returns, also when no row was touched; failure is reported only by raising.
int FDBSession::ExecuteDml(char* text) {
    SQLHSTMT s = new_stmt(conn);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    if (failed(rc)) driver_error(conn, s);
    return 1;
}

// Sends a statement and describes its columns without fetching a row. The handle stays in
// conn->stmt for GetNextRecord, so the rows must be read before the session sends anything else.
// The result and its column array live in the memory context current at this call.
LinkResult* FDBSession::DirectExcute(char* text) {
    auto* rb = (OdbcResultBlock*)mc_alloc0(curr_mem(), sizeof(OdbcResultBlock));
    SQLHSTMT s = new_stmt(conn);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    if (rc == SQL_SUCCESS) rb->ok = 1;
    else if (failed(rc)) driver_error(conn, s);
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    // A statement without a result set gives 0 here, and the result then has no column array.
    rb->col_num = n > 0 ? n : 0;
    if (rb->col_num > 0) {
        rb->cols = (OdbcColumn*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(OdbcColumn) * (size_t)rb->col_num));
        for (int i = 0; i < rb->col_num; i++) {
            OdbcColumn* c = &rb->cols[i];
            SQLSMALLINT nl = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            // ODBC numbers columns from 1 while the array starts at 0. The return code is not
            // looked at; after a failed call the fields keep the zeros set above.
            SQLDescribeCol(s, (SQLUSMALLINT)(i + 1), (SQLCHAR*)c->name, (SQLSMALLINT)sizeof c->name, &nl, &type, &size,
                           &digits, &nullable);
            c->name[sizeof c->name - 1] = 0;
            c->name_len = nl;
            c->sql_type = type;
            c->size = size;
            c->digits = digits;
            c->nullable = nullable;
        }
    }
    return new (mc_alloc0(curr_mem(), sizeof(FDBResult))) FDBResult(conn, rb);
}

// Runs one statement as a transaction of its own and returns the affected rows. Errors raise
// ERR_DBLINK_2045 after a rollback instead of going through driver_error, which would leave the
// transaction open.
int64_t FDBSession::ExecuteDmlTx(char* text) {
    SQLSetConnectAttr(conn->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
    SQLHSTMT s = new_stmt(conn);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) {
        char msg[512];
        memset(msg, 0, sizeof msg);
        // The message is copied out before the rollback, because later ODBC calls may discard the
        // diagnostics of the failed one.
        SQLRETURN e = SQLError(conn->env, conn->dbc, s, nullptr, nullptr, (SQLCHAR*)msg, (SQLSMALLINT)sizeof msg - 1,
                               nullptr);
        SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_ROLLBACK);
        lm_raise(3, ERR_DBLINK_2045, e == SQL_NO_DATA || !msg[0] ? "Drive Execute ERROR" : msg);
    }
    SQLLEN count = 0;
    // The count is asked for before the commit, while the statement's result is still current. It
    // stays 0 for SQL_NO_DATA.
    if (rc == SQL_SUCCESS) SQLRowCount(s, &count);
    if (SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_COMMIT) != SQL_SUCCESS) {
        SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_ROLLBACK);
        lm_raise(3, ERR_DBLINK_2045, "Drive Execute ERROR");
    }
    // Drivers report -1 when the number of rows is unknown; that is returned as 0.
    return count > 0 ? (int64_t)count : 0;
}

namespace {

// One bound parameter's storage, valid until the row's execution returns.
struct ParamBuf {
    // A fixed-size value sits in the one member that fits its type; values of varying length use
    // text instead. ODBC keeps only the address at binding and reads the value at SQLExecute, so
    // the block may be neither moved nor reused in between.
    union {
        int8_t i1;
        int16_t i2;
        int32_t i4;
        int64_t i8;
        float r4;
        double r8;
        SQL_DATE_STRUCT date;
        SQL_TIMESTAMP_STRUCT ts;
        SQL_INTERVAL_STRUCT iv;
    } v;
    char* text;  // a text or bytes of the current memory context, or null
    // Length or NULL marker that the driver reads at execution. bind_value hands out its address
    // only for NULL and for BLOB values.
    SQLLEN ind;
};

// The ODBC interval code of an interval type of two or more fields (and
// of INTERVAL SECOND), which is both its C and its SQL parameter type.
int interval_code(int tid) {
    // Month, day, hour, minute and year intervals have no case because bind_value sends them as
    // plain integers. The default therefore serves INTERVAL SECOND.
    switch (tid) {
    case TYPE_TL_Y2M: return SQL_C_INTERVAL_YEAR_TO_MONTH;
    case TYPE_TL_D2H: return SQL_C_INTERVAL_DAY_TO_HOUR;
    case TYPE_TL_D2M: return SQL_C_INTERVAL_DAY_TO_MINUTE;
    case TYPE_TL_H2M: return SQL_C_INTERVAL_HOUR_TO_MINUTE;
    case TYPE_TL_D2S: return SQL_C_INTERVAL_DAY_TO_SECOND;
    case TYPE_TL_H2S: return SQL_C_INTERVAL_HOUR_TO_SECOND;
    case TYPE_TL_M2S: return SQL_C_INTERVAL_MINUTE_TO_SECOND;
    default: return SQL_C_INTERVAL_SECOND;
    }
}

// The interval structure of a stored value v: the sign apart, every field
// a part of the magnitude, the fraction in nanoseconds.
void interval_struct(int tid, int64_t v, SQL_INTERVAL_STRUCT* iv) {
    memset(iv, 0, sizeof *iv);
    iv->interval_sign = v < 0 ? SQL_TRUE : SQL_FALSE;
    // Negating after the cast to unsigned gives the right magnitude for the smallest 64-bit value
    // too, where -v would overflow.
    uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    // day_second and year_month share one union, so only the view that belongs to interval_type
    // may be written.
    SQL_DAY_SECOND_STRUCT& ds = iv->intval.day_second;
    // Takes the seconds within the minute and the rest as nanoseconds. It ignores whole minutes,
    // so it can be given the full magnitude.
    auto secs = [&](uint64_t u) {
        ds.second = (SQLUINTEGER)(u % 60000000 / 1000000);
        ds.fraction = (SQLUINTEGER)(u % 1000000 * 1000);
    };
    switch (tid) {
    case TYPE_TL_Y2M:
        iv->interval_type = SQL_IS_YEAR_TO_MONTH;
        iv->intval.year_month.year = (SQLUINTEGER)(m / 12);
        iv->intval.year_month.month = (SQLUINTEGER)(m % 12);
        return;
    case TYPE_TL_D2H:
        iv->interval_type = SQL_IS_DAY_TO_HOUR;
        ds.day = (SQLUINTEGER)(m / 24);
        ds.hour = (SQLUINTEGER)(m % 24);
        return;
    case TYPE_TL_D2M:
        iv->interval_type = SQL_IS_DAY_TO_MINUTE;
        ds.day = (SQLUINTEGER)(m / 1440);
        ds.hour = (SQLUINTEGER)(m % 1440 / 60);
        ds.minute = (SQLUINTEGER)(m % 60);
        return;
    case TYPE_TL_H2M:
        iv->interval_type = SQL_IS_HOUR_TO_MINUTE;
        ds.hour = (SQLUINTEGER)(m / 60);
        ds.minute = (SQLUINTEGER)(m % 60);
        return;
    case TYPE_TL_D2S:
        iv->interval_type = SQL_IS_DAY_TO_SECOND;
        // Example with 93784500000 microseconds: 1 day, 2 hours, 3 minutes, then secs gives 4
        // seconds and a fraction of 500000000, that is 1 day 02:03:04.5.
        ds.day = (SQLUINTEGER)(m / 86400000000ULL);
        ds.hour = (SQLUINTEGER)(m % 86400000000ULL / 3600000000ULL);
        ds.minute = (SQLUINTEGER)(m % 3600000000ULL / 60000000);
        secs(m);
        return;
    case TYPE_TL_H2S:
        iv->interval_type = SQL_IS_HOUR_TO_SECOND;
        ds.hour = (SQLUINTEGER)(m / 3600000000ULL);
        ds.minute = (SQLUINTEGER)(m % 3600000000ULL / 60000000);
        secs(m);
        return;
    case TYPE_TL_M2S:
        iv->interval_type = SQL_IS_MINUTE_TO_SECOND;
        ds.minute = (SQLUINTEGER)(m / 60000000);
        secs(m);
        return;
    default:
        iv->interval_type = SQL_IS_SECOND;
        // Not reduced to a minute as in secs, for there is no larger field to carry the rest:
        // 75250000 microseconds become 75 seconds and a fraction of 250000000.
        ds.second = (SQLUINTEGER)(m / 1000000);
        ds.fraction = (SQLUINTEGER)(m % 1000000 * 1000);
        return;
    }
}

// The text of a DATETIME WITH TIME ZONE sent to the remote database: the
// local time of the value's zone with six fraction digits and the zone
// ("-00:00" for zone 0); a year of zero or before is written as 1 - year
// with " BC" after the zone. Returns the length.
int dtz_text(int64_t instant, int16_t zone, char* out, size_t room) {
    tagDateTime tm{};
    // The instant is in microseconds without a zone and the zone in minutes, so adding zone *
    // 60000000 gives the wall-clock time that belongs next to the printed zone.
    dt2tm(instant + (int64_t)zone * 60000000, &tm);
    bool bc = tm.year <= 0;
    int a = zone < 0 ? -zone : zone;
    return snprintf(out, room, "%04d-%02d-%02d %02d:%02d:%02d.%06d%s%c%02d:%02d%s", bc ? 1 - tm.year : tm.year,
                    tm.month, tm.day, tm.secs / 3600, tm.secs % 3600 / 60, tm.secs % 60, tm.usecs, bc ? " " : "",
                    zone > 0 ? '+' : '-', a / 60, a % 60, bc ? " BC" : "");
}

// Binds the value of cell as parameter i by its type (the binding table of
// the remote INSERT); a type the table does not carry raises 245. INTERVAL
// YEAR goes as its stored count of years.
void bind_value(SQLHSTMT s, int i, TType* type, LMVar* cell, ParamBuf* p) {
    SQLUSMALLINT no = (SQLUSMALLINT)i;
    p->text = nullptr;
    // NULL is sent with the same character binding whatever the column's type, since only the
    // indicator is read. This is why each row is bound anew: a parameter's binding can change
    // between NULL and a value.
    if (var_is_null(cell)) {
        p->ind = SQL_NULL_DATA;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, nullptr, 0, &p->ind);
        return;
    }
    p->ind = 0;
    int tid = type ? type->type_id : 0;
    switch (tid) {
    case TYPE_BOOL:
        p->v.i1 = cell->value.u8 ? 1 : 0;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_I1:
        p->v.i1 = (int8_t)cell->value.i8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_TINYINT, SQL_TINYINT, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_I2:
        p->v.i2 = (int16_t)cell->value.i8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_I4:
        p->v.i4 = (int32_t)cell->value.i8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_I8:
        p->v.i8 = cell->value.i8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_NUM: {
        LMVar txt{};
        // Decimals travel as text declared SQL_NUMERIC, so no digit is lost through a binary
        // floating-point number. The text is copied with a terminating zero because no length is
        // passed to the driver.
        type->out(cell, -1, &txt);
        p->text = (char*)mc_alloc(curr_mem(), txt.len + 1);
        memcpy(p->text, var_data(&txt), txt.len);
        p->text[txt.len] = 0;
        SQLLEN n = (SQLLEN)txt.len;
        ReleaseVar(&txt);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 0, 0, p->text, n + 1, nullptr);
        return;
    }
    case TYPE_R4:
        p->v.r4 = cell->value.r4;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_FLOAT, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_R8:
        p->v.r8 = cell->value.r8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_DATE: {
        tagDateTime tm{};
        date2tm((int32_t)cell->value.i8, &tm);
        // The calendar here has a year 0, the ODBC structure does not: year 0 is sent as -1 and
        // -43 as -44. fetch_cell and ts_value add the 1 again.
        p->v.date.year = (SQLSMALLINT)(tm.year <= 0 ? tm.year - 1 : tm.year);
        p->v.date.month = (SQLUSMALLINT)tm.month;
        p->v.date.day = (SQLUSMALLINT)tm.day;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 0, 0, &p->v, 6, nullptr);
        return;
    }
    case TYPE_TIME: {  // milliseconds of the day
        // Only the low 4 bytes hold the time. 45296789 gives 12:34:56 and a fraction of 789000000,
        // as the remaining 789 milliseconds are turned into nanoseconds.
        int64_t ms = cell->value.i8 & 0xFFFFFFFF;
        memset(&p->v.ts, 0, sizeof p->v.ts);
        p->v.ts.hour = (SQLUSMALLINT)(ms / 3600000);
        p->v.ts.minute = (SQLUSMALLINT)(ms % 3600000 / 60000);
        p->v.ts.second = (SQLUSMALLINT)(ms % 60000 / 1000);
        p->v.ts.fraction = (SQLUINTEGER)(ms % 1000 * 1000000);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIME, 21, 1, &p->v, 0, nullptr);
        return;
    }
    case TYPE_DATETIME: {
        tagDateTime tm{};
        dt2tm(cell->value.i8, &tm);
        memset(&p->v.ts, 0, sizeof p->v.ts);
        p->v.ts.year = (SQLSMALLINT)(tm.year <= 0 ? tm.year - 1 : tm.year);
        p->v.ts.month = (SQLUSMALLINT)tm.month;
        p->v.ts.day = (SQLUSMALLINT)tm.day;
        p->v.ts.hour = (SQLUSMALLINT)(tm.secs / 3600);
        p->v.ts.minute = (SQLUSMALLINT)(tm.secs % 3600 / 60);
        p->v.ts.second = (SQLUSMALLINT)(tm.secs % 60);
        // Microseconds to the nanoseconds that ODBC counts; ts_value divides by the same 1000.
        p->v.ts.fraction = (SQLUINTEGER)tm.usecs * 1000;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 21, 1, &p->v, 0, nullptr);
        return;
    }
    case TYPE_TL_Y: case TYPE_TL_MON: case TYPE_TL_D: case TYPE_TL_H: case TYPE_TL_MI:
        // The stored count of the interval's one field (years for INTERVAL
        // YEAR, as stored; never months).
        p->v.i4 = (int32_t)cell->value.i8;
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p->v, 0, nullptr);
        return;
    case TYPE_TL_Y2M: case TYPE_TL_D2H: case TYPE_TL_D2M: case TYPE_TL_H2M:
    case TYPE_TL_D2S: case TYPE_TL_H2S: case TYPE_TL_M2S: case TYPE_TL_S: {
        int code = interval_code(tid);
        // Intervals of days down to minutes are 4-byte counts, the ones
        // with seconds 8-byte microseconds.
        int64_t v = tid >= TYPE_TL_D2S ? cell->value.i8 : (int32_t)cell->value.i8;
        interval_struct(tid, v, &p->v.iv);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, (SQLSMALLINT)code, (SQLSMALLINT)code, 0, 0, &p->v, 28, nullptr);
        return;
    }
    case TYPE_TIMEZ: {  // the standard text, already UTF-8
        p->text = (char*)mc_alloc0(curr_mem(), 40);
        int n = timez2s(var_data(cell), p->text);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, p->text, n + 1, nullptr);
        return;
    }
    case TYPE_DATETIMEZ: {
        int64_t instant = 0;
        int16_t zone = 0;
        get_dtz(cell, &instant, &zone);
        p->text = (char*)mc_alloc0(curr_mem(), 64);
        int n = dtz_text(instant, zone, p->text, 64);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, p->text, n + 1, nullptr);
        return;
    }
    case TYPE_CLOB: {
        LMVar txt{};
        clob2str(cell, -1, &txt);
        Thd* t = curr_thd();
        // The remote side gets UTF-8 whatever the session uses; without a session or a session
        // character set the text is taken as UTF-8 already. CHAR values are treated the same way.
        const CharSet* from = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
        int n = 0;
        p->text = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, var_data(&txt), (int)txt.len, &n);
        ReleaseVar(&txt);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, p->text, n, nullptr);
        return;
    }
    case TYPE_BLOB: {
        LMVar bin{};
        lob2bin(cell, -1, &bin);
        p->text = (char*)mc_alloc0(curr_mem(), bin.len + 1);
        memcpy(p->text, var_data(&bin), bin.len);
        // Binary data may contain zero bytes, so the length is given through the indicator, which
        // the driver reads at execution.
        p->ind = (SQLLEN)bin.len;
        ReleaseVar(&bin);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, p->text, p->ind, &p->ind);
        return;
    }
    case TYPE_CHAR: {
        Thd* t = curr_thd();
        const CharSet* from = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
        int n = 0;
        p->text = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, var_data(cell), (int)cell->len, &n);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, p->text, n + 1, nullptr);
        return;
    }
    case TYPE_BIN: {
        p->text = (char*)mc_alloc0(curr_mem(), cell->len + 1);
        memcpy(p->text, var_data(cell), cell->len);
        SQLBindParameter(s, no, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 0, 0, p->text, (SQLLEN)cell->len,
                         nullptr);
        return;
    }
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
}

}  // namespace

// Loads the rows of a local scan into the remote table with one prepared INSERT, all in one
// transaction: either every row is committed or, on any error while reading, binding or sending,
// the load is rolled back and the error passed on. values[i] supplies parameter i + 1.
int64_t FDBSession::InsertRows(char* text, Scan* source, Target* values, int count, char* work) {
    SQLSetConnectAttr(conn->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
    SQLHSTMT s = new_stmt(conn);
    SQLPrepare(s, (SQLCHAR*)text, SQL_NTS);
    SQLSMALLINT np = 0;
    SQLNumParams(s, &np);
    // At least one element is allocated, so a count of 0 never asks for an empty block. The zero
    // fill lets release_row run before the first row has been computed.
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(count > 0 ? count : 1)));
    ParamBuf* bufs = (ParamBuf*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ParamBuf) * (size_t)(count > 0 ? count : 1)));
    // Frees what the previous row left in the cells and parameter buffers and resets them, so a
    // repeated call does no harm. The statement still points at these buffers afterwards and must
    // not be executed before they are bound again.
    auto release_row = [&] {
        for (int i = 0; i < count; i++) {
            ReleaseVar(&cells[i]);
            memset(&cells[i], 0, sizeof cells[i]);
            if (bufs[i].text) mc_free(bufs[i].text);
            bufs[i].text = nullptr;
        }
    };
    int64_t rows = 0;
    source->init(work);
    try {
        if (source->begin(work)) {
            while (source->next(work)) {
                // Done at the start of the next row and not before SQLExecute, because the driver
                // reads the bound texts only during execution.
                release_row();
                for (int i = 0; i < count; i++) {
                    compute_expr(values[i].eval, &cells[i], work);
                    bind_value(s, i + 1, values[i].type, &cells[i], &bufs[i]);
                }
                SQLRETURN rc = SQLExecute(s);
                if (failed(rc)) driver_error(conn, s);
                rows++;
            }
        }
        source->stop(work);
        source->clean(work);
    } catch (...) {
        // The scan is closed on failure too. An error raised while closing is swallowed, so that
        // it neither hides the first error nor prevents the rollback below.
        try {
            source->stop(work);
            source->clean(work);
        } catch (...) {
        }
        release_row();
        SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_ROLLBACK);
        throw;
    }
    release_row();
    // A scan that yields no rows also arrives here and commits an empty transaction. A commit that
    // fails is rolled back so the connection is not left inside it.
    if (SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_COMMIT) != SQL_SUCCESS) {
        SQLEndTran(SQL_HANDLE_DBC, conn->dbc, SQL_ROLLBACK);
        lm_raise(3, E_REMOTE_EXEC, "Drive Execute ERROR");
    }
    return rows;
}

// Builds the local description of a remote table in three steps, each on its own statement: an
// empty SELECT for the column count and the serial and unsigned flags, the driver's catalog for
// names and types, and a count of the rows. What stays with the table is allocated from its own
// context, the working arrays from the current one.
int FDBSession::MakeRemoteTableFields(RemoteTable* rt) {
    Table* t = &rt->table;
    MemCtx* mem = t->head.mem;
    char* qname = quote_ident(curr_mem(), t->head.name);
    size_t room = strlen(qname) + 4 * strlen(rt->object) + 64;
    char* text = (char*)mc_alloc0(curr_mem(), (uint32_t)room);
    // The condition is never true, so the driver describes the columns without sending a row.
    snprintf(text, room, "select * from %s where 1=2", qname);
    SQLHSTMT s = new_stmt(conn);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    if (failed(rc)) driver_error(conn, s);
    SQLSMALLINT n = 0;
    rc = SQLNumResultCols(s, &n);
    if (failed(rc)) driver_error(conn, s);
    int count = n > 0 ? n : 0;
    // Columns are collected here first, flags now and names and types from the catalog later. Both
    // passes use the position as index, so the catalog's nth row has to be the nth column of the
    // SELECT.
    Field* probe = (Field*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Field) * (size_t)(count > 0 ? count : 1)));
    uint8_t* is_unsigned = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(count > 0 ? count : 1));
    for (int i = 0; i < count; i++) {
        SQLLEN v = 0;
        // A driver that does not know the attribute leaves the column not serial; the failure is
        // not raised. The unsigned flag below is handled alike.
        rc = SQLColAttribute(s, (SQLUSMALLINT)(i + 1), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &v);
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && v) probe[i].is_serial = 1;
        v = 0;
        rc = SQLColAttribute(s, (SQLUSMALLINT)(i + 1), SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &v);
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && v) is_unsigned[i] = 1;
    }
    SQLFreeStmt(s, SQL_DROP);
    // Needed after every direct drop: new_stmt and the destructor would otherwise free the same
    // handle again.
    conn->stmt = SQL_NULL_HSTMT;
    s = new_stmt(conn);
    rc = SQLColumns(s, nullptr, 0, (SQLCHAR*)rt->schema, rt->schema ? SQL_NTS : 0, (SQLCHAR*)t->head.name, SQL_NTS,
                    nullptr, 0);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        char cat[129], schem[129], tname[129], cname[129], type_name[129], remarks[255], def[129], nullable_s[129];
        SQLSMALLINT data_type = 0, digits = 0, radix = 0, nullable = 0, sql_data_type = 0, dt_sub = 0;
        SQLINTEGER col_size = 0, buf_len = 0, octet_len = 0, ordinal = 0;
        SQLLEN ind[18] = {};
        // The 18 columns of the SQLColumns result are bound in their standard order. Of these only
        // the column name, data type, type name, size and decimal digits are used below.
        SQLBindCol(s, 1, SQL_C_CHAR, cat, sizeof cat, &ind[0]);
        SQLBindCol(s, 2, SQL_C_CHAR, schem, sizeof schem, &ind[1]);
        SQLBindCol(s, 3, SQL_C_CHAR, tname, sizeof tname, &ind[2]);
        SQLBindCol(s, 4, SQL_C_CHAR, cname, sizeof cname, &ind[3]);
        SQLBindCol(s, 5, SQL_C_SSHORT, &data_type, 0, &ind[4]);
        SQLBindCol(s, 6, SQL_C_CHAR, type_name, sizeof type_name, &ind[5]);
        SQLBindCol(s, 7, SQL_C_SLONG, &col_size, 0, &ind[6]);
        SQLBindCol(s, 8, SQL_C_SLONG, &buf_len, 0, &ind[7]);
        SQLBindCol(s, 9, SQL_C_SSHORT, &digits, 0, &ind[8]);
        SQLBindCol(s, 10, SQL_C_SSHORT, &radix, 0, &ind[9]);
        SQLBindCol(s, 11, SQL_C_SSHORT, &nullable, 0, &ind[10]);
        SQLBindCol(s, 12, SQL_C_CHAR, remarks, sizeof remarks, &ind[11]);
        SQLBindCol(s, 13, SQL_C_CHAR, def, sizeof def, &ind[12]);
        SQLBindCol(s, 14, SQL_C_SSHORT, &sql_data_type, 0, &ind[13]);
        SQLBindCol(s, 15, SQL_C_SSHORT, &dt_sub, 0, &ind[14]);
        SQLBindCol(s, 16, SQL_C_SLONG, &octet_len, 0, &ind[15]);
        SQLBindCol(s, 17, SQL_C_SLONG, &ordinal, 0, &ind[16]);
        SQLBindCol(s, 18, SQL_C_CHAR, nullable_s, sizeof nullable_s, &ind[17]);
        for (int j = 0; rc == SQL_SUCCESS; j++) {
            // The driver does not write into a bound buffer when the value is NULL, so without
            // clearing, the name of the previous row would remain.
            memset(cname, 0, sizeof cname);
            memset(type_name, 0, sizeof type_name);
            rc = SQLFetch(s);
            if (failed(rc)) driver_error(conn, s);
            // Ends at the last catalog row, or at count, so that a catalog with more rows than the
            // SELECT had columns cannot write past probe.
            if (rc != SQL_SUCCESS || j >= count) break;
            Field* f = &probe[j];
            cname[sizeof cname - 1] = 0;
            type_name[sizeof type_name - 1] = 0;
            f->name = mc_strdup(mem, cname);
            // The unsigned flag comes from the first step because the catalog row read here is not
            // asked for it. The modifier below needs the same flag to agree with the chosen type.
            const char* tn = odbc_server_type(data_type, type_name, is_unsigned[j]);
            f->type_name = mc_strdup(mem, tn);
            f->type = get_type(tn);
            if (!f->type) lm_raise(3, E_TYPE_NO_EXIST, tn);
            f->scale = odbc_server_len(data_type, col_size, digits, is_unsigned[j]);
            f->preset_len = get_preset_dlen(f->type, f->scale);
            f->varying = data_type == SQL_VARCHAR;
        }
        // The table gets its columns only after the loop has ended, so an error in it leaves the
        // field list as it was.
        t->field_num = count;
        t->fields = (Field*)mc_alloc0(mem, (uint32_t)(sizeof(Field) * (size_t)(count > 0 ? count : 1)));
        memcpy(t->fields, probe, sizeof(Field) * (size_t)count);
        rt->col_unsigned = (uint8_t*)mc_alloc0(mem, (uint32_t)(count > 0 ? count : 1));
        memcpy(rt->col_unsigned, is_unsigned, (size_t)count);
    }
    SQLFreeStmt(s, SQL_DROP);
    conn->stmt = SQL_NULL_HSTMT;
    char* qobj = quote_object(curr_mem(), rt->object);
    snprintf(text, room, "select count(*) from %s", qobj);
    s = new_stmt(conn);
    rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    // A count that cannot be fetched leaves record_num unchanged, while an execution error raises.
    if (rc == SQL_SUCCESS) {
        SQLRETURN f = SQLFetch(s);
        if (f == SQL_SUCCESS || f == SQL_SUCCESS_WITH_INFO) {
            SQLBIGINT v = 0;
            SQLLEN ind = 0;
            SQLGetData(s, 1, SQL_C_SBIGINT, &v, 0, &ind);
            t->record_num = ind == SQL_NULL_DATA ? 0 : v;
        }
    } else if (failed(rc)) {
        driver_error(conn, s);
    }
    SQLFreeStmt(s, SQL_DROP);
    conn->stmt = SQL_NULL_HSTMT;
    return 0;
}

int FDBResult::GetFieldNumber() { return res ? res->col_num : 0; }
bool FDBResult::ResultIsOk() { return res && res->ok; }

// Tells the result what local columns its values will fill; call it before the first
// GetNextRecord, as odbc_fetch_form reads these settings for each cell. Surplus entries on either
// side are ignored, and without col_unsigned the columns count as signed.
void FDBResult::SetFieldParam(int count, Field* fields, const uint8_t* col_unsigned) {
    if (!res || !fields) return;
    for (int i = 0; i < count && i < res->col_num; i++) {
        // A field without a type leaves its column without a target, so it is fetched by its SQL
        // type.
        if (!fields[i].type) continue;
        res->cols[i].target_type = fields[i].type->type_id;
        res->cols[i].target_len = fields[i].scale;
        res->cols[i].is_unsigned = col_unsigned ? col_unsigned[i] : 0;
    }
}

namespace {

// The whole value of column i in pieces (SQL_C_CHAR or SQL_C_BINARY), in
// the current context with a zero byte after it; false for NULL. Values
// longer than VALUE_MAX raise 57 whatever the driver announced.
bool fetch_long(SQLHSTMT s, int i, SQLSMALLINT ctype, char** out, uint32_t* out_len) {
    uint32_t cap = PIECE, len = 0;
    char* buf = (char*)mc_alloc(curr_mem(), cap + 1);
    for (;;) {
        uint32_t room = cap - len;
        // SQL_C_CHAR writes its own terminator into the room given.
        SQLLEN ind = 0;
        // Repeated calls for the same column continue where the last one stopped. For text the
        // extra byte of the buffer takes the driver's terminator, and the next piece is written
        // over it.
        SQLRETURN rc = SQLGetData(s, (SQLUSMALLINT)i, ctype, buf + len, (SQLLEN)(ctype == SQL_C_CHAR ? room + 1 : room),
                                  &ind);
        if (rc == SQL_NO_DATA) break;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        if (ind == SQL_NULL_DATA) {
            mc_free(buf);
            return false;
        }
        uint32_t got;
        // The indicator holds what was still to come before this call, not what arrived. With room
        // for 8192 bytes and 20000 left, 8192 were delivered; when the driver cannot tell the
        // total, a full piece is assumed as well.
        if (ind == SQL_NO_TOTAL || (ind >= 0 && (uint64_t)ind > room)) got = room;
        else got = ind < 0 ? 0 : (uint32_t)ind;
        len += got;
        if (rc == SQL_SUCCESS) break;
        // More to come: the value is longer than what arrived so far.
        if (len >= VALUE_MAX) {
            mc_free(buf);
            lm_raise(3, E_LOB_WRITE);
        }
        uint32_t ncap = cap * 2 > VALUE_MAX ? VALUE_MAX : cap * 2;
        if (ncap <= len) ncap = len + PIECE;
        char* nb = (char*)mc_alloc(curr_mem(), ncap + 1);
        memcpy(nb, buf, len);
        mc_free(buf);
        buf = nb;
        cap = ncap;
    }
    if (len > VALUE_MAX) {
        mc_free(buf);
        lm_raise(3, E_LOB_WRITE);
    }
    buf[len] = 0;
    *out = buf;
    *out_len = len;
    return true;
}

// Turns text from the driver, taken as UTF-8, into the session's character set; without one it
// stays UTF-8. The cell gets the length after conversion, which can differ from n.
void set_text(LMVar* cell, const char* utf8, uint32_t n) {
    Thd* t = curr_thd();
    const CharSet* to = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int cl = 0;
    char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, utf8, (int)n, &cl);
    SetStr(cell, conv, (uint32_t)cl);
    mc_free(conv);
}

int64_t ts_value(const SQL_TIMESTAMP_STRUCT& ts) {
    tagDateTime tm{};
    // Undoes the shift made when sending: the driver's year -1 is year 0 of the calendar here. The
    // fraction is cut from nanoseconds to microseconds, so 123456789 becomes 123456.
    tm.year = ts.year <= 0 ? ts.year + 1 : ts.year;
    tm.month = ts.month;
    tm.day = ts.day;
    tm.secs = ts.hour * 3600 + ts.minute * 60 + ts.second;
    tm.usecs = (int32_t)(ts.fraction / 1000);
    return tm2dt(&tm);
}

// TIME WITH TIME ZONE from its text. A text without a zone is a time of
// the server's zone; a zoned text keeps its zone only for link type 2, the
// others take the server's zone for the stored instant's zone.
void fetch_timez(OdbcConn* conn, SQLHSTMT s, int i, LMVar* cell) {
    char* v;
    uint32_t n;
    if (!fetch_long(s, i, SQL_C_CHAR, &v, &n)) return;
    int64_t packed = str2timez(v, 6);
    mc_free(v);
    // The packed value has the local milliseconds in bits 0 to 31, the zone in minutes in bits 32
    // to 47 and a flag for a given zone in bit 48. The casts restore the sign of both numbers.
    int64_t local = (int32_t)(uint32_t)(packed & 0xFFFFFFFF);
    int16_t zone = (int16_t)(uint16_t)((packed >> 32) & 0xFFFF);
    bool has_zone = (packed >> 48) & 1;
    int16_t server = (int16_t)(g_sys_timez / 60);
    // For 10:00:00 +08:00, local is 36000000 and zone 480, so 36000000 - 28800000 = 7200000, 02:00
    // at zone 0, is stored. Both branches differ only in which offset is subtracted and which zone
    // is recorded.
    if (has_zone) set_timez(cell, local - (int64_t)zone * 60000, conn->link_type == 2 ? zone : server);
    else set_timez(cell, local - (int64_t)g_sys_timez * 1000, server);
}

// DATETIME WITH TIME ZONE: as text for link type 2 (a zone in the text is
// kept), as a timestamp of the server's zone for the others.
void fetch_dtz(OdbcConn* conn, SQLHSTMT s, int i, LMVar* cell) {
    int16_t server = (int16_t)(g_sys_timez / 60);
    if (conn->link_type == 2) {
        char* v;
        uint32_t n;
        if (!fetch_long(s, i, SQL_C_CHAR, &v, &n)) return;
        // An empty text is no time at all: the cell stays NULL and no error is raised.
        if (n == 0) {
            mc_free(v);
            return;
        }
        tagDateTime tm{};
        if (!str2tm(v, nullptr, 6, &tm)) {
            char text[128];
            // Copied before v is freed, since the error message still needs the text; it is cut to
            // 127 bytes.
            snprintf(text, sizeof text, "%s", v);
            mc_free(v);
            lm_raise(3, E_TIME_CONST, text);
        }
        mc_free(v);
        int64_t local = tm2dt(&tm);
        if (tm.has_zone) set_dtz(cell, local - (int64_t)tm.zone * 60000000, tm.zone);
        else set_dtz(cell, local - (int64_t)g_sys_timez * 1000000, server);
        return;
    }
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(s, (SQLUSMALLINT)i, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
    if (rc != SQL_SUCCESS || ind == SQL_NULL_DATA) return;
    // The timestamp structure has no zone, so it is read as local time of the server: the offset
    // in seconds, times 1000000, is subtracted to get the instant.
    set_dtz(cell, ts_value(ts) - (int64_t)g_sys_timez * 1000000, server);
}

// An interval fetched as the driver's interval structure (forms 101 to 113
// but 106); a set sign negates the whole value.
void fetch_interval(SQLHSTMT s, int i, int form, LMVar* cell) {
    SQL_INTERVAL_STRUCT iv;
    memset(&iv, 0, sizeof iv);
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(s, (SQLUSMALLINT)i, (SQLSMALLINT)form, &iv, sizeof iv, &ind);
    if (ind == SQL_NULL_DATA || (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)) return;
    // Both names look at the same union; only the one that fits the form holds meaningful fields,
    // and each case below reads just that one.
    const SQL_YEAR_MONTH_STRUCT& ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    int64_t sec_us = (int64_t)ds.second * 1000000 + ds.fraction / 1000;
    int64_t v = 0;
    bool wide = false;
    switch (form) {
    case 101: v = ym.year; break;
    case 102: v = ym.month; break;
    case 103: v = ds.day; break;
    case 104: v = ds.hour; break;
    case 105: v = ds.minute; break;
    case 107: v = (int64_t)ym.year * 12 + ym.month; break;
    case 108: v = (int64_t)ds.day * 24 + ds.hour; break;
    // 1 day 2 hours 3 minutes give 1440 + 120 + 3 = 1563 minutes. These units have to match
    // interval_struct, or a value would change on its way out and back.
    case 109: v = (int64_t)ds.day * 1440 + ds.hour * 60 + ds.minute; break;
    case 111: v = (int64_t)ds.hour * 60 + ds.minute; break;
    case 110:
        v = (int64_t)ds.day * 86400000000LL + (int64_t)ds.hour * 3600000000LL + (int64_t)ds.minute * 60000000 + sec_us;
        wide = true;
        break;
    case 112: v = (int64_t)ds.hour * 3600000000LL + (int64_t)ds.minute * 60000000 + sec_us; wide = true; break;
    case 113: v = (int64_t)ds.minute * 60000000 + sec_us; wide = true; break;
    default: return;
    }
    if (iv.interval_sign) v = -v;
    // Only the forms with a seconds field are stored as 8-byte microseconds; the rest are 4-byte
    // counts, the layout bind_value reads.
    if (wide) set_i8(cell, v);
    else set_i4(cell, (int32_t)v);
}

// One column of the current row into cell (NULL left as it is).
void fetch_cell(OdbcConn* conn, SQLHSTMT s, int i, const OdbcColumn& c, LMVar* cell) {
    SQLLEN ind = 0;
    int form = odbc_fetch_form(c.sql_type, c.target_type, c.is_unsigned);
    switch (form) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: {
        char* v;
        uint32_t n;
        if (fetch_long(s, i, SQL_C_CHAR, &v, &n)) {
            set_text(cell, v, n);
            mc_free(v);
        }
        return;
    }
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        char* v;
        uint32_t n;
        if (!fetch_long(s, i, SQL_C_CHAR, &v, &n)) return;
        LMVar src{};
        SetRef(&src, v, n);
        TType* num = get_type(TYPE_NUM);
        // Precision and scale are applied only when the target is NUMERIC itself; for another
        // target their field means something else, so -1 is passed instead. src is set from v,
        // which is therefore freed only after the conversion.
        num->in(&src, c.target_type == TYPE_NUM ? c.target_len : -1, cell);
        mc_free(v);
        return;
    }
    case SQL_INTEGER: {
        SQLINTEGER v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_LONG, &v, 0, &ind);
        if (ind == SQL_NULL_DATA) return;
        // The intervals counted in microseconds are 8-byte values.
        if (c.target_type >= TYPE_TL_D2S && c.target_type <= TYPE_TL_S) set_i8(cell, v);
        else set_i4(cell, v);
        return;
    }
    case SQL_SMALLINT: {
        SQLSMALLINT v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_SHORT, &v, 0, &ind);
        if (ind != SQL_NULL_DATA) set_i2(cell, v);
        return;
    }
    case SQL_TINYINT: {
        SQLSCHAR v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_TINYINT, &v, 0, &ind);
        if (ind == SQL_NULL_DATA) return;
        // Character columns with a boolean target also come this way, since odbc_fetch_form gives
        // them the TINYINT form. Any value but 0 is true.
        if (c.target_type == TYPE_BOOL) set_bool(cell, v != 0);
        else set_i1(cell, v);
        return;
    }
    case SQL_BIGINT: {
        SQLUBIGINT v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_UBIGINT, &v, 0, &ind);
        if (ind != SQL_NULL_DATA) set_i8(cell, (int64_t)v);
        return;
    }
    case SQL_FLOAT:
    case SQL_REAL: {
        SQLREAL v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_FLOAT, &v, 0, &ind);
        if (ind != SQL_NULL_DATA) set_r4(cell, v);
        return;
    }
    case SQL_DOUBLE: {
        SQLDOUBLE v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_DOUBLE, &v, 0, &ind);
        if (ind != SQL_NULL_DATA) set_r8(cell, v);
        return;
    }
    case SQL_BIT: {
        SQLCHAR v = 0;
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_BIT, &v, 0, &ind);
        if (ind != SQL_NULL_DATA) set_bool(cell, v != 0);
        return;
    }
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts{};
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
        if (ind != SQL_NULL_DATA) set_i8(cell, ts_value(ts));
        return;
    }
    case SQL_TYPE_DATE: {
        SQL_DATE_STRUCT d{};
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_TYPE_DATE, &d, sizeof d, &ind);
        if (ind == SQL_NULL_DATA) return;
        tagDateTime tm{};
        tm.year = d.year <= 0 ? d.year + 1 : d.year;
        tm.month = d.month;
        tm.day = d.day;
        set_i4(cell, tm2date(&tm));
        return;
    }
    case SQL_TYPE_TIME: {
        SQL_TIMESTAMP_STRUCT ts{};
        // A time is requested as a timestamp because ODBC's time structure has no fraction. The
        // date part is ignored and nanoseconds are cut to milliseconds: 12:34:56.789 gives
        // 45296789.
        SQLGetData(s, (SQLUSMALLINT)i, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
        if (ind != SQL_NULL_DATA)
            set_i4(cell, (int32_t)(ts.hour * 3600000 + ts.minute * 60000 + ts.second * 1000 + ts.fraction / 1000000));
        return;
    }
    case SQL_BINARY:
    case SQL_VARBINARY: {
        char* v;
        uint32_t n;
        if (fetch_long(s, i, SQL_C_BINARY, &v, &n)) {
            SetData(cell, v, n);
            mc_free(v);
        }
        return;
    }
    case 94: fetch_timez(conn, s, i, cell); return;
    case 95: fetch_dtz(conn, s, i, cell); return;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: {
        char* v;
        uint32_t n;
        if (!fetch_long(s, i, SQL_C_CHAR, &v, &n)) return;
        Thd* t = curr_thd();
        const CharSet* to = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
        int cl = 0;
        char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, v, (int)n, &cl);
        set_lob_owned(cell, conv, (uint32_t)cl);
        mc_free(conv);
        mc_free(v);
        return;
    }
    case SQL_LONGVARBINARY: {
        char* v;
        uint32_t n;
        if (!fetch_long(s, i, SQL_C_BINARY, &v, &n)) return;
        // An empty BLOB is a LOB of no bytes, never NULL.
        set_lob_owned(cell, v, n);
        mc_free(v);
        return;
    }
    case 106: {  // INTERVAL SECOND arrives as text
        char* v;
        uint32_t n;
        if (!fetch_long(s, i, SQL_C_CHAR, &v, &n)) return;
        // The conversion yields microseconds, so the cell takes 8 bytes like the other intervals
        // with seconds.
        int64_t us = str2tls(v, -1);
        mc_free(v);
        set_i8(cell, us);
        return;
    }
    default:
        if (form >= 101 && form <= 113) {
            fetch_interval(s, i, form, cell);
            return;
        }
        // Any other form is not fetched: the cell stays NULL.
        return;
    }
}

}  // namespace

// Fetches one row from the connection's current statement into a new record of the current memory
// context. Null means the rows have ended or there is no open statement; driver errors raise.
Record* FDBResult::GetNextRecord() {
    if (!res || !conn || !conn->stmt) return nullptr;
    SQLHSTMT s = conn->stmt;
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    SQLRETURN rc = SQLFetch(s);
    // A failing fetch is the remote database's error, not the end of the rows.
    if (rc == SQL_ERROR) driver_error(conn, s);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return nullptr;
    // At least one cell is allocated even for a result without columns, while col_num keeps the
    // true number.
    Record* rec = make_record(curr_mem(), res->col_num > 0 ? res->col_num : 1);
    rec->col_num = (int16_t)res->col_num;
    LMVar* cells = rec_cells(rec);
    // Bounded by both the statement's present column count and the described one, so neither the
    // column array nor the record is overrun. Columns are read in ascending order, which many
    // drivers require of SQLGetData.
    for (int i = 0; i < n && i < res->col_num; i++) fetch_cell(conn, s, i + 1, res->cols[i], &cells[i]);
    return rec;
}
