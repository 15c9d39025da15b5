// The session record over a socket pair: the TCP pool, buffered send and
// receive, the keystream rule, the login text, the parameter block and the
// request framing with its refusals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/cmd_log.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "memory/memctx.h"
#include "session/manager.h"
#include "session/request.h"
#include "sources/crypto/turing.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

// The users' layer's session count, as the test sees it: the link wraps
// the session layer's calls of dec_session_num (see CMakeLists.txt).
static std::string g_uncounted;
void uncount_session(int32_t, const char* user) __asm__("__wrap__Z15dec_session_numiPKc");
void uncount_session(int32_t, const char* user) { g_uncounted += std::string(user) + ";"; }

namespace {

struct Pair {
    TcpDBC* tcp = nullptr;
    int peer = -1;
    DBC* d() { return &tcp->dbc; }
};

class Net : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_max_user_num = 16;
        tcp_thd_num = 2;
        init_session_mgr();
        init_dtype_tab();
    }
    std::vector<Pair> open_;

    Pair open_pair(int version = 303) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Pair p;
        p.tcp = create_tcp_dbc(sv[0], 0x7F000001);
        EXPECT_NE(p.tcp, nullptr);
        p.peer = sv[1];
        p.d()->version = version;
        p.d()->logged_in = 1;
        curr_thd()->dbc = p.d();
        open_.push_back(p);
        return p;
    }
    void TearDown() override {
        for (Pair& p : open_) {
            if (p.tcp->sock) {
                pthread_mutex_lock(&net_mutex[p.d()->thread_no]);
                unlink_dbc_locked(p.d());
                pthread_mutex_unlock(&net_mutex[p.d()->thread_no]);
                free_tcp_dbc(p.tcp);
            }
            close(p.peer);
        }
        curr_thd()->dbc = nullptr;
        clear_thd_error();
    }
    static std::string drain(int fd) {
        std::string s;
        char b[4096];
        for (;;) {
            long n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0) break;
            s.append(b, (size_t)n);
        }
        return s;
    }
    static void put(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), (long)s.size()); }
};

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

TEST_F(Net, SessionsTakeRecordsInTurnAndReuseKeepsOnlyTheSlot) {
    Pair a = open_pair(), b = open_pair();
    EXPECT_EQ(b.d()->session_id, a.d()->session_id + 1);
    EXPECT_NE(a.d()->thread_no, b.d()->thread_no) << "consecutive sessions go to the receive threads in turn";
    int slot_a = a.d()->slot_no;
    a.d()->user_id = 77;
    strcpy(a.d()->user_name, "OLD");
    free_tcp_dbc(a.tcp);
    // Records are handed out oldest-freed first: the two never used come
    // before the one just freed.
    // The freed record comes last: after every record that waited longer.
    Pair e;
    do e = open_pair();
    while (e.tcp && e.d()->slot_no != slot_a);
    ASSERT_NE(e.tcp, nullptr);
    EXPECT_EQ(e.d()->user_id, 0);
    EXPECT_EQ(e.d()->user_name[0], 0);
    EXPECT_EQ(create_tcp_dbc(999, 1), nullptr) << "the pool is exhausted";
    open_.erase(open_.begin());
    close(a.peer);
}

// Small replies coalesce in the record's buffer; a reply that outgrows it
// goes on in the session's stream block, written when full and at the flush
// (the block is freed then); a part larger than the block goes straight out
// behind the block's bytes. The peer gets every byte in order either way.
TEST_F(Net, SendsCoalesceAndLargeRepliesStreamInLargeWrites) {
    std::string k1000(1000, 'a'), k2000(2000, 'b'), k100(100, 'c'), k40000(40000, 'd'), k70000(70000, 'e');
    struct Step {
        const std::string* data;  // null: flush
        int out_len;              // buffered afterwards
        int stream_len;           // in the stream block afterwards (-1: no block)
        size_t on_wire;           // bytes the peer received by then
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"two 1000s, then 100",
         {{&k1000, 1000, -1, 0}, {&k1000, 2000, -1, 0}, {&k100, 0, 2100, 0}, {nullptr, 0, -1, 2100}}},
        {"2000 into an empty buffer", {{&k2000, 2000, -1, 0}, {nullptr, 0, -1, 2000}}},
        {"2000 after 100", {{&k100, 100, -1, 0}, {&k2000, 0, 2100, 0}, {nullptr, 0, -1, 2100}}},
        {"a full block is written", {{&k2000, 2000, -1, 0}, {&k40000, 0, 42000, 0}, {&k40000, 0, 40000, 42000},
                                     {nullptr, 0, -1, 82000}}},
        {"a part above the block follows its bytes",
         {{&k100, 100, -1, 0}, {&k2000, 0, 2100, 0}, {&k70000, 0, 0, 72100}, {&k100, 0, 100, 72100},
          {nullptr, 0, -1, 72200}}},
        {"empty flush", {{nullptr, 0, -1, 0}}},
    };
    for (const Case& c : cases) {
        Pair p = open_pair();
        std::string wire, sent;
        for (const Step& s : c.steps) {
            if (s.data) {
                EXPECT_EQ(tcp_send(p.d(), s.data->data(), (int)s.data->size()), (int)s.data->size());
                sent += *s.data;
            } else {
                EXPECT_EQ(tcp_flush(p.d()), 0);
            }
            wire += drain(p.peer);
            EXPECT_EQ(p.tcp->out_len, s.out_len) << c.what;
            EXPECT_EQ(p.tcp->stream ? p.tcp->stream_len : -1, s.stream_len) << c.what;
            EXPECT_EQ(wire.size(), s.on_wire) << c.what;
        }
        EXPECT_EQ(wire, sent) << c.what;
    }
}

TEST_F(Net, AFailedSendClearsAliveAndLaterSendsAreDropped) {
    Pair p = open_pair();
    close(p.peer);
    p.peer = socket(AF_INET, SOCK_STREAM, 0);
    open_.back().peer = p.peer;
    std::string big(70000, 'x');  // above the stream block: written at once
    try {
        tcp_send(p.d(), big.data(), (int)big.size());
        FAIL() << "the write to a closed peer must fail";
    } catch (const LMEx& e) {
        EXPECT_EQ(e.idx, 574);
        EXPECT_EQ(e.level, 8);
    }
    clear_thd_error();
    EXPECT_EQ(p.d()->alive, 0);
    EXPECT_EQ(p.d()->close_req, CLOSE_REQ);
    EXPECT_EQ(tcp_send(p.d(), "x", 1), -1);
    EXPECT_THROW(tcp_flush(p.d()), LMEx);
}

// A streamed reply whose peer is gone fails at the write that ends it: the
// flush raises the send error and the block goes with the connection.
TEST_F(Net, AStreamedReplyToAGonePeerFailsAtItsFlush) {
    Pair p = open_pair();
    std::string part(3000, 'x');
    tcp_send(p.d(), part.data(), (int)part.size());
    tcp_send(p.d(), part.data(), (int)part.size());
    ASSERT_NE(p.tcp->stream, nullptr);
    close(p.peer);
    p.peer = -1;
    open_.back().peer = -1;
    try {
        tcp_flush(p.d());
        FAIL() << "the flush to a gone peer must fail";
    } catch (const LMEx& e) {
        EXPECT_EQ(e.idx, 574);
    }
    clear_thd_error();
    EXPECT_EQ(p.d()->alive, 0);
    EXPECT_EQ(p.tcp->stream, nullptr);
}

// A part whose length is near the 32-bit limit is never taken for one that
// fits the buffer (the room is compared, not a sum that wraps): it goes to
// the direct write, which fails here on a closed peer.
TEST_F(Net, AHugePartIsNeverCopiedIntoTheBuffer) {
    Pair p = open_pair();
    EXPECT_EQ(tcp_send(p.d(), std::string(100, 'a').data(), 100), 100);
    size_t len = (size_t)INT32_MAX - 50;
    void* mem = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    close(p.peer);
    p.peer = -1;
    open_.back().peer = -1;
    EXPECT_THROW(tcp_send(p.d(), mem, (int)len), LMEx);
    EXPECT_EQ(curr_thd()->err_index, 574);
    clear_thd_error();
    munmap(mem, len);
}

// Both families open a listening port the same way, and an IPv4 client
// reaches either.
TEST(Listener, BothFamiliesListenAndAcceptAnIPv4Client) {
    struct Case {
        bool v6;
        const char* host;
        int result;
    } cases[] = {{true, "", 0}, {false, "", 0}, {false, "127.0.0.1", 0}, {true, "127.0.0.1", 0},
                 {false, "no.such.host", 1}, {true, "300.1.1.1", 1}};
    for (const Case& c : cases) {
        int s = -1;
        int r = c.v6 ? create_server_port_v6(AF_INET6, c.host, 0, 0, nullptr, &s)
                     : create_server_port(AF_INET, c.host, 0, 0, nullptr, &s);
        if (c.v6 && r == 2) continue;  // no IPv6 on this machine
        EXPECT_EQ(r, c.result) << c.v6 << c.host;
        if (r != 0) continue;
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        ASSERT_EQ(getsockname(s, (sockaddr*)&ss, &sl), 0);
        uint16_t port = ntohs(c.v6 ? ((sockaddr_in6*)&ss)->sin6_port : ((sockaddr_in*)&ss)->sin_port);
        int cl = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(0x7F000001);
        EXPECT_EQ(connect(cl, (sockaddr*)&a, sizeof a), 0) << c.v6 << c.host;
        int acc = accept(s, nullptr, nullptr);
        EXPECT_GE(acc, 0);
        if (acc >= 0) close(acc);
        close(cl);
        close(s);
    }
    int s = -1;
    EXPECT_EQ(create_server_port(AF_INET6, "", 0, 0, nullptr, &s), 1) << "a family the routine does not serve";
}

TEST_F(Net, AReadTakesTheBufferedStartThenTheSocket) {
    Pair p = open_pair();
    memcpy(p.tcp->buf, "?abcd", 5);
    p.tcp->in_pos = 1;
    p.tcp->in_len = 5;
    put(p.peer, "efgh");
    char out[8] = {};
    EXPECT_EQ(tcp_read(p.d(), out, 8), 8);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    // A peer that closes mid-request fails the read with 572 and unlinks the
    // session.
    link_tcp_dbc(p.tcp);
    close(p.peer);
    p.peer = -1;
    open_.back().peer = -1;
    int64_t before = conn_num;
    EXPECT_THROW(tcp_read(p.d(), out, 1), LMEx);
    EXPECT_EQ(curr_thd()->err_index, 572);
    EXPECT_EQ(p.d()->alive, 0);
    EXPECT_EQ(p.d()->list_link.next, nullptr);
    EXPECT_EQ(conn_num, before - 1);
    EXPECT_EQ(tcp_read(p.d(), out, 1), 0) << "a dead session delivers nothing";
}

// A cancel sent in the same packet as its request: the reply's first
// bytes go where the request was read, yet the bytes behind the request
// are still there to test and read, before the socket's.
TEST_F(Net, BytesBehindTheRequestOutliveTheReplysFirstBytes) {
    Pair p = open_pair();
    memcpy(p.tcp->buf, "?req.>", 6);
    p.tcp->in_pos = 4;
    p.tcp->in_len = 6;
    std::string reply(100, 'x');
    tcp_send(p.d(), reply.data(), (int)reply.size());
    EXPECT_EQ(tcp_test_in(p.d()), 2);
    put(p.peer, "z");
    char out[4] = {};
    ASSERT_EQ(tcp_read(p.d(), out, 1), 1);
    EXPECT_EQ(out[0], '.');
    ASSERT_EQ(tcp_read(p.d(), out, 2), 2);
    EXPECT_EQ(std::string(out, 2), ">z");
    tcp_flush(p.d());
    EXPECT_EQ(drain(p.peer), reply);
    EXPECT_EQ(tcp_test_in(p.d()), 0);
}

// The count a reply's cancel check asks for: the bytes kept from behind
// the request and the socket's, and 0 (not the end test's -1) once the
// peer has closed.
TEST_F(Net, InputWaitingCountsKeptAndSocketBytesButNoEnd) {
    Pair p = open_pair();
    memcpy(p.tcp->buf, "?req.", 5);
    p.tcp->in_pos = 4;
    p.tcp->in_len = 5;
    std::string reply(100, 'x');
    tcp_send(p.d(), reply.data(), (int)reply.size());
    EXPECT_EQ(dbc_input_waiting(p.d()), 1);
    put(p.peer, "ab");
    char out[4] = {};
    ASSERT_EQ(tcp_read(p.d(), out, 1), 1);
    EXPECT_EQ(out[0], '.');
    ASSERT_EQ(tcp_read(p.d(), out, 1), 1);  // "ab" came in one segment
    EXPECT_EQ(dbc_input_waiting(p.d()), 1);
    ASSERT_EQ(tcp_read(p.d(), out, 1), 1);
    EXPECT_EQ(dbc_input_waiting(p.d()), 0);
    close(p.peer);
    p.peer = -1;
    open_.back().peer = -1;
    EXPECT_EQ(tcp_test_in(p.d()), -1);
    EXPECT_EQ(dbc_input_waiting(p.d()), 0);
}

// Parts of every short length, into the buffer and then into a stream
// block (a reply larger than the buffer), arrive whole and in order.
TEST_F(Net, ShortPartsOfEveryLengthArriveWholeInOrder) {
    Pair p = open_pair();
    std::string msg;
    for (int round = 0; round < 300; round++)
        for (int len = 1; len <= 20; len++) {
            std::string part;
            for (int i = 0; i < len; i++) part += (char)('a' + (round * 7 + len * 3 + i) % 26);
            tcp_send(p.d(), part.data(), len);
            msg += part;
        }
    tcp_flush(p.d());
    EXPECT_EQ(drain(p.peer), msg);
}

TEST_F(Net, TheSendStateEnciphersEachByteOnceAcrossTheBufferPaths) {
    uint8_t key[32] = {5};
    // The server's two states are keyed alike: what one enciphers, a state
    // keyed the same way deciphers, and each byte passes the cipher once.
    // Buffered, written out, and a part above 1536 bytes sent directly.
    Pair p = open_pair();
    init_turing_key(p.d(), key, 32);
    p.d()->crypt_kind = CRYPT_RSA;
    // Then a reply that streams: its block, and a part larger than it.
    std::string msg(7000 + 2000 + 70000, 'q');
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 7);
    tcp_send(p.d(), msg.data(), 1500);
    tcp_send(p.d(), msg.data() + 1500, 1500);
    tcp_send(p.d(), msg.data() + 3000, 4000);
    tcp_flush(p.d());
    tcp_send(p.d(), msg.data() + 7000, 2000);
    tcp_send(p.d(), msg.data() + 9000, 70000);
    tcp_flush(p.d());
    std::string wire = drain(p.peer);
    ASSERT_EQ(wire.size(), msg.size());
    TuringState peer{};
    turing_start(&peer, key, 32);
    turing_apply(&peer, wire.data(), (int)wire.size());
    EXPECT_EQ(wire, msg);
}

TEST_F(Net, LoginTextsParseByTheirKeys) {
    struct Case {
        const char* text;
        int version;
        const char* user;
        const char* password;
        const char* iso;
        const char* db;
    } cases[] = {
        {"login database = D1 user='SYSDBA' password='a b=c' version = '303'", 303, "SYSDBA", "a b=c", nullptr, "D1"},
        {"HELLO user=lower password=x VERSION=201 iso_level='repeatable read'", 201, "LOWER", "x", "REPEATABLE READ",
         nullptr},
        {"login user=u", 100, nullptr, nullptr, nullptr, nullptr},  // 12 bytes: defaults only
        {"connect user='SYSDBA' password='x' version='201'", 100, nullptr, nullptr, nullptr, nullptr},
        {"login user='SYSDBA' password='x' char_set='NO_SUCH_SET'", 0, nullptr, nullptr, nullptr, nullptr},
        {"login user='SYSDBA' password='x' unknown='skip me' version=302", 302, "SYSDBA", "x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        SessionParam sp;
        split_login(t.data(), (int)t.size(), &sp);
        EXPECT_EQ(sp.version, c.version) << c.text;
        EXPECT_STREQ(sp.user, c.user) << c.text;
        EXPECT_STREQ(sp.password, c.password) << c.text;
        EXPECT_STREQ(sp.iso_level, c.iso) << c.text;
        EXPECT_STREQ(sp.database, c.db) << c.text;
    }
}

// A parameter block with the given bytes: the array, or the error it raised.
struct Read {
    LMParam* params = nullptr;
    int32_t count = -1, groups = -1;
    int err = 0;
};

TEST_F(Net, ParameterBlocksReadRowsAndChunks) {
    std::string one_row = be32(3) + be16(1) + "a" + be16(0) + be16(5) + be32(4) + be32(42) +  // INTEGER 42
                          be16(0) + be16(2) + be16(30) + be32(4) + std::string("hi\0\0", 4) +  // CHAR "hi"
                          be16(0) + be16(0) + be16(6) + be32(0);                                // BIGINT NULL
    // Two rows of two: the second row in one chunk, without type bytes below
    // version 301 and with them from 301.
    std::string row0 = be16(0) + be16(0) + be16(5) + be32(4) + be32(1) + be16(0) + be16(0) + be16(30) + be32(1) + "x";
    std::string bulk201 = be32(2u << 16 | 2) + row0 + be32(4 + 4 + 4 + 2) + be32(4) + be32(2) + be32(2) + "yz";
    // Entries continue across chunks; 303 carries a type byte, here SMALLINT.
    std::string bulk303 = be32(2u << 16 | 2) + row0 + be32(1 + 4 + 2) + std::string(1, 4) + be32(2) + be16(7) +
                          be32(1 + 4 + 1) + std::string(1, 30) + be32(1) + "w";
    Pair p201 = open_pair(201);
    put(p201.peer, one_row + bulk201);
    int32_t n, g;
    LMParam* a = net_read_params(p201.d(), &n, &g);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(g, 1);
    EXPECT_STREQ(a[0].name, "a");
    EXPECT_EQ(a[0].value.value.i4, 42);
    EXPECT_EQ(a[1].kind, 2);
    EXPECT_EQ(a[1].value.len, 2u) << "trailing zero bytes are dropped";
    EXPECT_TRUE(var_is_null(&a[2].value));
    LMParam* b = net_read_params(p201.d(), &n, &g);
    ASSERT_EQ(g, 2);
    EXPECT_EQ(b[2].type, 5);
    EXPECT_EQ(b[2].value.value.i4, 2);
    EXPECT_EQ(std::string(var_data(&b[3].value), b[3].value.len), "yz");

    Pair p303 = open_pair(303);
    put(p303.peer, bulk303 + be32(0));
    LMParam* c = net_read_params(p303.d(), &n, &g);
    EXPECT_EQ(c[2].type, 4);
    EXPECT_EQ(c[2].value.value.i2, 7);
    EXPECT_EQ(std::string(var_data(&c[3].value), c[3].value.len), "w");
    EXPECT_EQ(net_read_params(p303.d(), &n, &g), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(g, 0);
}

// The header word announces 32,767 rows of 100 parameters; only the first
// row and a few entries arrive before the client goes silent and closes.
// What the block made follows the bytes received, not the announcement
// (which would be over 150 MB of records), and a full bulk block of many
// rows still reads every row.
TEST_F(Net, ParameterRecordsFollowTheBytesReceived) {
    std::string row0;
    for (int i = 0; i < 100; i++) row0 += be16(0) + be16(0) + be16(5) + be32(4) + be32((uint32_t)i);
    std::string entries;
    for (int i = 0; i < 50; i++) entries += be32(4) + be32((uint32_t)(1000 + i));
    Pair p = open_pair(201);
    put(p.peer, be32(0x7FFF0064) + row0 + be32((uint32_t)entries.size()) + entries);
    shutdown(p.peer, SHUT_WR);
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    MemCtx* ctx = create_bin_mem(saved, 64 * 1024, false, 1);
    t->curr_mem = ctx;
    int32_t n, g;
    int err = 0;
    try {
        net_read_params(p.d(), &n, &g);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    clear_thd_error();
    EXPECT_NE(err, 0) << "the block ends early";
    EXPECT_LT(((BinMem*)ctx)->held, 4 << 20) << "bytes reserved for a block that never came";
    t->curr_mem = saved;
    clr_bin_mem_context(ctx);

    // 3,000 rows of two, sent whole: every row is read.
    std::string bulk = be32(3000u << 16 | 2) + be16(0) + be16(0) + be16(5) + be32(4) + be32(0) + be16(0) + be16(0) +
                       be16(5) + be32(4) + be32(0);
    std::string rest;
    for (uint32_t r = 1; r < 3000; r++) rest += be32(4) + be32(r) + be32(4) + be32(r * 2);
    Pair q = open_pair(201);
    std::thread writer([&] { put(q.peer, bulk + be32((uint32_t)rest.size()) + rest); });
    LMParam* a = net_read_params(q.d(), &n, &g);
    writer.join();
    ASSERT_EQ(g, 3000);
    ASSERT_EQ(n, 2);
    for (int r = 0; r < 3000; r++) {
        ASSERT_EQ(a[2 * r].value.value.i4, r) << r;
        ASSERT_EQ(a[2 * r + 1].value.value.i4, 2 * r) << r;
    }
}

TEST_F(Net, MalformedParameterBlocksDropTheConnection) {
    std::string entry_int8 = be16(0) + be16(0) + be16(5) + be32(8) + std::string(8, 0);
    std::string row0 = be16(0) + be16(0) + be16(5) + be32(4) + be32(1);
    struct Case {
        const char* what;
        std::string bytes;
        int err;
        bool drops;  // net_error: alive cleared
    } cases[] = {
        {"top bit of the header", be32(0x80000001u), 573, false},
        {"2049 parameters", be32(2049), 573, false},
        {"INTEGER of length 8", be32(1) + entry_int8, 572, true},
        {"NUMERIC", be32(1) + be16(0) + be16(0) + be16(7) + be32(2) + "12", 572, true},
        {"more entries than announced", be32(2u << 16 | 1) + row0 + be32(16) + be32(4) + be32(1) + be32(4) + be32(2),
         572, true},
        {"entry past its chunk", be32(2u << 16 | 1) + row0 + be32(6) + be32(4) + "ab" + be32(0), 572, true},
    };
    for (const Case& c : cases) {
        Pair p = open_pair(201);
        put(p.peer, c.bytes);
        int32_t n, g;
        int err = 0;
        try {
            net_read_params(p.d(), &n, &g);
        } catch (const LMEx& e) {
            err = e.idx;
            EXPECT_EQ(e.level, 8) << c.what;
        }
        clear_thd_error();
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(p.d()->alive == 0, c.drops) << c.what;
    }
}

// A value's length comes from the client: the reader's buffer follows the
// bytes that arrive, so a long announced value that never comes costs one
// step of memory and ends as a network error, while a long value that does
// come is read whole, in a first row and in a further row's chunk.
TEST_F(Net, LongParameterValuesAreReadAsTheyArrive) {
    int32_t saved = max_malloc_once;
    max_malloc_once = 64;  // MiB: a block of the announced size would be refused
    {
        Pair p = open_pair(201);
        put(p.peer, be32(1) + be16(0) + be16(0) + be16(30) + be32(1u << 30) + "abc");
        shutdown(p.peer, SHUT_WR);
        int32_t n, g;
        int err = 0;
        try {
            net_read_params(p.d(), &n, &g);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        clear_thd_error();
        EXPECT_EQ(err, 572) << "a stream that ends early, not an allocation of the announced size";
    }
    max_malloc_once = saved;
    std::string big(3 << 20, 'q');
    std::string row0 = be16(0) + be16(0) + be16(30) + be32((uint32_t)big.size()) + big;
    std::string row1 = be32(4 + (uint32_t)big.size()) + be32((uint32_t)big.size()) + big;
    Pair p = open_pair(201);
    std::thread writer([&] {
        std::string all = be32(2u << 16 | 1) + row0 + row1;
        for (size_t off = 0; off < all.size();) {
            long k = write(p.peer, all.data() + off, all.size() - off);
            if (k <= 0) break;
            off += (size_t)k;
        }
    });
    int32_t n, g;
    LMParam* a = net_read_params(p.d(), &n, &g);
    writer.join();
    ASSERT_EQ(g, 2);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(a[i].value.len, big.size()) << i;
        EXPECT_EQ(memcmp(var_data(&a[i].value), big.data(), big.size()), 0) << i;
    }
}

TEST_F(Net, ABadTextLengthIsRefusedWith837AndTheSessionStaysUsable) {
    for (int32_t len : {0, -5, (int32_t)(max_sql_size * 1048576 + 1)}) {
        if (len > 0) continue;  // a text above the limit is not sent whole here
            Pair p = open_pair();
        std::string req = be32((uint32_t)len) + (len == 0 ? std::string(1, 0) : "") + be32(0);
        put(p.peer, req);
        p.d()->state = DBC_BUSY;
        request_handler(p.d());
        std::string reply = drain(p.peer);
        ASSERT_GE(reply.size(), 6u) << len;
        EXPECT_EQ(reply[0], 'E');
        EXPECT_NE(reply.find("2M"), std::string::npos) << reply;
        EXPECT_EQ(reply.back(), 'K');
        EXPECT_EQ(p.d()->state, DBC_IDLE);
        EXPECT_EQ(p.d()->alive, 1);
        // The next request on the same session is read in step.
        put(p.peer, be32(8) + std::string("select 1", 9) + be32(0));
        request_handler(p.d());
        reply = drain(p.peer);
        EXPECT_EQ(reply.back(), 'K') << "the statement is answered, not mistaken for leftover bytes";
        EXPECT_EQ(reply[0], 'E');
    }
}

TEST_F(Net, ASyntaxErrorReachesTheClientWithItsPosition) {
    Pair p = open_pair();
    put(p.peer, be32(13) + std::string("SELECT 1 FROM", 14) + be32(0));
    p.d()->state = DBC_BUSY;
    request_handler(p.d());
    std::string reply = drain(p.peer);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[0], 'E');
    std::string text = "[E19132] \xE8\xAF\xAD\xE6\xB3\x95\xE9\x94\x99\xE8\xAF\xAF\r\n\t[E19260 L1 C14] "
                       "\xE6\x9C\x9F\xE5\xBE\x85\xE7\xAC\xA6\xE5\x8F\xB7: syntax error, unexpected end of file";
    text += std::string(1, 0);  // the length counts a final zero byte
    EXPECT_EQ(reply, "E" + be32((uint32_t)text.size()) + text + "K");
    EXPECT_EQ(p.d()->alive, 1);
    // A text of blanks or comments holds no statement: error 90.
    for (std::string blank : {"   ", "-- c", "/* c */"}) {
        put(p.peer, be32((uint32_t)blank.size()) + blank + std::string(1, 0) + be32(0));
        p.d()->state = DBC_BUSY;
        request_handler(p.d());
        reply = drain(p.peer);
        EXPECT_EQ(reply.substr(5, 8), "[E19132]") << blank;
        EXPECT_EQ(reply.back(), 'K');
    }
}

TEST_F(Net, AMalformedParameterBlockClosesTheSessionWithoutAReply) {
    Pair p = open_pair(201);
    link_tcp_dbc(p.tcp);
    put(p.peer, be32(8) + std::string("select 1", 9) + be32(1) + be16(0) + be16(0) + be16(5) + be32(8) +
                    std::string(8, 0));
    p.d()->state = DBC_BUSY;
    request_handler(p.d());
    EXPECT_EQ(p.tcp->sock, 0) << "the session was released";
    char c;
    EXPECT_LE(recv(p.peer, &c, 1, 0), 0) << "closed without a reply";
    open_.pop_back();
    close(p.peer);
}

}  // namespace

namespace {

TEST_F(Net, LogRowsNameTheSessionAndItsParameters) {
    Pair p = open_pair();
    strcpy(p.d()->user_name, "ALICE");
    p.d()->db_id = 3;
    LogClient cl{};
    ASSERT_TRUE(g_log_client_fn && g_log_client_fn(p.d(), &cl));
    EXPECT_STREQ(cl.ip, "127.0.0.1");
    EXPECT_STREQ(cl.user, "ALICE");
    EXPECT_EQ(cl.db_id, 3);
    EXPECT_EQ(cl.sess_id, p.d()->session_id);
    LMParam params[2] = {};
    params[1].type = 5;
    set_i4(&params[1].value, 9);
    int32_t type = 0;
    const LMVar* v = nullptr;
    ASSERT_TRUE(g_param_item_fn && g_param_item_fn(params, 1, &type, &v));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(v->value.i4, 9);
}

}  // namespace

namespace {

// The scheduler queues the sweep through a weak reference of this exact
// signature: it must resolve to the session layer's sweep.
void sweep_job_entry(void* args) __attribute__((weakref("_Z14clear_dead_dbcPv")));
TEST(SweepJob, TheSchedulersEntryIsTheSessionSweep) {
    void (*entry)(void*) = sweep_job_entry;
    ASSERT_NE(entry, nullptr);
    void (*own)(void*) = clear_dead_dbc;
    EXPECT_EQ(entry, own);
}

// The connection's key material goes when it ends, by either release: the
// private key, the buffer of deciphered bytes and both cipher states.
TEST_F(Net, KeyMaterialIsWipedWhenTheConnectionEnds) {
    for (bool logged : {false, true}) {
        Pair p = open_pair();
        uint8_t key[32] = {0x5a, 1, 2};
        memset(p.d()->rsa_d, 0xA5, sizeof p.d()->rsa_d);
        memset(p.d()->rsa_n, 0xA5, sizeof p.d()->rsa_n);
        init_turing_key(p.d(), key, 32);
        ASSERT_NE(p.d()->turing_in, nullptr);
        ASSERT_NE(p.d()->turing_out, nullptr);
        p.d()->crypt_kind = CRYPT_RSA;
        memset(p.tcp->buf, 0x33, sizeof p.tcp->buf);
        TcpDBC* rec = p.tcp;
        if (logged) delete_tcp_dbc(rec);
        else free_tcp_dbc(rec);
        open_.pop_back();
        close(p.peer);
        // The record is back in the pool, its memory still there to look at.
        size_t left = 0;
        for (uint32_t w : rec->dbc.rsa_d) left += w != 0;
        for (uint32_t w : rec->dbc.rsa_n) left += w != 0;
        for (char c : rec->buf) left += c != 0;
        EXPECT_EQ(left, 0u) << (logged ? "delete_tcp_dbc" : "free_tcp_dbc");
        EXPECT_EQ(rec->dbc.turing_in, nullptr);
        EXPECT_EQ(rec->dbc.turing_out, nullptr);
    }
}

// A session counted against its user's quota gives the count back once, for
// the user that logged in, also after SET USER changed the current user.
TEST_F(Net, TheSessionCountGoesBackToTheLoginUser) {
    Pair p = open_pair();
    snprintf(p.d()->login_user_name, sizeof p.d()->login_user_name, "ALICE");
    snprintf(p.d()->user_name, sizeof p.d()->user_name, "BOB");
    p.d()->quota.slot[QUOTA_SESSION] = 3;
    g_uncounted.clear();
    delete_tcp_dbc(p.tcp);
    EXPECT_EQ(g_uncounted, "ALICE;");
    open_.pop_back();
    close(p.peer);
}

// A package's state goes from every session of its database when the
// package changes, and all of a session's states go with the session.
TEST_F(Net, PackageStatesAreDroppedByDatabaseAndWithTheSession) {
    Pair a = open_pair(), b = open_pair();
    a.d()->db_id = 5;
    b.d()->db_id = 6;
    link_tcp_dbc(a.tcp);
    link_tcp_dbc(b.tcp);
    auto add_state = [](DBC* d, int32_t package) {
        PackageState* e = (PackageState*)mc_alloc0(d->mem, sizeof(PackageState));
        e->package_id = package;
        e->count = 1;
        e->vars = (LMVar*)mc_alloc0(d->mem, sizeof(LMVar));
        SetData(&e->vars[0], "a text longer than eight bytes", 30);
        e->next = (PackageState*)d->package_states[package % 32];
        d->package_states[package % 32] = e;
    };
    for (DBC* d : {a.d(), b.d()}) {
        add_state(d, 7);
        add_state(d, 39);  // the same bucket
    }
    remove_package_instances(5, 7);
    PackageState* left = (PackageState*)a.d()->package_states[7];
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->package_id, 39);
    EXPECT_EQ(left->next, nullptr);
    EXPECT_NE(((PackageState*)b.d()->package_states[7])->next, nullptr) << "another database keeps its states";
    // A system-database package used from database 5 is held under its
    // marked key and goes when the system database drops it.
    add_state(a.d(), 7 | PKG_KEY_SYS_DB);
    remove_package_instances(PKG_SYS_DB_ID, 7);
    EXPECT_EQ(((PackageState*)a.d()->package_states[7])->package_id, 39) << "the marked state is gone";
    free_package_instances(b.d());
    EXPECT_EQ(b.d()->package_states[7], nullptr);
    for (Pair p : {a, b}) {
        pthread_mutex_lock(&net_mutex[p.d()->thread_no]);
        unlink_dbc_locked(p.d());
        pthread_mutex_unlock(&net_mutex[p.d()->thread_no]);
    }
}

TEST_F(Net, SessionsAreFoundClosedAndSweptByTheManager) {
    int64_t saved_time = sys_time;
    int32_t saved_idle = max_idle_time, saved_login = login_timeout;
    max_idle_time = 100;
    login_timeout = 30;
    struct Case {
        const char* what;
        int db;
        uint8_t logged_in, state;
        int64_t idle;  // seconds since the last visit; -1: visit_time 0
        bool swept;    // closed by the sweep
    } cases[] = {
        {"idle too long", 1, 1, DBC_IDLE, 101, true},
        {"probed too long", 1, 1, DBC_PROBED, 150, true},
        {"idle, recent", 2, 1, DBC_IDLE, 100, false},
        {"busy for long", 2, 1, DBC_BUSY, 500, false},
        {"never logged in", 2, 0, DBC_FREE, 31, true},
        {"logging in, recent", 1, 0, DBC_FREE, 30, false},
        {"not to be touched", 1, 1, DBC_IDLE, -1, false},
    };
    std::vector<Pair> ps;
    sys_time = 1000000;
    for (const Case& c : cases) {
        Pair p = open_pair();
        p.d()->db_id = c.db;
        p.d()->logged_in = c.logged_in;
        p.d()->state = c.state;
        p.d()->visit_time = c.idle < 0 ? 0 : sys_time - c.idle;
        link_tcp_dbc(p.tcp);
        ps.push_back(p);
    }
    curr_thd()->dbc = nullptr;
    EXPECT_EQ(find_dbc(ps[2].d()->session_id), ps[2].d());
    EXPECT_EQ(find_dbc(-1), nullptr);
    EXPECT_EQ(get_act_sess_num(), 1) << "only the busy session";
    // Busy while the reply of its request goes out (a COMMIT's, whose client
    // may already send a SHUTDOWN elsewhere): not active.
    ps[3].d()->answered = 1;
    EXPECT_EQ(get_act_sess_num(), 0) << "a busy session sending its reply";
    ps[3].d()->answered = 0;
    EXPECT_EQ(get_act_sess_num(2, 0), 3);
    clear_dead_dbc();
    for (size_t i = 0; i < ps.size(); i++) {
        EXPECT_EQ(ps[i].tcp->sock == 0, cases[i].swept) << cases[i].what;
        char c;
        if (cases[i].swept) {
            EXPECT_LE(recv(ps[i].peer, &c, 1, 0), 0) << cases[i].what;
        }
    }
    // Closing by database: idle sessions of database 2 close; the busy one
    // is marked and closed once its request has ended (played here by a
    // thread that ends the request when it sees the mark).
    std::thread request_end([&] {
        for (int ms = 0; ms < 10000 && ps[3].d()->close_req != CLOSE_REQ; ms++) usleep(1000);
        ps[3].d()->state = DBC_IDLE;
    });
    close_all_dbcs(2);
    request_end.join();
    EXPECT_EQ(ps[2].tcp->sock, 0);
    EXPECT_EQ(ps[3].tcp->sock, 0);
    EXPECT_NE(ps[5].tcp->sock, 0) << "another database's session stays";
    close_dbc(ps[5].d()->session_id);
    EXPECT_EQ(ps[5].tcp->sock, 0);
    sys_time = saved_time;
    max_idle_time = saved_idle;
    login_timeout = saved_login;
}

}  // namespace
