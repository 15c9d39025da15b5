// EXPLAIN and EXPLAIN VERBOSE: the operator tree of a planned statement as
// one text value of the one-column result "plan_path". Nothing of the
// statement runs.
//
// A plan line is the level (EXPLAIN) or the running line number (VERBOSE)
// left-aligned in a field of 2L+2 characters for level L (L capped at 200),
// then the operator's label; lines are joined by "\r\n" and the text does
// not end with one. VERBOSE adds after each plan a Tips section with the
// conditions of the operators as SQL text and a section per sub-query met
// in them (named SublkExpr_n), and after a SELECT's plan a Target section
// per select-list item that is a sub-query.
#pragma once

#include <cstdint>

class Scan;
struct DMLNode;
struct XString;
struct VerbScan;
template <class T>
struct XVector;

// What a label is made of; the readers of the operator classes fill it
// (a null table or index name: the object is not opened, its id is shown).
struct OpLabel {
    int32_t kind;
    uint16_t step;
    uint16_t input;
    double cost;
    double rows;
    const char* table;   // opened table's name, or null
    const char* index;   // opened index's name, or null
    int32_t table_id;
    int32_t index_id;
    int32_t jtype;       // joins: 1 left, 2 full, 3 right outer
    int32_t setop;       // 1 union, 2 intersect, 3 except
    bool all;
    int32_t dir;         // links
    const char* name;    // WITH query, remote, virtual table
};

// Appends the label of one operator; a kind without a label appends nothing
// and returns false.
bool explain_label(const OpLabel& l, XString& out);
// The label facts of an operator as its class keeps them.
OpLabel op_label(Scan* op);

// Appends the label of op and, below it, the lines of its inputs; depth is
// one more than op's level. A null op appends nothing.
void form_explain_str(Scan* op, int depth, XString& text);
// The VERBOSE walk: lines numbered through `line`, the tips of each operator
// into `tips`, the sub-queries met in them into `sub_plans`.
void form_explain_str(Scan* op, int depth, int& line, XString& text, XString& tips, XVector<VerbScan>& sub_plans,
                      int& sub_query_counter);
// The head of a tip line: n left-aligned in four characters (only its first
// four digits when longer); returns buf (room for 5 bytes).
char* head_tips(char* buf, int n);
// One VERBOSE plan section of root: optional heading, numbered lines from
// first_line, the Tips section, an empty line, then the sections of the
// sub-queries its tips met (depth first).
void scan_verbose(const char* heading, Scan* root, int depth, int first_line, XString& text, int& sub_query_counter);

// The plan text of a planned statement (empty for a statement without an
// operator tree), without sending it.
void explain_text(DMLNode* node, bool verbose, XString& text);
// Build the text and send it to the running thread's session.
void dml_explain(DMLNode* node);
void dml_explain_verbose(DMLNode* node);
