/*
 * Builds zero-filled, tagged nodes in a chosen memory context, with every allocator here ending in
 * mcNewNode, and makes and reads the literal Value nodes.
 */
#include "memory/node.h"

#include "memory/memctx.h"

Node* mcNewNode(MemCtx* mem, int32_t size, NodeTag tag) {
    // A refused allocation raises an error inside mc_alloc0, so the result is used unchecked; size
    // must cover at least the tag.
    Node* n = (Node*)mc_alloc0(mem ? mem : g_mem, (uint32_t)size);
    n->type = tag;
    return n;
}

Node* newNode(int32_t size, NodeTag tag) { return mcNewNode(curr_mem(), size, tag); }

Node* gNewNode(int32_t size, NodeTag tag) { return mcNewNode(g_mem, size, tag); }

Node* cataNewNode(int32_t size, NodeTag tag) { return mcNewNode(cata_mem, size, tag); }

static Value* make_text_value(NodeTag kind, char* text) {
    Value* v = (Value*)newNode(sizeof(Value), kind);
    v->val.str = text;
    return v;
}

Value* makeInteger(int32_t i) {
    Value* v = (Value*)newNode(sizeof(Value), T_Integer);
    // Writes four bytes of the datum; the other four stay zero from the allocation, even for a
    // negative i.
    v->val.ival = i;
    return v;
}

Value* makeNumeric(char* text) { return make_text_value(T_Numeric, text); }
Value* makeString(char* text) { return make_text_value(T_String, text); }
Value* makeHexString(char* text) { return make_text_value(T_HexString, text); }
Value* makeBitString(char* text) { return make_text_value(T_BitString, text); }

int64_t longVal(const Value* v) {
    if (v->type == T_Integer) return v->val.ival;
    // A one-byte integer or a NULL kind holds no text pointer: read its
    // datum as the number it is instead of following it.
    if (v->type == T_TinyInt) return v->val.bval;
    if (v->type == T_Null) return 0;
    const char* s = v->val.str;
    if (!s) return 0;
    bool neg = false;
    uint64_t r = 0;  // wraps without an overflow check
    for (; *s; s++) {
        // The sign is only remembered, so "12-3" gives -123, while "1.5" or "+7" returns 0 at the
        // first other character.
        if (*s == '-') neg = true;
        else if (*s >= '0' && *s <= '9') r = r * 10 + (uint64_t)(*s - '0');
        else return 0;
    }
    // Negating while unsigned lets "-9223372036854775808" reach the lowest int64_t without signed
    // overflow.
    return (int64_t)(neg ? 0 - r : r);
}
