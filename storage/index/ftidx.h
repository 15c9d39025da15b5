// Full-text indexes: vocabularies, word splitting, the full-text let store
// (word rows of row positions and occurrence counts), its redo records 62
// to 69 and the copy side of replica operations 33 to 40, and the index
// level that the table rows call. See ftlet.cpp for the row order and the
// invariants of a let, ftvoc.cpp for the vocabulary file.
#pragma once

#include <cstdint>

struct Store;
struct Index;
struct Record;
struct LMVar;
struct VStack;
struct Tablet;
template <class T>
struct XVector1K;

// ---- words (ftsplit.cpp) ----

// A word of a split text: its bytes point into the text, or into an
// upper-cased copy the word owns (owns set).
struct Word {
    Word* next;
    char* text;
    uint16_t len;
    uint16_t occurs;  // stays at 65535 once reached
    uint8_t owns;
};

// Word order: bytes as unsigned over the shorter length, then the shorter
// first; the empty word is below every other.
int ft_word_cmp(const char* a, int al, const char* b, int bl);

// ---- vocabularies (ftvoc.cpp) ----

struct VocWord {
    const char* p;
    int32_t len;
};
struct VocHead {
    int32_t word;   // index of the word equal to the head's prefix, -1 none
    int32_t nkids;  // children: byte | head << 8, ascending bytes
    int32_t first;  // index of the first child in the child array
};
struct VocableTable {
    VocableTable* next;
    char* name;
    int32_t word_num;
    char* text;
    VocWord* words;
    int32_t head_num;
    VocHead* heads;
    int32_t kid_num;
    uint32_t* kids;
};

// A vocabulary name is an identifier: ASCII letters, digits, '_' and '$',
// at most 128 bytes.
bool voc_name_ok(const char* name);
// Compiles ./LVOCA/<name>.TXT into ./LVOCA/<name>.VOC; with load, loads it.
// Errors are raised (1062, 1063, 1206; 71 for a bad name).
void compile_vocable_table(const char* name, bool load);
// The cached vocabulary of that name (ASCII case ignored), or the one read
// from its file and cached; null for a null name, or with the error recorded
// on the thread (1064, 1065) when it cannot be read.
VocableTable* load_vocable_table_of(const char* name);
// The child head of head h for byte c, or -1.
int voc_child(const VocableTable* v, int h, uint8_t c);

// ---- splitting (ftsplit.cpp) ----

enum { VOC_SHORTEST = 1, VOC_BOTH = 2, VOC_LONGEST = 4, VOC_LATIN_RUNS = 8, VOC_NUMBER_RUNS = 16 };

// Cuts text by the vocabulary's words (mode: the flags above); with count
// each distinct word once with its occurrences, in hash order, else every
// word in text order. Words live in the current memory context.
Word* split_text_by_voc_tab(const char* text, int length, const VocableTable* voc, int mode, bool count);
// Cuts text into grams of word_len characters of CJK text and runs of
// Latin words and numbers (upper-cased); always counted.
Word* split_text_by_len(const char* text, int length, int word_len, bool count);
// Frees a word list (and the copies the words own).
void free_words(Word* list);

// ---- the let store (ftlet.cpp) ----

// Page kinds of a full-text let.
enum { FT_LEAF = 11, FT_NODE = 12, FT_NODE_OF_LEAVES = 13 };
enum { FT_ITEM = 10, FT_ROW_ITEMS = 32, FT_BUILD_ITEMS = 24, FT_WORD_MAX = 1023, FT_OCC_CAP = 127 };

// Leaf word row: byte 0 bits 0-5 the item count, bits 6-7 the low bits of
// the word length; byte 1 the word length >> 2; the word; then items of an
// int64 row position (-p-2 once deleted) and an int16 occurrence count, in
// ascending decoded position.
inline int ftl_items(const void* r) { return ((const uint8_t*)r)[0] & 63; }
inline int ftl_wlen(const void* r) {
    const uint8_t* b = (const uint8_t*)r;
    return b[1] * 4 + (b[0] >> 6);
}
inline const char* ftl_word(const void* r) { return (const char*)r + 2; }
inline char* ftl_item(void* r, int i) { return (char*)r + 2 + ftl_wlen(r) + FT_ITEM * i; }
// A row's bytes: 2 + word + 10 per item; the empty word's sentinel row is 4.
int ftl_len(const void* r);
// The position a stored value stands for (a deleted one is stored as -p-2).
inline long long ft_decode(long long v) { return v < 0 ? -v - 2 : v; }

// A one-item word row in the current context.
void* make_ft_irow(const char* word, int len, long long rowpos, int occurs);

// Results: 0 done, 47 the let is full, 1132 not the major copy, 802 nothing
// deleted.
int ftlet_insert_item(Store* s, const Word* word, long long rowpos);
// A delete marks one live item of the word and position (the first found);
// 47 from a let marked full, as btlet_delete.
int ftlet_delete(Store* s, const void* one_item_row, bool in_full = false);
// Appends the live row positions stored under every word that begins with
// word (a prefix scan; the empty word finds nothing).
void ftlet_get_rowposs(Store* s, const char* word, int length, XVector1K<long long>& out);
// The let record of a local let, making its empty tree first when it has none.
void* get_ftlet_info(unsigned short node, unsigned int store_no, int n);
void ftlet_init_root_page(Store* s, bool log, bool sync);
unsigned ftlet_get_irow_num(Store* s);
void ftlet_rebuild_nlblks(Store* s, int size_hint, bool log);
uint64_t xlog_reg_ft_insert_row(unsigned long long change, unsigned int store_no, short page, short slot,
                                const void* row, int length);

// ---- replica sync, copy side, operations 33 to 40 ----
// Checks one payload (the bytes after the dsync header) and applies it; a
// malformed payload raises 329.
void on_sync_ftlet(int op, unsigned int store_no, const void* payload, int length);

// ---- index level (ftidx.cpp) ----
// The words of a record's text column (null for NULL or empty text).
Word* ftidx_words_of(Index* index, Record* rec);
// The same for one cell of the indexed column (a row's, or a scan's output
// cell; a LOB column in its row form or as a descriptor).
Word* ftidx_words_of_cell(Index* index, LMVar* cell);
// The words of a text cell split as an index splits them: by the
// vocabulary when there is one, else into grams of word_len; lob: the cell
// holds a LOB column (its row form or a descriptor), whose text is loaded.
Word* ft_words_of_text(LMVar* cell, bool lob, const VocableTable* voc, int word_len);
// Marks the one position of a one-item word row deleted once: in the first
// of the lets of slot that can hold the word where it is stored live.
void ftidx_del_irow(Index* index, int slot, void* one_item_row);
// The major copies of the lets of slot that can hold rows of the word (or of
// words that begin with it): the scan's reader walks them with
// ftlet_get_rowposs. Null with count 0 when none.
Tablet* pick_ftlets(Index* index, int slot, const char* word, int& count, int read_mode);
void delay_del_ftidx(void* item, bool ok);

// The full-text index as the executor's scan reads it (set_ft_let_ops,
// sql/exec/ft_scan.h; the server's start sets it): the major copies of the
// lets of a slot that can hold the word or longer words that begin with
// it, the positions a let stores under those words, and the words of one
// cell of the indexed column split as the index splits texts (in the
// current context; freed with free_words).
template <class T>
struct XVector;
struct FtLetOps {
    void (*pick_ftlets)(Index* index, int slot, const char* word, XVector<Tablet>& out, int read_mode);
    void (*ft_rowposs)(Store* s, const char* word, int length, XVector1K<long long>& out);
    Word* (*ft_words)(Index* index, LMVar* cell);
    void (*free_words)(Word* list);
};
extern const FtLetOps ftidx_let_ops;

// ---- the streamed build (ftidx_build.cpp) ----
// A sorted stream of one-item word rows, in word then row position order;
// next answers null at its end (a row stays the stream's until the next call).
struct FtStream {
    void* (*next)(void* ctx);
    void* ctx;
};
// Merges the streams into the lets of slot (its head gstore first, then lets
// appended to its chain), folding the items of one word into rows of at most
// 24; a let is closed once half a chunk of rows has gone into it.
void build_ftidx_streams(Index* index, int slot, FtStream* streams, int count);
// The order of the streams' rows: word, then row position.
int ft_cmp_stream_rows(const void* a, const void* b);
// Every row of local store store_no the scans see (the build's visibility,
// as bt_store_irows), its text column col (of type col_type; lob: a LOB
// column) split as the index splits texts (ft_words_of_text): one one-item
// word row (make_ft_irow) per distinct word with its occurrences, handed
// to fn.
void ft_store_irows(uint32_t store_no, int32_t col, int32_t col_type, bool lob, const VocableTable* voc,
                    int32_t word_len, void (*fn)(void* arg, void* row, int length), void* arg);
