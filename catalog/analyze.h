// ANALYZE and fast index analysis: the analysing node's side. The nodes
// that hold a table's stores (or an index's lets) sample and sort the values
// of the analysed columns and stream them back, one stream per slice of
// tablets; this side merges the sorted streams column by column, counts the
// values, the distinct values and the repeated runs, keeps the most common
// values, picks histogram bounds and writes each column's statistics row.
//
// Stream of an ANALYZE sample (pipe operation 54): one byte (0, or not 0
// when the remote sort could not hold the sample), then per column two u64
// counts (non-null values, sampled rows) and the column's non-null,
// non-empty values in ascending order, each a u16 length and its bytes,
// ended by a u16 0. Stream of a fast index analysis (pipe operation 55): per
// column an i64 entry count and the values the same way. Integers in host
// byte order.
#pragma once

#include <cstdint>

#include "storage/tablet.h"

struct Table;
struct Index;
struct McvTab;
struct Histo;
struct LMVar;
struct Eval;
template <class T>
struct XVector;

// One stream of sorted samples. read raises on a short or failed read.
class SampleStream {
public:
    virtual ~SampleStream() = default;
    virtual void read(void* buf, uint32_t n) = 0;
    virtual void stop() = 0;
    virtual void abort() = 0;
};

// A stream over bytes already received (the calls within one node).
class BytesStream : public SampleStream {
public:
    BytesStream(const char* data, uint32_t len) : p_(data), end_(data + len) {}
    void read(void* buf, uint32_t n) override;
    void stop() override {}
    void abort() override {}

private:
    const char* p_;
    const char* end_;
};

// The sampling side of one slice of a table's tablets on their node (pipe
// operation 54; the storage sampling scan) and of one slice of an index's
// lets (pipe operation 55): both sql/exec/tab_scan.h; tablets and lets of
// another node are read there over the pipe (cluster/pipe/pipe_stat.cpp).

// ---- ANALYZE ----
// The table's tablets (heap tables only).
void count_tablet(Table* table, XVector<Tablet>& out);
// Raises the interval k until the sample of the tablets fits 70% of the
// storage nodes' data buffers ("AnaTabWarning" above 20).
void adjust_rate(int32_t& k, int32_t storage_nodes, int32_t tablets);
// The slices of sorted tablets that get a pipe each: per node, one pipe,
// or with degree c > 0 and more than 2c tablets c pipes of run / c tablets
// and one for the rest. Each slice is {first index, count}.
struct TabletSlice {
    int32_t first;
    int32_t count;
};
void plan_pipes(const XVector<Tablet>& tablets, int32_t degree, XVector<TabletSlice>& out);
// Offers one run of equal values to the MCV list (kept sorted by count,
// largest first; among equal counts the earlier value stays ahead).
void gather_track_list(McvTab* mcv, int32_t pos, int32_t run);
// Analyses the columns from streams that are already open, one per slice;
// writes each column's row (record_result) and stops the streams. Errors
// abort every stream and pass to the caller.
void analyze_columns_from(Table* table, const int32_t* cols, int32_t ncols, int32_t interval, int32_t mode,
                          int32_t buckets, bool skip, SampleStream** streams, int32_t nstreams);
// Splits the columns into groups that fit half the storage nodes' shared
// memory and analyses each group; an error ends the analysis with that
// error after the groups already written.
void analyze_column_group(Table* table, const int32_t* cols, int32_t ncols, int32_t interval, int32_t buckets,
                          int32_t storage_nodes, XVector<Tablet>& tablets, int32_t mode, int32_t degree,
                          bool skip);
// ANALYZE of listed columns of an opened table, in the caller's transaction.
void do_analyze_table(Table* table, const int32_t* cols, int32_t ncols, int32_t interval, int32_t buckets,
                      bool auto_interval, int32_t degree);

// ---- fast index analysis ----
// One index from streams already open (one per node of its lets): MAX_VAL
// and MIN_VAL of its analysed key columns, and with all set REPET_RATE and
// DISPERSION. Errors abort the streams and pass on.
void fast_analyze_from(Table* table, Index* index, int32_t interval, bool all, SampleStream** streams,
                       int32_t nstreams);
void fast_analyze_index(Table* table, Index* index, int32_t mode, int32_t interval, bool all);
// Every valid B-tree index of the table, in a transaction of its own; never
// raises (failures are traced and rolled back).
void fast_analyze_indexes(int32_t db, int32_t table_id, int32_t mode, int32_t interval, bool all);
