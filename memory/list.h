// List: the general-purpose sequence of cells. A list is named by its first
// cell (the head); the empty list is null, and every routine accepts null.
// The head's tail points at the last cell, which makes appending constant
// time; the tail field of any other cell means nothing. Routines that may
// change the head return it: callers always store the result.
//
// One cell type serves three families that share the datum: pointer lists
// (plain names), 32-bit integer lists (names ending in i) and 64-bit lists
// (names ending in l). Cells are blocks of a memory context (zeroed when
// made), so any routine can free a cell through its owner header and lists
// whose cells come from different contexts can be joined. The data that
// cells point to are never copied or freed, except by freeListD.
#pragma once

#include <cstdint>

struct MemCtx;

struct List {
    List* next;  // null in the last cell
    List* tail;  // the last cell; meaningful in the head only
    union {
        void* ptr;
        int32_t ival;
        int64_t lval;
    } datum;
};

// Cells from the current context.
List* lcons(void* p, List* list);
List* lconsi(int32_t v, List* list);
List* lappend(List* list, void* p);
List* lappendi(List* list, int32_t v);
List* lappendl(List* list, int64_t x);
List* linserti(List* list, int32_t v);
// Cells from the given context (not null).
List* mc_lcons(MemCtx* mem, void* p, List* list);
List* mc_lappend(MemCtx* mem, List* list, void* p);
List* mc_lappendi(MemCtx* mem, List* list, int32_t v);
List* mc_lappendl(MemCtx* mem, List* list, int64_t x);
// Cells from the catalog context, for lists held by cached catalog objects.
List* cata_lcons(void* p, List* list);
List* cata_lappend(List* list, void* p);
List* cata_lappendi(List* list, int32_t v);

// Joins list2 after list1 in place (nothing copied); the same non-null list
// twice raises error 21.
List* lconc(List* list1, List* list2);
// Datum at 0-based position n; null past the end; n <= 0 gives the head's.
void* nth(int32_t n, List* list);
// As nth without a bounds check: the list has more than n cells.
int32_t nthi(int32_t n, List* list);
int64_t nthl(int32_t n, List* list);
int32_t length(List* list);
// Frees the cells (freeListD: each non-null datum first, itself a context block).
void freeList(List* list);
void freeListD(List* list);
bool member(void* p, List* list);
bool int_member(int32_t v, List* list);
bool long_member(int64_t x, List* list);
// 0-based position of the first cell holding the value, -1 when none.
int32_t member_no(void* p, List* list);
int32_t int_member_no(int32_t v, List* list);
// Unlinks and frees the first cell holding the value (not the datum).
List* lremove(void* p, List* list);
List* lremovei(int32_t v, List* list);
// Keeps the first n cells (the rest are not freed); n <= 0 gives null.
List* ltruncate(int32_t n, List* list);
// Whether every integer of list1 occurs in list2.
bool is_subseti(List* list1, List* list2);
