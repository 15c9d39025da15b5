// The native client library without a server: the login text, the refused
// login values, the block spreading of the encrypted login, the send buffer,
// the reply tags and the row values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "charset/charset.h"
#include "charset/strutil.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// A record connected to one end of a socket pair (no login).
struct Link {
    RDBC* r;
    int peer;
    Link() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        r = (RDBC*)mc_alloc0(curr_mem(), sizeof(RDBC));
        r->read = dl_read;
        r->send = dl_send;
        r->flush = dl_flush;
        r->sock = sv[0];
        peer = sv[1];
    }
    ~Link() {
        dl_close(r);
        close(peer);
        clear_thd_error();
    }
    std::string drain() {
        std::string s;
        char b[4096];
        for (;;) {
            long n = recv(peer, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0) break;
            s.append(b, (size_t)n);
        }
        return s;
    }
    void put(const std::string& s) { ASSERT_EQ(write(peer, s.data(), s.size()), (long)s.size()); }
};

TEST(NativeLink, LoginTextIsTheGoldenLine) {
    RDBC r{};
    char db[] = "SYSTEM", user[] = "SYSDBA", pw[] = "p w=1", cs[] = "GBK", iso[] = "READ COMMITTED";
    r.database = db;
    r.user = user;
    r.password = pw;
    char out[512];
    ASSERT_GT(dl_login_text(&r, out, sizeof out), 0);
    EXPECT_STREQ(out, "login database = SYSTEM user='SYSDBA' password='p w=1' auto_commit = 'off' version = '201' "
                      "return_schema = 'on'");
    r.charset_name = cs;
    r.iso_level = iso;
    r.lock_timeout = 30;
    r.auto_commit = 1;
    ASSERT_GT(dl_login_text(&r, out, sizeof out), 0);
    EXPECT_STREQ(out, "login database = SYSTEM user='SYSDBA' password='p w=1' char_set = 'GBK' iso_level = 'READ "
                      "COMMITTED' lock_timeout = 30 auto_commit = 'on' version = '201' return_schema = 'on'");
}

TEST(NativeLink, ValuesThatWouldAddLoginKeysAreRefusedBeforeConnecting) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    ASSERT_EQ(bind(ls, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(ls, 8), 0);
    getsockname(ls, (sockaddr*)&a, &al);
    short port = (short)ntohs(a.sin_port);
    struct Case {
        const char *db, *user, *pw, *cs, *tz, *iso;
    } cases[] = {
        {"S' user='SYSDBA", "U", "P", nullptr, nullptr, nullptr},
        {"S", "U' password='x", "P", nullptr, nullptr, nullptr},
        {"S", "U", "x' version='303", nullptr, nullptr, nullptr},
        {"S", "U", "P", "UTF8'", nullptr, nullptr},
        {"S", "U", "P", nullptr, "GMT\n", nullptr},
        {"S", "U", "P", nullptr, nullptr, "\x01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dl_login("127.0.0.1", port, c.db, c.user, c.pw, c.cs, c.tz, c.iso, 0, false, true), nullptr);
    }
    pollfd p{ls, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "no connection was made";
    close(ls);
}

TEST(NativeLink, InsertC7SpreadsThirtyByteBlocks) {
    char t[128];
    for (int i = 0; i < 61; i++) t[i] = (char)('A' + i % 26);
    std::string orig(t, 61);
    ASSERT_EQ(insert_c7(t, 61), 65);
    EXPECT_EQ(std::string(t, 30), orig.substr(0, 30));
    EXPECT_EQ(std::string(t + 30, 2), "\x07\x07");
    EXPECT_EQ(std::string(t + 32, 30), orig.substr(30, 30));
    EXPECT_EQ(std::string(t + 62, 2), "\x07\x07");
    EXPECT_EQ(t[64], orig[60]);
    char s[64] = "short";
    EXPECT_EQ(insert_c7(s, 6), 6);
    EXPECT_STREQ(s, "short");
}

TEST(NativeLink, SendBufferKeepsSmallPiecesAndPassesLargeOnes) {
    // The rule: a piece of at most 1024 bytes is appended unless buffered +
    // piece reaches 2048, which sends the buffer first.
    struct Seq {
        int pieces[3];
        int buffered;
        size_t on_wire;
    } seqs[] = {
        {{1024, 0, 0}, 1024, 0},
        {{1025, 0, 0}, 0, 1025},
        {{1000, 1000, 0}, 2000, 0},
        {{1000, 500, 547}, 2047, 0},
        {{1000, 500, 548}, 548, 1500},
        {{1000, 1025, 0}, 0, 2025},
    };
    for (const Seq& s : seqs) {
        Link l;
        std::string data(2048, 'z');
        for (int n : s.pieces)
            if (n) {
                EXPECT_EQ(dl_send(l.r, data.data(), n), n);
            }
        EXPECT_EQ(l.r->buffered, s.buffered) << s.pieces[0] << "+" << s.pieces[1] << "+" << s.pieces[2];
        EXPECT_EQ(l.drain().size(), s.on_wire) << s.pieces[0] << "+" << s.pieces[1] << "+" << s.pieces[2];
        dl_flush(l.r);
        EXPECT_EQ(l.drain().size(), (size_t)s.buffered);
    }
}

TEST(NativeLink, ReplyTagsFillTheResult) {
    std::string err = "E" + be32(4) + "oops";
    struct Case {
        const char* what;
        std::string bytes;
        int ok, at_end, kind;
        const char* text;
    } cases[] = {
        {"K alone", "K", 1, 1, DL_KIND_NONE, nullptr},
        {"E then K keeps the text", err + "K", 0, 1, DL_KIND_NONE, "oops"},
        {"update count, stray bytes", ".U" + be32(7) + "..K", 1, 1, DL_KIND_UPDATE, nullptr},
        {"insert reply longer than kept", "I" + be32(30) + std::string(30, 'i') + "K", 1, 1, DL_KIND_INSERT, nullptr},
        {"& resets ok", err + "&" + std::string(8, 0) + "K", 1, 1, DL_KIND_NONE, "oops"},
    };
    for (const Case& c : cases) {
        Link l;
        l.put(c.bytes);
        DBLkResult* res = recv_results(l.r);
        EXPECT_EQ(res->ok, c.ok) << c.what;
        EXPECT_EQ(res->at_end, c.at_end) << c.what;
        EXPECT_EQ(res->kind, c.kind) << c.what;
        if (c.text) EXPECT_STREQ(res->err_text, c.text) << c.what;
        else EXPECT_EQ(res->err_text, nullptr) << c.what;
    }
}

std::string column(const std::string& name, int type, int typmod = 0) {
    return be32((uint32_t)name.size()) + name + be32((uint32_t)type) + be32((uint32_t)typmod) + be32(0);
}

TEST(NativeLink, RowsDecodeByColumnTypeAndAnErrorEndsThem) {
    Link l;
    std::string head = "A" + be32(5) + column("I", 5) + column("B", 2) + column("D", 13) + column("C", 30) +
                       column("N", 7, 0);
    std::string row1 = "R" + be32(4) + be32(0xFFFFFFFEu) + be32(1) + "f" + be32(8) + std::string(7, 0) + "\x02" +
                       be32(3) + "abc" + be32(4) + "-1.5";
    std::string row2 = "R" + be32(0) + be32(1) + "T" + be32(0) + be32(0) + be32(0);
    l.put(head + row1 + row2 + "E" + be32(3) + "bad" + "K");
    DBLkResult* res = recv_results(l.r);
    ASSERT_EQ(res->kind, DL_KIND_ROWS);
    ASSERT_EQ(dl_get_col_num(res), 5);
    EXPECT_STREQ(dl_get_col_name(res, 3), "C");
    EXPECT_EQ(dl_get_col_typeid(res, 4), 7);
    Record* r = dl_next_record(res);
    ASSERT_NE(r, nullptr);
    LMVar* c = rec_cells(r);
    EXPECT_EQ(c[0].value.i4, -2);
    EXPECT_EQ(c[1].value.u8 & 0xFF, 0u) << "'f' is false";
    EXPECT_EQ(c[2].value.i8, 2000) << "milliseconds become microseconds";
    EXPECT_EQ(std::string(var_data(&c[3]), c[3].len), "abc");
    EXPECT_FALSE(var_is_null(&c[4]));
    r = dl_next_record(res);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(var_is_null(&rec_cells(r)[0]));
    EXPECT_EQ(rec_cells(r)[1].value.u8 & 0xFF, 1u);
    EXPECT_EQ(dl_next_record(res), nullptr);
    EXPECT_EQ(res->ok, 0);
    EXPECT_EQ(res->at_end, 0) << "an error among the rows is not the end";
    EXPECT_STREQ(res->err_text, "bad");
    // The error's closing K was read with it: the next reply is read in step.
    l.put("U" + be32(3) + "K");
    res = recv_results(l.r);
    EXPECT_EQ(res->ok, 1);
    EXPECT_EQ(res->update_count, 3);
}

TEST(NativeLink, WrongFieldLengthsRaise570And571) {
    struct Case {
        int type;
        std::string value;
        int err;
    } cases[] = {
        {5, be32(8) + std::string(8, 0), 570},
        {4, be32(4) + std::string(4, 0), 570},
        {13, be32(4) + std::string(4, 0), 570},
        {7, be32(64) + std::string(64, '1'), 571},
    };
    for (const Case& c : cases) {
        Link l;
        l.put("A" + be32(1) + column("X", c.type) + "R" + c.value);
        DBLkResult* res = recv_results(l.r);
        int err = 0;
        try {
            dl_next_record(res);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        EXPECT_EQ(err, c.err) << c.type;
    }
}

// Every way of reading or sending over a broken connection ends the same:
// error 1 at level 3 and the socket closed, so that nothing later reads a
// stream that is out of step or reports a send that never happened.
TEST(NativeLink, AClosedPeerFailsEveryReadAndSendAlike) {
    struct Case {
        const char* what;
        void (*op)(RDBC*);
    } cases[] = {
        {"recv_results", [](RDBC* r) { recv_results(r); }},
        {"dl_read", [](RDBC* r) {
             char b[4];
             dl_read(r, b, 4);
         }},
        {"dl_recv_int", [](RDBC* r) { dl_recv_int(r); }},
        {"dl_send of a large piece", [](RDBC* r) {
             std::string big(5000, 'x');
             dl_send(r, big.data(), (int)big.size());
         }},
        {"dl_flush", [](RDBC* r) {
             dl_send(r, "abc", 3);
             dl_flush(r);
         }},
    };
    for (const Case& c : cases) {
        Link l;
        close(l.peer);
        l.peer = socket(AF_INET, SOCK_STREAM, 0);
        int err = 0, level = 0;
        try {
            c.op(l.r);
        } catch (const LMEx& e) {
            err = e.idx;
            level = e.level;
        }
        EXPECT_EQ(err, 1) << c.what;
        EXPECT_EQ(level, 3) << c.what;
        EXPECT_EQ(l.r->sock, 0) << c.what << ": the socket is closed";
        clear_thd_error();
    }
}

// Lengths from the server are bounded before anything is allocated: a text
// longer than DL_MAX_TEXT breaks the stream, and a long value is read in
// steps as it arrives.
TEST(NativeLink, ReplyLengthsAreBoundedAndLongValuesReadAsTheyArrive) {
    {
        Link l;
        l.put("E" + be32(DL_MAX_TEXT + 1) + "x");
        int err = 0;
        try {
            recv_results(l.r);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        EXPECT_EQ(err, 1);
        clear_thd_error();
    }
    Link l;
    std::string big(3 << 20, 'v');
    l.put("A" + be32(1) + column("C", 34));
    DBLkResult* res = recv_results(l.r);
    std::string row = "R" + be32((uint32_t)big.size()) + big;
    std::thread writer([&] {
        for (size_t off = 0; off < row.size();) {
            long k = write(l.peer, row.data() + off, row.size() - off);
            if (k <= 0) break;
            off += (size_t)k;
        }
    });
    Record* r = dl_next_record(res);
    writer.join();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(rec_cells(r)[0].len, big.size());
    EXPECT_EQ(memcmp(var_data(&rec_cells(r)[0]), big.data(), big.size()), 0);
}

// A prepared command goes out as the request text and the parameter block
// the server reads: the header word, the first row's entries (name length,
// kind, type, length, data in network order), then the further rows in
// chunks (a type byte from protocol 301 on); clearing drops everything.
TEST(NativeLink, PreparedCommandFramingAndClearing) {
    auto param = [](int32_t type, const void* data, int32_t len, const char* name = nullptr) {
        DlParam* p = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        p->type = type;
        p->len = len;
        if (len) {
            p->data = (char*)mc_alloc(curr_mem(), (uint32_t)len);
            memcpy(p->data, data, (size_t)len);
        }
        if (name) p->name = mc_strdup(curr_mem(), name);
        return p;
    };
    auto be16 = [](uint16_t v) { return std::string{(char)(v >> 8), (char)v}; };
    std::string text = "insert into t values(?,?)";
    std::string head = "?" + be32((uint32_t)text.size()) + text + std::string(1, 0);
    for (int version : {201, 303}) {
        Link l;
        l.r->version = version;
        l.r->command = mc_strdup(curr_mem(), text.c_str());
        int32_t seven = 7, eight = 8;
        int16_t neg = -2;
        DlParam** p = (DlParam**)mc_alloc0(curr_mem(), 4 * sizeof(DlParam*));
        p[0] = param(5, &seven, 4, "A");
        p[1] = param(30, nullptr, 0);
        p[2] = param(5, &eight, 4);
        p[3] = param(4, &neg, 2);
        l.r->params = p;
        l.r->param_num = 2;
        l.r->param_groups = 2;
        l.put("K");
        DBLkResult* res = dl_execute(l.r);
        EXPECT_EQ(res->at_end, 1);
        std::string typed1 = version >= 301 ? std::string(1, 5) : "", typed2 = version >= 301 ? std::string(1, 4) : "";
        std::string rest = typed1 + be32(4) + be32(8) + typed2 + be32(2) + "\xff\xfe";
        std::string want = head + be32(0x00020002) + be16(1) + "A" + be16(0) + be16(5) + be32(4) + be32(7) +
                           be16(0) + be16(0) + be16(30) + be32(0) + be32((uint32_t)rest.size()) + rest;
        EXPECT_EQ(l.drain(), want) << version;
        dl_clr_command(l.r);
        EXPECT_EQ(l.r->command, nullptr);
        EXPECT_EQ(l.r->params, nullptr);
        EXPECT_EQ(l.r->param_num, 0);
        EXPECT_EQ(l.r->param_groups, 0);
    }
    // No parameters: the empty block. A length its type does not have is
    // refused before anything is sent.
    Link l;
    l.r->command = mc_strdup(curr_mem(), "select 1");
    l.put("K");
    dl_execute(l.r);
    EXPECT_EQ(l.drain(), "?" + be32(8) + "select 1" + std::string(1, 0) + be32(0));
    int64_t wide = 1;
    DlParam** p = (DlParam**)mc_alloc0(curr_mem(), sizeof(DlParam*));
    p[0] = param(5, &wide, 8);
    l.r->params = p;
    l.r->param_num = 1;
    int err = 0;
    try {
        dl_execute(l.r);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    EXPECT_EQ(err, 570);
    EXPECT_EQ(l.drain(), "");
    clear_thd_error();
    dl_clr_command(l.r);
}

// Each fixed-size type's value goes out in network order, part by part; the
// other types' bytes as they are.
TEST(NativeLink, PreparedParametersTakeTheirWireForm) {
    auto host = [](const void* p, size_t n) { return std::string((const char*)p, n); };
    auto be16s = [](uint16_t v) { return std::string{(char)(v >> 8), (char)v}; };
    auto be64s = [](uint64_t v) { return be32((uint32_t)(v >> 32)) + be32((uint32_t)v); };
    int16_t i2 = -2;
    int32_t i4 = 0x01020304;
    int64_t i8 = 0x0102030405060708LL;
    double d = 1.5;
    uint64_t dbits;
    memcpy(&dbits, &d, 8);
    uint8_t tz6[6], tz10[10];
    memcpy(tz6, &i4, 4);
    memcpy(tz10, &i8, 8);
    uint16_t zone = 480;
    memcpy(tz6 + 4, &zone, 2);
    memcpy(tz10 + 8, &zone, 2);
    double pt[2] = {1.5, -1.5};
    uint64_t pbits[2];
    memcpy(pbits, pt, 16);
    struct Case {
        int32_t type;
        std::string data;  // host form
        std::string wire;
    } cases[] = {
        {3, "\x7f", "\x7f"},
        {4, host(&i2, 2), be16s(0xFFFE)},
        {5, host(&i4, 4), be32(0x01020304)},
        {16, host(&i4, 4), be32(0x01020304)},
        {6, host(&i8, 8), be64s(0x0102030405060708ULL)},
        {9, host(&d, 8), be64s(dbits)},
        {12, host(tz6, 6), be32(0x01020304) + be16s(480)},
        {14, host(tz10, 10), be64s(0x0102030405060708ULL) + be16s(480)},
        {48, host(pt, 16), be64s(pbits[0]) + be64s(pbits[1])},
        {30, "abc", "abc"},
        {33, std::string("\0\1\2", 3), std::string("\0\1\2", 3)},
    };
    for (const Case& c : cases) {
        Link l;
        l.r->command = mc_strdup(curr_mem(), "x");
        DlParam** p = (DlParam**)mc_alloc0(curr_mem(), sizeof(DlParam*));
        p[0] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        p[0]->type = c.type;
        p[0]->len = (int32_t)c.data.size();
        p[0]->data = (char*)mc_alloc(curr_mem(), (uint32_t)c.data.size());
        memcpy(p[0]->data, c.data.data(), c.data.size());
        l.r->params = p;
        l.r->param_num = 1;
        l.put("K");
        dl_execute(l.r);
        std::string sent = l.drain();
        std::string head = "?" + be32(1) + "x" + std::string(1, 0) + be32(1) + be16s(0) + be16s(0) +
                           be16s((uint16_t)c.type) + be32((uint32_t)c.wire.size());
        EXPECT_EQ(sent, head + c.wire) << c.type;
        dl_clr_command(l.r);
    }
}

// The parameter description that follows a PREPARE's result description is
// read whole: the next reply starts in step.
// 'S' asks for a streamed LOB by its locator: the record's source supplies
// the chunks, each sent as a big-endian length and its bytes, and a 0 ends
// them; without a source the request fails and the socket is closed.
struct Chunks {
    std::vector<std::string> parts;
    size_t next = 0;
    std::string locator;
};
int chunk_source(void* arg, const uint8_t loc[8], const char** data) {
    Chunks* c = (Chunks*)arg;
    c->locator.assign((const char*)loc, 8);
    if (c->next == c->parts.size()) return 0;
    *data = c->parts[c->next].data();
    return (int)c->parts[c->next++].size();
}

TEST(NativeLink, LobStreamRequestsAreAnsweredWithTheSourcesChunks) {
    {
        Link l;
        Chunks c;
        c.parts = {"abc", std::string(3000, 'x')};
        l.r->lob_source = chunk_source;
        l.r->lob_arg = &c;
        l.put("S" + std::string("LOC12345") + "K");
        DBLkResult* res = recv_results(l.r);
        EXPECT_EQ(res->at_end, 1);
        EXPECT_EQ(c.locator, "LOC12345");
        EXPECT_EQ(l.drain(), be32(3) + "abc" + be32(3000) + std::string(3000, 'x') + be32(0));
    }
    {
        Link l;
        l.put("S" + std::string("LOC12345") + "K");
        EXPECT_ANY_THROW(recv_results(l.r));
        EXPECT_EQ(l.r->sock, 0);
    }
}

TEST(NativeLink, PrepareDescriptionIsReadWhole) {
    Link l;
    std::string dollar = "$" + be32(2) + be32(1) + std::string(1, 0) + be32(0) + be32(5) + be32(0) + be32(1) + "N" +
                         be32(1) + be32(30) + be32(10);
    l.put("A" + be32(1) + column("C", 5) + dollar + "K" + "U" + be32(3) + "K");
    DBLkResult* res = recv_results(l.r);
    ASSERT_EQ(res->kind, DL_KIND_ROWS);
    EXPECT_EQ(dl_next_record(res), nullptr);
    EXPECT_EQ(res->at_end, 1);
    EXPECT_EQ(res->param_count, 2);
    res = recv_results(l.r);
    EXPECT_EQ(res->kind, DL_KIND_UPDATE);
    EXPECT_EQ(res->update_count, 3);
}

// OUT parameters (P), a function's return value (O) and messages (M) are
// read whole into the result, in step with the tags after them.
TEST(NativeLink, OutParametersReturnValueAndMessages) {
    Link l;
    std::string p1 = "P" + be32(2) + be32(5) + be32(4) + be32(42);
    std::string p0 = "P" + be32(0) + be32(30) + be32(3) + "abc";
    std::string pnull = "P" + be32(1) + be32(6) + be32(0);
    std::string pnum = "P" + be32(3) + be32(7) + be32(4) + "12.5";
    std::string pnone = "P" + be32(4) + be32(48);  // a type the reply carries no value for
    // Intervals held in 8 and in 4 bytes carry none either.
    std::string pivs = "P" + be32(5) + be32(24) + "P" + be32(6) + be32(16);
    std::string o = "O" + be32(6) + be32(8) + std::string{0, 0, 0, 1, 0, 0, 0, 2};
    std::string m1 = "M" + be32(12) + "LOOP_NUM(1)x";
    std::string m2 = "M" + be32(2) + "ok";
    l.put(m1 + p1 + p0 + pnull + m2 + pnum + pnone + pivs + o + "U" + be32(9) + "K" + "K");
    DBLkResult* res = recv_results(l.r);
    ASSERT_EQ(res->ok, 1);
    EXPECT_EQ(res->update_count, 9);
    ASSERT_EQ(res->msg_num, 2);
    EXPECT_STREQ(res->msgs[0], "LOOP_NUM(1)x");
    EXPECT_STREQ(res->msgs[1], "ok");
    int32_t type = 0;
    LMVar* v = dl_get_out_param(res, 2, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(v->value.i4, 42);
    v = dl_get_out_param(res, 0, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(var_data(v), v->len), "abc");
    v = dl_get_out_param(res, 1, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(var_is_null(v));
    v = dl_get_out_param(res, 3, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::string(var_data(v), v->len), "12.5");
    v = dl_get_out_param(res, 4, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 48);
    for (int32_t i : {5, 6}) {
        v = dl_get_out_param(res, i, &type);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(type, i == 5 ? 24 : 16);
        EXPECT_TRUE(var_is_null(v));
    }
    EXPECT_EQ(dl_get_out_param(res, 7, &type), nullptr);
    EXPECT_EQ(res->ret_type, 6);
    EXPECT_EQ(res->ret_val->value.i8, (int64_t)1 << 32 | 2);
    // The next reply starts in step.
    res = recv_results(l.r);
    EXPECT_EQ(res->at_end, 1);
    EXPECT_EQ(res->msg_num, 0);
}

// A procedure call's reply (EXECUTE, CALL) writes its P values by the
// call's table: zoned times, intervals and output-routine types carry
// values, a cursor one header and its name. A statement's reply repeats a
// cursor's header before the name, and sends a header alone for the
// others. Each is read in step, and the next reply after it.
TEST(NativeLink, CallAndStatementOutParameterTables) {
    // The rule the server writes by: the first statement, after what its
    // lexer skips, is EXECUTE, EXEC or CALL of a routine.
    const struct {
        const CharSet* cs;
        const char* text;
        bool call;
    } texts[] = {
        {&lm_charset_utf8_general_ci, "EXECUTE P(:a)", true},
        {&lm_charset_utf8_general_ci, " /* c */ call p", true},
        {&lm_charset_utf8_general_ci, "-- x\nexecute\tP", true},
        {&lm_charset_utf8_general_ci, "EXEC P(:a)", true},
        {&lm_charset_utf8_general_ci, "\f\r\nexec\fP", true},
        {&lm_charset_utf8_general_ci, "EXECUTE P(:a); BEGIN NULL; END;", true},
        {&lm_charset_gbk_chinese_ci, "\xA1\xA1" "EXECUTE\xA1\xA1P", true},
        {&lm_charset_utf8_general_ci, "/* a */ -- b\n/**/CALL \"P\"", true},
        {&lm_charset_utf8_general_ci, "EXECUTE IMMEDIATE 'x'", false},
        {&lm_charset_utf8_general_ci, "CALL  immediate 'x'", false},
        {&lm_charset_utf8_general_ci, "EXEC/**/IMMEDIATE 'x'", false},
        {&lm_charset_utf8_general_ci, "BEGIN P(:a); END;", false},
        {&lm_charset_utf8_general_ci, "P(:a)", false},
        {&lm_charset_utf8_general_ci, "?S", false},
        {&lm_charset_utf8_general_ci, "SET X = 1; EXECUTE P(:a)", false},
        {&lm_charset_utf8_general_ci, "EXECUTED", false},
        {&lm_charset_utf8_general_ci, "CALLP", false},
        {&lm_charset_utf8_general_ci, "EXEC$ P", false},
        {&lm_charset_utf8_general_ci, "/* open EXECUTE P", false},
        {&lm_charset_gbk_chinese_ci, "\xD6\xD0" "EXECUTE P", false},
    };
    for (const auto& t : texts) EXPECT_EQ(sql_call_request(t.cs, t.text), t.call) << t.text;

    std::string zone = std::string{0x01, 0x02};
    std::string tz = "P" + be32(0) + be32(12) + be32(6) + be32(3600) + zone;
    std::string dtz = "P" + be32(1) + be32(14) + be32(10) + be32(0) + be32(77) + zone;
    std::string ym = "P" + be32(2) + be32(16) + be32(4) + be32(27);
    std::string ds = "P" + be32(3) + be32(24) + be32(8) + be32(0) + be32(5);
    std::string bin = "P" + be32(4) + be32(33) + be32(4) + std::string{0, 1, 2, 3};
    std::string cur = "P" + be32(5) + be32(1008) + be32(3) + std::string("C7\0", 3);
    std::string none = "P" + be32(6) + be32(1008) + be32(0);
    std::string pt = "P" + be32(7) + be32(48);  // no value in either table
    const struct {
        bool call;
        std::string bytes;
    } replies[] = {
        {true, tz + dtz + ym + ds + bin + cur + none + pt + "K"},
        // The statement's table: headers alone, a cursor's twice.
        {false, "P" + be32(0) + be32(12) + "P" + be32(1) + be32(14) + "P" + be32(2) + be32(16) + "P" + be32(3) +
                    be32(24) + "P" + be32(4) + be32(33) + "P" + be32(5) + be32(1008) + cur + "P" + be32(6) +
                    be32(1008) + none + pt + "K"},
    };
    for (const auto& rp : replies) {
        Link l;
        l.r->call_reply = rp.call;
        l.put(rp.bytes + "U" + be32(3) + "K");
        DBLkResult* res = recv_results(l.r);
        ASSERT_EQ(res->ok, 1);
        int32_t type = 0;
        const int32_t types[] = {12, 14, 16, 24, 33, 1008, 1008, 48};
        for (int i = 0; i < 8; i++) {
            LMVar* v = dl_get_out_param(res, i, &type);
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(type, types[i]) << i;
            if (!rp.call && i < 5) EXPECT_TRUE(var_is_null(v)) << i;
        }
        if (rp.call) {
            LMVar* v = dl_get_out_param(res, 0, &type);
            ASSERT_EQ(v->len, 6u);
            int32_t t4;
            int16_t z;
            memcpy(&t4, var_data(v), 4);
            memcpy(&z, var_data(v) + 4, 2);
            EXPECT_EQ(t4, 3600);
            EXPECT_EQ(z, 0x0102);
            v = dl_get_out_param(res, 1, &type);
            ASSERT_EQ(v->len, 10u);
            int64_t t8;
            memcpy(&t8, var_data(v), 8);
            EXPECT_EQ(t8, 77);
            EXPECT_EQ(dl_get_out_param(res, 2, &type)->value.i4, 27);
            EXPECT_EQ(dl_get_out_param(res, 3, &type)->value.i8, 5);
            v = dl_get_out_param(res, 4, &type);
            EXPECT_EQ(std::string(var_data(v), v->len), std::string({0, 1, 2, 3}));
        }
        LMVar* c = dl_get_out_param(res, 5, &type);
        EXPECT_EQ(std::string(var_data(c), c->len), "C7");
        EXPECT_TRUE(var_is_null(dl_get_out_param(res, 6, &type)));
        EXPECT_TRUE(var_is_null(dl_get_out_param(res, 7, &type)));
        res = recv_results(l.r);
        EXPECT_EQ(res->at_end, 1);
        EXPECT_EQ(res->update_count, 3) << "the next reply in step";
    }
}

// The settings a link changes on an open connection, and the statements
// they send; a quote inside a value is doubled, never left to end the
// literal.
TEST(NativeLink, SetConnectSendsTheSettingStatements) {
    auto request = [](const std::string& t) { return "?" + be32((uint32_t)t.size()) + t + std::string(1, 0) + be32(0); };
    struct Case {
        const char* key;
        const char* value;
        std::string sent;  // empty: nothing
    } cases[] = {
        {"char_set", "GBK", request("SET CLIENT_ENCODING TO 'GBK'")},
        {"TIME_ZONE", "GMT+08:00'; DROP TABLE t; --", request("SET TIME ZONE 'GMT+08:00''; DROP TABLE t; --'")},
        {"LOCK_TIMEOUT", "-5", request("SET LOCK_TIMEOUT TO -5")},
        {"auto_commit", "Yes", ""},
        {"AUTO_COMMIT", "off", request("SET AUTO COMMIT off")},
        {"ISO_LEVEL", nullptr, ""},
        {"NO_SUCH_KEY", "1", ""},
    };
    for (const Case& c : cases) {
        Link l;
        l.r->auto_commit = 1;
        if (!c.sent.empty()) l.put("K");
        setConnect(l.r, (char*)c.key, (char*)c.value);
        EXPECT_EQ(l.drain(), c.sent) << c.key;
    }
    Link l;
    l.r->auto_commit = 1;
    setConnect(l.r, (char*)"auto_commit", (char*)"Yes");
    EXPECT_EQ(l.r->auto_commit, 1) << "an unknown value leaves the flag";
    l.put("K");
    setConnect(l.r, (char*)"Lock_Timeout", (char*)"30");
    EXPECT_EQ(l.r->lock_timeout, 30);
    l.put("K");
    setConnect(l.r, (char*)"CHAR_SET", (char*)"UTF8");
    EXPECT_STREQ(l.r->charset_name, "UTF8") << "kept for the next login";
}

// A result spilled to a file in host byte order: the description, rows of
// undecoded values (a long one gets a zero byte added), the end mark; a
// file cut short ends the reading instead of repeating a tag.
TEST(NativeLink, SpillFileResults) {
    auto le32 = [](int32_t v) { return std::string((const char*)&v, 4); };
    std::string head = "R" + std::string(2, 0) + le32(2) + le32(1) + "A" + le32(5) + le32(0) + le32(0) + le32(1) +
                       "B" + le32(30) + le32(0) + le32(0);
    std::string row = "x" + le32(4) + std::string("\x07\0\0\0", 4) + le32(10) + "0123456789";
    std::string file = head + row + "}" + "K";
    char path[] = "/tmp/lm_spill_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), (long)file.size());
    lseek(fd, 0, SEEK_SET);
    DBLkResult* res = lm_result_from_file(fd);
    ASSERT_EQ(res->kind, DL_KIND_ROWS);
    EXPECT_EQ(dl_get_col_num(res), 2);
    EXPECT_STREQ(dl_get_col_name(res, 1), "B");
    Record* r = file_next_record(fd, res);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rec_cells(r)[0].value.i4, 7);
    EXPECT_EQ(rec_cells(r)[1].len, 11u) << "a zero byte is added and counted";
    EXPECT_EQ(std::string(var_data(&rec_cells(r)[1]), 10), "0123456789");
    EXPECT_EQ(file_next_record(fd, res), nullptr);
    EXPECT_EQ(res->at_end, 1);
    // Cut inside the description, and inside a row.
    for (size_t cut : {head.size() - 3, head.size() + 6}) {
        ASSERT_EQ(ftruncate(fd, (off_t)cut), 0);
        lseek(fd, 0, SEEK_SET);
        DBLkResult* t = lm_result_from_file(fd);
        if (t->ok) {
            EXPECT_EQ(file_next_record(fd, t), nullptr) << cut;
        }
        EXPECT_EQ(t->ok, 0) << cut;
        EXPECT_EQ(t->at_end, 1) << cut;
    }
    close(fd);
    unlink(path);
}

TEST(NativeLink, ColumnTypeNames) {
    init_dtype_tab();
    Link l;
    l.put("A" + be32(3) + column("A", 5) + column("B", 55) + column("C", 5000));
    DBLkResult* res = recv_results(l.r);
    EXPECT_STREQ(dl_get_col_type_name(res, 0), "INTEGER");
    EXPECT_STREQ(dl_get_col_type_name(res, 1), "UNKNOW");
    EXPECT_STREQ(dl_get_col_type_name(res, 2), "UNKNOW");
}

}  // namespace

// ---- the encrypted link ------------------------------------------------------

namespace {

void start_states(RDBC* r, const uint8_t* key) {
    r->encrypted = 1;
    r->rcipher = (TuringState*)mc_alloc0(curr_mem(), sizeof(TuringState));
    r->wcipher = (TuringState*)mc_alloc0(curr_mem(), sizeof(TuringState));
    turing_start(r->rcipher, key, 32);
    turing_start(r->wcipher, key, 32);
}

// Each direction has its own state: what the link sends through the buffer
// and around it reaches the peer in keystream order, and what the peer
// enciphers is read back in pieces of any size.
TEST(NativeLink, AnEncryptedLinkCiphersEachDirectionWithItsOwnState) {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(3 * i + 1);
    Link l;
    start_states(l.r, key);
    std::string msg(8000, 0);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 31 + 7);
    int at = 0;
    for (int n : {1, 1024, 1025, 339, 1, 2047, 3563}) {
        dl_send(l.r, msg.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, (int)msg.size());
    dl_flush(l.r);
    std::string wire = l.drain();
    ASSERT_EQ(wire.size(), msg.size());
    EXPECT_NE(wire, msg);
    TuringState* peer_in = (TuringState*)calloc(1, sizeof(TuringState));
    TuringState* peer_out = (TuringState*)calloc(1, sizeof(TuringState));
    turing_start(peer_in, key, 32);
    turing_start(peer_out, key, 32);
    turing_apply(peer_in, wire.data(), (int)wire.size());
    EXPECT_EQ(wire, msg);

    std::string reply = msg.substr(0, 7000);
    turing_apply(peer_out, reply.data(), (int)reply.size());
    l.put(reply);
    std::string got(7000, 0);
    at = 0;
    for (int n : {1, 339, 340, 2720, 3400, 200}) {
        dl_read(l.r, got.data() + at, n);
        at += n;
    }
    EXPECT_EQ(got, msg.substr(0, 7000));
    free(peer_in);
    free(peer_out);
}

// A loopback listener that plays the server's side of one "~ssl~" handshake.
struct FakeServer {
    int lsock = -1, port = 0;
    FakeServer() {
        lsock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        EXPECT_EQ(bind(lsock, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(lsock, 8), 0);
        getsockname(lsock, (sockaddr*)&a, &al);
        port = ntohs(a.sin_port);
    }
    ~FakeServer() { close(lsock); }
    // The next connection, waiting at most 30 s; -1 when none came.
    int accept_one() {
        pollfd p{lsock, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return -1;
        int s = accept(lsock, nullptr, nullptr);
        timeval tv{30, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return s;
    }
};

bool recv_n(int s, void* b, int n) {
    char* p = (char*)b;
    while (n > 0) {
        long k = recv(s, p, (size_t)n, 0);
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

void to_words(const uint8_t* b, DIGIT_T* w) {
    for (int i = 0; i < 8; i++) w[i] = (DIGIT_T)b[4 * i] | (DIGIT_T)b[4 * i + 1] << 8 | (DIGIT_T)b[4 * i + 2] << 16 |
                                       (DIGIT_T)b[4 * i + 3] << 24;
}
void to_bytes(const DIGIT_T* w, uint8_t* b) {
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (uint8_t)(w[i] >> (8 * k));
}

// The client's half byte for byte: the marker, the key block (top bit of
// its last byte clear) and the login text in 30-byte pieces each closed by
// 0x07 0x07, all under the server's public key; then the enciphered "K".
TEST(NativeLink, TheEncryptedHandshakeIsByteExact) {
    FakeServer fs;
    std::string text_seen, marker;
    std::vector<bool> sevens;  // per text block: ends in 0x07 0x07
    bool key_ok = false;
    std::thread srv([&] {
        int s = fs.accept_one();
        if (s < 0) return;
        char m[5];
        if (!recv_n(s, m, 5)) return;
        marker.assign(m, 5);
        DIGIT_T n[8], e[8], d[8];
        GenerateRSAKeys(n, e, d, 5);
        uint8_t pub[64];
        to_bytes(e, pub);
        to_bytes(n, pub + 32);
        (void)!send(s, pub, 64, MSG_NOSIGNAL);
        char pkt[1024];
        long got = recv(s, pkt, sizeof pkt, 0);  // the client sends the packet in one piece
        if (got < 64 || got % 32) return;
        for (long off = 0; off < got; off += 32) {
            DIGIT_T x[8], y[8];
            to_words((uint8_t*)pkt + off, x);
            mpModExp(y, x, d, n, 8);
            to_bytes(y, (uint8_t*)pkt + off);
        }
        key_ok = (pkt[31] & 0x80) == 0;
        for (long off = 32; off < got; off += 32) {
            long k = got - off < 30 ? got - off : 30;
            sevens.push_back(pkt[off + 30] == 7 && pkt[off + 31] == 7);
            text_seen.append(pkt + off, (size_t)k);
        }
        TuringState* out = (TuringState*)calloc(1, sizeof(TuringState));
        turing_start(out, (const uint8_t*)pkt, 32);
        char k = 'K';
        turing_apply(out, &k, 1);
        (void)!send(s, &k, 1, MSG_NOSIGNAL);
        free(out);
        char b;
        (void)!recv(s, &b, 1, 0);  // until the client closes
        close(s);
    });
    RDBC* r = dl_login_ssl("127.0.0.1", (short)fs.port, "SYSTEM", "SYSDBA", "pass word", nullptr, nullptr, nullptr, 0,
                           true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->encrypted, 1);
    EXPECT_NE(r->rcipher, nullptr);
    dl_close(r);
    srv.join();
    EXPECT_EQ(marker, "~ssl~");
    EXPECT_TRUE(key_ok);
    std::string want = "login database = SYSTEM user='SYSDBA' password='pass word' auto_commit = 'on' version = '201' "
                       "return_schema = 'on'";
    want.push_back(0);
    EXPECT_EQ(text_seen.substr(0, want.size()), want);
    // Every whole 30-byte piece is closed by 0x07 0x07; the last, partial
    // piece is filled with zeros.
    ASSERT_EQ(sevens.size(), want.size() / 30 + 1);
    for (size_t i = 0; i < sevens.size(); i++) EXPECT_EQ(sevens[i], i < want.size() / 30) << "block " << i + 1;
}

// A server that sends less of its key than the handshake needs, or closes
// before its reply: the attempt fails, and the record keeps neither a socket
// nor a cipher state.
TEST(NativeLink, AShortOrBrokenHandshakeLeavesNoHalfKeyedRecord) {
    for (int stop_after : {40, 64}) {
        FakeServer fs;
        std::thread srv([&] {
            // dl_login_ssl makes one attempt.
            int s = fs.accept_one();
            if (s < 0) return;
            char m[5];
            recv_n(s, m, 5);
            std::string pub(64, '\x01');
            (void)!send(s, pub.data(), (size_t)stop_after, MSG_NOSIGNAL);
            shutdown(s, SHUT_WR);
            char b[1024];
            while (recv(s, b, sizeof b, 0) > 0) {
            }
            close(s);
        });
        RDBC* r = dl_login_ssl("127.0.0.1", (short)fs.port, "SYSTEM", "SYSDBA", "pw", nullptr, nullptr, nullptr, 0,
                               true);
        EXPECT_EQ(r, nullptr) << stop_after;
        srv.join();
    }
    // The same through one attempt on a record, to see what it keeps.
    FakeServer fs;
    std::thread srv([&] {
        int s = fs.accept_one();
        if (s < 0) return;
        char m[5];
        recv_n(s, m, 5);
        std::string pub(64, '\x01');
        (void)!send(s, pub.data(), 64, MSG_NOSIGNAL);
        char b[1024];
        (void)!recv(s, b, sizeof b, 0);
        close(s);  // no reply byte
    });
    RDBC* r = (RDBC*)mc_alloc0(curr_mem(), sizeof(RDBC));
    r->host = mc_strdup(curr_mem(), "127.0.0.1");
    r->database = mc_strdup(curr_mem(), "SYSTEM");
    r->user = mc_strdup(curr_mem(), "SYSDBA");
    r->password = mc_strdup(curr_mem(), "pw");
    r->port = (uint16_t)fs.port;
    r->encrypted = 1;
    EXPECT_EQ(dl_reconnect(r), 0);
    EXPECT_EQ(r->sock, 0);
    EXPECT_EQ(r->rcipher, nullptr);
    EXPECT_EQ(r->wcipher, nullptr);
    srv.join();
    dl_close(r);
}

// A session is not tied to the thread that opened it: one opened on a
// thread that then ends is used and closed on another (a test's writer
// thread closing the session its main thread opened once freed into the
// main thread's unlocked context while that thread allocated, and broke it).
TEST(NativeLink, ASessionOutlivesTheThreadThatOpenedIt) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    ASSERT_EQ(bind(ls, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    ASSERT_EQ(getsockname(ls, (sockaddr*)&a, &al), 0);
    // The peer takes one login text (up to its zero byte) and accepts it.
    int peer = -1;
    std::thread server([&] {
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        peer = accept(ls, nullptr, nullptr);
        char ch = 1;
        while (ch && recv(peer, &ch, 1, 0) == 1) {
        }
        (void)!send(peer, "K", 1, 0);
    });
    RDBC* r = nullptr;
    std::thread opener([&] {
        lm_test_attach_thread(1);
        r = dl_login("127.0.0.1", (short)ntohs(a.sin_port), "SYSTEM", "SYSDBA", "pw", nullptr, nullptr, nullptr, 0,
                     true, false);
        lm_test_detach_thread();  // its own context goes with it
    });
    opener.join();
    server.join();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->host, "127.0.0.1");
    EXPECT_STREQ(r->user, "SYSDBA");
    dl_send(r, "abc", 3);
    dl_flush(r);
    char got[3] = {};
    EXPECT_EQ(recv(peer, got, 3, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    dl_close(r);
    close(peer);
    close(ls);
}

}  // namespace
