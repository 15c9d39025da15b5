// Inside the database links: the session and result classes every user of
// a link talks through, the descriptor of a remote table, the connection
// settings a remote table carries to its scan, and the link passwords'
// cipher.
#pragma once

#include <cstdint>

#include "catalog/table.h"

struct Record;
struct DBLkResult;
struct RDBC;
struct MemCtx;

// One statement's result through a link session. A remote error does not
// raise by itself: ResultIsOk is false and the caller decides.
class LinkResult {
public:
    virtual ~LinkResult() {}
    static void operator delete(void* p);
    virtual Record* GetNextRecord() = 0;
    virtual int GetFieldNumber() = 0;
    virtual const char* GetColName(int i) = 0;
    virtual const char* GetColTypeName(int i) = 0;
    virtual int GetColPreciScale(int i) = 0;
    virtual int GetEffectNum() = 0;
    virtual int GetResultType() = 0;
    virtual const char* GetErrInfo() = 0;
    virtual bool ResultIsOk() = 0;
};

// One logged-in connection to the remote database of a link. Calling order:
// Login once, then statements, each result read (or not) and deleted
// before the next; delete the session at the end (closes the connection).
class LinkSession {
public:
    virtual ~LinkSession() {}
    static void operator delete(void* p);
    virtual LinkResult* DirectExcute(char* text) = 0;
    virtual int ExecuteDml(char* text) = 0;
    virtual int MakeRemoteTableFields(struct RemoteTable* table) = 0;
    virtual bool Login(const char* host, short port, const char* database, const char* user, const char* password,
                       const char* charset) = 0;
    virtual bool Login(char* dsn, char* user, char* password, const char* charset, int link_type) = 0;
};

// The native link: another server of this system over its client protocol.
class LumoSession : public LinkSession {
public:
    ~LumoSession() override;
    LinkResult* DirectExcute(char* text) override;
    int ExecuteDml(char* text) override;
    int MakeRemoteTableFields(struct RemoteTable* table) override;
    bool Login(const char* host, short port, const char* database, const char* user, const char* password,
               const char* charset) override;
    bool Login(char* dsn, char* user, char* password, const char* charset, int link_type) override;
    RDBC* conn = nullptr;
};

class LumoResult : public LinkResult {
public:
    explicit LumoResult(DBLkResult* r) : res(r) {}
    ~LumoResult() override;
    Record* GetNextRecord() override;
    int GetFieldNumber() override;
    const char* GetColName(int i) override;
    const char* GetColTypeName(int i) override;
    int GetColPreciScale(int i) override;
    int GetEffectNum() override;
    int GetResultType() override;
    const char* GetErrInfo() override;
    bool ResultIsOk() override;
    // The remote server's message of a failed statement (null when none).
    const char* remote_error();
    DBLkResult* res;
};

// ODBC data sources (link types 2 to 9) through the driver manager. The
// connection block and result block are odbc_session.cpp's.
struct OdbcConn;
struct OdbcResultBlock;

class FDBSession : public LinkSession {
public:
    FDBSession();
    ~FDBSession() override;
    LinkResult* DirectExcute(char* text) override;
    int ExecuteDml(char* text) override;
    int MakeRemoteTableFields(struct RemoteTable* table) override;
    bool Login(const char* host, short port, const char* database, const char* user, const char* password,
               const char* charset) override;
    bool Login(char* dsn, char* user, char* password, const char* charset, int link_type) override;
    // One change statement in its own remote transaction (auto-commit off,
    // committed on success, rolled back on failure); the remote count.
    int64_t ExecuteDmlTx(char* text);
    // INSERT ... SELECT: text is "INSERT INTO name(c1,..) VALUES(?,..)",
    // prepared once, then run once per source row with the row's values
    // bound by their types; one remote transaction for all rows. The rows
    // sent.
    int64_t InsertRows(char* text, class Scan* source, struct Target* values, int count, char* work);
    OdbcConn* conn;
};

class FDBResult : public LinkResult {
public:
    FDBResult(OdbcConn* c, OdbcResultBlock* r) : conn(c), res(r) {}
    ~FDBResult() override {}
    Record* GetNextRecord() override;
    int GetFieldNumber() override;
    const char* GetColName(int i) override { return nullptr; }
    const char* GetColTypeName(int i) override { return nullptr; }
    int GetColPreciScale(int i) override { return 0; }
    int GetEffectNum() override { return 0; }
    int GetResultType() override { return 4; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override;
    // The local column types the rows are converted to (the remote table's
    // columns, in the order of the SELECT).
    void SetFieldParam(int count, Field* fields, const uint8_t* col_unsigned);
    OdbcConn* conn;
    OdbcResultBlock* res;
};

// The ODBC type rules: the server type name of a remote column, its type
// modifier, and the form a column is fetched in for its target type.
const char* odbc_server_type(int data_type, const char* type_name, bool is_unsigned);
int32_t odbc_server_len(int data_type, long size, int digits, bool is_unsigned);
int odbc_fetch_form(int sql_type, int target, bool is_unsigned);

// What opening a session needs, copied from the SYS_DBLINKS row. The
// password stays enciphered (its stored form) until a login deciphers it.
struct LinkConf {
    char* link_name;
    int32_t type;
    int32_t port;
    char* host;
    char* rdb_name;
    char* user;
    uint8_t* sealed_pwd;
    int32_t sealed_len;
    char* connect;
};

// A table reached through a link: read by the analyser and the planner as a
// Table of storage kind 5 (ORG_REMOTE).
enum { ORG_REMOTE = 5 };
struct RemoteTable {
    Table table;
    LinkConf conf;
    char* object;  // the remote object as the query named it
    char* schema;  // the part before its last '.', or null
    uint8_t is_public;
    int32_t owner_id;
    uint8_t* col_unsigned;  // ODBC: the columns the driver calls unsigned, or null
};

// A copy of conf in mem.
void copy_link_conf(MemCtx* mem, LinkConf* to, const LinkConf& from);
// A new session for the link, logged in: the native class for type 1. The
// password is deciphered only for the login and wiped at once. A failed
// login, or a password that does not decipher under this installation's
// key, raises 1167 with err_arg (the link name, or the type's name).
LinkSession* open_link_session(const LinkConf& conf, const char* err_arg);

// ---- the link passwords' cipher ----------------------------------------------
// Stored form: version byte 1, a random 16-byte IV, AES-256-CBC (PKCS#5) of
// the password, then HMAC-SHA-256 of all that, under a 64-byte key (32 for
// the cipher, 32 for the MAC). 63 password bytes fill the 128-byte column.
enum { LINK_KEY_LEN = 64, LINK_SEALED_MAX = 128, LINK_PWD_MAX = 63 };
// The sealed form of the password into out (room LINK_SEALED_MAX); its
// length, or -1 when the password is longer than LINK_PWD_MAX.
int link_seal(const uint8_t key[LINK_KEY_LEN], const char* pwd, int len, uint8_t* out);
// The password into out (room LINK_SEALED_MAX), NUL-terminated; its length,
// or -1 when the bytes are not a sealed form made under this key.
int link_unseal(const uint8_t key[LINK_KEY_LEN], const uint8_t* in, int len, char* out);
// This installation's key (SETUP/dblink.key, 0600): made and synced on
// first need when create is set; false when it cannot be had.
bool link_key(uint8_t key[LINK_KEY_LEN], bool create);
