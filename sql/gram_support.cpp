// The routines the grammar's actions share. Errors found here are recorded
// with add_parse_error and the parse goes on, so that one pass reports every
// error of the text; the parse entry then rejects the text.
#include "sql/gram_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/type_alias.h"
#include "charset/charset.h"
#include "memory/inline.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/parser.h"
#include "types/core/seams.h"
#include "types/string/strconv.h"

// Writes through a RawNode view of the node, so it may be used just for node types whose leading
// fields have the RawNode layout. The four values are copied, so loc need not outlive the call.
void set_loc(void* node, const PSQL_YYLTYPE& loc) {
    RawNode* n = (RawNode*)node;
    n->start_off = loc.start_off;
    n->end_off = loc.end_off;
    n->start_pos = loc.start_pos;
    n->end_pos = loc.end_pos;
}

// Without a current session there is nowhere to keep the position, and the call does nothing.
void set_err_pos(const PSQL_YYLTYPE& loc) {
    if (Thd* t = curr_thd()) set_err_location(t, loc.start_off, loc.end_off, loc.start_pos, loc.end_pos);
}

// The catalog message is used as a printf format, so the arguments after idx must match its
// conversions in number, type and order; check_numeric, for instance, passes the offending value
// and then its limit. The position is stored before the error is added. Text longer than
// ERR_TEXT_MAX is cut, and a code without a message gives an empty text but is still recorded.
// Control returns to the caller, which has to go on with a usable value.
void parse_error_at(const PSQL_YYLTYPE& loc, int32_t idx, ...) {
    set_err_pos(loc);
    char text[ERR_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, idx);
    const ErrInfo* e = get_err_info(idx);
    vsnprintf(text, sizeof text, e && e->msg ? e->msg : "", ap);
    va_end(ap);
    add_compile_error(idx, text);
}

// Memory comes from the current context, and the size is narrowed to 32 bits, so a request must
// stay below 4 GB.
void* gram_malloc(size_t n) { return mc_alloc(curr_mem(), (uint32_t)n); }
// Null is accepted, so an optional text can be passed without a test.
void gram_free(void* p) {
    if (p) mc_free(p);
}

// Null becomes an empty string, so the result can be scanned without a null test, as alias_text
// does.
char* gram_strdup(const char* s) { return mc_strdup(curr_mem(), s ? s : ""); }

// Joins into a fresh string and leaves the inputs alone. None of the three may be null, since
// strlen reads them all; pass "" for an absent separator, as negate_interval_text does. For "a",
// ".", "b" it allocates 1 + 1 + 1 + 1 = 4 bytes.
char* gram_concat(const char* a, const char* sep, const char* b) {
    size_t na = strlen(a), ns = strlen(sep), nb = strlen(b);
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)(na + ns + nb + 1));
    memcpy(r, a, na);
    memcpy(r + na, sep, ns);
    memcpy(r + na + ns, b, nb);
    r[na + ns + nb] = 0;
    return r;
}

// Returns the very pointer it was given when the text is null or the session already uses UTF-8,
// and a converted string otherwise. Callers therefore can't count on a private copy. With no
// session or no session character set the text is taken as UTF-8.
char* db_text_to_utf8(const char* s) {
    Thd* t = curr_thd();
    const CharSet* from = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    if (!s || from == &lm_charset_utf8_general_ci) return (char*)s;
    int n = 0;
    return strconv(curr_mem(), from, &lm_charset_utf8_general_ci, s, (int)strlen(s), &n);
}

// Dots inside an alias are replaced by the byte 1, because a dot is the separator in the joined
// names that ident_to_names builds: the alias a.b would otherwise look like two parts. The change
// is made on a copy, so the caller's text keeps its dots.
char* alias_text(const char* s) {
    char* c = gram_strdup(s);
    for (char* p = c; *p; p++)
        if (*p == '.') *p = '\x01';
    return db_text_to_utf8(c);
}

// ---- name chains ----

Ident* make_ident(const char* name) {
    // The name pointer is stored, not copied, so it must live as long as the tree, and it may be a
    // string literal that can't be written to. The next link isn't set here: ident_append relies
    // on makeNode handing out cleared nodes to find the end of a chain.
    Ident* i = makeNode(Ident, T_Ident);
    i->kind = IDENT_NAME;
    i->name = (char*)name;
    return i;
}

Ident* make_placeholder(const char* name, int32_t number) {
    Ident* i = makeNode(Ident, T_Ident);
    i->kind = IDENT_PLACEHOLDER;
    i->name = (char*)name;
    i->number = number;
    return i;
}

// Numbers placeholders in the order the parser meets them, through a counter kept in the session:
// with the counter at 0 the first one gets 1 and the next 2. Without a session the number is 0.
// Calling it twice for one placeholder would shift the numbers of those after it.
Ident* next_placeholder(const char* name) {
    Thd* t = curr_thd();
    return make_placeholder(name, t ? ++t->placeholder_no : 0);
}

// A call is not a node of its own but a chain part that holds the arguments and no name; it
// follows the name part or parts it belongs to.
Ident* make_call_part(List* args) {
    Ident* i = makeNode(Ident, T_Ident);
    i->kind = IDENT_CALL;
    i->args = args;
    return i;
}

// The chain must not be null, as the walk starts by reading its next link. The part may be a chain
// itself, and the head is returned so that calls can be nested.
Ident* ident_append(Ident* chain, Ident* part) {
    Ident* last = chain;
    while (last->next) last = last->next;
    last->next = part;
    return chain;
}

// Gives two linked parts, the name and then the arguments. make_xmltable depends on this shape
// when it reaches the argument part through next.
Ident* make_call(const char* name, List* args) { return ident_append(make_ident(name), make_call_part(args)); }

// The location goes on the head of the chain, the name part; the argument part gets none.
Node* call_at(const char* name, List* args, const PSQL_YYLTYPE& loc) {
    Ident* i = make_call(name, args);
    set_loc(i, loc);
    return (Node*)i;
}

// Joins the parts with dots, so the chain a, b, c gives "a.b.c". Null means that the chain is
// empty or has a part that is not a plain name, such as a placeholder or a call, and callers must
// test for it. Otherwise the result is a new string, even for a single part.
char* ident_to_names(Ident* chain) {
    char* r = nullptr;
    for (Ident* i = chain; i; i = i->next) {
        if (i->kind != IDENT_NAME || !i->name) return nullptr;
        r = r ? gram_concat(r, ".", i->name) : gram_strdup(i->name);
    }
    return r;
}

static bool name_eq(const char* a, const char* b, bool fold) { return fold ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

// Serves the call forms with special syntax, where the grammar has accepted some name and the name
// has to be checked afterwards. names is a list ended by a null pointer, and g_cata_caps decides
// whether case matters. A mismatch is recorded as a syntax error, yet the call is still built so
// that the parse can continue. The chain passed in is extended and returned.
Ident* special_call(Ident* chain, const char* const* names, const char* canon, List* args, const PSQL_YYLTYPE& loc) {
    bool ok = false;
    if (chain->name)
        for (const char* const* n = names; *n; n++)
            if (name_eq(chain->name, *n, g_cata_caps != 0)) ok = true;
    if (!ok) parse_error_at(loc, ERR_PARSE);
    // With a canonical name the user's spelling is replaced, so later code has one name to look
    // for. The argument order is left alone in this case.
    if (canon) {
        chain->name = (char*)canon;
    } else if (chain->name && length(args) == 2) {
        // SUBSTRING(s FROM n): the trim list reversed the two; put them back.
        static const char* const substr[] = {"SUBSTRING", "SUBSTR", "MID", nullptr};
        for (const char* const* n = substr; *n; n++)
            if (name_eq(chain->name, *n, g_cata_caps != 0)) {
                // SUBSTRING('abc' FROM 2) arrives here as (2, 'abc') and leaves as ('abc', 2). nth
                // counts from 0. A new list is built, and calls with one or three arguments don't
                // come this way because of the length test.
                args = lappend(lcons(nth(1, args), nullptr), nth(0, args));
                break;
            }
    }
    return ident_append(chain, make_call_part(args));
}

// Here the name is compared without regard to case whatever g_cata_caps says. The given chain
// serves for the check alone: the result is a new call with the expression first and the USING
// argument second, even after a recorded error.
Ident* convert_call(Ident* chain, Node* arg, Node* using_arg, const PSQL_YYLTYPE& loc) {
    if (!chain->name || strcasecmp(chain->name, "CONVERT") != 0) parse_error_at(loc, ERR_PARSE);
    return make_call("CONVERT", lappend(lcons(arg, nullptr), using_arg));
}

// ---- constants ----

ConstNode* make_int_const(int32_t v) {
    ConstNode* c = makeNode(ConstNode, T_ConstNode);
    c->kind = CONST_INT;
    c->val.ival = v;
    return c;
}

// The text is stored as it is; its kind tells how to read it. limit_big uses this with
// CONST_NUMERIC, so a number can also be kept as text.
ConstNode* make_str_const(int32_t kind, char* text) {
    ConstNode* c = makeNode(ConstNode, T_ConstNode);
    c->kind = kind;
    c->val.str = text;
    return c;
}

// No type name is set, and that is how is_null_const tells a bare NULL from one that was given a
// type.
ConstNode* make_null_const() {
    ConstNode* c = makeNode(ConstNode, T_ConstNode);
    c->kind = CONST_NULL;
    return c;
}

// Unlike the integer and NULL constants, a boolean carries its type name from the start, with
// typmod -1.
ConstNode* make_bool_const(uint8_t v) {
    ConstNode* c = makeNode(ConstNode, T_ConstNode);
    c->kind = CONST_BOOL;
    c->val.bval = v;
    c->type_name = (char*)"BOOLEAN";
    c->typmod = -1;
    return c;
}

// True for a bare NULL. A NULL constant with a type name gives false, and so does a null pointer,
// so callers may pass an optional node.
bool is_null_const(Node* n) {
    return n && nodeTag(n) == T_ConstNode && ((ConstNode*)n)->kind == CONST_NULL && !((ConstNode*)n)->type_name;
}

// Indexed by interval kind minus 1. The order has to agree with the kind codes 1 to 13 and with
// the precision table in interval_word; an entry moved in one place would give wrong names or
// limits in the other.
static const char* const interval_names[] = {
    "INTERVAL YEAR", "INTERVAL MONTH", "INTERVAL YEAR TO MONTH", "INTERVAL DAY", "INTERVAL HOUR",
    "INTERVAL MINUTE", "INTERVAL SECOND", "INTERVAL DAY TO HOUR", "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE TO SECOND"};

// The kind sits in the top four bits. The shift is done unsigned because kinds from 8 up set the
// sign bit: for kind 10 a signed shift would give -6 instead of 10. Kinds 0, 14 and 15 have no
// entry and fall back to the plain name.
const char* interval_type_name(int32_t word) {
    uint32_t kind = (uint32_t)word >> 28;
    return kind >= 1 && kind <= 13 ? interval_names[kind - 1] : "INTERVAL";
}

// Flips the sign by overwriting it where there is one, so the text must be writable: "+3" becomes
// "-3" and "-3" becomes " 3". A text without a sign needs one more byte, so "3" gives a new string
// "-3". Use the returned pointer, as it may differ from the argument.
char* negate_interval_text(char* text) {
    char* p = text;
    while (*p == ' ') p++;
    if (*p == '+') {
        *p = '-';
        return text;
    }
    if (*p == '-') {
        *p = ' ';
        return text;
    }
    return gram_concat("-", "", text);
}

// Splits the word from interval_word: the kind goes into the type name and the low 28 bits into
// typmod. For 0xA0070006 that is INTERVAL DAY TO SECOND with typmod 0x00070006. Since typmod no
// longer holds the kind, the name has to stay with it.
Node* interval_const(ConstNode* c, int32_t word, const PSQL_YYLTYPE& loc) {
    set_loc(c, loc);
    c->type_name = (char*)interval_type_name(word);
    c->typmod = word & 0x0FFFFFFF;
    return (Node*)c;
}

// The text is attached to the type without being checked against it, so a badly formed literal is
// not noticed at this point.
Node* typed_const(char* text, const char* type_name, int32_t typmod, const PSQL_YYLTYPE& loc) {
    ConstNode* c = make_str_const(CONST_STRING, text);
    set_loc(c, loc);
    c->type_name = (char*)type_name;
    c->typmod = typmod;
    return (Node*)c;
}

// ---- expressions ----

OperNode* make_op(int32_t kind, const char* op, Node* left, Node* right) {
    // op is null where the kind says everything, as for AND, OR and the null tests, and right is
    // null for the null tests. No location is set; op_at adds one.
    OperNode* o = makeNode(OperNode, T_OperNode);
    o->kind = kind;
    o->op = (char*)op;
    o->left = left;
    o->right = right;
    return o;
}

Node* op_at(int32_t kind, const char* op, Node* left, Node* right, const PSQL_YYLTYPE& loc) {
    OperNode* o = make_op(kind, op, left, right);
    set_loc(o, loc);
    return (Node*)o;
}

// Hands back its own literal rather than the caller's pointer, so the tree doesn't depend on how
// long the caller's operator text lives. Null means the operator can't be used between rows.
static const char* row_op_text(const char* op) {
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    for (const char* o : ops)
        if (strcmp(op, o) == 0) return o;
    return nullptr;
}

// Expands a row comparison from the last pair backwards. The last pair takes the operator itself
// and the earlier ones are wrapped around that result. For example (a, b) <= (1, 2) becomes a < 1
// OR (a = 1 AND b <= 2).
static Node* row_expr(const char* op, List* l, List* r, bool* reported) {
    if (!l || !r) return nullptr;
    // Stops as soon as either list is at its last element, so lists of unequal length, already
    // reported by makeRowExpr, are compared over the shorter length without reading past an end.
    if (!l->next || !r->next) {
        if (!row_op_text(op)) {
            add_parse_error(ERR_ROW_EXPR_OP, op);
            return nullptr;
        }
        return (Node*)make_op(OPER_OP, row_op_text(op), (Node*)l->datum.ptr, (Node*)r->datum.ptr);
    }
    Node* rest = row_expr(op, l->next, r->next, reported);
    Node* l1 = (Node*)l->datum.ptr;
    Node* r1 = (Node*)r->datum.ptr;
    // Equality needs all pairs to match and inequality needs one to differ, hence AND here and OR
    // below. The later pairs stand on the left: (a, b) = (1, 2) gives b = 2 AND a = 1.
    if (strcmp(op, "=") == 0) return (Node*)make_op(OPER_AND, nullptr, rest, (Node*)make_op(OPER_OP, "=", l1, r1));
    if (strcmp(op, "<>") == 0) return (Node*)make_op(OPER_OR, nullptr, rest, (Node*)make_op(OPER_OP, "<>", l1, r1));
    const char* strict = nullptr;
    // Pairs before the last are compared strictly even for <= and >=. With a <= 1 in the first
    // place, (1, 5) <= (1, 2) would come out true without b being looked at.
    if (strcmp(op, "<") == 0 || strcmp(op, "<=") == 0) strict = "<";
    else if (strcmp(op, ">") == 0 || strcmp(op, ">=") == 0) strict = ">";
    if (!strict) {
        add_parse_error(ERR_ROW_EXPR_OP, op);
        return rest;
    }
    // The same operand nodes l1 and r1 hang under both the equality and the strict comparison. The
    // result is therefore not a pure tree, and a change made in place to an operand shows in both
    // spots.
    Node* eq_and = (Node*)make_op(OPER_AND, nullptr, (Node*)make_op(OPER_OP, "=", l1, r1), rest);
    return (Node*)make_op(OPER_OR, nullptr, (Node*)make_op(OPER_OP, strict, l1, r1), eq_and);
}

// A length mismatch is recorded but the comparison is still built from the pairs that exist. The
// result is null if either list is empty or the operator is refused at the last pair.
Node* makeRowExpr(const char* op, List* left, List* right) {
    bool reported = false;
    if (length(left) != length(right)) add_parse_error(ERR_ROW_EXPR);
    return row_expr(op, left, right, &reported);
}

// Builds one test per element and joins them to the left: for (a, b, c) it is ((a, b), c). A
// single element gives its bare test, and an empty row gives null.
static Node* row_null_test(List* row, int32_t kind, int32_t join) {
    Node* res = nullptr;
    for (List* c = row; c; c = c->next) {
        Node* t = (Node*)make_op(kind, nullptr, (Node*)c->datum.ptr, nullptr);
        res = res ? (Node*)make_op(join, nullptr, res, t) : t;
    }
    return res;
}

// A row is null when all its elements are.
Node* makeRowIsNull(List* row) { return row_null_test(row, OPER_IS_NULL, OPER_AND); }
// Joined with OR, which makes it the exact negation of makeRowIsNull: for (1, NULL) that test is
// false and this one true.
Node* makeRowNotNull(List* row) { return row_null_test(row, OPER_NOT_NULL, OPER_OR); }

// A bound is stored in the start fields whichever end of the frame it will serve. window_single
// keeps it there; window_between moves the second one to the end fields.
Node* make_bound(int32_t flags, int32_t offset, Node* expr) {
    WindowExpr* w = makeNode(WindowExpr, T_WindowExpr);
    w->flags = flags;
    w->start_offset = offset;
    w->start_expr = expr;
    return (Node*)w;
}

// A frame written with a single bound runs from that bound to the current row. A start after the
// current row would leave the end before the start, so both FOLLOWING forms record error 1232.
WindowExpr* window_single(WindowExpr* b, const PSQL_YYLTYPE& loc) {
    if (b->flags & (WIN_S_UNB_FOLL | WIN_S_FOLL)) parse_error_at(loc, 1232);
    b->flags |= WIN_E_CURRENT;
    return b;
}

// Merges two bounds into the first and returns it. Both come with start flags, and the shift by
// one turns those of e into the matching end flags. This works because each WIN_E_ bit used here
// lies just above its WIN_S_ bit, so the flag values can't be renumbered freely.
WindowExpr* window_between(WindowExpr* s, WindowExpr* e, const PSQL_YYLTYPE& loc) {
    int32_t t = (e->flags << 1) | s->flags;
    // Refuses frames that start at UNBOUNDED FOLLOWING, start at the current row and end before
    // it, or start after the current row and end at or before it.
    bool bad = (t & WIN_S_UNB_FOLL) || ((t & WIN_S_CURRENT) && (t & WIN_E_PREC)) ||
               ((t & WIN_S_FOLL) && (t & (WIN_E_PREC | WIN_E_CURRENT | WIN_E_UNB_PREC)));
    if (bad) parse_error_at(loc, 1232);
    s->flags = t | WIN_BETWEEN;
    // The end is taken from the start fields of e, where make_bound put it. After this e is no
    // longer needed, but its expression lives on in s.
    s->end_offset = e->start_offset;
    s->end_expr = e->start_expr;
    return s;
}

// The frame flags are replaced as a whole, not merged, so flags set earlier on the target are
// lost. The bound expressions are shared with the source, and fields of the target outside the
// frame stay as they were.
void window_copy_frame(WindowExpr* to, WindowExpr* f) {
    to->flags = f->flags;
    to->start_offset = f->start_offset;
    to->end_offset = f->end_offset;
    to->start_expr = f->start_expr;
    to->end_expr = f->end_expr;
}

// query is cast without a check and has to be a SelectStmt. The same holds for the other makers
// that take a plain Node* and store it as a specific type.
SubLinkNode* make_sublink(int32_t kind, const char* op, List* lefts, Node* query, const PSQL_YYLTYPE& loc) {
    SubLinkNode* s = makeNode(SubLinkNode, T_SubLinkNode);
    set_loc(s, loc);
    s->kind = kind;
    s->op = (char*)op;
    s->lefts = lefts;
    s->query = (SelectStmt*)query;
    return s;
}

Node* make_between(uint8_t is_not, Node* arg, Node* low, Node* high, const PSQL_YYLTYPE& loc) {
    BetweenNode* b = makeNode(BetweenNode, T_BetweenNode);
    set_loc(b, loc);
    b->is_not = is_not;
    b->arg = arg;
    b->low = low;
    b->high = high;
    return (Node*)b;
}

// A list with one value becomes an ordinary comparison: a IN (5) is a = 5 and a NOT IN (5) is a <>
// 5. Code that looks for InListNode will not see these.
Node* make_in(uint8_t is_not, Node* arg, List* values, const PSQL_YYLTYPE& loc) {
    if (length(values) == 1) return op_at(OPER_OP, is_not ? "<>" : "=", arg, (Node*)values->datum.ptr, loc);
    InListNode* n = makeNode(InListNode, T_InListNode);
    set_loc(n, loc);
    n->is_not = is_not;
    n->arg = arg;
    n->values = values;
    return (Node*)n;
}

Node* make_array(List* elements, int32_t bracket_off) {
    ArrayExpr* a = makeNode(ArrayExpr, T_ArrayExpr);
    a->elements = elements;
    a->bracket_off = bracket_off;
    return (Node*)a;
}

Node* make_cast(Node* arg, Node* type, const PSQL_YYLTYPE& loc) {
    TypeCastNode* c = makeNode(TypeCastNode, T_TypeCastNode);
    set_loc(c, loc);
    c->arg = arg;
    c->type = (Typenam*)type;
    return (Node*)c;
}

// Several node tags share the ArgsNode layout, and the tag is what tells them apart. Pass just
// tags that are read back as ArgsNode, because that is the size allocated.
Node* make_args(NodeTag tag, List* args, const PSQL_YYLTYPE& loc) {
    ArgsNode* a = makeNode(ArgsNode, tag);
    set_loc(a, loc);
    a->args = args;
    return (Node*)a;
}

Node* make_cursor_attr(Node* cursor, const char* attr, const PSQL_YYLTYPE& loc) {
    CursorAttrNode* c = makeNode(CursorAttrNode, T_CursorAttrNode);
    set_loc(c, loc);
    c->cursor = (Ident*)cursor;
    c->attr = (char*)attr;
    return (Node*)c;
}

Node* make_case(Node* arg, List* whens, Node* def, const PSQL_YYLTYPE& loc) {
    CaseNode* c = makeNode(CaseNode, T_CaseNode);
    set_loc(c, loc);
    c->arg = arg;
    c->whens = whens;
    c->def = def;
    return (Node*)c;
}

Node* make_nvl(uint8_t ifnull, Node* arg, Node* if_null, Node* if_not_null, const PSQL_YYLTYPE& loc) {
    NvlNode* n = makeNode(NvlNode, T_NvlNode);
    set_loc(n, loc);
    n->ifnull = ifnull;
    n->arg = arg;
    n->if_null = if_null;
    n->if_not_null = if_not_null;
    return (Node*)n;
}

Node* make_json_behavior(Node* value) {
    JsonBehavior* b = makeNode(JsonBehavior, T_JsonBehavior);
    b->value = value;
    return (Node*)b;
}

// Fills in NULL for a clause that was left out, so both fields are set in the result and readers
// need no null test.
Node* make_json_pair(Node* on_empty, Node* on_error) {
    JsonOnEmptyError* p = makeNode(JsonOnEmptyError, T_JsonOnEmptyError);
    if (!on_empty && !on_error) {
        // With neither clause given, both fields point at one and the same behaviour node. Code
        // that changes one of them in place changes the other too.
        p->on_empty = p->on_error = (JsonBehavior*)make_json_behavior((Node*)make_null_const());
        return (Node*)p;
    }
    p->on_empty = on_empty ? (JsonBehavior*)on_empty : (JsonBehavior*)make_json_behavior((Node*)make_null_const());
    p->on_error = on_error ? (JsonBehavior*)on_error : (JsonBehavior*)make_json_behavior((Node*)make_null_const());
    return (Node*)p;
}

Node* make_update_target(Node* target, Node* value, const PSQL_YYLTYPE& loc) {
    UpdateTargetNode* u = makeNode(UpdateTargetNode, T_UpdateTargetNode);
    set_loc(u, loc);
    u->target = target;
    u->value = value;
    return (Node*)u;
}

// ---- queries ----

static void replace_clause(Node** field, Node* value, int32_t err) {
    // A second clause of the same kind is recorded as an error and then takes the place of the
    // first.
    if (*field) add_parse_error(err);
    *field = value;
}

// Adds the clauses that follow a query to the query itself. A null argument means the clause is
// absent and leaves what the query had. If q already has an ORDER BY and sort is given,
// ERR_MULT_ORDER is recorded and the new one stays. comma_limit is different: it is overwritten on
// each call, with or without a limit.
void insertSelectOptions(SelectStmt* q, List* sort, List* for_update, Node* offset, Node* limit, uint8_t comma) {
    if (sort) {
        if (q->order) add_parse_error(ERR_MULT_ORDER);
        q->order = sort;
    }
    if (for_update) {
        if (q->for_update) add_parse_error(ERR_MULT_FOR_UPDATE);
        q->for_update = for_update;
    }
    if (offset) replace_clause(&q->offset, offset, ERR_MULT_OFFSET);
    if (limit) replace_clause(&q->limit, limit, ERR_MULT_LIMIT);
    q->comma_limit = comma;
}

// A negative count is cut to 0, so -5 yields the same node as 0.
Node* limit_count(int32_t v) { return (Node*)makeInteger(v < 0 ? 0 : v); }

// An integer too large for a 32-bit constant reaches the lexer as a number
// of another kind: as a count it is a NUMERIC constant, which the analyser
// refuses with the range error when it converts the count to INTEGER. A
// number with a fraction or an exponent stays a syntax error.
Node* limit_big(char* text) {
    // Null tells the caller that the text is not a plain count; no error is recorded here.
    // "3000000000" is accepted, while "1.5", "1e3" and "-1" are not, since each character must be
    // a digit.
    if (!text || !*text) return nullptr;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return nullptr;
    return (Node*)make_str_const(CONST_NUMERIC, text);
}

// Takes the limit before the offset, the reverse of insertSelectOptions. Both are Node*, so the
// compiler won't notice if they are swapped.
Node* make_limit(uint8_t comma, Node* limit, Node* offset) {
    LimitNode* l = makeNode(LimitNode, T_LimitNode);
    l->comma = comma;
    l->limit = limit;
    l->offset = offset;
    return (Node*)l;
}

AliasNode* make_alias(char* name, List* names) {
    AliasNode* a = makeNode(AliasNode, T_AliasNode);
    a->name = name;
    a->names = names;
    return a;
}

// Wraps a FROM item as SELECT * FROM item. The star is represented as an alias node with the name
// "*", not as an identifier. MERGE, PIVOT and UNPIVOT are built on this query.
SelectStmt* makeSelectStmt4JoinNode(Node* item) {
    SelectStmt* q = makeNode(SelectStmt, T_SelectStmt);
    TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
    t->value = make_alias((char*)"*", nullptr);
    q->targets = lcons(t, nullptr);
    q->from = lcons(item, nullptr);
    return q;
}

// A set operation is a SelectStmt with op, left and right filled in rather than a node type of its
// own, so code handling a SelectStmt has to look at op.
Node* make_setop(int32_t op, int32_t all, Node* left, Node* right, List* corresponding, const PSQL_YYLTYPE& loc) {
    SelectStmt* q = makeNode(SelectStmt, T_SelectStmt);
    set_loc(q, loc);
    q->op = op;
    q->all = (uint8_t)all;
    q->left = (SelectStmt*)left;
    q->right = (SelectStmt*)right;
    q->corresponding = corresponding;
    return (Node*)q;
}

// Allocated zeroed and without setting a node tag. The Node* is just a carrier through the
// grammar: cast it back instead of asking for its tag.
Node* make_connect_by(Node* connect_by, Node* start_with, uint8_t nocycle, uint8_t start_first, Node* keep) {
    ConnectByClause* c = (ConnectByClause*)mc_alloc0(curr_mem(), sizeof(ConnectByClause));
    c->connect_by = connect_by;
    c->start_with = start_with;
    c->nocycle = nocycle;
    c->start_first = start_first;
    c->keep = keep;
    return (Node*)c;
}

Node* make_grouping(int32_t kind, List* items) {
    GroupingNode* g = makeNode(GroupingNode, T_GroupingNode);
    g->kind = kind;
    g->items = items;
    return (Node*)g;
}

Node* make_clip(int32_t kind, List* names) {
    PartiClip* c = makeNode(PartiClip, T_PartiClip);
    c->kind = kind;
    c->names = names;
    return (Node*)c;
}

Node* make_join(int32_t type, uint8_t natural, Node* left, Node* right, List* using_list, Node* on) {
    JoinNode* j = makeNode(JoinNode, T_JoinNode);
    j->jointype = type;
    j->natural = natural;
    j->left = left;
    j->right = right;
    j->using_list = using_list;
    j->on = on;
    return (Node*)j;
}

// ---- type names ----

Typenam* make_typenam(const char* name, int32_t typmod) {
    // The name is not copied. The callers in this file that have no length or precision to give
    // pass typmod -1.
    Typenam* t = makeNode(Typenam, T_Typenam);
    t->name = (char*)name;
    t->typmod = typmod;
    return t;
}

Node* ref_typenam(int32_t kind, char* name, const PSQL_YYLTYPE& loc) {
    Typenam* t = make_typenam(name, 0);
    set_loc(t, loc);
    t->kind = kind;
    return (Node*)t;
}

// A record type has no name, so readers must look at kind before they use name.
Node* record_typenam(List* fields, const PSQL_YYLTYPE& loc) {
    Typenam* t = (Typenam*)ref_typenam(TYPENAM_RECORD, nullptr, loc);
    t->fields = fields;
    return (Node*)t;
}

// Packs precision and scale into one word, the precision in the high half: NUMERIC(10, 2) gives 10
// * 65536 + 2 = 655362. Without a scale the low half is 0 and s is ignored. Values out of range
// are recorded as errors and still packed, so the result means something just for a text that
// parsed without errors.
int32_t check_numeric(int32_t p, int32_t s, bool has_scale, bool decimal, const PSQL_YYLTYPE& loc) {
    if (p < 1 || p > 38) parse_error_at(loc, decimal ? ERR_DECI_PREC : ERR_NUM_PREC, p, 38);
    if (has_scale && (s < 0 || s > p)) parse_error_at(loc, decimal ? ERR_DECI_SCALE : ERR_NUM_SCALE, s, p);
    return p << 16 | (has_scale ? s : 0);
}

// Packs an interval type as kind in bits 28-31, leading precision from bit 16 and seconds
// precision in the low bits. kind must lie in 1..13, as it indexes both tables unchecked. DAY TO
// SECOND with no precisions given (10, -1, -1) takes the defaults 7 and 6 and gives 0xA0070006.
int32_t interval_word(int32_t kind, int32_t p, int32_t s, const PSQL_YYLTYPE& loc) {
    // Largest and default leading precision of each kind (1..13).
    static const int32_t max_p[] = {0, 9, 9, 8, 9, 9, 9, 9, 7, 6, 7, 7, 7, 7};
    const char* name = interval_names[kind - 1];
    // A plain SECOND interval takes both numbers as they come: -1 is not replaced by a default on
    // this path, so the caller has to supply both. SECOND(2, 3) gives 0x70020003.
    if (kind == 7) {
        if (p > 9) parse_error_at(loc, 970, name, 9);
        if (s >= 7) parse_error_at(loc, 971, name, 6);
        return 7 << 28 | p << 16 | s;
    }
    if (p > max_p[kind]) parse_error_at(loc, 970, name, max_p[kind]);
    // The default is the same as the largest value. It is filled in after the range test, which -1
    // passes, and before packing, where -1 would spread ones over the kind bits.
    if (p == -1) p = max_p[kind];
    // These are the kinds that end in seconds; the others have no fraction, so their low part is
    // forced to 0 whatever was passed.
    if (kind == 10 || kind == 12 || kind == 13) {
        if (s >= 7) parse_error_at(loc, 971, name, 6);
        if (s == -1) s = 6;
    } else {
        s = 0;
    }
    return kind << 28 | p << 16 | s;
}

// In compatibility mode 1 a DATE also carries a time of day, so it is turned into DATETIME with
// precision 6. dbc_compat_mode is itself tested before the call because it is a hook that may be
// unset.
Typenam* date_typenam() {
    Thd* t = curr_thd();
    bool oracle = t && t->dbc && dbc_compat_mode && dbc_compat_mode(t->dbc) == 1;
    return oracle ? make_typenam("DATETIME", 6) : make_typenam("DATE", -1);
}

// Turns a type name as written into a Typenam. SYS_REFCURSOR is handled first because it becomes a
// kind without a name. Then aliases are translated, and a name without an alias is kept as
// written.
Typenam* generic_typenam(const char* name) {
    if (strcasecmp(name, "SYS_REFCURSOR") == 0) {
        Typenam* t = make_typenam(nullptr, -1);
        t->kind = TYPENAM_REF_CURSOR;
        return t;
    }
    const char* x = xlateSqlType(name);
    if (!x) x = name;
    // Tested after the alias translation, so an alias that maps to VARCHAR comes here too. VARCHAR
    // is represented as CHAR with varying set, and code that looks at the name alone would mistake
    // it for a fixed-length type.
    if (strcasecmp(x, "VARCHAR") == 0) {
        Typenam* t = make_typenam("CHAR", -1);
        t->varying = 1;
        return t;
    }
    return make_typenam(x, -1);
}

// A word other than TIME or TIMESTAMP is treated as DATETIME. The largest fraction precision is 3
// for TIME and 6 for the others, and it is also the default when p is -1. A larger p is reported
// but kept.
Typenam* datetime_typenam(const char* word, int32_t p, int32_t tz, const PSQL_YYLTYPE& loc) {
    bool is_time = strcasecmp(word, "TIME") == 0;
    bool is_ts = strcasecmp(word, "TIMESTAMP") == 0;
    int32_t max = is_time ? 3 : 6;
    if (p > max) parse_error_at(loc, 971, is_time ? "TIME" : (is_ts ? "TIMESTAMP" : "DATETIME"), max);
    if (p == -1) p = max;
    const char* name = is_time ? (tz ? "TIME WITH TIME ZONE" : "TIME") : (tz ? "DATETIME WITH TIME ZONE" : "DATETIME");
    Typenam* t = make_typenam(name, p);
    // TIMESTAMP shares the DATETIME names, so TIMESTAMP(3) becomes DATETIME with typmod 3, and
    // these two fields are what still tells them apart.
    if (is_ts) {
        t->timestamp = 1;
        t->ts_mode = 'i';
    }
    return t;
}

// ---- statements ----

StoreProp* merge_store_props(StoreProp* a, StoreProp* b) {
    // Folds the later properties b into a and returns a; if one side is null the other is returned
    // itself, not a copy. For the numeric settings a value above 0 in b wins, while 0 or less
    // counts as not given. Flags are combined, so b can add one but not clear one.
    if (!b) return a;
    if (!a) return b;
    if (b->hotspot > 0) a->hotspot = b->hotspot;
    if (b->copy_num > 0) a->copy_num = b->copy_num;
    if (b->pctfree > 0) a->pctfree = b->pctfree;
    if (b->compress > 0) a->compress = b->compress;
    a->flags |= b->flags;
    // Zone number and name are replaced as a pair. Copying just the one that was given could leave
    // the old name beside a new number.
    if (b->zone_no != 0 || b->zone_name) {
        a->zone_no = b->zone_no;
        a->zone_name = b->zone_name;
    }
    return a;
}

Node* make_trans(int32_t kind, char* savepoint) {
    TransactionStmt* n = makeNode(TransactionStmt, T_TransactionStmt);
    n->kind = kind;
    n->savepoint = savepoint;
    return (Node*)n;
}

// ---- MERGE ----

Node* make_merge(int32_t clauses, Node* target, Node* source, Node* on, List* set_list, Node* update_where,
                 Node* delete_where, Node* insert, Node* insert_where) {
    // Bit 1 of clauses stands for the update part and bit 2 for the insert part. The result holds
    // a query joining target and source together with the statements to apply to its rows.
    MergeIntoStmt* m = makeNode(MergeIntoStmt, T_MergeIntoStmt);
    m->clauses = clauses;
    m->target = target;
    // The target is the left side and the source the right. Inserting needs the source rows that
    // match nothing in the target, so a right join keeps them; an update alone needs just the
    // matched rows and takes an inner join.
    JoinNode* j = (JoinNode*)make_join((clauses & 2) ? JOIN_RIGHT : JOIN_INNER, 0, target, source, nullptr, on);
    j->merge = 1;
    m->query = makeSelectStmt4JoinNode((Node*)j);
    if (clauses & 1) {
        UpdateStmt* u = makeNode(UpdateStmt, T_UpdateStmt);
        // The target node is shared: it stands in the join, in the update's target list and, with
        // bit 2 set, as the insert's relation. A change made to it in place reaches all of them.
        u->targets = lcons(target, nullptr);
        u->set_list = set_list;
        m->update = u;
    }
    // insert must not be null when bit 2 is set, because its relation is filled in here.
    if (clauses & 2) {
        ((InsertStmt*)insert)->relation = target;
        m->insert = (InsertStmt*)insert;
    }
    m->update_where = update_where;
    m->delete_where = delete_where;
    m->insert_where = insert_where;
    return (Node*)m;
}

// ---- PIVOT and UNPIVOT ----

Node* make_pivot(uint8_t xml, List* aggrs, List* for_cols, List* in_list, Node* alias) {
    // The XML form is accepted and marked at this point; pivot_clause_to_subquery is where it is
    // refused.
    PivotClause* p = makeNode(PivotClause, T_PivotClause);
    p->pivot = 1;
    p->xml = xml;
    p->aggrs = aggrs;
    p->for_cols = for_cols;
    p->in_list = in_list;
    p->alias = (AliasNode*)alias;
    return (Node*)p;
}

// The clause's col_names are not set here. pivot_clause_to_subquery collects them from the IN
// list.
Node* make_unpivot(uint8_t include_nulls, List* value_cols, List* for_cols, List* in_list, Node* alias) {
    UnpivotClause* u = makeNode(UnpivotClause, T_UnpivotClause);
    u->include_nulls = include_nulls;
    u->value_cols = value_cols;
    u->for_cols = for_cols;
    u->in_list = in_list;
    u->alias = (AliasNode*)alias;
    return (Node*)u;
}

// An IN-list item: the value is always a list of expressions.
Node* make_in_item(Node* item, void* alias, const PSQL_YYLTYPE& loc) {
    TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
    set_loc(t, loc);
    t->alias = alias;
    // A parenthesised row contributes its own item list, and anything else is wrapped in a list of
    // one: (a, b) gives two elements and a gives one. Readers must take value as a List here,
    // although select-list targets elsewhere keep a node in it.
    t->value = nodeTag(item) == T_RowItemNode ? ((RowItemNode*)item)->items : lcons(item, nullptr);
    return (Node*)t;
}

static SelectStmt* select_star_pivot(Node* item, Node* clause) {
    SelectStmt* q = makeSelectStmt4JoinNode(item);
    q->pivot = clause;
    return q;
}

// A FROM item with a PIVOT becomes SELECT * over it carrying the clause; one
// with an UNPIVOT of k IN items becomes a UNION ALL of k single-item
// UNPIVOT queries, nested to the left, in IN-list order.
Node* pivot_clause_to_subquery(Node* item, Node* clause) {
    // Without a clause the item goes back unchanged, so callers can pass every FROM item through.
    if (!clause) return item;
    SelectStmt* query;
    AliasNode* alias;
    if (nodeTag(clause) == T_PivotClause) {
        PivotClause* p = (PivotClause*)clause;
        if (p->xml) {
            // Raised at once, unlike the errors that are recorded while the parse goes on.
            lm_raise(3, ERR_UNSUPPORTED_OP, "specify XML format");
            lm_raise0();
        }
        query = select_star_pivot(item, clause);
        alias = p->alias;
    } else {
        UnpivotClause* u = (UnpivotClause*)clause;
        // This pass gathers the column names of all IN items before any copy is made. Each copy
        // takes over the finished list, so every branch knows the names of the whole clause and
        // not just its own. Run after the copying, it would leave the copies without them.
        for (List* c = u->in_list; c; c = c->next) {
            TargetElNode* t = (TargetElNode*)c->datum.ptr;
            for (List* e = (List*)t->value; e; e = e->next) {
                Node* n = (Node*)e->datum.ptr;
                // An IN item has to be an identifier. The code below reads the name straight away
                // and so depends on the raise not returning.
                if (!n || nodeTag(n) != T_Ident) {
                    lm_raise(3, 581);
                    lm_raise0();
                }
                u->col_names = lappend(u->col_names, make_str_const(CONST_STRING, gram_strdup(((Ident*)n)->name)));
            }
        }
        query = nullptr;
        for (List* c = u->in_list; c; c = c->next) {
            // Each copy differs from the clause only in its IN list.
            UnpivotClause* copy = makeNode(UnpivotClause, T_UnpivotClause);
            *copy = *u;
            copy->in_list = lcons(c->datum.ptr, nullptr);
            SelectStmt* one = select_star_pivot(item, (Node*)copy);
            // For the IN items a, b, c the result is ((a, b), c). The branches are joined with ALL
            // because a plain UNION would drop equal rows that come from different columns. All
            // branches point at the same FROM item node.
            query = query ? (SelectStmt*)make_setop(SETOP_UNION, 1, (Node*)query, (Node*)one, nullptr, PSQL_YYLTYPE{})
                          : one;
        }
        alias = u->alias;
    }
    SubqryNode* s = makeNode(SubqryNode, T_SubqryNode);
    s->query = query;
    s->alias = alias;
    return (Node*)s;
}

// XMLTABLE(row PASSING doc COLUMNS c1 type1 PATH p1, ...): a table item whose
// expression is the call XMLTABLE(n + 2, row, doc, p1, 'type1', ...).
Node* make_xmltable(Node* row, Node* passing, List* columns) {
    // With a single column of path p and type INT the call is XMLTABLE(3, row, doc, p, 'INT'). The
    // leading number counts the columns plus row and document, not the arguments, of which there
    // are 2n + 3.
    TabNode* t = makeNode(TabNode, T_TabNode);
    List* args = lcons(make_int_const(length(columns) + 2), nullptr);
    args = lappend(lappend(args, row), passing);
    for (List* c = columns; c; c = c->next) {
        XmlTableColumn* col = (XmlTableColumn*)c->datum.ptr;
        args = lappend(args, col->path);
        args = lappend(args, make_str_const(CONST_STRING, col->type->name));
    }
    Ident* call = make_call("XMLTABLE", args);
    // The arguments carry just path and type name, so the full column definitions are attached
    // here as an alias without a name. They go on the argument part, which make_call links behind
    // the name.
    call->next->aux = (Node*)make_alias(nullptr, columns);
    t->table_expr = (Node*)call;
    return (Node*)t;
}

// ---- procedural blocks, routines and types ----

Node* make_vardef(char* name, int32_t constant, Node* type, int32_t not_null, Node* def, const PSQL_YYLTYPE& loc) {
    VarDef* v = makeNode(VarDef, T_VarDef);
    set_loc(v, loc);
    v->name = name;
    v->constant = (uint8_t)constant;
    v->not_null = (uint8_t)not_null;
    v->type = (Typenam*)type;
    v->def = def;
    return (Node*)v;
}

Node* make_throw(char* name, Node* message, const PSQL_YYLTYPE& loc) {
    ThrowStmt* t = makeNode(ThrowStmt, T_ThrowStmt);
    set_loc(t, loc);
    t->name = name;
    t->message = message;
    return (Node*)t;
}

// Carries the three clauses to make_exec_immediate, which copies its fields into the statement.
Node* make_riu(List* using_list, List* into_list, int32_t bulk) {
    ReturnIntoUsing* r = makeNode(ReturnIntoUsing, T_ReturnIntoUsing);
    r->using_list = using_list;
    r->into_list = into_list;
    r->bulk = (uint8_t)bulk;
    return (Node*)r;
}

Node* make_exec_immediate(Node* sql, Node* riu, int32_t limit, const PSQL_YYLTYPE& loc) {
    ExecuteStmt* e = makeNode(ExecuteStmt, T_ExecuteStmt);
    set_loc(e, loc);
    // riu is read without a test, so a statement with none of these clauses still has to pass an
    // empty ReturnIntoUsing.
    ReturnIntoUsing* r = (ReturnIntoUsing*)riu;
    e->sql = sql;
    e->using_list = r->using_list;
    e->into_list = r->into_list;
    e->bulk = r->bulk;
    e->limit = limit;
    return (Node*)e;
}

Node* make_shutdown(uint8_t restart, uint8_t immediate) {
    ShutdownStmt* s = makeNode(ShutdownStmt, T_ShutdownStmt);
    s->restart = restart;
    s->immediate = immediate;
    return (Node*)s;
}

Node* make_udt(int32_t mode, char* name, int32_t authid, int32_t kind, char* under, List* members, int32_t flags,
               int32_t limit, Node* elem_type, char* comment, const PSQL_YYLTYPE& loc) {
    UdtDecl* u = makeNode(UdtDecl, T_UdtDecl);
    set_loc(u, loc);
    u->mode = mode;
    u->name = name;
    u->authid = authid;
    u->kind = kind;
    u->under = under;
    u->members = members;
    u->flags = flags;
    u->limit = limit;
    u->elem_type = (Typenam*)elem_type;
    u->comment = comment;
    return (Node*)u;
}

// The member kind of a ProcDecl or ProcDef; its location starts at the keyword.
Node* set_member(Node* proc, int32_t member, const PSQL_YYLTYPE& keyword) {
    // Any tag other than T_ProcDecl is taken to be a ProcDef, so no other node may be passed.
    if (nodeTag(proc) == T_ProcDecl) ((ProcDecl*)proc)->member = member;
    else ((ProcDef*)proc)->member = member;
    ((RawNode*)proc)->start_off = keyword.start_off;
    return proc;
}

Node* make_domain_cons(int32_t kind, char* name, Node* expr, const PSQL_YYLTYPE& loc) {
    ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
    set_loc(c, loc);
    c->kind = kind;
    c->name = name;
    c->expr = expr;
    // A new constraint starts out enabled.
    c->enabled = 1;
    return (Node*)c;
}

Node* make_funcarg(char* name, int32_t mode, Node* type, Node* def, bool check_subquery, const PSQL_YYLTYPE& loc) {
    FuncArg* f = makeNode(FuncArg, T_FuncArg);
    set_loc(f, loc);
    f->name = name;
    f->mode = mode;
    f->type = (Typenam*)type;
    f->def = def;
    // The test looks at the top node of the default, so it applies where the default itself is a
    // sub-link. The argument is returned whether or not error 1283 was recorded.
    if (check_subquery && def && nodeTag(def) == T_SubLinkNode) parse_error_at(loc, 1283);
    return (Node*)f;
}

// Copies the header of a declaration into a definition. The parameter list and return type are
// shared with the declaration. Local declarations, statements and handlers are not set here.
ProcDef* make_procdef(Node* decl, char* comment, const PSQL_YYLTYPE& loc) {
    ProcDecl* d = (ProcDecl*)decl;
    ProcDef* p = makeNode(ProcDef, T_ProcDef);
    set_loc(p, loc);
    p->name = d->name;
    p->member = d->member;
    p->params = d->params;
    p->ret = d->ret;
    p->authid = d->authid;
    p->if_not_exists = d->if_not_exists;
    p->pipelined = d->pipelined;
    p->comment = comment;
    return p;
}

// An anonymous block is represented as a ProcDef without a name, so later code can handle it like
// a routine.
Node* make_anony(List* decls, Node* block, const PSQL_YYLTYPE& loc) {
    StmtBlock* b = (StmtBlock*)block;
    ProcDef* p = makeNode(ProcDef, T_ProcDef);
    set_loc(p, loc);
    p->decls = decls;
    p->stmts = b->stmts;
    p->handlers = b->handlers;
    // The handlers now belong to the ProcDef. Leaving them on the block as well would make them
    // reachable from two places.
    b->handlers = nullptr;
    return (Node*)p;
}

// Compares end with the tail of start, ignoring case, so a routine opened as s.p may be closed
// with p: the lengths are 3 and 1, and the comparison begins at start + 2. The length test must
// come first, or the pointer could fall before the start of the text.
void check_end_name(const char* start, const char* end, int32_t err, const PSQL_YYLTYPE& loc) {
    size_t ns = strlen(start), ne = strlen(end);
    if (ne <= ns && strcasecmp(start + ns - ne, end) == 0) return;
    parse_error_at(loc, err, start, end);
}

// ---- users, SET and SHOW ----

Node* make_quota(const char* resource, int32_t n, int32_t unit, const PSQL_YYLTYPE& loc) {
    // A size given with a unit is stored in units of 1024: n = 10 with unit 1048576 gives 1024 *
    // 10 = 10240. The unit is divided first, so it has to be a multiple of 1024 to count exactly.
    // A negative n, or a unit of 0, leaves n as written.
    UserQuota* q = makeNode(UserQuota, T_UserQuota);
    q->resource = resource;
    int64_t limit = n;
    if (n >= 0 && unit > 0) limit = (int64_t)(unit / 1024) * n;
    // The product is formed in 64 bits so that this test can see an overflow. Error 380 is
    // recorded and the largest value stored.
    if (limit > INT32_MAX) {
        parse_error_at(loc, 380);
        limit = INT32_MAX;
    }
    q->limit = (int32_t)limit;
    return (Node*)q;
}

Node* make_set(const char* name, const char* value, int32_t scope, int32_t node) {
    VariableSetStmt* v = makeNode(VariableSetStmt, T_VariableSetStmt);
    v->name = (char*)name;
    v->value = (char*)value;
    v->scope = scope;
    v->node = node;
    return (Node*)v;
}

Node* make_show(const char* name) {
    VariableShowStmt* v = makeNode(VariableShowStmt, T_VariableShowStmt);
    v->name = (char*)name;
    return (Node*)v;
}

char* int_text(int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes also leave room for
    // the terminator. The text is copied out because buf ends with the call.
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", (long long)v);
    return gram_strdup(buf);
}

// ---- CREATE TABLE partitions, external tables, assistant ----

Node* make_parti(int32_t method, List* keys, int32_t count, List* hash_names, List* items, int32_t interval) {
    PartiProp* p = makeNode(PartiProp, T_PartiProp);
    p->method = method;
    p->keys = keys;
    p->count = count;
    p->hash_names = hash_names;
    p->items = items;
    p->interval = interval;
    return (Node*)p;
}

Node* make_parti_item(char* name, List* values) {
    PartiItem* i = makeNode(PartiItem, T_PartiItem);
    i->name = name;
    i->values = values;
    return (Node*)i;
}

// The step in bits 0-23, the unit in bits 24-31; a step outside
// 1..16777215 records error 1208.
int32_t parti_interval(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc) {
    if (n < 1 || n > 16777215) parse_error_at(loc, 1208);
    // Computed unsigned, since a unit of 128 or more reaches the sign bit. Step 3 with unit 2
    // gives 0x02000003.
    return (int32_t)((uint32_t)n + (uint32_t)unit * 16777216u);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The digits decoded in place into bytes (an odd first digit alone).
char* decode_hex_chars(char* digits, const PSQL_YYLTYPE& loc) {
    // Decoding in place works because a byte is written after the digits it comes from have been
    // read, and the output is never ahead of the input. "ABC" becomes the bytes 0A and BC. A
    // decoded byte may be 0, so the length of the result can't be taken from the terminator.
    size_t n = strlen(digits), out = 0, i = 0;
    if (n % 2) {
        int d = hex_digit(digits[0]);
        if (d < 0) {
            parse_error_at(loc, ERR_HEX_STR);
            return digits;
        }
        digits[out++] = (char)d;
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        int h = hex_digit(digits[i]), l = hex_digit(digits[i + 1]);
        if (h < 0 || l < 0) {
            parse_error_at(loc, ERR_HEX_STR);
            // Stops at the first bad pair; the bytes decoded before it are kept and terminated
            // below.
            break;
        }
        digits[out++] = (char)(h << 4 | l);
    }
    // With nothing decoded, the text is left untouched.
    if (out) digits[out] = 0;
    return digits;
}

Node* make_assistant(int32_t hint, List* tables, List* indexes) {
    AssistantStmt* a = makeNode(AssistantStmt, T_AssistantStmt);
    a->hint = hint;
    a->tables = tables;
    a->indexes = indexes;
    return (Node*)a;
}

// left has no type of its own, so readers have to go by op before casting it; right must be a
// TextPattern.
Node* make_pattern(int32_t op, void* left, Node* right) {
    TextPattern* t = makeNode(TextPattern, T_TextPattern);
    t->op = (uint8_t)op;
    t->left = left;
    t->right = (TextPattern*)right;
    return (Node*)t;
}

// ---- ALTER TABLE and profiles ----

AlterTableStmt* alter_table(char* name, int32_t action, int32_t wait) {
    AlterTableStmt* a = makeNode(AlterTableStmt, T_AlterTableStmt);
    a->name = name;
    a->action = action;
    a->wait = wait;
    return a;
}

Node* alter_column(int32_t action, char* column, int32_t on_null, Node* def) {
    AlterColumnItem* c = makeNode(AlterColumnItem, T_AlterColumnItem);
    c->action = action;
    c->column = column;
    c->on_null = (uint8_t)on_null;
    // A bare NULL default is dropped, so the item looks the same as one without a default. A NULL
    // that was given a type is kept.
    c->def = is_null_const(def) ? nullptr : def;
    return (Node*)c;
}

Node* profile_item(int32_t code, int32_t value) {
    ProfileItem* p = (ProfileItem*)newNode((int32_t)sizeof(ProfileItem), T_ProfileItem);
    p->code = code;
    p->value = value;
    return (Node*)p;
}

// ---- views, connect policy, directories, tablespaces, databases ----

Node* make_view(int32_t mode, int32_t if_not_exists, char* name, List* cols, Node* query, int32_t option,
                char* comment, const PSQL_YYLTYPE& loc) {
    ViewStmt* v = makeNode(ViewStmt, T_ViewStmt);
    set_loc(v, loc);
    v->mode = mode;
    v->if_not_exists = (uint8_t)if_not_exists;
    v->name = name;
    v->cols = cols;
    v->query = (SelectStmt*)query;
    v->option = option;
    v->comment = comment;
    return (Node*)v;
}

Node* make_conn_policy(int32_t action, int32_t mode, char* db, char* user, char* address, char* target,
                       uint8_t drop_all, int32_t node) {
    // Database, user and address are converted to UTF-8 here, with null passing through. The
    // target is stored as it came.
    ConnectPolicyStmt* c = makeNode(ConnectPolicyStmt, T_ConnectPolicyStmt);
    c->action = action;
    c->mode = mode;
    c->db = db_text_to_utf8(db);
    c->user = db_text_to_utf8(user);
    c->address = db_text_to_utf8(address);
    c->target = target;
    c->drop_all = drop_all;
    c->node = node;
    return (Node*)c;
}

// One layout serves several directory statements, and the tag is what distinguishes them.
Node* make_dir(NodeTag tag, char* path, int32_t node) {
    DirStmt* d = makeNode(DirStmt, tag);
    d->path = db_text_to_utf8(path);
    d->node = node;
    return (Node*)d;
}

void* make_datafile(int64_t init_size, int64_t next_size, int64_t max_size) {
    DataFileDef* f = (DataFileDef*)mc_alloc0(curr_mem(), sizeof(DataFileDef));
    f->init_size = init_size;
    f->next_size = next_size;
    f->max_size = max_size;
    return f;
}

AlterdbStmt* alter_db(int32_t mask) {
    AlterdbStmt* a = makeNode(AlterdbStmt, T_AlterdbStmt);
    a->mask = mask;
    return a;
}

// Multiplied in 64 bits, where two 32-bit factors can't overflow: 4 with unit 1024 gives 4096.
// Above INT32_MAX, error 380 is recorded and the largest value returned.
int32_t db_max_size(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc) {
    int64_t size = (int64_t)n * unit;
    if (size > INT32_MAX) {
        parse_error_at(loc, 380);
        return INT32_MAX;
    }
    return (int32_t)size;
}

// ---- links, materialised views, sequences, triggers ----

Node* make_link(uint8_t is_public, char* name, char* source, char* connect, char* user, char* password,
                char* using_text) {
    CreateLinkStmt* l = makeNode(CreateLinkStmt, T_CreateLinkStmt);
    l->is_public = is_public;
    l->name = name;
    l->source = source;
    l->connect = db_text_to_utf8(connect);
    l->user = user;
    l->password = password;
    l->using_text = using_text;
    return (Node*)l;
}

Node* make_mview(char* name, int32_t prebuilt, List* cols, Node* physi, int32_t build, int32_t refresh, char* start,
                 int32_t period, int32_t rewrite, Node* query, char* comment, const PSQL_YYLTYPE& loc) {
    CreateMViewStmt* m = makeNode(CreateMViewStmt, T_CreateMViewStmt);
    set_loc(m, loc);
    m->name = name;
    m->prebuilt = prebuilt;
    m->cols = cols;
    m->physi = physi;
    m->build = build;
    m->refresh = refresh;
    m->start = start;
    m->period = period;
    m->rewrite = rewrite;
    m->query = (SelectStmt*)query;
    m->comment = comment;
    return (Node*)m;
}

// Units are the dt_unit codes: YEAR 0, QUARTER 1, MONTH 2, WEEK 3, DAY 4,
// HOUR 5, MINUTE 6, SECOND 7, MICROSECOND 9.
int32_t mview_period(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc) {
    // The period in seconds, computed in 64 bits before it is narrowed. 2 WEEK gives 1209600. 3550
    // weeks still fit into 32 bits; 3551 record error 380 and are cut to the largest value.
    int64_t seconds;
    switch (unit) {
    case 3: seconds = (int64_t)n * 604800; break;
    case 4: seconds = (int64_t)n * 86400; break;
    case 5: seconds = (int64_t)n * 3600; break;
    case 6: seconds = (int64_t)n * 60; break;
    case 7: seconds = n; break;
    default:  // months, quarters and years have no fixed length; microseconds are below the unit
        parse_error_at(loc, ERR_NO_SUPPORT);
        return 0;
    }
    if (seconds > INT32_MAX) {
        parse_error_at(loc, 380);
        return INT32_MAX;
    }
    return (int32_t)seconds;
}

// An untagged record like the other void* results here, so the receiver has to know its type.
void* seq_option(int32_t code, const char* value) {
    SeqOption* o = (SeqOption*)mc_alloc0(curr_mem(), sizeof(SeqOption));
    o->code = (uint8_t)code;
    o->value = (char*)value;
    return o;
}

Node* trigger_alias(char* new_alias, char* old_alias) {
    TriggerAlias* a = makeNode(TriggerAlias, T_TriggerAlias);
    a->new_alias = new_alias;
    a->old_alias = old_alias;
    return (Node*)a;
}

Node* trigger_event(int32_t events, List* cols) {
    TriggerEvent* e = makeNode(TriggerEvent, T_TriggerEvent);
    e->events = events;
    e->cols = cols;
    return (Node*)e;
}

// ---- GRANT and REVOKE, indexes ----

Node* make_acl(uint8_t grant, int32_t grant_option, int32_t privs, int32_t obj_type, char* object, char* schema,
               List* sys_privs, List* grantees, int32_t cascade) {
    ChangeACLStmt* a = makeNode(ChangeACLStmt, T_ChangeACLStmt);
    a->grant = grant;
    a->grant_option = (uint8_t)grant_option;
    a->privs = privs;
    a->obj_type = obj_type;
    a->object = object;
    a->schema = schema;
    a->sys_privs = sys_privs;
    a->grantees = grantees;
    a->cascade = (uint8_t)cascade;
    return (Node*)a;
}

Node* make_attr_acl(uint8_t grant, int32_t grant_option, int32_t privs, List* cols, char* object, List* grantees,
                    int32_t cascade) {
    ChangeAttrACLStmt* a = makeNode(ChangeAttrACLStmt, T_ChangeAttrACLStmt);
    a->grant = grant;
    a->grant_option = (uint8_t)grant_option;
    a->privs = privs;
    a->cols = cols;
    a->object = object;
    a->grantees = grantees;
    a->cascade = (uint8_t)cascade;
    return (Node*)a;
}

Node* sys_priv(int32_t privs, int32_t obj_type) {
    SysPrivilege* p = makeNode(SysPrivilege, T_SysPrivilege);
    p->privs = privs;
    p->obj_type = obj_type;
    return (Node*)p;
}

// Zeroed, so an option that nobody sets reads as 0 or null.
FtIndexOpts* ft_opts() { return (FtIndexOpts*)mc_alloc0(curr_mem(), sizeof(FtIndexOpts)); }

void* idx_parti(int32_t scope, Node* parti, Node* subparti) {
    IndexPartiProp* p = (IndexPartiProp*)newNode((int32_t)sizeof(IndexPartiProp), T_IndexPartiProp);
    p->scope = scope;
    p->parti = parti;
    p->subparti = subparti;
    return p;
}

Node* alter_index(char* name, int32_t action, int32_t wait, char* partition, int32_t kind, List* values,
                  char* new_name) {
    AlterIndexStmt* a = makeNode(AlterIndexStmt, T_AlterIndexStmt);
    a->name = name;
    a->action = action;
    a->wait = wait;
    a->partition = partition;
    a->parti_kind = kind;
    a->parti_values = values;
    a->new_name = new_name;
    return (Node*)a;
}

Node* make_reindex(int32_t scope, char* name, char* partition, int32_t force, int32_t fast, int32_t online,
                   int32_t parallel, int32_t wait) {
    ReindexStmt* r = makeNode(ReindexStmt, T_ReindexStmt);
    r->scope = scope;
    r->name = name;
    r->partition = partition;
    r->force = (uint8_t)force;
    r->fast = (uint8_t)fast;
    r->online = (uint8_t)online;
    // parallel carries two numbers, one in each half: 0x00020004 gives 4 here and 2 in parallel2.
    // The casts to unsigned keep the sign out of the mask and the shift, and the high half is then
    // read as a signed 16-bit value, so 0xFFFF there becomes -1.
    r->parallel = (int32_t)((uint32_t)parallel & 0xFFFF);
    r->parallel2 = (int16_t)((uint32_t)parallel >> 16);
    r->wait = wait;
    return (Node*)r;
}

// ---- debugging, backup, restore, encryption ----

// The binary digits decoded in place into bytes, left-padded with zeros to
// whole bytes.
char* decode_bit_chars(char* digits, const PSQL_YYLTYPE& loc) {
    size_t n = strlen(digits), out = 0;
    unsigned acc = 0;
    // Starts the bit count as if the padding zeros had been read: "101" starts at 5, so its third
    // digit completes the byte 05. The outer remainder turns 8 into 0 for whole bytes; starting at
    // 8, the count would step past the test below. Thanks to the padding, valid input leaves no
    // bits over after the loop.
    size_t bits = (8 - n % 8) % 8;  // leading padding
    for (size_t i = 0; i < n; i++) {
        char c = digits[i];
        if (c != '0' && c != '1') {
            parse_error_at(loc, ERR_BIT_STR);
            // The bytes completed before the bad digit are kept, and a partly filled one is
            // dropped.
            break;
        }
        acc = acc << 1 | (unsigned)(c - '0');
        if (++bits == 8) {
            digits[out++] = (char)acc;
            acc = 0;
            bits = 0;
        }
    }
    // Written in all cases, unlike in decode_hex_chars, so a bad first digit leaves an empty
    // string.
    digits[out] = 0;
    return digits;
}

Node* make_trace(int32_t action) {
    TraceStmt* t = makeNode(TraceStmt, T_TraceStmt);
    t->action = action;
    return (Node*)t;
}

// Carries the two limits to make_backup, which copies them; backup_path does the same for the
// path.
void* trans_range(int64_t first, int64_t last) {
    TransRange* r = (TransRange*)mc_alloc0(curr_mem(), sizeof(TransRange));
    r->first = first;
    r->last = last;
    return r;
}

void* backup_path(uint8_t append, char* path) {
    BackupPath* p = (BackupPath*)mc_alloc0(curr_mem(), sizeof(BackupPath));
    p->append = append;
    p->path = db_text_to_utf8(path);
    return p;
}

Node* make_backup(int32_t kind, char* name, void* range, void* path, char* encryptor, int32_t compress, int32_t parallel) {
    BackupStmt* b = makeNode(BackupStmt, T_BackupStmt);
    b->kind = kind;
    b->name = name;
    // Both carriers are optional. Without one, the matching fields keep the cleared state that
    // makeNode gives.
    if (range) {
        b->first_trans = ((TransRange*)range)->first;
        b->last_trans = ((TransRange*)range)->last;
    }
    if (path) {
        b->append = ((BackupPath*)path)->append;
        b->path = ((BackupPath*)path)->path;
    }
    b->encryptor = encryptor;
    b->compress = compress;
    b->parallel = parallel;
    return (Node*)b;
}

ImportStmt* make_import(int32_t kind, char* name) {
    ImportStmt* i = makeNode(ImportStmt, T_ImportStmt);
    i->kind = kind;
    i->name = name;
    return i;
}

Node* make_encrypt(int32_t target, char* name, int32_t number, char* encryptor, int32_t cascade, int32_t force,
                   const PSQL_YYLTYPE& loc) {
    // The number matters when no encryptor is named, and must then lie in 2..255. The unsigned
    // comparison also refuses negative numbers, which turn into very large ones.
    if (!encryptor && ((uint32_t)number < 2 || (uint32_t)number > 255)) parse_error_at(loc, 1170);
    EncryptStmt* e = makeNode(EncryptStmt, T_EncryptStmt);
    e->target = target;
    e->name = name;
    e->number = number;
    e->encryptor = encryptor;
    e->cascade = (uint8_t)cascade;
    e->force = (uint8_t)force;
    return (Node*)e;
}

// ---- policies, audit, zones ----

PolicyMemberNode* policy_member(int32_t action) {
    PolicyMemberNode* m = makeNode(PolicyMemberNode, T_PolicyMemberNode);
    m->action = action;
    return m;
}

Node* user_policy(int32_t action, char* policy, char* user, char* level, List* categories) {
    AlterUserPolicyStmt* a = makeNode(AlterUserPolicyStmt, T_AlterUserPolicyStmt);
    a->action = action;
    a->policy = policy;
    a->user = user;
    a->level = level;
    a->categories = categories;
    return (Node*)a;
}

// Either completes a statement that was started earlier or creates one. items is used just for a
// new statement. A scope or action of 0 leaves the earlier value, whereas users and cond are
// overwritten in both cases.
Node* make_audit(Node* stmt, int32_t scope, int32_t action, int32_t items, List* users, int32_t cond) {
    AuditStmt* a = (AuditStmt*)stmt;
    if (!a) {
        a = makeNode(AuditStmt, T_AuditStmt);
        a->items = items;
    }
    if (scope) a->scope = scope;
    if (action) a->action = action;
    a->users = users;
    a->cond = cond;
    return (Node*)a;
}

AlterZoneStmt* alter_zone(char* name, int32_t action) {
    AlterZoneStmt* z = makeNode(AlterZoneStmt, T_AlterZoneStmt);
    z->name = name;
    z->action = (uint8_t)action;
    return z;
}
