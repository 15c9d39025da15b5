// Trees printed back to SQL text that the grammar reads again: raw
// expressions, constants and type names, raw queries, analysed queries,
// relations and expressions. A null node or a kind without a text form
// appends nothing; an unprintable constant raises error 850.
//
// The verbose printer of plan listings (verb_node2str) shares the
// conventions and routines of node2str but has its own set of kinds and
// writes a sub-query link as the name SublkExpr_n, recording the link's
// planned sub-query under that name instead of printing it.
#pragma once

#include <cstdint>

class Scan;
struct Node;
struct XString;
template <class T>
struct XVector;

// Appends the text of node to out.
void node2str(Node* node, XString& out);
// The text of node as a new string of the current context, followed by two
// zero bytes; "" for a node without text.
char* strof(Node* node);
// strof, with every name the analyser bound to a procedural variable
// printed as its placeholder (:n): the text procedural code stores for an
// embedded statement.
char* strof_binds(Node* node);
// The text of a builder as one block of the current context: its bytes and
// two zero bytes.
char* flatten_text(const XString& text);

// A sub-query met by the verbose printer: its planned root operator and
// its generated name.
struct VerbScan {
    Scan* scan;
    char name[24];  // "SublkExpr_%u", NUL-terminated
    int32_t kind;   // 1
};

// Appends the verbose text of node; each sub-query link met takes the name
// SublkExpr_<sublink_no>, advances the counter and adds a record to scans.
void verb_node2str(Node* node, XString& out, XVector<VerbScan>& scans, int& sublink_no);
// The same as a new string of the current context (two zero bytes after
// it). Records and counter changes made before an error stay.
char* verb_strof(Node* node, XVector<VerbScan>& scans, int& sublink_no);
