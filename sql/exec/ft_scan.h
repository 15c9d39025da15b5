// The full-text index scan: the rows of a table whose indexed text matches
// one or more word patterns. Each pattern is computed and parsed at every
// begin into a tree of words and operators; the lets give the positions of
// the rows holding each word (or a longer word that begins with it), the
// operators combine the sets, and the result is fetched group by group as
// the other position-list scans fetch theirs.
//
// Pattern text (the grammar's pattern statement): words joined by '&' or
// ',' (both), '|' (either) and '^' or '-' (the first without the second);
// '[w]' is a word that an '&' may go without: "a & [b]" gives the rows of a
// when no row holds b. '&', ',', '|' and '^' share one level from the left;
// '-' binds more loosely. An integer is its decimal text, a keyword an
// ordinary word.
//
// Invariants:
//   1. The positions only narrow the candidates: the index keeps entries for
//      row images that are not (or no longer) the ones a reader sees (a
//      rolled-back change, another transaction's uncommitted one, a deletion
//      whose entries go only at commit). So every fetched row is matched
//      again against its own text, split as the index splits texts, and a
//      set difference is never taken from the index: "a - b" reads the rows
//      of a and drops those whose text holds b; and whether a row holds an
//      optional word is told by reading the rows its positions name.
//   2. A pattern that is NULL, empty, or has no positions gives no row.
//   3. A text that is not exactly one pattern (a ';', a second statement,
//      a syntax error, or longer than max_sql_size) is error 90; nothing of
//      it is ever run.
#pragma once

#include <cstdint>

#include "sql/exec/idx_scan.h"

// The full-text index layer the scan reads (storage/index/ftidx.h): set by
// the server's start; without it a full-text scan refuses (19067).
struct FtLetOps;
void set_ft_let_ops(const FtLetOps* ops);

// A parsed pattern: '&' both, '|' either, '^' the left without the right,
// 't' a word, '[' an optional word. none: this execution found no position
// for the node (an optional word the '&' above it then goes without).
struct FtPat {
    char op;
    uint8_t none;
    int32_t len;
    char* word;  // 't' and '[': in the session's character set
    FtPat* left;
    FtPat* right;
};

// The pattern of a text of that length (the session's character set), in
// the current memory context; error 90 when the text is not one pattern.
FtPat* parse_pattern(const char* text, int length);

// Whether a text whose words (in split order or counted) are words matches
// the pattern: a word matches a text word that begins with it.
struct Word;
bool ft_pat_match(const FtPat* p, const Word* words);

// CONTAINS(column, pattern) on a row that another path read (a full scan,
// another index, one side of a join) where a full-text index holds the
// column: the answer the index gives, never the substring test of the text
// function. mark names the index ("db.table.index", planted by the
// planner); text is the column's cell as the index reads it. NULL when
// either operand is NULL; an empty pattern matches nothing. An optional
// word counts when a row the statement sees holds it: the rows of the
// word's positions are read, as the scan reads them (invariant 1).
void ft_row_contains(LMVar* text, LMVar* pattern, const LMVar* mark, LMVar* res, char* work);
// The mark of index ix of table t for ft_row_contains.
void ft_contains_mark(Table* t, Index* ix, LMVar* out);

class FtIdxScan : public PosListScan {
public:
    // The patterns, all of which a row must match (their ANDs).
    Eval** patterns = nullptr;
    int32_t pattern_num = 0;
    // The output cell of the indexed column (the row's text for the match).
    int32_t text_cell = -1;

    FtIdxScan(MemCtx* mem, Index* index, Eval** targets, int target_num, IKey* plow, IKey* phigh, int pkey_num,
              IKey* slow, IKey* shigh, int skey_num, Eval** patterns, int pattern_num, int text_cell, Eval* filter,
              Eval* filter2, bool lock, uint16_t step, uint16_t dispatch);
    void init(char* work) override;
    bool next(char* work) override;
    void clean(char* work) override;

protected:
    void collect(char* work, Table* t, XVector1K<LPos>& out) override;

private:
    // Reads the rows of an optional word's positions to tell whether a row
    // this execution sees holds the word (invariant 1): no filter, no lock.
    UIdxScan probe;
    int32_t ft_off = 0;  // this scan's own slice after the position list's
    bool seen_in_a_row(char* work, Table* t, Index* ix, FtPat* word, XVector1K<long long>& gpos);
    XVector1K<long long> pat_rowpos(char* work, Table* t, Index* ix, FtPat* p, KeyRanges& parti,
                                    KeyRanges& subparti);
    XVector1K<long long> word_rowpos(char* work, Table* t, Index* ix, FtPat* p, KeyRanges& parti,
                                     KeyRanges& subparti);
};

// Passes begun by full-text index scans in this process (tests and
// benchmarks read it to tell the full-text path from a full scan).
extern std::atomic<int64_t> ft_idx_scan_begins;
