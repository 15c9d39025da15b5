/*
 * Builds, searches, edits and frees singly linked lists whose head also points at the last cell.
 * Most insertions make a zeroed cell, store one datum member and pass it to cons_cell or
 * append_cell, which keep the head's tail current; linserti links cells beyond the head itself.
 * Removals go through unlink_cell, which hands the tail on when the head goes. Cells carry no type
 * mark, so a list must be read through the datum member it was built with.
 */
#include "memory/list.h"

#include <cstdlib>

#include "memory/mem_ext.h"
#include "memory/memctx.h"

// Zeroed memory gives the cell a null next, which append_cell relies on because it never sets that
// field.
static inline List* new_cell(MemCtx* mem) { return (List*)mc_alloc0(mem, sizeof(List)); }

static List* cons_cell(List* c, List* list) {
    c->tail = list ? list->tail : c;
    c->next = list;
    return c;
}

static List* append_cell(List* c, List* list) {
    if (!list) {
        c->tail = c;
        return c;
    }
    // The old last cell is reached through tail, so it must be linked before tail moves on.
    list->tail->next = c;
    list->tail = c;
    return list;
}

List* lcons(void* p, List* list) {
    List* c = new_cell(curr_mem());
    c->datum.ptr = p;
    return cons_cell(c, list);
}

List* mc_lcons(MemCtx* mem, void* p, List* list) {
    List* c = new_cell(mem);
    c->datum.ptr = p;
    return cons_cell(c, list);
}

List* lconsi(int32_t v, List* list) {
    List* c = new_cell(curr_mem());
    c->datum.ival = v;
    return cons_cell(c, list);
}

List* cata_lcons(void* p, List* list) { return mc_lcons(cata_mem, p, list); }

List* lappend(List* list, void* p) {
    List* c = new_cell(curr_mem());
    c->datum.ptr = p;
    return append_cell(c, list);
}

List* mc_lappend(MemCtx* mem, List* list, void* p) {
    List* c = new_cell(mem);
    c->datum.ptr = p;
    if (list && !list->tail) {
        // A head whose tail was never set: find the last cell by walking.
        List* last = list;
        while (last->next) last = last->next;
        list->tail = last;
    }
    return append_cell(c, list);
}

List* lappendi(List* list, int32_t v) {
    List* c = new_cell(curr_mem());
    c->datum.ival = v;
    return append_cell(c, list);
}

List* mc_lappendi(MemCtx* mem, List* list, int32_t v) {
    List* c = new_cell(mem);
    c->datum.ival = v;
    return append_cell(c, list);
}

List* lappendl(List* list, int64_t x) {
    List* c = new_cell(curr_mem());
    c->datum.lval = x;
    return append_cell(c, list);
}

List* mc_lappendl(MemCtx* mem, List* list, int64_t x) {
    List* c = new_cell(mem);
    c->datum.lval = x;
    return append_cell(c, list);
}

List* cata_lappend(List* list, void* p) { return mc_lappend(cata_mem, list, p); }

List* cata_lappendi(List* list, int32_t v) { return mc_lappendi(cata_mem, list, v); }

List* linserti(List* list, int32_t v) {
    List* c = new_cell(curr_mem());
    c->datum.ival = v;
    List* prev = nullptr;
    List* at = list;
    // Stops at the first value not below v, so an ascending list stays ascending: 5 put into 3, 5,
    // 9 lands between 3 and the old 5.
    while (at && at->datum.ival < v) {
        prev = at;
        at = at->next;
    }
    // Covers the empty list as well as a v not above the head's value; the new cell becomes the
    // head.
    if (!prev) return cons_cell(c, list);
    c->next = at;
    prev->next = c;
    if (!at) list->tail = c;
    return list;
}

List* lconc(List* list1, List* list2) {
    if (!list1) return list2;
    if (!list2) return list1;
    // Joining a list to itself would link its last cell back to its head, and later walks would
    // never end.
    if (list1 == list2) {
        lm_raise(3, ERR_NCONC);
        abort();
    }
    list1->tail->next = list2;
    list1->tail = list2->tail;
    return list1;
}

void* nth(int32_t n, List* list) {
    for (int32_t i = 0; list && i < n; i++) list = list->next;
    // A null result can also be a null pointer stored in the cell, so it does not prove that n is
    // past the end.
    return list ? list->datum.ptr : nullptr;
}

int32_t nthi(int32_t n, List* list) {
    for (int32_t i = 0; i < n; i++) list = list->next;
    return list->datum.ival;
}

int64_t nthl(int32_t n, List* list) {
    for (int32_t i = 0; i < n; i++) list = list->next;
    return list->datum.lval;
}

int32_t length(List* list) {
    int32_t n = 0;
    for (; list; list = list->next) n++;
    return n;
}

void freeList(List* list) {
    while (list) {
        List* next = list->next;
        mc_free(list);
        list = next;
    }
}

// Each datum block may occur only once in the list, since every occurrence is freed.
void freeListD(List* list) {
    while (list) {
        List* next = list->next;
        if (list->datum.ptr) mc_free(list->datum.ptr);
        mc_free(list);
        list = next;
    }
}

bool member(void* p, List* list) {
    for (; list; list = list->next)
        if (list->datum.ptr == p) return true;
    return false;
}

bool int_member(int32_t v, List* list) {
    for (; list; list = list->next)
        if (list->datum.ival == v) return true;
    return false;
}

bool long_member(int64_t x, List* list) {
    for (; list; list = list->next)
        if (list->datum.lval == x) return true;
    return false;
}

int32_t member_no(void* p, List* list) {
    for (int32_t i = 0; list; list = list->next, i++)
        if (list->datum.ptr == p) return i;
    return -1;
}

int32_t int_member_no(int32_t v, List* list) {
    for (int32_t i = 0; list; list = list->next, i++)
        if (list->datum.ival == v) return i;
    return -1;
}

// Unlinks cell `at` (whose predecessor is prev, null for the head) and frees it.
static List* unlink_cell(List* list, List* prev, List* at) {
    if (!prev) {
        List* second = at->next;
        // The second cell becomes the head, and its own tail was not kept current, so it takes the
        // old head's. Removing the only cell returns null.
        if (second) second->tail = at->tail;
        mc_free(at);
        return second;
    }
    prev->next = at->next;
    if (list->tail == at) list->tail = prev;
    mc_free(at);
    return list;
}

List* lremove(void* p, List* list) {
    // Returning at the first match also keeps the loop's step from reading the freed cell.
    for (List *prev = nullptr, *at = list; at; prev = at, at = at->next)
        if (at->datum.ptr == p) return unlink_cell(list, prev, at);
    return list;
}

List* lremovei(int32_t v, List* list) {
    for (List *prev = nullptr, *at = list; at; prev = at, at = at->next)
        if (at->datum.ival == v) return unlink_cell(list, prev, at);
    return list;
}

List* ltruncate(int32_t n, List* list) {
    if (n <= 0) return nullptr;
    List* at = list;
    // With n = 2 on a, b, c the loop steps once and b becomes the last cell; a list shorter than n
    // leaves at null and stays unchanged.
    for (int32_t i = 1; at && i < n; i++) at = at->next;
    if (at) {
        at->next = nullptr;
        list->tail = at;
    }
    return list;
}

bool is_subseti(List* list1, List* list2) {
    // An empty list1 gives true, and repeated values in list1 need only one occurrence in list2.
    for (; list1; list1 = list1->next)
        if (!int_member(list1->datum.ival, list2)) return false;
    return true;
}
