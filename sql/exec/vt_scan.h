// The virtual system table scan: rows made in memory from the server's live
// state each time the table is scanned (DUAL and the system views), filtered
// and projected like the rows of a stored table. Serial, own node.
#pragma once

#include "sql/exec/scan.h"

struct Table;
struct SRow;
template <class T>
struct XVector;

enum { VTAB_DUAL = 101, VTAB_MONITORS = 130, VTAB_NODE_LAST = 149, VTAB_ALL_MONITORS = 163 };

// The rows of a virtual table id, made in ctx (none for an id without a
// row maker).
void make_vtab_rows(MemCtx* ctx, int32_t table_id, XVector<SRow*>& rows);
// Makers registered by layers that sit above this one (the session layer):
// a weak reference alone would never pull their objects into the server.
// Registered at start-up before any session exists; a registered maker
// wins over the built-in table.
typedef void (*VTabMaker)(MemCtx* ctx, XVector<SRow*>& rows);
void set_vtab_maker(int32_t table_id, VTabMaker maker);
// DUAL: one row, ID = 1.
void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_MONITORS: the 42 counters of the server (vt_monitor.cpp); add_monitor
// appends one (own node, name, value in decimal).
void sys_monitor_maker(MemCtx* ctx, XVector<SRow*>& rows);
void add_monitor(MemCtx* ctx, XVector<SRow*>& rows, const char* name, int64_t value);

class VTScan : public Scan {
public:
    // table_id: the virtual table; its rows are published on the thread for
    // the filter and the targets as a stored table's are.
    VTScan(MemCtx* mem, int32_t table_id, Eval** targets, int target_num, Eval* filter, uint16_t step);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    int32_t table_id;
    // The rows of this node alone (the serving side of a cluster-wide
    // table's pipe). Otherwise a table of id above VTAB_NODE_LAST in a
    // cluster has the rows of every alive node, in ascending node order:
    // this node's made here, another node's read through the pipe.
    bool local_only = false;

private:
    bool next_node(char* work);
};
