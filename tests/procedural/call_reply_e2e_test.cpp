// Replies of calls and blocks and the request parameters they read, over
// the wire against one server: a value produced before its header, the
// cursors of a reply that failed, a block's table that outlives the block
// while a handed-out cursor reads it (a prepared statement holds no use
// of it), a function's value in its row form (and the client reading it),
// text parameters in the database's character set, parameter names in
// UTF-8, and BLOB parameters taken byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"

namespace {

class CallReplyE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    CallReplyE2E() : ServerTest("e2e_callreply_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // A statement that must succeed.
    void ok(RDBC* r, const std::string& sql) { ASSERT_EQ(wire_error(wire_call(r, sql)), "") << sql; }
    // The reply of a request sent with its parameter block, as call_reply_bytes reads it.
    std::string raw(RDBC* r, const std::string& text, const std::vector<WireParam>& params) {
        std::string req = wire_request(text, {params});
        r->send(r, req.data(), (int)req.size());
        r->flush(r);
        return call_reply_bytes(r);
    }
    // A session of SYSDBA in a database, with a client character set.
    RDBC* session_in(const char* db, const char* charset) {
        return dl_login("127.0.0.1", (short)srv.port, db, "SYSDBA", "SYSDBA", charset, nullptr, nullptr, 0, true,
                        true);
    }
};

WireParam out_param(int16_t type, const char* name, const std::string& data) {
    WireParam p;
    p.type = type;
    p.kind = 1;
    p.name = name;
    p.data = data;
    p.null = data.empty();
    return p;
}

DlParam lib_param(int32_t type, int32_t kind, const char* name, const std::string& data) {
    DlParam p{};
    p.type = type;
    p.kind = kind;
    p.name = (char*)name;
    // run_block copies the bytes; no bytes is NULL.
    p.len = (int32_t)data.size();
    p.data = data.empty() ? nullptr : (char*)data.data();
    return p;
}

}  // namespace

// A value whose output routine fails (bits that do not match their count,
// passed through an IN OUT parameter) sends no header: the reply is the
// error alone, read in step. An OUT cursor already named in the reply is
// closed with the failed call, not left open until the session ends.
TEST_F(CallReplyE2E, AValueIsProducedBeforeItsHeader) {
    ok(dba, "CREATE OR REPLACE PROCEDURE PBITS(X IN OUT VARBIT(8)) AS BEGIN NULL; END;");
    ok(dba, "CREATE OR REPLACE PROCEDURE PCBITS(C OUT SYS_REFCURSOR, X IN OUT VARBIT(8)) AS BEGIN "
            "OPEN C FOR SELECT 7 FROM DUAL; END;");
    const std::string bad("\x01", 1);  // a bit string needs its 4-byte count
    std::string got = raw(dba, "EXECUTE PBITS(:x)", {out_param(63, "x", bad)});
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.substr(0, 1), "E") << hex_of(got);
    EXPECT_EQ(got.back(), 'K') << hex_of(got);
    EXPECT_EQ(got.find('P'), std::string::npos) << hex_of(got);
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next");
    // A well-formed value still goes behind its header.
    std::string good = be32(3) + std::string("\x05", 1);
    EXPECT_EQ(hex_of(raw(dba, "EXECUTE PBITS(:x)", {out_param(63, "x", good)})),
              hex_of("P" + be32(0) + be32(63) + be32(5) + good + "K"));

    ok(dba, "SET RETURN_CURSOR_ID ON");
    got = raw(dba, "EXECUTE PCBITS(:c, :x)", {out_param(1008, "c", ""), out_param(63, "x", bad)});
    std::string named = "P" + be32(0) + be32(1008) + be32(2) + std::string("C\0", 2);
    EXPECT_EQ(got.substr(0, named.size()), named) << hex_of(got);
    EXPECT_EQ(got.substr(named.size(), 1), "E") << hex_of(got);
    EXPECT_EQ(first_text(dba, "FETCH C").substr(0, 1), "E");
    // With both values sound the cursor stays for the client.
    got = raw(dba, "EXECUTE PCBITS(:c, :x)", {out_param(1008, "c", ""), out_param(63, "x", good)});
    EXPECT_EQ(hex_of(got), hex_of(named + "P" + be32(1) + be32(63) + be32(5) + good + "K"));
    DBLkResult* res = dl_direct_execute(dba, "FETCH C");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    Record* row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rec_cells(row)[0].value.i4, 7);
    while (dl_next_record(res)) {
    }
    ok(dba, "CLOSE C");
    ok(dba, "SET RETURN_CURSOR_ID OFF");
}

// A block's local temporary table that cursors handed out by name read
// stays while any of them is open and goes when the last one closes, so
// the block runs again.
TEST_F(CallReplyE2E, ABlocksTableGoesWithItsLastCursor) {
    ok(dba, "SET RETURN_CURSOR_ID ON");
    const char* block = "DECLARE k1 SYS_REFCURSOR; k2 SYS_REFCURSOR; BEGIN CREATE LOCAL TEMPORARY TABLE LTR (A INT); "
                        "INSERT INTO LTR VALUES (5); OPEN k1 FOR SELECT A FROM LTR; OPEN k2 FOR SELECT A + 1 FROM LTR; "
                        ":c := k1; :d := k2; END;";
    const char* count = "DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM LTR' INTO n; :r := n; END;";
    std::vector<DlParam> cursors = {lib_param(1008, 1, "c", ""), lib_param(1008, 1, "d", "")};
    for (int round = 0; round < 2; round++) {
        Reply rep = run_block(dba, block, cursors);
        ASSERT_EQ(rep.error, "") << "round " << round;
        int32_t type = 0;
        LMVar* c = dl_get_out_param(rep.res, 1, &type);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::string(var_data(c), c->len), "K1");
        EXPECT_EQ(run_block(dba, count).answer, "1");
        ok(dba, "CLOSE K1");
        EXPECT_EQ(run_block(dba, count).answer, "1") << "the second cursor still reads it";
        ok(dba, "CLOSE K2");
        EXPECT_EQ(run_block(dba, count).answer, "E5021");
    }
    ok(dba, "SET RETURN_CURSOR_ID OFF");
}

// The table stays while a handed-out cursor reads it only in an
// expression (a scalar sub-query), and a cursor closed under a running
// statement (a function called by UPDATE of the table) does not drop the
// table that statement reads: it goes once that request is answered.
TEST_F(CallReplyE2E, ABlocksTableOutlivesItsRunningReaders) {
    ok(dba, "SET RETURN_CURSOR_ID ON");
    ok(dba, "CREATE OR REPLACE FUNCTION F_CLOSE_K1 RETURN INT AS BEGIN EXECUTE IMMEDIATE 'CLOSE K1'; RETURN 7; END;");
    const char* block = "DECLARE k1 SYS_REFCURSOR; k2 SYS_REFCURSOR; BEGIN CREATE LOCAL TEMPORARY TABLE LTR (A INT); "
                        "INSERT INTO LTR VALUES (5); INSERT INTO LTR VALUES (6); INSERT INTO LTR VALUES (4); "
                        "OPEN k1 FOR SELECT A FROM LTR; OPEN k2 FOR SELECT (SELECT MAX(A) FROM LTR) FROM DUAL; "
                        ":c := k1; :d := k2; END;";
    const char* count = "DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM LTR' INTO n; :r := n; END;";
    std::vector<DlParam> cursors = {lib_param(1008, 1, "c", ""), lib_param(1008, 1, "d", "")};
    ASSERT_EQ(run_block(dba, block, cursors).error, "");
    ok(dba, "CLOSE K1");
    DBLkResult* f = dl_direct_execute(dba, "FETCH K2");
    ASSERT_TRUE(f->ok) << "the sub-query's table stays: " << (f->err_text ? f->err_text : "");
    Record* row = dl_next_record(f);
    ASSERT_NE(row, nullptr) << (f->err_text ? f->err_text : "");
    EXPECT_EQ(rec_cells(row)[0].value.i4, 6);
    while (dl_next_record(f)) {
    }
    ok(dba, "CLOSE K2");
    EXPECT_EQ(run_block(dba, count).answer, "E5021");

    ASSERT_EQ(run_block(dba, block, cursors).error, "");
    ok(dba, "CLOSE K2");
    std::vector<WireMsg> upd = wire_call(dba, "UPDATE LTR SET A = F_CLOSE_K1()");
    EXPECT_EQ(wire_error(upd), "");
    EXPECT_EQ(run_block(dba, count).answer, "E5021") << "dropped once the UPDATE was answered";
    ok(dba, "SET RETURN_CURSOR_ID OFF");
}

// A prepared statement holds no use of a block's table, only a cursor
// does: the table goes with its last handed-out cursor, and the prepared
// statement is planned again (5021, never the freed table). A cursor over
// the prepared statement (declared, or the call into a cursor) reads it
// until it closes, DEALLOCATE of the statement meanwhile taking nothing
// from it.
TEST_F(CallReplyE2E, ABlocksTableAndPreparedStatements) {
    ok(dba, "SET RETURN_CURSOR_ID ON");
    const char* block = "DECLARE k1 SYS_REFCURSOR; BEGIN CREATE LOCAL TEMPORARY TABLE LTR (A INT); "
                        "INSERT INTO LTR VALUES (5); OPEN k1 FOR SELECT A FROM LTR; :c := k1; END;";
    const char* count = "DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM LTR' INTO n; :r := n; END;";
    const struct {
        const char* label;
        const char* cursor;  // a cursor over PL, or none
        bool dealloc_first;  // PL goes before K1 closes, else at the end
    } cases[] = {
        {"prepared alone", nullptr, false},
        {"declared over it", "DECLARE C2 CURSOR FOR PL", true},
        {"the call into a cursor", "?PL AS CURSOR C2 RETURN 0", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run_block(dba, block, {lib_param(1008, 1, "c", "")}).error, "") << c.label;
        ok(dba, "PREPARE PL AS SELECT A FROM LTR");
        if (c.cursor) ok(dba, c.cursor);
        if (c.dealloc_first) ok(dba, "DEALLOCATE PL");
        ok(dba, "CLOSE K1");
        if (c.cursor) {
            EXPECT_EQ(run_block(dba, count).answer, "1") << c.label << ": the cursor over it still reads it";
            ok(dba, "CLOSE C2");
        }
        EXPECT_EQ(run_block(dba, count).answer, "E5021") << c.label;
        if (!c.dealloc_first) {
            EXPECT_EQ(first_text(dba, "?PL"), "E5021") << c.label;
            ok(dba, "DEALLOCATE PL");
        }
    }
    ok(dba, "SET RETURN_CURSOR_ID OFF");
}

// "O" carries a function's value as a query's column of its type is sent:
// the same bytes as the row of SELECT f() FROM DUAL, by type and in text
// mode, where the header says CHAR as the row's description does. The
// client reads it by the header alone, whichever way the session was
// switched, and stays in step for the next statement.
TEST_F(CallReplyE2E, AFunctionsValueTakesItsRowForm) {
    const struct {
        const char* name;
        const char* type;
        const char* value;
        int32_t type_id;
    } funcs[] = {
        {"FR_INT", "INTEGER", "1234", 5},
        {"FR_TWO", "INTEGER", "42", 5},
        {"FR_NUM", "NUMERIC(10,2)", "12.5", 7},
        {"FR_DT", "DATETIME", "'2020-01-02 03:04:05'", 13},
        {"FR_DATE", "DATE", "'2020-01-02'", 10},
        {"FR_BOOL", "BOOLEAN", "TRUE", 2},
        {"FR_TEXT", "VARCHAR(10)", "'ab'", 30},
        {"FR_IV", "INTERVAL DAY TO SECOND", "INTERVAL '1 02:03:04' DAY TO SECOND", 24},
        {"FR_TZ", "DATETIME WITH TIME ZONE", "'2020-01-02 03:04:05 +08:00'", 14},
        {"FR_BITS", "VARBIT(8)", "B'101'", 63},
    };
    for (const auto& f : funcs)
        ok(dba, std::string("CREATE OR REPLACE FUNCTION ") + f.name + " RETURN " + f.type + " AS BEGIN RETURN " +
                    f.value + "; END;");
    for (const char* mode : {"DEFAULT", "CHAR"}) {
        ok(dba, std::string("SET RESULT TO '") + mode + "'");
        bool text = mode[0] == 'C';
        for (const auto& f : funcs) {
            std::vector<WireMsg> call = wire_call(dba, std::string("EXECUTE ") + f.name);
            std::vector<WireMsg> query = wire_call(dba, std::string("SELECT ") + f.name + " FROM DUAL");
            ASSERT_EQ(wire_tags(call), "OK") << f.name << " " << wire_error(call);
            ASSERT_EQ(wire_tags(query), "ARK") << f.name << " " << wire_error(query);
            EXPECT_EQ(hex_of(call[0].body.substr(0, 4)), hex_of(be32(text ? 30u : (uint32_t)f.type_id))) << f.name;
            EXPECT_EQ(hex_of(call[0].body.substr(4)), hex_of(query[1].body)) << f.name << " " << mode;
        }
    }
    // Two of them byte for byte: in text mode the integer's decimal text
    // (four bytes, which the client once read as a number), else binary.
    std::vector<WireMsg> text = wire_call(dba, "EXECUTE FR_INT");
    EXPECT_EQ(text[0].body, be32(30) + be32(4) + "1234");
    // Switched by SET alone, the client reads each value as the text the
    // query's row carries, a statement after it still in step.
    for (const char* name : {"FR_INT", "FR_TWO", "FR_DT", "FR_IV", "FR_TEXT"}) {
        std::string want = first_text(dba, (std::string("SELECT ") + name + " FROM DUAL").c_str());
        DBLkResult* res = dl_direct_execute(dba, (std::string("EXECUTE ") + name).c_str());
        ASSERT_TRUE(res->ok) << name << " " << (res->err_text ? res->err_text : "");
        ASSERT_NE(res->ret_val, nullptr) << name;
        EXPECT_EQ(res->ret_type, 30) << name;
        EXPECT_EQ(std::string(var_data(res->ret_val), res->ret_val->len), want) << name;
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next") << name;
    }
    ok(dba, "SET RESULT TO 'DEFAULT'");
    EXPECT_EQ(wire_call(dba, "EXECUTE FR_INT")[0].body, be32(5) + be32(4) + be32(1234));

    // By type: the client's value is the one it reads from the query's row.
    for (const char* name : {"FR_INT", "FR_DT", "FR_DATE"}) {
        DBLkResult* q = dl_direct_execute(dba, (std::string("SELECT ") + name + " FROM DUAL").c_str());
        Record* row = q->ok ? dl_next_record(q) : nullptr;
        ASSERT_NE(row, nullptr) << name;
        int64_t want = rec_cells(row)[0].value.i8;
        int32_t want4 = rec_cells(row)[0].value.i4;
        while (dl_next_record(q)) {
        }
        DBLkResult* c = dl_direct_execute(dba, (std::string("EXECUTE ") + name).c_str());
        ASSERT_TRUE(c->ok) << name;
        ASSERT_NE(c->ret_val, nullptr) << name;
        if (c->ret_type == 13) EXPECT_EQ(c->ret_val->value.i8, want) << name;
        else EXPECT_EQ(c->ret_val->value.i4, want4) << name;
    }
    // A cursor's name ("K" and its zero byte: two bytes) is read as the name.
    ok(dba, "CREATE OR REPLACE FUNCTION FR_CUR RETURN SYS_REFCURSOR AS K SYS_REFCURSOR; BEGIN "
            "OPEN K FOR SELECT 1 FROM DUAL; RETURN K; END;");
    ok(dba, "SET RETURN_CURSOR_ID ON");
    DBLkResult* res = dl_direct_execute(dba, "EXECUTE FR_CUR");
    ASSERT_TRUE(res->ok);
    ASSERT_NE(res->ret_val, nullptr);
    EXPECT_EQ(res->ret_type, 1008);
    EXPECT_EQ(std::string(var_data(res->ret_val), res->ret_val->len), "K");
    ok(dba, "CLOSE K");
    ok(dba, "SET RETURN_CURSOR_ID OFF");
}

// CHAR and CLOB parameters reach the database in its character set: 中文
// from a GBK client into a UTF-8 database and from a UTF-8 client into a
// GBK database count two characters, and read back in either set.
TEST_F(CallReplyE2E, TextParametersTakeTheDatabasesCharset) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87", gbk = "\xD6\xD0\xCE\xC4";
    ok(dba, "CREATE DATABASE CR_GBK CHARACTER SET gbk");
    const struct {
        const char* db;
        const char* client;
        const std::string& sent;
    } cases[] = {{"SYSTEM", "GBK", gbk}, {"CR_GBK", "UTF8", utf8}};
    for (const auto& c : cases) {
        RDBC* in = session_in(c.db, c.client);
        ASSERT_NE(in, nullptr) << c.db;
        ok(in, "CREATE TABLE CR_TXT (S VARCHAR(20), C CLOB)");
        Reply rep = run_block(in, "DECLARE s VARCHAR(20) := :s; c CLOB := :c; BEGIN INSERT INTO CR_TXT VALUES (s, c); "
                              ":r := LENGTH(s) || '/' || LENGTH(c); END;",
                              {lib_param(30, 0, "s", c.sent), lib_param(32, 0, "c", c.sent)});
        EXPECT_EQ(rep.answer, "2/2") << c.db << " " << rep.error;
        // The same session reads its own text back; sessions of both sets
        // read the text in theirs.
        EXPECT_EQ(hex_of(first_text(in, "SELECT S FROM CR_TXT")), hex_of(c.sent)) << c.db;
        EXPECT_EQ(hex_of(first_text(in, "SELECT C FROM CR_TXT")), hex_of(c.sent)) << c.db;
        const struct {
            const char* set;
            const std::string& want;
        } readers[] = {{"UTF8", utf8}, {"GBK", gbk}};
        for (const auto& [set, want] : readers) {
            RDBC* other = session_in(c.db, set);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(hex_of(first_text(other, "SELECT S FROM CR_TXT")), hex_of(want)) << c.db << " " << set;
            EXPECT_EQ(hex_of(first_text(other, "SELECT C FROM CR_TXT")), hex_of(want)) << c.db << " " << set;
            dl_close(other);
        }
        ok(in, "DROP TABLE CR_TXT");
        dl_close(in);
    }
}

// A parameter's name is read in UTF-8, as the scanner reads the names of
// the statement's markers: a GBK client naming a parameter 中文 binds it,
// in a UTF-8 database and in a GBK one alike.
TEST_F(CallReplyE2E, ParameterNamesTakeUTF8) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    ok(dba, "CREATE DATABASE CR_NAMES CHARACTER SET gbk");
    for (const char* db : {"SYSTEM", "CR_NAMES"}) {
        RDBC* in = session_in(db, "GBK");
        ASSERT_NE(in, nullptr) << db;
        // Another parameter stands at the marker's position: only the
        // name finds the value.
        Reply rep = run_block(in, "BEGIN :r := :" + gbk + " || '!'; END;",
                              {lib_param(30, 0, "X", "no"), lib_param(30, 0, gbk.c_str(), "ab")});
        EXPECT_EQ(rep.answer, "ab!") << db << " " << rep.error;
        dl_close(in);
    }
}

// A BLOB parameter is its bytes as sent, zero bytes included; one zero
// byte alone is the empty BLOB (the only form in which a client can send
// one), and the length 0 is NULL as for every type.
TEST_F(CallReplyE2E, BlobParametersKeepEveryByte) {
    const struct {
        std::string bytes;
        const char* answer;
        std::string back;
    } cases[] = {
        {std::string("\0", 1), "0", ""},
        {std::string("\0\0", 2), "2", std::string("\0\0", 2)},
        {std::string("\0A", 2), "2", std::string("\0A", 2)},
        {"", "null", ""},
    };
    for (const auto& c : cases) {
        Reply rep = run_block(dba, "DECLARE b BLOB := :b; BEGIN IF b IS NULL THEN :r := 'null'; ELSE :r := LENGTH(b); "
                                   "END IF; :o := b; END;",
                              {lib_param(34, 0, "b", c.bytes), lib_param(34, 1, "o", "")});
        EXPECT_EQ(rep.answer, c.answer) << hex_of(c.bytes) << " " << rep.error;
        int32_t type = 0;
        LMVar* o = dl_get_out_param(rep.res, 2, &type);
        ASSERT_NE(o, nullptr) << hex_of(c.bytes);
        std::string back = var_is_null(o) ? "" : std::string(var_data(o), o->len);
        EXPECT_EQ(hex_of(back), hex_of(c.back));
    }
}

// A long CLOB OUT value, held whole before its header and sent in steps,
// arrives whole and in order, the reply still in step after it.
TEST_F(CallReplyE2E, ALongHeldValueComesWhole) {
    Reply rep = run_block(dba, "DECLARE c CLOB := RPAD('a', 2500000, 'b') || 'z'; BEGIN :o := c; :r := LENGTH(c); END;",
                          {lib_param(32, 1, "o", "")});
    ASSERT_EQ(rep.answer, "2500001") << rep.error;
    int32_t type = 0;
    LMVar* o = dl_get_out_param(rep.res, 1, &type);
    ASSERT_NE(o, nullptr);
    std::string want = "a" + std::string(2499999, 'b') + "z";
    ASSERT_EQ(o->len, want.size());
    EXPECT_TRUE(std::string(var_data(o), o->len) == want);
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next");
}
