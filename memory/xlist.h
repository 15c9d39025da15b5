// XList: circular doubly linked list whose head and links are embedded in the
// records it chains. An empty list's next and prev point at the head itself.
#pragma once

struct XList {
    XList* next;
    XList* prev;
};

inline void xlist_init(XList* h) { h->next = h->prev = h; }
inline bool xlist_empty(const XList* h) { return h->next == h; }

// Links e right after the position p (at the head when p is the list head).
inline void xlist_insert_after(XList* p, XList* e) {
    e->next = p->next;
    e->prev = p;
    p->next->prev = e;
    p->next = e;
}

// Links e at the tail of the list h.
inline void xlist_append(XList* h, XList* e) { xlist_insert_after(h->prev, e); }

// Unlinks e and nulls its links, so "is it listed" reads as e->next != null.
inline void xlist_remove(XList* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

// The record that embeds link l as member `member`.
#define XLIST_ENTRY(l, type, member) \
    ((type*)((char*)(l) - __builtin_offsetof(type, member)))

// Moves every element of src to the front of dst, in src's order, and leaves
// src empty.
inline void ListMov2List(XList& dst, XList& src) {
    if (xlist_empty(&src)) return;
    XList* first = src.next;
    XList* last = src.prev;
    if (xlist_empty(&dst)) {
        dst.next = first;
        dst.prev = last;
        first->prev = &dst;
        last->next = &dst;
    } else {
        XList* old_first = dst.next;
        old_first->prev = last;
        last->next = old_first;
        dst.next = first;
        first->prev = &dst;
    }
    xlist_init(&src);
}
