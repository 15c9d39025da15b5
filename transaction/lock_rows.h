// Rows of the local lock tables: SYS_LOCKS (an item's grant counts and its
// node-level modes), SYS_LOWNERS (one row per ownership) and SYS_LWAITERS
// (one row per queued thread). Each row starts with NODEID, LOCK_TYPE (the
// top four bits of the lock id) and LOCK_ID (the id without them).
#pragma once

#include <cstdint>

struct MemCtx;
struct SRow;
template <class T>
struct XVector;

void sys_locks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_lowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_lwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The master-side tables SYS_GLOCKS (per-mode node counts), SYS_GOWNERS
// (one row per owning node) and SYS_GWAITERS (one row per waiting node;
// nodes queue only with the cluster transport, so it is empty here).
void sys_glocks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_gowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_gwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// A mode set (bit m for mode m) as "S,IX"; empty for none. out holds 24.
void lock_modes_text(uint16_t mask, char* out);
// "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d". out holds 96.
void lock_counts_text(const int16_t granted[5], char* out);
