// Paged vectors: elements of a fixed size kept in zero-filled pages, so that
// growing never moves an element. Element i is on page i / PAGE at i % PAGE.
// Pages and the page table come from the current context at the moment of
// growth; clear gives them back. A vector has no destructor: it lives in a
// context like everything else, and copying it hands over its pages.
//   XVector    256 elements a page, page table grown by 256 slots
//   XVector1K  1,024 elements a page, page table grown by 1,024 slots
//   XVector2   8,192 elements a page, page table grown by 1,024 slots
#pragma once

#include <cstdint>

// Makes room for one more element: allocates the first page table and page,
// or the next page (growing the table every `grow` pages). Returns the table.
void** xvec_grow(void** pages, int32_t& capacity, int32_t page_elems, uint32_t elem_size,
                 int32_t grow);
// Frees every page and the page table.
void xvec_free(void** pages, int32_t capacity, int32_t page_elems);

template <class T, int32_t PAGE, int32_t GROW>
struct PagedVector {
    T** pages = nullptr;
    int32_t capacity = 0;  // element slots in the allocated pages
    int32_t count = 0;

    void add(T value) {
        if (count == capacity)
            pages = (T**)xvec_grow((void**)pages, capacity, PAGE, sizeof(T), GROW);
        pages[count / PAGE][count % PAGE] = value;
        count++;
    }
    T& operator[](int32_t i) { return pages[i / PAGE][i % PAGE]; }
    const T& operator[](int32_t i) const { return pages[i / PAGE][i % PAGE]; }
    void clear() {
        if (pages) xvec_free((void**)pages, capacity, PAGE);
        pages = nullptr;
        capacity = count = 0;
    }
};

template <class T>
struct XVector : PagedVector<T, 256, 256> {};
template <class T>
struct XVector1K : PagedVector<T, 1024, 1024> {};
template <class T>
struct XVector2 : PagedVector<T, 8192, 1024> {};
