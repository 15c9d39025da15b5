// cluster.ini reader and writer and the node table.
//
// Node record states (field state):
//
//   load: DETECT(0) or INVALID(4) as configured; this node ALIVE(2)
//   DETECT --admitted by the handshake--> ALIVE
//   DETECT --the active master ends its handshake--> INVALID
//   ALIVE --declared dead--> DEAD(3) --recovery done--> INVALID
//   INVALID --admitted again--> ALIVE
//
// This file performs only the load-time states; the handshake, death and
// recovery code moves the records afterwards.
//
// Invariants after a successful load:
//   1. clu_nodes has max_node_num records; record i has node id i + 1 or 0.
//   2. my_node_id lies in 1..max_node_num, so its record is inside the table.
//   3. masters[0].primary is a master node; the partner, when set, carries
//      the standby marker.
//   4. stosrvs holds each storage node once, in file order.
#include "cluster/clu_config.h"

#include "cluster/clu_key.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/setup_file.h"
#include "runtime/startup.h"

// Turns the text of cluster.ini into global tables and message settings, and writes them back as
// text. A load clears the globals, reads the header, sizes the tables from it, reads the node
// lines and last settles which node this machine is; if the file does not exist, a one-node
// cluster is built instead. The steps share the globals below, so their order matters: header
// values size the tables and decide how the node lines are checked. The path of the last load or
// template stays in cfg_path, where the access check and the writer find it.
CluNode* clu_nodes;
// Highest node id listed, not a count: a file that lists nodes 1 and 4 gives 4.
int32_t clu_node_num;
int32_t my_node_id = 1;
// Also the length of clu_nodes, so it must not change while that table is allocated.
int32_t max_node_num = 32;
MasterGrp* masters;
int32_t master_grp_num = 1;
// The other master when this node is a master, else 0; also 0 when there is just one master.
int32_t mirror_nid;
int32_t* stosrvs;
int32_t stosrv_num;
int32_t stosrv_rnum;
int32_t sto_zones_num;
// Filled here for the single-node case; after a load from a file it is still null and PE_NUM is 0.
PE* PE_TAB;
int32_t PE_NUM;

// The starting values from here on are repeated in reset_cluster_setups; change both places
// together.
int32_t clu_protocol = CLU_PROTO_UDP;
int32_t msg_gate_num = 1;
int32_t msg_dev_num = 1;
int32_t msg_thd_num = 1;
int32_t max_send_win = 128;
int32_t msg_have_crc;
int32_t g_merge_small_msg;
int32_t max_msg_size = 32768;
// Kept at max_msg_size less MSG_HEAD_ROOM wherever the size is set; here 32768 - 200 = 32568.
int32_t msg_data_size = 32768 - 200;
int32_t msg_timeout = 10000;
int32_t rpc_wind_num = 8;
int32_t eje_wind_num = 8;
int32_t max_shake_time = 1200;
int32_t check_rack;
int32_t clu_addr_type = CLU_ADDR_IPV4;
int32_t msg_buff_num = 10240;
// Set by read_cluster_setups and gen_cluster_template, and used by access_cluster_setups and
// save_cluster_setups, which therefore act on whichever path was set last.
char cfg_path[1100];

// A message buffer carries this much besides its payload.
static const int32_t MSG_HEAD_ROOM = 200;

// Frees the tables and restores the defaults, so that keys left over from an earlier load cannot
// affect the next one. Pointers into the tables held elsewhere are invalid afterwards.
void reset_cluster_setups() {
    if (clu_nodes) {
        // The host strings belong to the gates and must go before the table that points to them.
        // max_node_num still has to be the length the table was allocated with, which is why its
        // default is restored further down.
        for (int32_t i = 0; i < max_node_num; i++)
            for (CluGate& g : clu_nodes[i].gates) mc_free(g.host);
        mc_free(clu_nodes);
    }
    mc_free(masters);
    mc_free(stosrvs);
    mc_free(PE_TAB);
    // Null pointers mark the tables as absent: a second reset then skips the gate loop, and the
    // writer emits no node lines.
    clu_nodes = nullptr;
    masters = nullptr;
    stosrvs = nullptr;
    PE_TAB = nullptr;
    clu_node_num = 0;
    my_node_id = 1;
    max_node_num = 32;
    master_grp_num = 1;
    mirror_nid = 0;
    stosrv_num = stosrv_rnum = 0;
    sto_zones_num = 0;
    PE_NUM = 0;
    clu_protocol = CLU_PROTO_UDP;
    msg_gate_num = 1;
    msg_dev_num = 1;
    msg_thd_num = 1;
    max_send_win = 128;
    msg_have_crc = 0;
    g_merge_small_msg = 0;
    max_msg_size = 32768;
    msg_data_size = max_msg_size - MSG_HEAD_ROOM;
    msg_timeout = 10000;
    rpc_wind_num = 8;
    eje_wind_num = 8;
    max_shake_time = 1200;
    check_rack = 0;
    clu_addr_type = CLU_ADDR_IPV4;
    msg_buff_num = 10240;
}

// Returns a node id, not an index, hence the - 1 on the table. With nodes 1 and 2 as masters, a
// fresh load marks node 2 standby and the answer is 1; once record 1 carries the standby marker
// the answer is 2. A partner of 0 means there is none, and the primary is returned whatever its
// marker. Needs clu_nodes and masters allocated and grp inside the latter.
int32_t active_master(int32_t grp) {
    const MasterGrp& m = masters[grp];
    if (m.partner && (clu_nodes[m.primary - 1].roles & CLU_ROLE_STANDBY)) return m.partner;
    return m.primary;
}

// g_sys_timez is added to the seconds before scaling, so an offset of 3600 moves the result by
// 3600000000 microseconds.
static int64_t local_time_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

// Decimal text as in atoi, but clamped to the int32 range instead of
// overflowing.
static int32_t to_int(const char* s) {
    // Base 10 is fixed, so the zero-padded "0010" is ten and not octal eight. Text without leading
    // digits gives 0, and parsing stops at the first other character: "5000/3" gives 5000. Numbers
    // beyond long long saturate in strtoll and are then clamped below.
    long long v = strtoll(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// Keys and word values match in either case: "udp" is as good as "UDP".
static bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// ---- the token reader ----

static bool is_key_char(int c) { return isalnum(c) || c == '.' || c == '_'; }

// Reads one KEY=value token; true when both parts are non-empty. The '=' must follow the key
// directly and the value must follow the '=' directly, so "MAX_NODES = 3" is not a token. key and
// value need room for CLU_KEY_CAP and CLU_VAL_CAP bytes. consumed counts the bytes taken from the
// stream, less one that was pushed back.
bool read_setup(FILE* f, char* key, char* value, int& consumed) {
    consumed = 0;
    key[0] = value[0] = 0;
    int c;
    // Separators; ';' comments out the rest of its line.
    for (;;) {
        c = fgetc(f);
        if (c == EOF) return false;
        consumed++;
        // Other bytes count as separators, including '#', '=', blanks and line ends, which is why
        // the '#' that the writer puts before MAX_NODES does not disturb reading.
        if (is_key_char(c)) break;
        if (c == '\'' || c == '"') return false;
        if (c == ';') {
            while ((c = fgetc(f)) != EOF) {
                consumed++;
                if (c == '\n') break;
            }
            if (c == EOF) return false;
        }
    }
    size_t n = 0;
    while (is_key_char(c)) {
        // Keeps one byte for the terminator; a longer key fails instead of being cut, since a cut
        // key might match another name.
        if (n + 1 >= CLU_KEY_CAP) return false;
        key[n++] = (char)c;
        c = fgetc(f);
        if (c == EOF) break;
        consumed++;
    }
    key[n] = 0;
    if (c == '\'' || c == '"') return false;
    if (c != '=') {
        // The byte that ended the key is not part of this token.
        if (c != EOF) {
            ungetc(c, f);
            consumed--;
        }
        return false;
    }
    n = 0;
    c = fgetc(f);
    if (c == EOF) return false;
    consumed++;
    if (c == '\'' || c == '"') {
        int quote = c;
        for (;;) {
            c = fgetc(f);
            if (c == EOF) return false;
            consumed++;
            if (c == quote) break;
            if (n + 1 >= CLU_VAL_CAP) return false;
            value[n++] = (char)c;
        }
    } else {
        while (is_key_char(c)) {
            if (n + 1 >= CLU_VAL_CAP) return false;
            value[n++] = (char)c;
            c = fgetc(f);
            if (c == EOF) break;
            consumed++;
        }
        // The byte after an unquoted value goes back for the next call. In "STATE=DETECT;" the
        // value is DETECT, and the next call meets the ';' and skips the rest of that line.
        if (c != EOF && !is_key_char(c)) {
            ungetc(c, f);
            consumed--;
        }
    }
    value[n] = 0;
    return key[0] && value[0];
}

// ---- the gate list ----

enum { PORTS_OK, PORTS_BAD, PORTS_RANGE };

// Both ends are included. The upper limit fits 16 bits, so the cast in set_gate loses nothing.
static bool port_ok(int32_t p) { return p >= 1024 && p <= 65000; }

// Resolves a host of the gate list; false when a DOMAIN name does not give
// exactly one IPv4 address.
static bool resolve_host(const char* host, uint32_t* ip) {
    if (clu_addr_type != CLU_ADDR_DOMAIN) {
        *ip = inet_addr(host);
        return true;
    }
    // The resolver's result lies in static storage, so the address is copied out at once. A second
    // address in the list is refused because a gate holds one address.
    struct hostent* h = gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0] || h->h_addr_list[1])
        return false;
    // The bytes stay in network order, the same form inet_addr gives, so gate addresses can be
    // compared and printed alike in both address modes.
    memcpy(ip, h->h_addr_list[0], 4);
    return true;
}

// The old host is released first because a node listed again fills the same gates again. The name
// is kept in DOMAIN mode alone, for the writer to put back; the port is stored in network order.
static void set_gate(CluGate* g, uint32_t ip, const char* host, int32_t port) {
    g->ip = ip;
    mc_free(g->host);
    g->host = clu_addr_type == CLU_ADDR_DOMAIN ? mc_strdup(g_mem, host) : nullptr;
    g->port = htons((uint16_t)port);
}

// Parses "host:port" or "host:port/count" entries separated by commas. PORTS_RANGE means msg holds
// the finished error text; PORTS_BAD leaves msg alone and the caller supplies its own. The text
// must be writable, as commas are cut out while an entry is read.
static int parse_ports(uint16_t node, char* text, bool only_check, char* msg, size_t cap) {
    // A check without storing touches no record, so it works before the tables exist and ignores
    // node.
    CluNode* rec = only_check ? nullptr : &clu_nodes[node - 1];
    int32_t defined = 0;
    char* p = text;
    // The bound keeps gates[defined] inside the record.
    while (defined < CLU_MAX_GATES) {
        char* colon = strchr(p, ':');
        if (!colon) break;
        char host[256];
        size_t hl = (size_t)(colon - p);
        if (hl >= sizeof(host)) return PORTS_BAD;
        // A byte of value 1 in the host is read as a dot.
        for (size_t i = 0; i < hl; i++) host[i] = p[i] == 1 ? '.' : p[i];
        host[hl] = 0;
        uint32_t ip = 0;
        if (!resolve_host(host, &ip)) return PORTS_BAD;
        char* port_text = colon + 1;
        char* comma = strchr(port_text, ',');
        // Ending the entry here keeps the search for '/' from finding one in a later entry: in
        // "a:5000,b:6000/2" the first entry has no count. The comma is put back once the entry is
        // done.
        if (comma) *comma = 0;
        char* slash = strchr(port_text, '/');
        int32_t port = to_int(port_text);
        if (slash && !only_check) {
            if (!port_ok(port)) {
                snprintf(msg, cap,
                         "cluster.ini format error,PORT(reuse) cannot be set to %d,must between [1024,65000].", port);
                return PORTS_RANGE;
            }
            int32_t n = to_int(slash + 1);
            // A count that is missing, zero or negative means one gate.
            if (n < 1) n = 1;
            // Every gate of the range must fit the record and the port range.
            if (n > CLU_MAX_GATES - defined) return PORTS_BAD;
            for (int32_t i = 0; i < n; i++) {
                // Checked port by port, since a range can start inside the limits and run out of
                // them: 64999/3 stops at 65001.
                if (!port_ok(port + i)) {
                    snprintf(msg, cap,
                             "cluster.ini format error,PORT(reuse) cannot be set to %d,must between [1024,65000].",
                             port + i);
                    return PORTS_RANGE;
                }
                set_gate(&rec->gates[defined + i], ip, host, port + i);
            }
            defined += n;
        } else {
            if (!port_ok(port)) {
                if (only_check) return PORTS_BAD;
                snprintf(msg, cap, "cluster.ini format error,PORT cannot be set to %d,must between [1024,65000].",
                         port);
                return PORTS_RANGE;
            }
            if (!only_check) set_gate(&rec->gates[defined], ip, host, port);
            defined++;
        }
        if (comma) *comma = ',';
        if (!comma) break;
        p = comma + 1;
    }
    bool ok = clu_protocol == CLU_PROTO_IB ? defined >= 1 : defined == msg_gate_num;
    return ok ? PORTS_OK : PORTS_BAD;
}

// Entry point for callers outside the loader. The node is checked before it is used as an index,
// and the detailed message is dropped, leaving just true or false.
bool parse_node_ports(uint16_t node, char* text, bool only_check) {
    if (!only_check && (node < 1 || node > max_node_num || !clu_nodes)) return false;
    char msg[160];
    return parse_ports(node, text, only_check, msg, sizeof(msg)) == PORTS_OK;
}

// ---- loading ----

namespace {

// The state of one pass over the file: the stream, the place for the error and the last token.
// Stream and error record belong to the caller. After a successful expect the value waits in val
// until the next read overwrites it.
struct Reader {
    FILE* f;
    CluLoadErr* err;
    char key[CLU_KEY_CAP];
    char val[CLU_VAL_CAP];
    int consumed;

    bool next() { return read_setup(f, key, val, consumed); }
    // The next token when its key is name.
    bool expect(const char* name) { return next() && same(key, name); }
    // The format positions count the hidden this argument, so fmt is the third and its values
    // start at the fourth.
    bool fail(bool trace, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
};

// Returns false so that a reader can fail and return in one statement. trace selects how
// load_cluster_setups reports the text: console and trace log when true, the start-error event
// when false.
bool Reader::fail(bool trace, const char* fmt, ...) {
    err->trace = trace;
    err->print = false;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err->text, sizeof(err->text), fmt, ap);
    va_end(ap);
    return false;
}

// The header keys in their order of the file, each with the text of its
// "missing" error.
struct HeadKey {
    const char* key;
    const char* missing;
};

// Walks the header in a fixed order. A key that is absent or out of place stops the load with the
// message of the key expected there, and values go straight into the globals.
bool read_header(Reader& r) {
    static const HeadKey first[] = {
        {"MAX_NODES", "cluster.ini format error,missing MAX_NODES."},
        {"MASTER_GRPS", "cluster.ini format error,missing MASTER_GRPS after MAX_NODES."},
        {"PROTOCOL", "cluster.ini format error,missing PROTOCOL after MASTER_GRPS."},
        {"MSG_PORT_NUM", "cluster.ini format error,missing MSG_PORT_NUM after PROTOCOL."},
    };
    static const HeadKey ib[] = {
        {"MSG_DEV_NUM", "cluster.ini format error,missing MSG_DEV_NUM after MSG_PORT_NUM."},
        {"MSG_THD_NUM", "cluster.ini format error,missing MSG_THD_NUM after MSG_DEV_NUM."},
    };
    static const HeadKey rest[] = {
        {"MAX_SEND_WIN", "cluster.ini format error,missing MAX_SEND_WIN after MSG_PORT_NUM."},
        {"MSG_HAVE_CRC", "cluster.ini format error,missing MSG_HAVE_CRC after MAX_SEND_WIN."},
        {"MERGE_SMALL_MSG", "cluster.ini format error,missing  MERGE_SMALL_MSG after MSG_HAVE_CRC."},
        {"MSG_SIZE", "cluster.ini format error,missing MSG_SIZE after MERGE_SMALL_MSG."},
        {"TIMEOUT", "cluster.ini format error,missing TIMEOUT after MSG_SIZE."},
        {"RPC_WINDOW", "cluster.ini format error,missing RPC_WINDOW after TIMEOUT."},
        {"EJE_WINDOW", "cluster.ini format error,missing EJE_WINDOW after RPC_WINDOW."},
        {"MAX_SHAKE_TIME", "cluster.ini format error,missing MAX_SHAKE_TIME after EJE_WINDOW."},
        {"MY_NID", "cluster.ini format error,missing MY_NID after MAX_SHAKE_TIME."},
        {"CHECK_RACK", "cluster.ini format error,missing CHECK_RACK after MY_NID."},
    };

    for (const HeadKey& k : first) {
        if (!r.expect(k.key)) return r.fail(false, "%s", k.missing);
        int32_t v = to_int(r.val);
        // Comparing pointers is enough because k is an element of this very array. The tests
        // depend on the positions in it, so a key inserted at the front shifts them.
        if (k.key == first[0].key) {
            // The node table is sized by it; node ids travel as 16 bits.
            if (v < 1 || v > 65535)
                return r.fail(false, "cluster.ini format error,MAX_NODES cannot be set to %d,must between [1,65535].",
                              v);
            max_node_num = v;
        } else if (k.key == first[1].key) {
            if (v != 1) return r.fail(false, "cluster.ini format error,MASTER_GRPS only be 1.");
            master_grp_num = v;
        } else if (k.key == first[2].key) {
            if (same(r.val, "UDP")) clu_protocol = CLU_PROTO_UDP;
            else if (same(r.val, "IB")) clu_protocol = CLU_PROTO_IB;
            else if (same(r.val, "RDMA")) clu_protocol = CLU_PROTO_RDMA;
            else
                return r.fail(false, "cluster.ini format error,PROTOCOL cannot be set to  %s,supports only{UDP,IB}",
                              r.val);
        } else {
            if (v < 1 || v > CLU_MAX_GATES)
                return r.fail(false, "cluster.ini format error,MSG_PORT_NUM canot be set to %d,must between [1,16].",
                              v);
            msg_gate_num = v;
        }
    }
    if (clu_protocol == CLU_PROTO_IB) {
        if (!r.expect(ib[0].key)) return r.fail(false, "%s", ib[0].missing);
        int32_t v = to_int(r.val);
        // A device needs at least one port, hence the upper limit; MSG_PORT_NUM has been read by
        // now.
        if (v < 1 || v > msg_gate_num)
            return r.fail(false,
                          "cluster.ini format error,MSG_DEV_NUM cannot be set to %d,supports only {1,2} and <= "
                          "MSG_PORT_NUM.",
                          v);
        msg_dev_num = v;
        if (!r.expect(ib[1].key)) return r.fail(false, "%s", ib[1].missing);
        msg_thd_num = to_int(r.val);
        // The InfiniBand gate layer is an empty placeholder: a cluster on it
        // would reach no other node.
        return r.fail(false, "cluster.ini format error,PROTOCOL IB is not supported by this build,use UDP.");
    }
    // The branches go by name, and the last one takes whatever is left, which is CHECK_RACK; a new
    // key needs a branch before it. MY_NID set to DETECT is stored as 0, the mark that
    // read_cluster_setups later resolves through the machine's addresses.
    for (const HeadKey& k : rest) {
        if (!r.expect(k.key)) return r.fail(false, "%s", k.missing);
        int32_t v = to_int(r.val);
        const char* name = k.key;
        if (!strcmp(name, "MAX_SEND_WIN")) max_send_win = v;
        else if (!strcmp(name, "MSG_HAVE_CRC")) msg_have_crc = v != 0;
        else if (!strcmp(name, "MERGE_SMALL_MSG")) g_merge_small_msg = v != 0;
        else if (!strcmp(name, "MSG_SIZE")) {
            if (v < 1024 || v > 65535)
                return r.fail(false, "cluster.ini format error,MSG_SIZE cannot be set to %d,must between [1K,64K].", v);
            max_msg_size = v;
            // Updated together with the size: 8192 leaves 7992 bytes of payload, and the smallest
            // accepted size of 1024 leaves 824.
            msg_data_size = v - MSG_HEAD_ROOM;
        } else if (!strcmp(name, "TIMEOUT")) {
            // The transport's tick is TIMEOUT / 10 microseconds: below 10 it
            // would be 0 and the maintenance thread would spin.
            if (v < 10) return r.fail(false, "cluster.ini format error,TIMEOUT cannot be set to %d,must be at least 10.", v);
            msg_timeout = v;
        } else if (!strcmp(name, "RPC_WINDOW")) {
            // A pipe needs room for a data message and its receipt.
            if (v < 2) return r.fail(false, "cluster.ini format error,RPC_WINDOW cannot be set to %d,must be at least 2.", v);
            // Too large a window is lowered without an error, so 100 becomes 63, whereas too small
            // a one is refused above.
            rpc_wind_num = v > 63 ? 63 : v;
        }
        else if (!strcmp(name, "EJE_WINDOW")) {
            // Every job output pipe starts with this many credits: with none a
            // producer would wait for ever after its first full message.
            if (v < 1) return r.fail(false, "cluster.ini format error,EJE_WINDOW cannot be set to %d,must be at least 1.", v);
            eje_wind_num = v > 255 ? 255 : v;
        }
        else if (!strcmp(name, "MAX_SHAKE_TIME")) max_shake_time = v;
        else if (!strcmp(name, "MY_NID")) my_node_id = same(r.val, "DETECT") ? 0 : v;
        else check_rack = v != 0;
    }
    // ADDR_TYPE may be left out when the node lines follow.
    long at = ftell(r.f);
    // The default from the reset, IPV4, stands when the key is left out.
    if (r.next() && same(r.key, "ADDR_TYPE")) {
        if (same(r.val, "DOMAIN")) clu_addr_type = CLU_ADDR_DOMAIN;
        else if (same(r.val, "IPV4")) clu_addr_type = CLU_ADDR_IPV4;
        else
            return r.fail(false, "cluster.ini format error,ADDR_TYPE cannot be set to  %s,supports only{DOMAIN,IPV4}",
                          r.val);
    } else if (r.key[0] && r.val[0] && same(r.key, "NID")) {
        // The token just read opens the first node line, so the stream returns to where it began
        // and read_nodes meets it again.
        fseek(r.f, at, SEEK_SET);
    } else {
        return r.fail(false, "cluster.ini format error,missing ADDR_TYPE after CHECK_RACK.");
    }
    return true;
}

// Needs max_node_num and master_grp_num to be final, and the old tables to be gone, since the
// pointers are overwritten. The memory is zeroed, so node_id 0 marks a record the file does not
// list, and a partner of 0 means none.
void alloc_tables() {
    clu_nodes = (CluNode*)mc_alloc0(g_mem, (uint32_t)(sizeof(CluNode) * (size_t)max_node_num));
    for (int32_t i = 0; i < max_node_num; i++) clu_nodes[i].state = NODE_INVALID;
    masters = (MasterGrp*)mc_alloc0(g_mem, (uint32_t)(sizeof(MasterGrp) * (size_t)master_grp_num));
    stosrvs = (int32_t*)mc_alloc0(g_mem, (uint32_t)(sizeof(int32_t) * ((size_t)max_node_num + 1)));
    stosrv_num = 0;
    PE_NUM = 0;
}

// Each node line gives NID, RACK, PORTS, ROLE, LPU, STORE_WEIGHT and STATE in this order. The
// first token that is not an NID ends the list, as does the end of the file. Gates, masters and
// the storage list are filled while a line is still being checked, so after a failure the tables
// hold part of the file and the caller must refuse it.
bool read_nodes(Reader& r) {
    int32_t master_seen = 0;
    while (r.next() && same(r.key, "NID")) {
        int32_t nid = to_int(r.val);
        if (nid < 1 || nid > max_node_num) return r.fail(true, "Node number mast between 1 and %d.", max_node_num);
        CluNode* n = &clu_nodes[nid - 1];
        if (!r.expect("RACK")) return r.fail(false, "cluster.ini node info format error, missing RACK.");
        int32_t rack = to_int(r.val);
        if (rack < 1 || rack > CLU_MAX_RACK) return r.fail(true, "Rack number mast between %d and %d.", 1, CLU_MAX_RACK);
        if (rack > max_node_num)
            return r.fail(false, "cluster.ini node info format error, RACK  number cannot be greater than MAX_NODES.");
        if (!r.expect("PORTS")) return r.fail(false, "cluster.ini node info format error,missing PORTS after RACK.");
        // The error buffer is handed down directly, so for a port out of range the text is already
        // in place and just the flags remain to be set.
        int pr = parse_ports((uint16_t)nid, r.val, false, r.err->text, sizeof(r.err->text));
        if (pr == PORTS_RANGE) {
            r.err->trace = false;
            r.err->print = false;
            return false;
        }
        if (pr != PORTS_OK) return r.fail(false, "cluster.ini node info format error,PORTS define format error.");
        if (!r.expect("ROLE")) return r.fail(false, "cluster.ini node info format error,missing ROLE after PORTS.");
        uint32_t roles = 0;
        // Unlike keys, role letters must be capitals; other characters are skipped. "MSQW" sets
        // four flags.
        for (const char* c = r.val; *c; c++) {
            switch (*c) {
            case 'M': roles |= CLU_ROLE_MASTER; break;
            case 'S': roles |= CLU_ROLE_STORE; break;
            case 'Q': roles |= CLU_ROLE_QUERY; break;
            case 'W': roles |= CLU_ROLE_WORK; break;
            case 'G': roles |= CLU_ROLE_GATHER; break;
            default: break;
            }
        }
        if (roles & CLU_ROLE_MASTER) {
            // File order decides the parts: the first node with M becomes the primary and the
            // second its partner, marked standby so that active_master starts with the primary.
            if (master_seen == 0) {
                masters[0].primary = (uint16_t)nid;
            } else if (master_seen == 1) {
                masters[0].partner = (uint16_t)nid;
                roles |= CLU_ROLE_STANDBY;
            } else {
                return r.fail(false, "cluster.ini node info format error,master cannot exceed 2.");
            }
            master_seen++;
        }
        if (roles & CLU_ROLE_STORE) {
            // A node listed twice is still one storage node (and the list
            // has room for each node once).
            bool listed = false;
            for (int32_t i = 0; i < stosrv_num; i++) listed |= stosrvs[i] == nid;
            if (!listed) stosrvs[stosrv_num++] = nid;
        }
        if (!r.expect("LPU")) return r.fail(false, "cluster.ini node info format error,missing  LPU after ROLE.");
        int32_t lpu = to_int(r.val);
        if (!r.expect("STORE_WEIGHT"))
            return r.fail(false, "cluster.ini node info format error,missing STORE_WEIGHT after LPU.");
        int32_t weight = to_int(r.val);
        if (weight < 1 || weight > 10)
            return r.fail(false, "cluster.ini node info format error,STORE_WEIGHT must between [1,10].");
        if (!r.expect("STATE"))
            return r.fail(false, "cluster.ini node info format error,missing STATE after STORE_WEIGHT.");
        int8_t state;
        if (same(r.val, "DETECT")) state = NODE_DETECT;
        else if (same(r.val, "INVALID")) state = NODE_INVALID;
        else return r.fail(false, "cluster.ini node info format error,STATE must be 'INVALID' or 'DETECT'.");

        n->node_id = nid;
        n->rack = (int8_t)rack;
        n->roles = roles;
        // The count is kept in one byte.
        n->lpu = (uint8_t)(lpu < 0 ? 0 : lpu > 255 ? 255 : lpu);
        n->store_weight = (int8_t)weight;
        n->state = state;
        // Lines may come in any order, so the highest id is kept and not the last one.
        if (nid > clu_node_num) clu_node_num = nid;
    }
    stosrv_rnum = stosrv_num;
    if (!master_seen) return r.fail(false, "cluster.ini node info format error,missing master node .");
    if (check_rack) {
        for (int32_t g = 0; g < master_grp_num; g++) {
            const MasterGrp& m = masters[g];
            // A lone master passes. With two, the rule wants them on different racks, and both
            // records are complete by now because the check follows the whole list.
            if (m.partner && clu_nodes[m.primary - 1].rack == clu_nodes[m.partner - 1].rack)
                return r.fail(false,
                              "cluster.ini node info format error,master nodes must be distributed on defferent "
                              "racks.");
        }
    }
    return true;
}

// This node is the first record whose gate-0 address is one of the
// machine's addresses, taken in the order the resolver gives them.
bool detect_my_node(Reader& r) {
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) strcpy(name, "localhost");
    // gethostname may leave a cut name without a terminator.
    name[sizeof(name) - 1] = 0;
    struct hostent* h = gethostbyname(name);
    if (h && h->h_addrtype == AF_INET && h->h_length == 4) {
        for (char** a = h->h_addr_list; *a; a++) {
            for (int32_t i = 0; i < max_node_num; i++) {
                // Both sides are in network byte order, so four bytes compare directly. Records
                // with node_id 0 are not listed and must not match.
                if (clu_nodes[i].node_id && !memcmp(&clu_nodes[i].gates[0].ip, *a, 4)) {
                    my_node_id = clu_nodes[i].node_id;
                    return true;
                }
            }
        }
    }
    return r.fail(false, "cluster.ini node info format error,detect this machine's node number failed.");
}

// Builds the tables for a server without cluster.ini: one node that holds the master, storage,
// query and work roles and is alive at once. It expects freshly reset globals and sets the sizes
// before alloc_tables uses them.
void setup_single_node() {
    max_node_num = 1;
    clu_node_num = 1;
    my_node_id = 1;
    mirror_nid = 0;
    master_grp_num = 1;
    alloc_tables();
    CluNode* n = &clu_nodes[0];
    n->node_id = 1;
    n->roles = CLU_ROLE_MASTER | CLU_ROLE_STORE | CLU_ROLE_QUERY | CLU_ROLE_WORK;
    n->state = NODE_ALIVE;
    // Clamped to fit one byte: 300 becomes 255 and a negative number 0.
    n->lpu = (uint8_t)(max_parallel > 255 ? 255 : max_parallel < 0 ? 0 : max_parallel);
    n->join_time = local_time_us();
    masters[0].primary = 1;
    stosrvs[0] = 1;
    stosrv_num = stosrv_rnum = 1;
    sto_zones_num = 1;
    // At least one entry exists even when max_parallel is 0, and 2000 is cut to 1024.
    int32_t pe = max_parallel < 1 ? 1 : max_parallel > 1024 ? 1024 : max_parallel;
    PE_TAB = (PE*)mc_alloc0(g_mem, (uint32_t)(sizeof(PE) * (size_t)pe));
    for (int32_t i = 0; i < pe; i++) {
        PE_TAB[i].node_id = 1;
        PE_TAB[i].unit = (uint8_t)i;
    }
    PE_NUM = pe;
    max_msg_size = 8192;
    msg_data_size = max_msg_size - MSG_HEAD_ROOM;
    msg_buff_num = 2048;
}

}  // namespace

// Returns CLU_SINGLE without a file, CLU_LOADED after a full load, and CLU_REFUSED with the reason
// in err. It replaces the current tables in each of these cases.
int32_t read_cluster_setups(const char* path, CluLoadErr* err) {
    reset_cluster_setups();
    snprintf(cfg_path, sizeof(cfg_path), "%s", path);
    err->trace = err->print = false;
    err->text[0] = 0;
    // Existence is tested apart from permission, so a file that exists but cannot be opened
    // refuses the start and does not turn the node into a separate single-node cluster.
    if (access(cfg_path, F_OK) != 0) {
        setup_single_node();
        return CLU_SINGLE;
    }
    // Write access is required too, as save_cluster_setups later replaces this same file.
    FILE* f = access_cluster_setups(R_OK | W_OK) ? fopen(cfg_path, "rb") : nullptr;
    if (!f) {
        err->print = true;
        snprintf(err->text, sizeof(err->text), "cluster.ini file %s permission error.", "read/write");
        return CLU_REFUSED;
    }
    Reader r{f, err, {}, {}, 0};
    bool ok = read_header(r);
    if (ok) {
        // The header has to come first because it gives the table sizes.
        alloc_tables();
        ok = read_nodes(r);
    }
    fclose(f);
    if (ok) {
        sto_zones_num = 1;
        // Detection compares gate addresses, so it can run only after the node lines. The stream
        // is already closed here; the reader serves just to report an error, which touches err
        // alone.
        if (my_node_id == 0) ok = detect_my_node(r);
        // A node id outside the table would put this node's record out of it.
        else if (my_node_id < 1 || my_node_id > max_node_num)
            ok = r.fail(false, "cluster.ini format error,MY_NID cannot be set to %d,must between [1,%d].", my_node_id,
                        max_node_num);
    }
    // What was read so far stays in the globals until the next reset frees it.
    if (!ok) return CLU_REFUSED;
    CluNode* me = &clu_nodes[my_node_id - 1];
    if (me->roles & CLU_ROLE_MASTER) {
        const MasterGrp& m = masters[0];
        // With masters 1 and 2, node 1 gets 2 and node 2 gets 1; a lone master gets 0.
        mirror_nid = m.primary == my_node_id ? m.partner : m.primary;
    }
    // The running node counts as alive whatever STATE its line gives.
    me->state = NODE_ALIVE;
    return CLU_LOADED;
}

// Loads the file from the SETUP directory beside dir, or relative to the working directory when
// dir is null or empty. It returns for a loaded or a single-node cluster; a refusal is reported
// and ends in sys_exit(3).
void load_cluster_setups(const char* dir) {
    char path[1100];
    if (dir && *dir) snprintf(path, sizeof(path), "%s/../SETUP/cluster.ini", dir);
    else snprintf(path, sizeof(path), "../SETUP/cluster.ini");
    CluLoadErr err;
    switch (read_cluster_setups(path, &err)) {
    case CLU_SINGLE:
        fputs(get_xmsg("Open file cluster.ini failed.\r\n", false), stdout);
        fflush(stdout);
        reg_sys_event("SYS_START", "SYSTEM", "", "Open file cluster.ini failed,start in singleton mode.");
        return;
    case CLU_LOADED:
        // The translated message serves as the format, so a translation must keep its single %d.
        printf(get_xmsg("This machine cluster id is %d.\r\n", false), my_node_id);
        fflush(stdout);
        return;
    default:
        // A refused start says why on the console: the start-error event
        // prints its text itself.
        if (err.trace) {
            printf("%s\r\n", err.text);
            fflush(stdout);
            reg_sys_trace("CLU_SETUP", "%s", err.text);
        } else {
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", err.text);
        }
        sys_exit(3);
    }
}

// Tests the path in cfg_path, so it must follow a load or a template run. mode takes the flags of
// access, such as R_OK | W_OK.
bool access_cluster_setups(int mode) { return access(cfg_path, mode) == 0; }

// ---- writing ----

bool save_cluster_setups() {
    // The text is made in memory and replaces the file whole: a crash or a
    // full disk leaves the old description, never half of one.
    char* text = nullptr;
    size_t text_len = 0;
    // The stream allocates the buffer itself. text and text_len are final only after the fclose
    // below, and the buffer must then be released with free.
    FILE* f = open_memstream(&text, &text_len);
    if (!f) return false;
    const char* proto = clu_protocol == CLU_PROTO_IB ? "IB" : clu_protocol == CLU_PROTO_RDMA ? "RDMA" : "UDP";
    const char* addr = clu_addr_type == CLU_ADDR_IPV4        ? "IPV4"
                       : clu_protocol == CLU_PROTO_IB        ? "IPV6"
                       : clu_protocol == CLU_PROTO_RDMA      ? "UNKOWN"
                                                             : "DOMAIN";
    // The keys appear in the order read_header demands, so a change there has to be made in both
    // formats here. The IB form adds MSG_DEV_NUM and MSG_THD_NUM after MSG_PORT_NUM.
    if (clu_protocol == CLU_PROTO_IB)
        fprintf(f,
                "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MSG_DEV_NUM=%d    "
                "MSG_THD_NUM=%d \r\n MAX_SEND_WIN=%d    MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    "
                "TIMEOUT=%d    RPC_WINDOW=%d \r\n EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    "
                "CHECK_RACK=%d  ADDR_TYPE='%s'\r\n\r\n",
                max_node_num, master_grp_num, proto, msg_gate_num, msg_dev_num, msg_thd_num, max_send_win,
                msg_have_crc, g_merge_small_msg, max_msg_size, msg_timeout, rpc_wind_num, eje_wind_num,
                max_shake_time, my_node_id, check_rack, addr);
    else
        fprintf(f,
                "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MAX_SEND_WIN=%d \r\n "
                "MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    TIMEOUT=%d    RPC_WINDOW=%d \r\n "
                "EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    CHECK_RACK=%d  ADDR_TYPE='%s'\r\n\r\n",
                max_node_num, master_grp_num, proto, msg_gate_num, max_send_win, msg_have_crc, g_merge_small_msg,
                max_msg_size, msg_timeout, rpc_wind_num, eje_wind_num, max_shake_time, my_node_id, check_rack,
                addr);
    // Without tables just the header is written, and unlisted records are skipped, so gaps in the
    // ids survive.
    for (int32_t i = 0; clu_nodes && i < max_node_num; i++) {
        const CluNode& n = clu_nodes[i];
        if (!n.node_id) continue;
        // A host has at most 255 characters; with the comma, the colon and a five-digit port that
        // makes 262, within the 280 bytes kept for each gate.
        char ports[CLU_MAX_GATES * 280];
        size_t len = 0;
        ports[0] = 0;
        for (const CluGate& g : n.gates) {
            if (!g.ip) break;
            struct in_addr a;
            a.s_addr = g.ip;
            // inet_ntoa returns a static buffer, which is used up by the snprintf before the next
            // gate overwrites it.
            const char* host = clu_addr_type == CLU_ADDR_DOMAIN && g.host ? g.host : inet_ntoa(a);
            int w = snprintf(ports + len, sizeof(ports) - len, "%s%s:%d", len ? "," : "", host, (int)ntohs(g.port));
            if (w < 0 || (size_t)w >= sizeof(ports) - len) break;
            len += (size_t)w;
        }
        // Room for the five role letters and the terminator; another letter in the table below
        // needs a larger array. The standby marker has no letter, since the order of the nodes
        // restores it on loading.
        char roles[6];
        size_t rl = 0;
        static const struct {
            uint32_t flag;
            char letter;
        } letters[] = {{CLU_ROLE_MASTER, 'M'}, {CLU_ROLE_STORE, 'S'}, {CLU_ROLE_QUERY, 'Q'},
                       {CLU_ROLE_WORK, 'W'},   {CLU_ROLE_GATHER, 'G'}};
        for (const auto& l : letters)
            if (n.roles & l.flag) roles[rl++] = l.letter;
        roles[rl] = 0;
        // The ids are padded with zeros, which to_int reads as decimal. The ';' after the unquoted
        // STATE ends its value and makes the reader skip to the end of the line.
        fprintf(f, " NID=%04d  RACK=%04d  PORTS='%s'  ROLE='%s'  LPU=%d  STORE_WEIGHT=%d  STATE=%s;\r\n", n.node_id,
                (int)n.rack, ports, roles, (int)n.lpu, (int)n.store_weight, "DETECT");
    }
    // Closing comes first because it completes text and text_len; if it fails, the file on disk is
    // left alone.
    bool ok = fclose(f) == 0 && replace_setup_file(cfg_path, text, text_len);
    // Saved at once, as free and the trace call may change errno, and put back at the end so that
    // the caller sees the cause of the failure.
    int err = errno;
    free(text);
    if (!ok) reg_sys_trace("CLU_SETUP", "cannot write %s: %s", cfg_path, strerror(err));
    errno = err;
    return ok;
}

// Writes a sample description for three nodes and, if needed, a cluster key. It discards the
// loaded tables and points cfg_path at the template, so it is not meant to run beside a cluster in
// use.
void gen_cluster_template() {
    char dir[1040];
    snprintf(dir, sizeof(dir), "%s/SETUP", work_dir[0] ? work_dir : ".");
    // The directory may exist already, in which case the call changes nothing.
    mkdir(dir, 0755);
    reset_cluster_setups();
    snprintf(cfg_path, sizeof(cfg_path), "%s/cluster.ini.temp", dir);
    alloc_tables();
    static const struct {
        const char* roles;
    } rows[] = {{"MSQW"}, {"MSQW"}, {"SQWG"}};
    for (int32_t i = 0; i < 3; i++) {
        CluNode* n = &clu_nodes[i];
        n->node_id = i + 1;
        // Letters other than M, S, Q and W fall through to the gather role, so a row should hold
        // just the five known letters.
        for (const char* c = rows[i].roles; *c; c++)
            n->roles |= *c == 'M'   ? CLU_ROLE_MASTER
                        : *c == 'S' ? CLU_ROLE_STORE
                        : *c == 'Q' ? CLU_ROLE_QUERY
                        : *c == 'W' ? CLU_ROLE_WORK
                                    : CLU_ROLE_GATHER;
        // The three nodes get the same loopback address and port as sample values. One gate for
        // each matches the default MSG_PORT_NUM of 1, so the port lists agree with the header.
        n->gates[0].ip = inet_addr("127.0.0.1");
        n->gates[0].port = htons(10000);
        n->rack = 1;
        n->lpu = 1;
        n->store_weight = 3;
        n->state = NODE_DETECT;
    }
    clu_node_num = 3;
    save_cluster_setups();
    // The key every node of the cluster shares, beside the template; an
    // existing one is kept (the running cluster's nodes hold copies of it).
    char key[1100];
    // dir holds at most 1039 characters, so with the 12 of the file name the path fits.
    snprintf(key, sizeof(key), "%s/cluster.key", dir);
    if (access(key, F_OK) == 0)
        printf("%s exists and is kept.\r\n", key);
    else if (write_cluster_key(key))
        printf("Cluster key written to %s: copy the same file to every node (mode 0600).\r\n", key);
    else
        printf("Cannot write the cluster key %s: %s\r\n", key, strerror(errno));
}
