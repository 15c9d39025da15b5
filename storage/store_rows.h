// Rows of the virtual system tables that show this node's stores, its
// tablespaces and data files, and its cache of global-store records: SYS_GSTORES, SYS_LGSTORES, SYS_FREE_GSTORES (and its
// SYS_ALL_ twin), SYS_STORES, SYS_FREE_STORES, SYS_DROPPED_STORES and
// SYS_DELAY_STORES (each with its SYS_ALL_ twin, made on every node by the
// same maker). Each maker appends one serialised row per item, made in ctx.
#pragma once

struct MemCtx;
struct SRow;
template <class T>
struct XVector;

// SYS_GSTORES: the records in use that the active master of the group of
// the session's database keeps (the replication columns 0): read here on
// that master, else from it by pipe operation 6 (1125 when it is not
// alive).
void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Records in use of every group's cache (no lock: a row may show a change
// half made).
void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Per group kept on this node, under the group mutex: the free-list head,
// then every free record along the list.
void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The local stores that belong to a global store (no lock).
void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The three store lists as the local system space holds them, walked under
// its mutex; the free list stops after 100000 rows.
void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_dropped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_TABLESPACES (and SYS_ALL_TABLESPACES): one row per open space in id
// order; SYS_DATAFILES (and its twin): one per file of each, in chain
// order, sizes in whole MB. Both under the space table's lock.
void sys_tablespaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_datafiles_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
