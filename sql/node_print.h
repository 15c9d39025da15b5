// Trees printed back to SQL text that the grammar reads again: raw
// expressions, constants and type names, raw queries, analysed queries,
// relations and expressions. A null node or a kind without a text form
// appends nothing; an unprintable constant raises error 850.
#pragma once

struct Node;
struct XString;

// Appends the text of node to out.
void node2str(Node* node, XString& out);
// The text of node as a new string of the current context, followed by two
// zero bytes; "" for a node without text.
char* strof(Node* node);
