// The page tree of a let store is shared by the B-tree and the bitmap lets:
// the same page layout, descent path, two-phase page split, non-leaf
// rebuild, bulk build, row split and redo replay. What differs is the shape
// of the rows (where the length and the key offsets sit, where a non-leaf
// row keeps its child page), the page kinds and the redo record types; a
// LetForm names them, and the shared routines take one.
#pragma once

#include <cstdint>

struct Store;
struct Buffer;
struct Block;
struct GStore;
struct VStack;
struct MemCtx;

struct LetForm {
    int lhdr;      // offset of a leaf row's key offsets (its length just before)
    int nlhdr;     // the same in a non-leaf row
    int child_at;  // offset of a non-leaf row's int16 child page
    uint8_t leaf, node, node_of_leaves;
    uint16_t x_root, x_insert, x_split1, x_image;
    // The minimum leaf row a let's first leaf starts with.
    const uint8_t* min_leaf;
    int min_leaf_len;
    // The separator of a leaf starting with row, child page child (current
    // context), and the let record of a let whose first row is row.
    void* (*make_sep)(const void* leaf_row, int16_t child, int n);
    void* (*make_let)(const void* leaf_row, uint32_t gsto_no, int n);
    // Forms whose rows keep no length field before their key offsets (the
    // full-text word rows) give their lengths, their minimum row test and
    // their separator size here; null: the field at lhdr - 2 (nlhdr - 2),
    // a first key offset of 0, and the offsets' form.
    int (*lrow_len)(const void* row) = nullptr;
    int (*nlrow_len)(const void* row) = nullptr;
    bool (*is_min)(const void* leaf_row) = nullptr;
    int (*sep_size)(const void* leaf_row, int n) = nullptr;
    // The minimum separator of an empty tree's root (null: the non-leaf
    // header with child 1 and one empty key offset).
    const uint8_t* min_sep = nullptr;
    int min_sep_len = 0;
    // Records of a root and of a row insert carry int32 lengths and their
    // bytes from offset 28 (the full-text records), not int16 lengths.
    bool wide_recs = false;
    int leaf_len(const void* row) const;
    int nl_len(const void* row) const;
    bool min_row(const void* leaf_row) const;
    bool is_kind(int k) const { return k == leaf || k == node || k == node_of_leaves; }
};

extern const LetForm bt_form;
extern const LetForm bmp_form;
extern const LetForm ft_form;

// A copy of a non-leaf row with its child set to child (current context).
void* let_copy_nlrow(const LetForm& f, const void* row, int16_t child);
// Separator bytes (its length + 4) of a leaf that starts with row.
int let_sep_size(const LetForm& f, const void* leaf_row, int n);
// Pages 0 and 1 of an empty tree of the form (btlet_page.cpp).
void let_init_pages(const LetForm& f, Store* s, uint64_t change, uint64_t pos);
// A leaf row of the form from n columns (a null data[j] is a NULL column)
// and the row position, from mem; longer than max_len raises.
void* let_lay_out(const LetForm& f, int max_len, int n, const char** data, const int* lens, long long rowpos,
                  MemCtx* mem);

// Inserts row at slot of the latched leaf page, splitting pages up the path
// (btlet_ins.cpp). before_change runs once every page is held and checked,
// before any page changes (the replica message of a major copy).
void let_split_insert(const LetForm& f, Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf,
                      const void* row, int n, void (*before_change)(void*), void* ctx);

// The non-leaf levels over a chain of filled leaves from page 1.
void let_rebuild_nlblks(const LetForm& f, Store* s, int n, int size_hint, bool log);
// Divides the let in local store store_no between the major copies of lower
// and upper; the upper let's record (current context).
void* split_let(const LetForm& f, uint32_t store_no, GStore& lower, GStore& upper, int n);
uint32_t let_get_irow_num(Store* s);

// The bodies of a root record and of a row insert record in the form's
// layout (current context; mc_free them).
uint8_t* let_rec_root(const LetForm& f, uint64_t c, uint32_t store_no, const void* x, int xl, const void* y, int yl);
uint8_t* let_rec_insert(const LetForm& f, uint64_t c, uint32_t store_no, int16_t page, int16_t slot, const void* row,
                        int len);

// Redo replay shared by the forms (btlet_redo.cpp): the root rebuilt from
// two rows, a row inserted, the lower part of a split kept, a page image.
int let_redo_root(const LetForm& f, void* rec);
int let_redo_insert(const LetForm& f, void* rec);
int let_redo_split1(const LetForm& f, void* rec);
int let_redo_split2(const LetForm& f, void* rec);
// A record that changes one existing page of the form: change runs only on
// a page of the form older than the record (and stamps it when it answers
// true); the store's counter follows the record. page_of tells the checked
// page. init rewrites pages 0 and 1 of a record that makes an empty tree.
int let_redo_on_page(const LetForm& f, void* rec, int16_t page, bool (*change)(Store*, Block*, void*), void* ctx);
int let_redo_init(void* rec, void (*init_pages)(Store*, uint64_t change, uint64_t pos));
// The copy side of the shared tree changes (btlet_redo.cpp): a row put into
// a page, the lower part of a split kept, a page image; each checked first.
void on_sync_let_insert(const LetForm& f, uint32_t store_no, int16_t page, int16_t slot, const void* row, int length);
void on_sync_let_split1(const LetForm& f, uint32_t store_no, int16_t page, int16_t new_page, int16_t kept);
void on_sync_let_split2(const LetForm& f, uint32_t store_no, int16_t page, void* image, int D, void* slots, int S);
// A copy of n bytes of a copy-side message in the current context, freed
// when it goes (btlet_redo.cpp).
struct LetBytes {
    char* p;
    LetBytes(const char* from, int n);
    ~LetBytes();
    LetBytes(const LetBytes&) = delete;
    LetBytes& operator=(const LetBytes&) = delete;
};
// The local store of a copy-side message (null when it is not a copy), and
// the checks of a page number and a descent path (329).
Store* let_copy_store(uint32_t store_no);
void let_check_page(Store* s, int32_t page);
void let_check_path(Store* s, const VStack& path);
// The checks of a row before it goes into a page of the given kind.
void let_check_row(const LetForm& f, Store* s, int32_t page, int kind, const void* row, int len);
