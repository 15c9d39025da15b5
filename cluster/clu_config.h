// cluster.ini and the node table: the message-layer settings, one record per
// node with its gates, roles and state, the master groups and the storage
// node list. Loaded once at start (load_cluster_setups); rewritten when the
// membership settles (save_cluster_setups); a template comes from
// --init-cluster (gen_cluster_template).
#pragma once

#include "runtime/seam.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum { CLU_MAX_GATES = 16, CLU_MAX_RACK = 24 };

// Role flags of a node record.
enum : uint32_t {
    CLU_ROLE_MASTER = 0x01,   // M
    CLU_ROLE_STANDBY = 0x02,  // a master that is not the active one of its group
    CLU_ROLE_STORE = 0x04,    // S
    CLU_ROLE_QUERY = 0x08,    // Q: serves clients (the TCP listener runs here)
    CLU_ROLE_WORK = 0x10,     // W: contributes processing elements
    CLU_ROLE_GATHER = 0x20,   // G: change-capture gather node
};

// Node states: 0 to be detected, 2 alive, 3 dead with recovery pending or
// running, 4 invalid (configured so, not found at start, or dead and handled).
enum { NODE_DETECT = 0, NODE_ALIVE = 2, NODE_DEAD = 3, NODE_INVALID = 4 };

// clu_protocol values.
enum { CLU_PROTO_UDP = 1, CLU_PROTO_IB = 3, CLU_PROTO_RDMA = 4 };
// clu_addr_type values.
enum { CLU_ADDR_DOMAIN = 1, CLU_ADDR_IPV4 = 2 };

// One message gate of a node.
struct CluGate {
    uint32_t ip;       // IPv4 address, network order; 0: no address
    uint16_t port;     // network order
    int16_t miss_num;  // missed gate probes
    uint8_t up;
    char* host;        // host name (DOMAIN addresses only), else null
};

// One node record; clu_nodes[id - 1] holds node id.
struct CluNode {
    int32_t node_id;  // 0: no line of cluster.ini filled this position
    uint32_t roles;   // CLU_ROLE_*
    CluGate gates[CLU_MAX_GATES];
    int8_t rack;          // 1..24
    uint8_t lpu;          // processing units
    int8_t store_weight;  // 1..10
    int8_t state;         // NODE_*
    int16_t miss_beat;    // missed heartbeats, counts up to 1,000
    uint8_t repair;       // the node rolled its redo forward at its last start
    uint8_t zone_flags;   // bit value 4: storage disabled in its zone
    int32_t store_num;
    int32_t major_num;
    int32_t cpu_load;
    int64_t join_time;  // local time, microseconds
    // On the standby, this node's last word on the active master: when its
    // answer came (monotonic ms, 0: none) and how long it had not heard the
    // active master then (member.cpp, others_lost_it).
    int64_t view_at_ms;
    int32_t view_quiet_ms;
    // On the active master, this node's last word that it still hears it:
    // when its heartbeat came (monotonic ms, 0: none) and how long it had
    // not heard the active master then (member.cpp, held_by_others).
    int32_t hold_quiet_ms;
    int64_t hold_at_ms;
};

// A master group: its primary and partner node ids (0: no partner).
struct MasterGrp {
    uint16_t primary;
    uint16_t partner;
};

// A processing element: one unit of one work node. The table is rebuilt
// from the node table by the processing-element code; the loader only sets
// the single-node table.
struct PE {
    uint16_t node_id;
    uint8_t unit;
    uint8_t spare;
};

// ---- the node table and lists ----
extern CluNode* clu_nodes;      // max_node_num records
LM_UP extern int32_t clu_node_num;    // highest node id listed
extern int32_t my_node_id;      // this node (1-based)
extern int32_t max_node_num;    // MAX_NODES
extern MasterGrp* masters;      // master_grp_num groups
extern int32_t master_grp_num;  // MASTER_GRPS
extern int32_t mirror_nid;      // the other master of this node's group, 0 if none
extern int32_t* stosrvs;        // ids of the storage nodes in file order
extern int32_t stosrv_num;
extern int32_t stosrv_rnum;     // alive storage nodes
extern int32_t sto_zones_num;
extern PE* PE_TAB;
extern int32_t PE_NUM;
// Fills out[0 .. n) with consecutive entries of PE_TAB from a random start
// (0 when n is at least PE_NUM), wrapping at its end; returns the start.
// pe_alloc.cpp defines it; LM_UP for the executor's collector, which reaches
// the job layer weakly.
LM_UP int alloc_work_pe(PE* out, int n);

// ---- message-layer settings ----
extern int32_t clu_protocol;       // PROTOCOL
extern int32_t msg_gate_num;       // MSG_PORT_NUM
extern int32_t msg_dev_num;        // MSG_DEV_NUM (IB)
extern int32_t msg_thd_num;        // MSG_THD_NUM (IB)
extern int32_t max_send_win;       // MAX_SEND_WIN
extern int32_t msg_have_crc;       // MSG_HAVE_CRC
extern int32_t g_merge_small_msg;  // MERGE_SMALL_MSG
extern int32_t max_msg_size;       // MSG_SIZE
extern int32_t msg_data_size;      // payload bytes of one message buffer
extern int32_t msg_timeout;        // TIMEOUT, microseconds
extern int32_t rpc_wind_num;       // RPC_WINDOW
extern int32_t eje_wind_num;       // EJE_WINDOW
extern int32_t max_shake_time;     // MAX_SHAKE_TIME, handshake rounds
extern int32_t check_rack;         // CHECK_RACK
extern int32_t clu_addr_type;      // ADDR_TYPE
extern int32_t msg_buff_num;       // large message buffers made at start
extern char cfg_path[1100];        // the cluster.ini last read or written

// The active master of a group: its primary unless the primary carries the
// standby marker, then its partner.
int32_t active_master(int32_t grp);

// Reads ../SETUP/cluster.ini below dir (the installation's BIN directory;
// null or empty: below the working directory). Without the file the node
// runs alone. Any error writes its event or trace and ends the process with
// status 3.
void load_cluster_setups(const char* dir);
// Rewrites cfg_path whole from the node table; false (errno set, traced)
// when it could not, the file then being as it was.
bool save_cluster_setups();
// Writes SETUP/cluster.ini.temp below work_dir: a three-node template.
void gen_cluster_template();
// Parses a gate list ("host:port,host:port/n,...") into the node's gates;
// true when it defines exactly msg_gate_num gates. With only_check nothing
// is stored, host:port/n counts as one gate and a bad port gives false.
bool parse_node_ports(uint16_t node, char* text, bool only_check);
// One KEY=VALUE token of the file into key (CLU_KEY_CAP bytes) and value
// (CLU_VAL_CAP bytes); consumed is the number of bytes read. False at the
// end of the file or on a malformed token.
enum { CLU_KEY_CAP = 64, CLU_VAL_CAP = 1024 };
bool read_setup(FILE* f, char* key, char* value, int& consumed);
// access(2) on cfg_path with the given mode.
bool access_cluster_setups(int mode);

// ---- the loader's steps, for tests ----

// Why a read was refused: the text, and whether it goes to the trace
// (kind CLU_SETUP) instead of the event log (SYS_START_ERR).
struct CluLoadErr {
    bool trace;
    bool print;  // also printed on the console
    char text[256];
};
enum { CLU_LOADED = 0, CLU_SINGLE = 1, CLU_REFUSED = 3 };
// Reads the file at path into the node table: CLU_LOADED, CLU_SINGLE when
// the file does not exist (the single-node table is set up), or CLU_REFUSED
// with err filled.
int32_t read_cluster_setups(const char* path, CluLoadErr* err);
// Puts every setting back to its value before any load.
void reset_cluster_setups();
