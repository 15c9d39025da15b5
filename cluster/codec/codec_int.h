// Shared by the expression and the plan codec: the thread's object table,
// the nesting guard and the checks of the readers.
#pragma once

#include <cstdint>

#include "cluster/codec/plan_codec.h"

struct TType;
struct LMVar;
struct Aggre;
struct CmpItem;
struct List;

namespace codec {

enum ObjKind : uint8_t { OBJ_NONE = 0, OBJ_SCAN = 1, OBJ_SUBLINK = 2 };

// Writer: the object's serial index (registering it; past MSG_OBJ_MAX
// objects the message is refused), or -1 when it is not in the message.
int32_t obj_register(void* obj);
int32_t obj_find(void* obj);
// Reader: the object rebuilt for index i (checked: below MSG_OBJ_MAX, not
// filled before); the places waiting for it receive it.
void obj_put(int32_t i, void* obj, ObjKind kind);
// Reader: *place receives object i now or when it is rebuilt; `node` is
// the referencing node, checked against the object at the message's end.
void obj_map(int32_t i, void** place, Eval* node);

[[noreturn]] void bad();
inline void check(bool ok) {
    if (!ok) bad();
}
// A count read from the message: 0..max, and no more items than the bytes
// left can hold at min_bytes each.
int32_t count(MsgReader& r, int64_t n, int32_t max, int32_t min_bytes);
// A type id that names a descriptor; with need_cmp the descriptor has a
// compare handler. 0 passes when zero_ok.
TType* type_of(int32_t id, bool need_cmp, bool zero_ok = false);
// 0 or a registered character set.
int32_t charset(uint32_t n);
// An expression that must be present.
Eval* need(Eval* e);
// A value record checked against its type: a fixed-width type's value has
// that width.
void get_value(MsgReader& r, LMVar* cell, int32_t type);
// The value record of a cell: put_var's, with the cell's ownership cleared.
void put_value(MsgWriter& w, const LMVar* cell);

// Nesting of one message's structures, bounded by MSG_NEST_MAX.
struct Nest {
    Nest();
    ~Nest();
};

// Aggregates by registry number.
int32_t aggr_number(Aggre* a);
Aggre* aggr_of(int32_t number);
// Compare items: i32 count, data of count 48-byte records; the reader
// chains them and sets their functions from the type and range number.
void put_cmp_items(MsgWriter& w, CmpItem* first);
CmpItem* get_cmp_items(MsgReader& r, int32_t& n, int32_t max_column);
// Further aggregate arguments: per aggregate u8 count and the expressions.
void put_extra(char* work, MsgWriter& w, List** extra, int32_t n);
List** get_extra(MsgReader& r, int32_t n);

// ROWNUM nodes of a rebuilt SubQry count its rows.
void bind_rownum(Eval* e, Scan* op);

}  // namespace codec
