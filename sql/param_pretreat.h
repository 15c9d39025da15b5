// Numbering of the anonymous parameter markers of a raw parse tree.
#pragma once

struct Node;

// Walks the raw tree under node and replaces every anonymous marker ("?",
// ParamNode kind 0) by a host-variable Ident (kind 6) numbered next_no,
// next_no + 1, ... in the order of the walk; next_no is never reset, so
// successive calls continue the numbering. A marker at the top replaces node
// itself. depth counts the levels entered (0 on the outermost call); more than
// 2048 raises 1215, with the replacements made so far kept.
void pretreat_qry_params(Node*& node, int& next_no, int& depth);
