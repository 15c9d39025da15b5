// Readers of the compiled image; see image.h.
#include "procedural/interpreter/image.h"

#include "catalog/routine.h"

const CodeSrcPos* get_pos_by_ip(const Procedure* proc, int32_t ip) {
    if (!proc || proc->pos_num <= 0 || !proc->positions) return nullptr;
    const CodeSrcPos* pos = proc->positions;
    int32_t lo = 0, hi = proc->pos_num - 1;
    // Binary search for the last entry starting at or before ip; the table
    // is sorted by first_ip and the ranges do not overlap.
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (pos[mid].first_ip <= ip) lo = mid;
        else hi = mid - 1;
    }
    if (pos[lo].first_ip <= ip && ip <= pos[lo].last_ip) return &pos[lo];
    return nullptr;
}
