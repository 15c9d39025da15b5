/*
 * Builds text by copying it into the last chunk and adding another whenever that one is full.
 * add_chunk only allocates and records the chunk; append raises room itself, so the two must stay
 * paired. tostr joins the chunks into one block, and the destructor frees them.
 */
#include "memory/xstring.h"

#include <cstring>

#include "memory/memctx.h"

enum { XS_CHUNK = 1024, XS_PAGE = 256 };

void XString::add_chunk() {
    MemCtx* mem = curr_mem();
    char* chunk = (char*)mc_alloc(mem, XS_CHUNK);
    if (chunks == capacity) {
        if (!dir) {
            dir = (char***)mc_alloc0(mem, XS_PAGE * sizeof(char**));
            dir[0] = (char**)mc_alloc0(mem, XS_PAGE * sizeof(char*));
            capacity = XS_PAGE;
        } else {
            // At capacity 256 this is 1, so dir[1] gets the new page; at 65,536 it is 256, the
            // directory is full and grows to 512 slots.
            int32_t pages = capacity / XS_PAGE;
            // Grown by its owner: the current context may have changed since.
            if (pages % XS_PAGE == 0)
                dir = (char***)mc_realloc(mc_owner(dir), dir, (uint32_t)(pages + XS_PAGE) * sizeof(char**));
            dir[pages] = (char**)mc_alloc0(mem, XS_PAGE * sizeof(char*));
            capacity += XS_PAGE;
        }
    }
    dir[chunks / XS_PAGE][chunks % XS_PAGE] = chunk;
    chunks++;
}

XString& XString::operator+=(const char* text) { return append(text, strlen(text)); }

XString& XString::append(const char* text, size_t n) {
    if (room == 0) {
        add_chunk();
        room = XS_CHUNK;
    }
    while (n) {
        int32_t free = room - length;
        char* last = dir[(chunks - 1) / XS_PAGE][(chunks - 1) % XS_PAGE];
        // An exact fit takes the branch below, which leaves length equal to room; the next append
        // then finds free = 0 and adds a chunk.
        if ((size_t)free > n) {
            memcpy(last + length % XS_CHUNK, text, n);
            length += (int32_t)n;
            break;
        }
        if (free > 0) {
            memcpy(last + length % XS_CHUNK, text, (size_t)free);
            length += free;
            text += free;
            n -= (size_t)free;
            if (!n) break;
        }
        add_chunk();
        room += XS_CHUNK;
    }
    return *this;
}

char* XString::tostr() const {
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)length + 2);
    int32_t full = length / XS_CHUNK;
    char* p = out;
    for (int32_t c = 0; c < full; c++, p += XS_CHUNK)
        memcpy(p, dir[c / XS_PAGE][c % XS_PAGE], XS_CHUNK);
    // A length of 2,048 ends on a chunk boundary: slot 2 may hold no chunk, so nothing more is
    // copied.
    if (length % XS_CHUNK) memcpy(p, dir[full / XS_PAGE][full % XS_PAGE], length % XS_CHUNK);
    out[length] = 0;
    return out;
}

XString::~XString() {
    if (dir) {
        // Chunks go before the pages, which hold their pointers.
        for (int32_t c = 0; c < chunks; c++) mc_free(dir[c / XS_PAGE][c % XS_PAGE]);
        for (int32_t pg = 0; pg < capacity / XS_PAGE; pg++) mc_free(dir[pg]);
        mc_free(dir);
    }
    dir = nullptr;
    capacity = chunks = length = room = 0;
}
