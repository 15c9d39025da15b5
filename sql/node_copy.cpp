// Deep copy and structural equality of raw parse trees. Both follow one
// description per raw kind: the list of its fields after the node header,
// each with what it holds (a value, a text, a node, a list of nodes, texts or
// lists, or a record of its own) and how equality treats it. The copy takes
// every field so that a prepared statement, a procedure body or a view runs
// as written; a kind without a description raises an internal error instead
// of leaving a hole in the copy. Each description is checked at compile time
// against the layout in raw_nodes.h: a field added there and left out here
// does not build.
#include "sql/node_copy.h"

#include <cstddef>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"

// The raw nodes extend RawNode, so they are not standard-layout; their field
// offsets are nevertheless fixed and offsetof gives them.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// The system's internal-error row: a tree the routines cannot handle.
constexpr int32_t ERR_TREE_INTERNAL = 172;

// What a field holds.
enum FieldKind : uint8_t {
    // A description is walked until this kind turns up, so KIND appends the terminating row itself
    // and the loops over fields carry no count.
    F_END,    // end of a description
    F_VAL,    // integer, flag or enumeration: copied by value
    F_STR,    // text: duplicated
    F_NODE,   // child node: copied deep
    F_NODES,  // List of nodes
    F_STRS,   // List of texts
    F_LISTS,  // List of Lists of nodes
    // The copy ends up with the same pointer as the source, so whatever a field of this kind
    // points to has to outlive both trees.
    F_KEEP,   // constant text or shared pointer (the statement text): copied as it is
    // Whatever the analyser left in the source is wiped to zero bytes over the field's full size,
    // so the copy never points into another tree's analysis results.
    F_ZERO,   // the analyser's slot: cleared in the copy
    // The generic switches can't tell what such a field points to. Copier::spec and spec_eq choose
    // by the Spec value, often after reading another field of the same node.
    F_SPEC,   // a field with a rule of its own (Spec)
};

// How equality treats a field.
enum Cmp : uint8_t {
    C_NO,     // ignored
    C_EQ,     // values, texts byte for byte, nodes and lists by equal
    // Two missing names count as different under this rule, so two separate AliasNodes without a
    // name are unequal.
    C_NAME,   // catalog names: both present, case folded while names are case-insensitive
    C_NAME0,  // as C_NAME, but two missing names are equal
    C_CASE,   // texts ignoring ASCII case
    // A description may hold one such field at most: eq_node remembers a single tail, and a second
    // would replace the first, which would then go uncompared.
    C_TAIL,   // a node compared last, by continuing the loop (long right-leaning chains)
};

// Fields with a rule of their own.
enum Spec : uint8_t {
    SP_NONE,
    SP_CONST_VAL,   // ConstNode's inline value: a text for the string kinds
    SP_ROWS,        // InsertStmt's VALUES: rows (Lists), one row inside a multi-table branch
    SP_BRANCHES,    // INTO clauses of a multi-table INSERT: InsertStmt nodes of one row each
    SP_PIVOT_IN,    // PIVOT IN items: a value list with an alias text
    SP_UNPIVOT_IN,  // UNPIVOT IN items: a column list with a list of literals
    SP_PATTERN,     // TextPattern's left side: an item text ('t', '[') or a pattern
    SP_PRAGMA,      // PragmaDef's arguments: handlers for EXCEPTION_INIT, texts otherwise
    SP_SEQ_OPTS,    // sequence options (SeqOption records)
    SP_DATA_FILES,  // data files (DataFileDef records)
    SP_DATA_FILE,   // one data file
    SP_PROFILE,     // profile items (ProfileItem pairs)
    SP_XML_COLS,    // Ident's XMLTABLE columns: an AliasNode whose list holds XmlTableColumn nodes
};

// One row of a description, filled by FLD from offsetof and sizeof. The narrow integers limit a
// described node to 65535 bytes and a single field to 255.
struct Field {
    uint16_t off;
    uint8_t size;
    uint8_t kind;  // FieldKind
    uint8_t cmp;   // Cmp
    uint8_t spec;  // Spec
};

// What copy and eq_node need to know of a kind. The size is the full sizeof of the node, header
// and trailing padding included, because copy allocates and memcpys that many bytes.
struct Layout {
    uint16_t size;
    const Field* fields;  // ends with F_END
};

// A false that depends on a template parameter. A plain static_assert(false) could fail as soon as
// the template is parsed, while this one fires when the branch is instantiated for an unsupported
// type.
template <class>
constexpr bool no_rule = false;

// The field kind a member's type implies; lists and untyped pointers must say
// what they hold.
template <class M>
constexpr uint8_t auto_kind() {
    // char* has to be tested before the general pointer branch, which would otherwise reject it
    // for not pointing to a node.
    if constexpr (std::is_same_v<M, char*>) {
        return F_STR;
    } else if constexpr (std::is_same_v<M, const char*>) {
        return F_KEEP;  // constant texts of the grammar ("PLSQL", "FULL", ...)
    } else if constexpr (std::is_pointer_v<M>) {
        using P = std::remove_cv_t<std::remove_pointer_t<M>>;
        // Without this check EQ on a List* member would yield F_NODE, and the copy would read a
        // list cell as if it were a node header. The build stops instead, and the writer has to
        // pick EQ_L, EQ_SL, EQ_LL or SPEC.
        static_assert(std::is_base_of_v<RawNode, P> || std::is_same_v<P, Node>,
                      "a list, an untyped pointer or a record must name its rule");
        return F_NODE;
    } else if constexpr (std::is_integral_v<M> || std::is_enum_v<M>) {
        // Flags, integers of any width and enumerations share this kind, since copying and
        // comparing them works on raw bytes of the recorded size.
        return F_VAL;
    } else {
        // Members that are neither pointers, integers nor enumerations stop the build here, so
        // they have to be described by a macro that names their kind outright.
        static_assert(no_rule<M>, "a field of this type must name its rule");
        return F_END;
    }
}

// The description covers the node: every field in order, each where the
// layout puts it, and nothing after the last one but padding.
constexpr bool tiles(const Field* f, size_t size) {
    // The walk starts right behind the common header, whose fields copy handles itself and which
    // no description lists.
    size_t pos = sizeof(RawNode), align = alignof(RawNode);
    for (; f->kind != F_END; f++) {
        // A field's alignment is taken to be its size, capped at 8, so a 16-byte record is
        // expected on an 8-byte boundary.
        size_t a = f->size >= 8 ? 8 : f->size;
        // The offset must equal the previous end rounded up to the field's alignment. With the
        // last field ending at 41, a 4-byte field has to sit at (41 + 3) / 4 * 4 = 44; a row out
        // of order lands elsewhere and fails the check.
        if (f->off != (pos + a - 1) / a * a) return false;
        pos = f->off + f->size;
        if (a > align) align = a;
    }
    // The end is rounded up to the largest alignment met and must give sizeof. With alignment 8,
    // fields ending at 52 require a node of 56 bytes; a further 8-byte member left off the end
    // would make it 64 and fail.
    return (pos + align - 1) / align * align == size;
}

// T_ is the alias KIND declares around the description, so this macro and those built on it work
// just inside a KIND argument list.
#define FLD(m, k, c, s) Field{(uint16_t)offsetof(T_, m), (uint8_t)sizeof(T_::m), (uint8_t)(k), (uint8_t)(c), (uint8_t)(s)}
// The kind comes from the member's declared type, so changing a char* to a node pointer in
// raw_nodes.h changes how it is copied and compared with no edit here.
#define EQ(m) FLD(m, auto_kind<decltype(T_::m)>(), C_EQ, SP_NONE)      // copied, compared
// For fields that must survive a copy but don't tell two trees apart, such as a TabNode's link or
// a SelectStmt's hint.
#define CP(m) FLD(m, auto_kind<decltype(T_::m)>(), C_NO, SP_NONE)      // copied, not compared
// Suited to the child through which a kind forms long chains, such as Ident's next or OperNode's
// right, because eq_node steps into it without a recursive call.
#define TAIL(m) FLD(m, F_NODE, C_TAIL, SP_NONE)                        // node compared last
#define NAME(m) FLD(m, F_STR, C_NAME, SP_NONE)
// The list macros state what the elements are, and the compiler can't check that: the member is a
// List* either way. Naming nodes where the list holds texts would make the copy read characters as
// a node header.
#define EQ_L(m) FLD(m, F_NODES, C_EQ, SP_NONE)
#define CP_L(m) FLD(m, F_NODES, C_NO, SP_NONE)
#define EQ_SL(m) FLD(m, F_STRS, C_EQ, SP_NONE)
#define CP_SL(m) FLD(m, F_STRS, C_NO, SP_NONE)
#define NAME_L(m) FLD(m, F_STRS, C_NAME, SP_NONE)
#define EQ_LL(m) FLD(m, F_LISTS, C_EQ, SP_NONE)
#define KEEP(m) FLD(m, F_KEEP, C_NO, SP_NONE)
// The field still has to be listed although its content is dropped, because tiles accounts for the
// bytes it occupies.
#define ZERO(m) FLD(m, F_ZERO, C_NO, SP_NONE)
// Fields with their own rule are marked for comparison, so a new Spec value needs a case in
// spec_eq as well as in Copier::spec. Without one, spec_eq reports the nodes as different and the
// copy keeps the source's pointer.
#define SPEC(m, s) FLD(m, F_SPEC, C_EQ, s)
// Each use opens its own block, so T_, f and l can be declared anew for every case. They are
// static, which keeps the returned address valid after the call. __VA_OPT__ drops the comma for
// kinds with no fields, such as CheckPointStmt, whose description is just the terminator.
#define KIND(T, ...)                                                                                   \
    {                                                                                                  \
        using T_ = T;                                                                                  \
        static constexpr Field f[] = {__VA_ARGS__ __VA_OPT__(, ) Field{0, 0, F_END, 0, 0}};           \
        static_assert(tiles(f, sizeof(T_)), #T ": the description does not cover the layout");       \
        static constexpr Layout l{(uint16_t)sizeof(T_), f};                                            \
        return &l;                                                                                     \
    }

// Equality follows the rules of the expression, query and DML kinds (the
// fields that tell two index elements or operands apart); statement kinds
// compare every field they were written with.
const Layout* layout_of(int32_t tag) {
    switch (tag) {
    // ---- expressions, queries and their clauses ----
    case 100: KIND(TabNode, CP(link), EQ(name), TAIL(alias), CP(table_expr), CP(clip))
    case 101: KIND(JoinNode, EQ(jointype), EQ(natural), CP(merge), EQ(left), EQ(right), NAME_L(using_list), EQ(on),
                   TAIL(alias))
    case 102: KIND(SubqryNode, EQ(query), TAIL(alias))
    case 103: KIND(SortByNode, EQ(op), TAIL(expr), EQ(nulls))
    case 104: KIND(GroupingNode, EQ(kind), EQ_L(items))
    case 105: KIND(OperNode, EQ(kind), EQ(op), EQ(outer), EQ(left), TAIL(right), EQ(escape), CP(call_syntax))
    case 106: KIND(PriorNode, TAIL(arg))
    case 107: KIND(AliasNode, NAME(name), NAME_L(names))
    case 108: KIND(ConstNode, EQ(kind), SPEC(val, SP_CONST_VAL), FLD(type_name, F_STR, C_NAME0, SP_NONE), EQ(typmod))
    // Every part of a name chain with its arguments and ordering: f(a) and
    // f(b) are different index elements.
    case 109: KIND(Ident, EQ(kind), TAIL(next), EQ(name), EQ_L(args), SPEC(aux, SP_XML_COLS), EQ_L(order), EQ(star),
                   EQ(distinct), EQ(number), EQ(bind_prefix), EQ(typed_bind))
    case 110: KIND(CursorAttrNode, EQ(cursor), EQ(attr))
    case 111: KIND(IdentArray, EQ(kind), TAIL(next), EQ(name), EQ_L(args), SPEC(aux, SP_XML_COLS), EQ_L(order),
                   EQ(star), EQ(distinct), EQ(number), EQ(bind_prefix), EQ(typed_bind), EQ(next_sub))
    case 113: KIND(InListNode, EQ(is_not), TAIL(arg), EQ_L(values))
    case 114: KIND(RowInListNode, EQ(is_not), EQ_L(row), EQ_LL(rows))
    case 115: case 116: case 117: KIND(ArgsNode, EQ_L(args))
    case 118: KIND(XmlCastNode, EQ(arg), TAIL(type))
    case 119: KIND(WindowExpr, EQ(func), EQ(flags), EQ_L(partition), EQ_L(order), EQ(start_offset), EQ(end_offset),
                   EQ(start_expr), EQ(end_expr))
    // A select-list item; PIVOT and UNPIVOT items, whose parts are lists,
    // follow their clause's rule.
    case 120: KIND(TargetElNode, FLD(alias, F_STR, C_EQ, SP_NONE), FLD(value, F_NODE, C_TAIL, SP_NONE))
    case 121: KIND(XmlTableColumn, EQ(name), EQ(path), EQ(type))
    case 122: KIND(TypeCastNode, EQ(arg), TAIL(type))
    case 123: KIND(SubLinkNode, EQ(kind), EQ(op), CP(match_type), EQ_L(lefts), TAIL(query))
    case 124: KIND(CaseNode, EQ(arg), EQ_L(whens), TAIL(def))
    case 125: KIND(ArrayExpr, EQ_L(elements), CP(bracket_off))
    case 126: KIND(WhenClause, EQ(cond), TAIL(result))
    case 127: KIND(InsertWhenClause, EQ(cond), SPEC(targets, SP_BRANCHES))
    case 128: KIND(NvlNode, EQ(ifnull), EQ(arg), EQ(if_null), TAIL(if_not_null))
    case 129: KIND(IfExprNode, EQ(cond), EQ(then_val), TAIL(else_val))
    case 130: KIND(TextPattern, EQ(op), SPEC(left, SP_PATTERN), TAIL(right))
    case 132: KIND(BetweenNode, EQ(is_not), EQ(arg), EQ(low), TAIL(high))
    case 133: KIND(LimitNode, EQ(comma), EQ(limit), EQ(offset))
    case 134: KIND(JsonBehavior, EQ(value))
    case 135: KIND(JsonOnEmptyError, EQ(on_empty), EQ(on_error))
    case 136: KIND(JsonValueExpr, EQ(doc), EQ(path), EQ(returning), EQ(on_empty), EQ(on_error))
    case 137: KIND(MemberOfExpr, EQ(value), EQ(collection))
    case 138: KIND(JsonArrayAggExpr, EQ(arg), EQ(window))
    case 139: KIND(JsonObjectAggExpr, EQ(key), EQ(value), EQ(window))
    case 140: KIND(UpdateTargetNode, EQ(target), EQ(value))
    case 141: KIND(IndexElem, EQ(name), EQ_L(args), EQ(desc))
    case 142: KIND(SerialSpec, EQ(start), EQ(increment))
    // The DDL fills the last five from the constraints and the type.
    case 143: KIND(ColumnDef, EQ(name), EQ(type), EQ(serial), EQ(serial_spec), EQ_L(constraints), EQ(comment),
                   CP(not_null), CP(on_null), CP(def_expr), CP(slot), CP(domain_id))
    case 144: KIND(ConstraintDef, EQ(kind), EQ(name), EQ(expr), EQ(on_null), EQ_L(keys), EQ(enabled), CP(column),
                   CP(cooked), CP(validate), CP(cascade))
    case 146: KIND(FkConstraint, EQ(name), EQ(ref_table), EQ(match), EQ_L(cols), EQ_L(ref_cols), EQ(actions),
                   EQ(deferrable), EQ(deferred), EQ(enabled))
    case 214: KIND(PartiClip, EQ(kind), EQ_SL(names))
    case 716: KIND(Typenam, EQ(kind), EQ(name), CP(charset), CP(limit), CP_L(fields), CP(elem_type), CP(index_type),
                   EQ(varying), CP(timestamp), CP(ts_mode), EQ(typmod), EQ_L(array_bounds))
    case 907: KIND(BoolTestNode, TAIL(arg), EQ(test))
    case 952: KIND(VariableItem, EQ(name), EQ(value))
    case 956: KIND(PivotClause, EQ(pivot), EQ(xml), EQ(alias), EQ_L(aggrs), EQ_L(for_cols), SPEC(in_list, SP_PIVOT_IN))
    case 957: KIND(UnpivotClause, EQ(pivot), EQ(include_nulls), EQ(alias), EQ_L(value_cols), EQ_L(for_cols),
                   SPEC(in_list, SP_UNPIVOT_IN), EQ_L(col_names))
    case 958: KIND(RowItemNode, EQ_L(items))
    // The statement text and its character set stay shared.
    case 409: KIND(SelectStmt, CP(hint), EQ(into_table), EQ(into_temp), CP(bulk), EQ(distinct), CP(for_snapshot),
                   CP(nocycle), CP_L(with_list), CP_L(into_list), CP_L(into_cols), EQ_L(targets), EQ_L(from),
                   EQ(where), CP(connect_by), CP(start_with), CP(start_first), CP(keep), EQ_L(group), EQ(having),
                   EQ(pivot), EQ_L(order), EQ(offset), EQ(limit), CP(comma_limit), EQ_SL(for_update), EQ(op), EQ(all),
                   EQ(left), TAIL(right), CP_SL(corresponding), CP(wait), CP(snap_of), CP(snap_after),
                   CP(snap_start), CP(snap_text), KEEP(src_text), KEEP(src_charset))
    // ---- DML ----
    case 402: KIND(PrepareStmt, EQ(prepared), EQ(name), EQ(stmt))
    case 403: KIND(DeallocateStmt, EQ(name))
    case 404: KIND(InsertStmt, EQ(relation), EQ_L(cols), SPEC(values, SP_ROWS), EQ(query), CP_L(returning),
                   CP_L(into_list), CP(wait), CP(bulk), EQ(record))
    case 405: KIND(InsertMultiTabStmt, EQ(relation), EQ_L(cols), SPEC(values, SP_ROWS), EQ(query), EQ_L(returning),
                   EQ_L(into_list), EQ(wait), EQ(bulk), EQ(record), EQ(kind), EQ_L(whens), SPEC(else_list, SP_BRANCHES))
    case 406: KIND(MergeIntoStmt, EQ(target), EQ(query), EQ(update), EQ(insert), EQ(clauses), CP(wait),
                   EQ(update_where), EQ(delete_where), EQ(insert_where))
    case 407: KIND(DeleteStmt, EQ(target), CP_L(from), EQ(where), CP(cursor), CP_L(returning), CP_L(into_list), CP(wait),
                   CP(bulk))
    case 408: KIND(UpdateStmt, EQ(relation), CP_L(targets), EQ_L(set_list), EQ(where), EQ_L(from), CP(row_source),
                   CP(cursor), CP_L(returning), CP_L(into_list), CP(wait), CP(bulk))
    case 472: KIND(LockStmt, EQ_SL(tables), EQ(mode), EQ(wait))
    // ---- cursors and routines' parameters ----
    case 416: KIND(OpenCursorStmt, EQ(name), EQ(sql), EQ(query), EQ_L(args))
    case 417: KIND(CloseCursorStmt, EQ(name))
    case 425: KIND(FetchStmt, EQ(rows), EQ(cursor), EQ(bulk), EQ(limit), EQ_L(into_list))
    case 718: KIND(CursorDef, EQ(name), EQ(kind), EQ(prepared), EQ(query), EQ_L(params))
    // The analyser's value, type and length are made again from the copy.
    case 710: KIND(RParam, EQ(name), EQ(value), ZERO(vtype), ZERO(vlen), ZERO(expr))
    // ---- tables, columns, constraints and storage ----
    case 420: KIND(CreateTabStmt, EQ(temp), EQ(name), EQ_L(elements), CP_L(constraints), EQ_L(cons_props),
                   EQ(parti), EQ(subparti), EQ(store), EQ(physi), EQ(on_commit), EQ(comment), EQ(encrypt_key),
                   EQ(if_not_exists))
    case 410: KIND(AlterColumnItem, EQ(action), EQ(column), EQ(def), EQ(on_null))
    case 411: KIND(AlterTableStmt, EQ(action), EQ(name), EQ(owner), EQ(partition), EQ(operations), EQ(parti_kind),
                   EQ_L(add), EQ_L(alter), EQ_SL(drop), EQ_SL(cache_cols), EQ_SL(cons_names), EQ_L(parti_values),
                   EQ(cascade), EQ(keep_index), EQ(rebuild_index), EQ(force), EQ(wait), EQ(enabled), EQ(validate),
                   EQ(exceptions), EQ(cons_cascade))
    case 610: KIND(ConstraintProp, EQ(kind), EQ(name), EQ_SL(cols), EQ(exceptions), EQ(enabled), EQ(validate),
                   EQ(cascade))
    case 611: KIND(StoreProp, EQ(hotspot), EQ(copy_num), EQ(pctfree), EQ(flags), EQ(compress), EQ(zone_no),
                   EQ(zone_name))
    case 612: KIND(PartiProp, EQ(method), EQ(count), EQ_SL(keys), EQ_SL(hash_names), EQ_L(items), EQ(interval))
    case 613: KIND(PartiItem, EQ(name), EQ_L(values))
    case 615: KIND(PhysiProp, EQ(iot), EQ(external), EQ_SL(iot_keys), EQ(file_type), EQ(dir), EQ(rec_delim), EQ(field_term), EQ(bad_file),
                   EQ(discard_file), EQ(location), EQ(log_file), EQ(missing_value))
    case 421: KIND(DropStmt, EQ(kind), NAME(name), EQ(keep_table), EQ(cascade), EQ(if_exists), EQ(purge))
    case 422: KIND(TruncateStmt, EQ(name), EQ(wait))
    case 423: KIND(CommentStmt, EQ(kind), EQ(name), EQ(text))
    case 436: KIND(RecycleFlashBackStmt, EQ(kind), EQ(name), EQ(new_name))
    case 437: KIND(RecyclePurgeStmt, EQ(what), EQ(name))
    case 439: KIND(RenameStmt, EQ(table), EQ(old_name), EQ(new_name), EQ(cascade))
    case 418: KIND(ClusterStmt, EQ(table), EQ_SL(cols))
    case 419: KIND(AnalyzeStmt, EQ(table), EQ(scope), EQ_SL(cols))
    case 454: KIND(VacuumStmt, EQ(verbose), EQ(analyze), EQ(table), EQ_SL(cols))
    case 748: KIND(CheckTabStmt, EQ_SL(tables))
    case 944: KIND(AssistantStmt, EQ(hint), EQ_SL(tables), EQ_SL(indexes))
    // ---- indexes, vocabularies, LOBs ----
    case 426: KIND(IndexStmt, EQ(name), EQ(table), EQ(type), EQ(vocable), EQ(filter), EQ(lexer), EQ_L(elems),
                   EQ(vocable_count), EQ(scope), EQ(parallel2), EQ(parti), EQ(subparti), EQ(unique), EQ(online),
                   EQ(if_not_exists), EQ(wait), EQ(primary), EQ(nologging))
    case 412: KIND(AlterIndexStmt, EQ(action), EQ(name), EQ(new_name), EQ(partition), EQ(parti_kind),
                   EQ_L(parti_values), EQ(wait))
    case 424: KIND(ExtendStmt, EQ(index), EQ(cond))
    case 476: KIND(ReindexStmt, EQ(scope), EQ(parallel2), EQ(name), EQ(partition), EQ(force), EQ(fast), EQ(online),
                   EQ(wait))
    case 433: KIND(LoadVocableStmt, EQ(name))
    case 434: KIND(CompileVocableStmt, EQ(name), EQ(auto_load))
    case 435: KIND(GetLobStmt, EQ(ref), EQ(offset), EQ(limit))
    // ---- views, sequences, triggers, links, synonyms ----
    case 444: KIND(ViewStmt, EQ(mode), EQ(name), EQ_L(cols), EQ(query), EQ(option), EQ(comment), EQ(if_not_exists))
    case 752: KIND(CreateMViewStmt, EQ(name), EQ_L(cols), EQ(prebuilt), EQ(physi), EQ(build), EQ(refresh), EQ(rewrite),
                   EQ(start), EQ(period), EQ(query), EQ(comment))
    case 456: KIND(CreateSeqStmt, EQ(name), SPEC(options, SP_SEQ_OPTS), EQ(comment), EQ(if_not_exists))
    case 457: KIND(AlterSeqStmt, EQ(name), SPEC(options, SP_SEQ_OPTS))
    case 463: KIND(CreateTrigStmt, EQ(mode), EQ(language), EQ(name), EQ(table), EQ(obj_kind), EQ(new_alias),
                   EQ(old_alias), EQ_SL(update_cols), EQ(row), EQ(time), EQ(events), EQ(when), EQ_L(decls),
                   EQ_L(stmts), EQ_L(handlers), EQ(if_not_exists), EQ(comment))
    case 464: KIND(TriggerEvent, EQ(events), EQ_SL(cols))
    case 465: KIND(TriggerAlias, EQ(new_alias), EQ(old_alias))
    case 750: KIND(CreateLinkStmt, EQ(is_public), EQ(source), EQ(name), EQ(connect), EQ(user), EQ(password),
                   EQ(using_text))
    case 751: KIND(CreateSynonymStmt, EQ(mode), EQ(name), EQ(target), EQ(is_public))
    // ---- users, roles, schemas, rights, sessions, settings ----
    case 467: KIND(CreateUserStmt, EQ(name), EQ(alias), EQ(password), EQ(valid_until), EQ(trust_ip), EQ(expire),
                   EQ(priority), EQ(lock), EQ_SL(roles), EQ_L(quotas), EQ(encrypt_key), EQ(zone))
    case 470: KIND(AlterUserStmt, EQ(name), EQ(new_name), EQ(alias), EQ(password), EQ(expire), EQ(priority), EQ(lock),
                   EQ(valid_until), EQ(trust_ip), EQ_L(quotas))
    case 471: KIND(UserQuota, EQ(resource), EQ(limit))
    case 474: KIND(CreateRoleStmt, EQ(name), EQ_SL(members))
    case 475: KIND(AlterRoleStmt, EQ(name), EQ(action), EQ_SL(users))
    case 607: KIND(CreateSchemaStmt, EQ(name), EQ(owner), EQ(zone))
    case 608: KIND(AlterSchemaStmt, EQ(name), EQ(new_name), EQ(new_owner))
    case 414: KIND(ChangeACLStmt, EQ(schema), EQ(object), EQ(grant), EQ(grant_option), EQ(obj_type), EQ_L(sys_privs),
                   EQ_L(grantees), EQ(privs), EQ(cascade))
    case 415: KIND(ChangeAttrACLStmt, EQ(object), EQ(grant), EQ(grant_option), EQ_SL(cols), EQ_L(grantees), EQ(privs),
                   EQ(cascade))
    case 468: KIND(Grantee, EQ(kind), EQ(name))
    case 469: KIND(SysPrivilege, EQ(privs), EQ(obj_type))
    case 485: KIND(DropSessionStmt, EQ(session), EQ(immediate))
    case 486: KIND(AbortSessionStmt, EQ(session))
    case 458: KIND(VariableSetStmt, EQ(name), FLD(value, F_STR, C_CASE, SP_NONE), EQ(scope), EQ(node))
    case 459: KIND(VariableShowStmt, EQ(name))
    case 951: KIND(VarListSetStmt, EQ_L(items))
    case 473: KIND(ConstraintsSetStmt, EQ_SL(names), EQ(deferred))
    case 443: KIND(TransactionStmt, EQ(kind), EQ(savepoint))
    case 477: KIND(CheckPointStmt)
    case 431: KIND(RecompileStmt, EQ(kind), EQ(name))
    case 432: KIND(EnableStmt, EQ(kind), EQ(name), EQ(enabled))
    case 455: KIND(ExplainStmt, EQ(stmt), EQ(verbose))
    case 440: KIND(NotifyStmt, EQ(channel), EQ(payload))
    case 441: case 442: KIND(ListenStmt, EQ(channel))
    case 945: KIND(CreateProfileStmt, SPEC(items, SP_PROFILE))
    // ---- databases, spaces, directories, logins, the cluster ----
    case 448: KIND(CreatedbStmt, EQ(name), EQ(charset), EQ(timezone), EQ(comment), EQ(max_size), EQ(max_users),
                   EQ(max_conns), EQ(max_tables), EQ(max_triggers), EQ(max_views), EQ(max_seqs), EQ(max_procs),
                   EQ(max_packages), EQ(max_types), EQ(max_jobs), EQ(encrypt), EQ(policy), EQ(audit),
                   EQ(if_not_exists), EQ(encrypt_key), EQ(zone))
    case 449: KIND(AlterdbStmt, EQ(name), EQ(charset), EQ(timezone), EQ(comment), EQ(max_size), EQ(max_users),
                   EQ(max_conns), EQ(max_tables), EQ(max_triggers), EQ(max_views), EQ(max_seqs), EQ(max_procs),
                   EQ(max_packages), EQ(max_types), EQ(max_jobs), EQ(encrypt), EQ(policy), EQ(audit),
                   EQ(if_not_exists), EQ(encrypt_key), EQ(zone), EQ(mask), EQ(new_name))
    case 450: KIND(CreatespacStmt, EQ(kind), EQ(node), EQ(name), SPEC(files, SP_DATA_FILES))
    case 609: KIND(AlterspacStmt, EQ(node), EQ(action), EQ(name), SPEC(file, SP_DATA_FILE))
    case 451: case 452: case 453: KIND(DirStmt, EQ(node), EQ(path))
    case 445: KIND(LoadStmt, EQ(file))
    case 446: KIND(LoginStmt, EQ(db), EQ(user), EQ(password))
    case 447: KIND(LogoutStmt)
    case 487: KIND(ConnectPolicyStmt, EQ(action), EQ(mode), EQ(db), EQ(user), EQ(address), EQ(target), EQ(drop_all),
                   EQ(node))
    case 400: KIND(AlterCluStmt, EQ(node), EQ(action), EQ(describe))
    case 401: KIND(ShutdownStmt, EQ(restart), EQ(immediate))
    case 438: KIND(CreateContextStmt, EQ(mode), EQ(name), EQ(package))
    // ---- backup, restore, import, encryption ----
    case 745: KIND(BackupStmt, EQ(kind), EQ(name), EQ(path), EQ(first_trans), EQ(last_trans), EQ(increment), EQ(append),
                   EQ(online), EQ(encryptor), EQ(compress), EQ(all_nodes))
    case 746: KIND(ImportStmt, EQ(kind), EQ(name), EQ(new_name), EQ(path), EQ(encryptor), EQ(until_time),
                   EQ(until_trans), EQ(field_term), EQ(rec_delim), EQ_L(cols), EQ(query), EQ(append_mode),
                   EQ(import_mode), EQ(reindex), EQ(all_nodes))
    case 602: KIND(CreateEncryptStmt, EQ(name), EQ(key))
    case 603: KIND(DropEncryptStmt)
    case 604: KIND(EncryptStmt, EQ(target), EQ(name), EQ(number), EQ(encryptor), EQ(cascade), EQ(force))
    case 605: KIND(DecryptStmt, EQ_SL(tables))
    case 606: KIND(StartEncryptdb, EQ(password))
    // ---- security policies, audit, storage zones ----
    case 479: KIND(CreatePolicyStmt, EQ(name), EQ_L(members))
    case 480: KIND(AlterPolicyStmt, EQ(name), EQ_L(members))
    case 481: KIND(PolicyMemberNode, EQ(action), EQ(new_name), EQ(level), EQ(new_level), EQ(level_no), EQ(category),
                   EQ(new_category))
    case 482: KIND(AlterUserPolicyStmt, EQ(action), EQ(policy), EQ(user), EQ(level), EQ_SL(categories))
    case 483: KIND(AlterTabPolicyStmt, EQ(action), EQ(table), EQ(name2), EQ(column), EQ(hide), EQ(label))
    case 484: KIND(AuditStmt, EQ(scope), EQ(action), EQ(items), EQ_SL(users), EQ(object), EQ(cond))
    case 953: KIND(CreateZoneStmt, EQ(name), EQ(nodes), EQ(comment), EQ(local))
    case 954: KIND(AlterZoneStmt, EQ(action), EQ(name), EQ(new_name), EQ(node), EQ(comment), EQ(cascade))
    case 955: KIND(DropZoneStmt, EQ(name))
    // ---- routines, packages, types, domains ----
    case 700: KIND(PackDecl, EQ(mode), EQ(authid), EQ(name), EQ_L(items), EQ(comment))
    case 701: KIND(PackBody, EQ(mode), EQ(name), EQ_L(decls), EQ_L(procs), EQ_L(inits), EQ_L(handlers))
    case 702: KIND(UdtDecl, EQ(mode), EQ(name), EQ(under), EQ(elem_type), EQ(limit), EQ(kind), EQ(flags),
                   EQ_L(members), EQ(authid), EQ(comment))
    case 703: KIND(UdtBody, EQ(mode), EQ(name), EQ_L(procs))
    case 704: KIND(CreProcedureStmt, EQ(mode), EQ(language), EQ(proc))
    case 706: KIND(ProcDef, EQ(name), EQ(member), EQ(ret), EQ_L(params), EQ_L(decls), EQ_L(stmts), EQ_L(handlers),
                   EQ(language), EQ(ext_name), EQ(library), EQ(with_context), EQ_L(call_params), EQ(comment),
                   EQ(authid), EQ(if_not_exists), EQ(pipelined), EQ(trigger))
    case 708: KIND(ProcDecl, EQ(name), EQ(member), EQ_L(params), EQ(ret), EQ(authid), EQ(if_not_exists),
                   EQ(pipelined))
    case 709: KIND(FuncArg, EQ(mode), EQ(name), EQ(def), EQ(type))
    case 711: KIND(OciParameter, EQ(name), EQ(type), EQ(kind))
    case 460: KIND(CreateDomainStmt, EQ(name), EQ(comment), EQ(type), EQ_L(constraints), EQ(global))
    case 461: KIND(AlterDomainStmt, EQ(name), EQ(action), EQ(cons_name), EQ(owner), EQ(def), EQ(constraint),
                   EQ(behavior))
    case 462: KIND(DropDomainStmt, EQ(name), EQ(behavior))
    // ---- procedural blocks and statements ----
    case 712: KIND(ExceptionItem, EQ(name), EQ(errcode), EQ_L(stmts))
    case 713: KIND(VarDef, EQ(name), EQ(constant), EQ(not_null), EQ(type), EQ(def))
    case 714: KIND(PragmaDef, EQ(name), SPEC(args, SP_PRAGMA))
    case 717: KIND(TypeDef, EQ(name), EQ(type), EQ(not_null))
    case 719: KIND(LabelStmt, EQ(label), EQ(stmt))
    case 720: KIND(StmtBlock, EQ_L(stmts), EQ_L(handlers))
    case 722: KIND(VarAssign, EQ(target), EQ(value))
    case 723: KIND(IfElseStmt, EQ(cond), EQ_L(then_stmts), EQ_L(elsifs), EQ_L(else_stmts))
    case 724: KIND(ElsIfItem, EQ(cond), EQ_L(stmts))
    case 725: KIND(LoopStmt, EQ(cond), EQ_L(stmts))
    case 726: KIND(ForStmt, EQ(var), EQ(cursor), EQ(reverse), EQ(cursor_loop), EQ_L(cursor_args), EQ(query),
                   EQ(first), EQ(last), EQ_L(stmts))
    case 727: KIND(ForallStmt, EQ(var), EQ(indices_of), EQ(values_of), EQ(lower), EQ(upper), EQ(stmt))
    case 728: KIND(ExceptionDef, EQ(name), EQ(errcode))
    case 729: KIND(ThrowStmt, EQ(name), EQ(message))
    case 731: KIND(CaseStmt, EQ(selector), EQ_L(whens), EQ_L(else_stmts))
    case 732: KIND(WhenItem, EQ(cond), EQ_L(stmts))
    case 733: KIND(GotoStmt, EQ(label))
    case 734: KIND(BreakStmt, EQ(cond), EQ(label))
    case 735: KIND(ReturnStmt, EQ(value))
    case 736: KIND(ContinueStmt, EQ(label))
    case 737: KIND(ExecuteStmt, EQ(call), EQ(sql), EQ_L(using_list), EQ_L(into_list), EQ(bulk), EQ(limit))
    case 738: KIND(ReturnIntoUsing, EQ_L(using_list), EQ_L(into_list), EQ(bulk))
    case 739: KIND(ExePrepareStmt, EQ(name), EQ_L(args), EQ(cursor), EQ(rows))
    case 740: KIND(DisassembleStmt, EQ(name))
    case 741: KIND(TraceStmt, EQ(action), EQ(session), EQ(routine), EQ(pos), EQ(var), EQ(value), EQ_L(watch))
    case 742: KIND(NullStmt)
    case 743: KIND(PipeRowStmt, EQ(row))
    default: return nullptr;
    }
}

#undef KIND
#undef FLD
#undef EQ
#undef CP
#undef TAIL
#undef NAME
#undef EQ_L
#undef CP_L
#undef EQ_SL
#undef CP_SL
#undef NAME_L
#undef EQ_LL
#undef KEEP
#undef ZERO
#undef SPEC

// Reaches a field through its recorded offset. Nothing checks T against the member's real type, so
// callers choose it from the field's kind. This overload returns a reference, which lets copy
// overwrite the field in place.
template <class T>
T& at(void* node, const Field& f) {
    return *(T*)((char*)node + f.off);
}
// The read-only counterpart, which returns the field's value and is used by equality on const
// nodes.
template <class T>
T at(const void* node, const Field& f) {
    return *(const T*)((const char*)node + f.off);
}

// Relies on the tags from T_TinyInt to T_Null being consecutive, with nothing but Value nodes
// between them. A tag of another struct placed in that range would be copied with the size of
// Value.
bool is_value_kind(int32_t tag) { return tag >= T_TinyInt && tag <= T_Null; }

// ---- the copy ----

Node* copy(MemCtx* ctx, const Node* src, bool one_row);

// The helpers of one copy, bound to the context that receives every allocation. The list helpers
// start from a null result, so an empty list copies to an empty list.
struct Copier {
    MemCtx* ctx;

    // Absent text stays absent, which matters because str_eq tells a null from an empty string.
    char* str(const char* s) { return s ? mc_strdup(ctx, s) : nullptr; }
    // Builds new cells rather than reusing the source's, and deep-copies each element in order.
    // The result of mc_lappend is assigned back each time because the first append has to supply
    // the head.
    List* clone_list(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, copy(ctx, (Node*)c->datum.ptr, false));
        return out;
    }
    List* clone_slist(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, str((const char*)c->datum.ptr));
        return out;
    }
    // For VALUES (1, 2), (3, 4) the outer list has two elements, each itself a list of two nodes.
    // Each inner list goes through clone_list, so cells and nodes at both levels are new.
    List* lists(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, clone_list((List*)c->datum.ptr));
        return out;
    }
    // Differs from clone_list in passing true for one_row, which tells the copy of each InsertStmt
    // that its values field is one flat row.
    List* branches(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, copy(ctx, (Node*)c->datum.ptr, true));
        return out;
    }
    // PIVOT and UNPIVOT IN items: a list of values (or columns) with an alias
    // text (PIVOT) or a list of literals (UNPIVOT); PIVOT's IN (ANY) and IN
    // (sub-query) are plain nodes.
    List* in_items(List* l, bool literal_lists) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) {
            auto* src = (Node*)c->datum.ptr;
            // Plain nodes take the ordinary path, and so does a null element, which must not reach
            // nodeTag.
            if (!src || nodeTag(src) != T_TargetElNode) {
                out = mc_lappend(ctx, out, copy(ctx, src, false));
                continue;
            }
            // The general description of TargetElNode can't serve here: it takes value for a node
            // and alias for a text, whereas in these clauses value is a list and, for UNPIVOT,
            // alias is one too. The item is therefore built field by field.
            auto* s = (TargetElNode*)src;
            auto* n = (TargetElNode*)mcNewNode(ctx, sizeof(TargetElNode), T_TargetElNode);
            n->value = clone_list((List*)s->value);
            // The flag comes from the clause, not from the item: an alias is an untyped pointer
            // and holds nothing that would tell a text from a list.
            n->alias = literal_lists ? (void*)clone_list((List*)s->alias) : (void*)str((const char*)s->alias);
            out = mc_lappend(ctx, out, n);
        }
        return out;
    }
    template <class R>
    R* record(const R* s) {
        // A flat copy: pointers inside the new record still refer to the source's data, so the
        // caller has to duplicate those it wants to own, as data_file does with the path.
        auto* r = (R*)mc_alloc0(ctx, sizeof(R));
        *r = *s;
        return r;
    }
    // A null input gives null, so a statement that names no file copies to one that names none.
    DataFileDef* data_file(const DataFileDef* s) {
        if (!s) return nullptr;
        DataFileDef* f = record(s);
        f->path = str(s->path);
        return f;
    }

    // Called after the node's bytes were copied, so the slot in dst still holds the source's
    // pointer. Each case reads it, builds a deep copy and stores that back. The field that decides
    // the meaning is read from src.
    void spec(const Node* src, Node* dst, const Field& f, bool one_row) {
        void*& slot = at<void*>(dst, f);
        switch (f.spec) {
        case SP_CONST_VAL: {
            int32_t kind = ((const ConstNode*)src)->kind;
            // The range test needs the text kinds, CONST_NUMERIC to CONST_BIT, to stay
            // consecutive. For the other kinds the slot holds a value and no pointer, and the
            // bytes already copied are complete.
            if (kind >= CONST_NUMERIC && kind <= CONST_BIT) slot = str((const char*)slot);
            break;
        }
        // An ordinary INSERT with VALUES (1, 2), (3, 4) holds a list of two lists. A branch of a
        // multi-table INSERT holds its row (1, 2) directly as a list of nodes, and treating that
        // as rows would read the expression nodes as list cells.
        case SP_ROWS: slot = one_row ? clone_list((List*)slot) : lists((List*)slot); break;
        case SP_BRANCHES: slot = branches((List*)slot); break;
        case SP_PIVOT_IN: slot = in_items((List*)slot, false); break;
        case SP_UNPIVOT_IN: slot = in_items((List*)slot, true); break;
        case SP_PATTERN: {
            uint8_t op = ((const TextPattern*)src)->op;
            // The operator alone says what the left side is. For 't' and '[' it is characters, and
            // passing those to copy would interpret them as a node tag.
            slot = op == 't' || op == '[' ? (void*)str((const char*)slot) : (void*)copy(ctx, (Node*)slot, false);
            break;
        }
        case SP_PRAGMA: {
            const char* name = ((const PragmaDef*)src)->name;
            slot = name && !strcasecmp(name, "EXCEPTION_INIT") ? clone_list((List*)slot) : clone_slist((List*)slot);
            break;
        }
        case SP_SEQ_OPTS: {
            List* out = nullptr;
            for (List* c = (List*)slot; c; c = c->next) {
                // The flat copy brings the option's code along; the next line then replaces the
                // shared value text with one of the copy's own.
                SeqOption* o = record((const SeqOption*)c->datum.ptr);
                o->value = str(o->value);
                out = mc_lappend(ctx, out, o);
            }
            slot = out;
            break;
        }
        case SP_DATA_FILES: {
            List* out = nullptr;
            for (List* c = (List*)slot; c; c = c->next)
                out = mc_lappend(ctx, out, data_file((const DataFileDef*)c->datum.ptr));
            slot = out;
            break;
        }
        case SP_DATA_FILE: slot = data_file((const DataFileDef*)slot); break;
        case SP_PROFILE: {
            // Each item is allocated like a node whose first word then became
            // the item code.
            List* out = nullptr;
            for (List* c = (List*)slot; c; c = c->next) {
                // The assignment that follows overwrites the whole record, the tag just written
                // included. The finished item can't be recognised by nodeTag, and code that walks
                // the list has to know what it holds.
                auto* p = (ProfileItem*)mcNewNode(ctx, sizeof(ProfileItem), T_ProfileItem);
                *p = *(const ProfileItem*)c->datum.ptr;
                out = mc_lappend(ctx, out, p);
            }
            slot = out;
            break;
        }
        case SP_XML_COLS: {
            auto* s = (const AliasNode*)slot;
            // A null slot was already copied as null with the node's bytes, so nothing is left to
            // do.
            if (!s) break;
            // The AliasNode description says that names holds texts. Here the list holds column
            // nodes, so the ordinary copy would duplicate each node as if it were a string;
            // clone_list copies them as nodes instead.
            auto* a = (AliasNode*)mcNewNode(ctx, sizeof(AliasNode), T_AliasNode);
            a->name = str(s->name);
            a->names = clone_list(s->names);
            slot = a;
            break;
        }
        default: break;
        }
    }
};

// The recursive core of clone_node. one_row concerns just the node passed in, where SP_ROWS reads
// it; children are copied with false, except the elements of a branch list.
Node* copy(MemCtx* ctx, const Node* src, bool one_row) {
    if (!src) return nullptr;
    int32_t tag = (int32_t)nodeTag(src);
    Copier c{ctx};
    // Value nodes have no entry in layout_of, so they must be dealt with before the lookup.
    if (is_value_kind(tag)) {
        auto* n = (Value*)mcNewNode(ctx, sizeof(Value), (NodeTag)tag);
        n->val = ((const Value*)src)->val;
        // Of the value tags, those from T_Numeric to T_BitString carry a text. The assignment
        // above shared it with the source, so it is duplicated now; the other value kinds are
        // complete as they are.
        if (tag >= T_Numeric && tag <= T_BitString) n->val.str = c.str(n->val.str);
        return (Node*)n;
    }
    const Layout* l = layout_of(tag);
    if (!l) {
        lm_raise(3, ERR_TREE_INTERNAL);
        // Leaves before the null layout would be read below, and gives the caller no partial copy.
        return nullptr;
    }
    // The copy carries no source position; the statement words (parallel
    // degree, options) are kept.
    Node* n = mcNewNode(ctx, l->size, (NodeTag)tag);
    // Takes over the header, all values and all pointers at once. From here until the loop ends
    // the copy's pointers still lead into the source tree, so each owning field has to be replaced
    // below.
    memcpy((void*)n, (const void*)src, l->size);
    auto* h = (RawNode*)n;
    // Lines are counted from 1 in the packed position, so a position of 0 can't be mistaken for a
    // real place in some text.
    h->start_off = h->end_off = h->start_pos = h->end_pos = 0;
    // Fields are handled in layout order, each reading the source's pointer out of the copy and
    // writing the new one over it. C_NO plays no part here: a field ignored by equality is still
    // copied.
    for (const Field* f = l->fields; f->kind != F_END; f++) {
        switch (f->kind) {
        case F_STR: at<char*>(n, *f) = c.str(at<char*>(n, *f)); break;
        // The C_TAIL mark has no effect on copying; such a child is copied by recursion like any
        // other.
        case F_NODE: at<Node*>(n, *f) = copy(ctx, at<Node*>(n, *f), false); break;
        case F_NODES: at<List*>(n, *f) = c.clone_list(at<List*>(n, *f)); break;
        case F_STRS: at<List*>(n, *f) = c.clone_slist(at<List*>(n, *f)); break;
        case F_LISTS: at<List*>(n, *f) = c.lists(at<List*>(n, *f)); break;
        case F_ZERO: memset((char*)n + f->off, 0, f->size); break;
        case F_SPEC: c.spec(src, n, *f, one_row); break;
        default: break;  // values and kept pointers came with the node
        }
    }
    return n;
}

// ---- equality ----

bool eq_node(const Node* a, const Node* b, bool one_row);

// The pointer test comes first and also settles two nulls as equal. A null against a text is
// unequal, even if the text is empty.
bool str_eq(const char* a, const char* b) { return a == b || (a && b && strcmp(a, b) == 0); }

// Catalog names: both present, case folded while names are case-insensitive.
bool name_eq(const char* a, const char* b) {
    // This test also keeps null away from strcmp and strcasecmp. Callers that want two missing
    // names to match compare the pointers beforehand, as field_eq does for C_NAME0.
    if (!a || !b) return false;
    // With g_cata_caps set, Emp and EMP are the same name; without it they differ.
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Compares pairwise and in order, so (a, b) differs from (b, a).
bool list_eq(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!eq_node((Node*)a->datum.ptr, (Node*)b->datum.ptr, false)) return false;
    // The loop stops when either list ends, so equality also needs both to have ended: (a, b)
    // against (a, b, c) leaves one cell over and fails here. Two empty lists are equal.
    return !a && !b;
}

// The nesting matters as well as the nodes: the rows (1, 2), (3) differ from (1), (2, 3).
bool lists_eq(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!list_eq((List*)a->datum.ptr, (List*)b->datum.ptr)) return false;
    return !a && !b;
}

// With names set, an element missing on either side makes the lists unequal, whereas two empty
// lists are still equal in both modes.
bool strs_eq(List* a, List* b, bool names) {
    for (; a && b; a = a->next, b = b->next) {
        auto* x = (const char*)a->datum.ptr;
        auto* y = (const char*)b->datum.ptr;
        if (names ? !name_eq(x, y) : !str_eq(x, y)) return false;
    }
    return !a && !b;
}

// Has to pass true for one_row just as Copier::branches does, or the single row of a branch would
// be walked as a list of lists.
bool branches_eq(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!eq_node((Node*)a->datum.ptr, (Node*)b->datum.ptr, true)) return false;
    return !a && !b;
}

bool in_items_eq(List* a, List* b, bool literal_lists) {
    for (; a && b; a = a->next, b = b->next) {
        auto *x = (const Node*)a->datum.ptr, *y = (const Node*)b->datum.ptr;
        // If either element isn't a TargetElNode, eq_node decides: two plain nodes are compared
        // normally, two nulls are equal, and a TargetElNode against another kind fails on the tag.
        // A pair of TargetElNodes must not get there, because the general description would
        // misread their lists.
        if (!x || !y || nodeTag(x) != T_TargetElNode || nodeTag(y) != T_TargetElNode) {
            if (!eq_node(x, y, false)) return false;
            continue;
        }
        auto *p = (const TargetElNode*)x, *q = (const TargetElNode*)y;
        if (!list_eq((List*)p->value, (List*)q->value)) return false;
        // Mirrors in_items: the alias is read as a list for UNPIVOT and as a text for PIVOT, and
        // the text is compared with its letter case.
        if (literal_lists ? !list_eq((List*)p->alias, (List*)q->alias)
                          : !str_eq((const char*)p->alias, (const char*)q->alias))
            return false;
    }
    return !a && !b;
}

bool data_file_eq(const DataFileDef* a, const DataFileDef* b) {
    // Covers two absent files, so the line below can demand that both are present before it reads
    // them.
    if (a == b) return true;
    return a && b && str_eq(a->path, b->path) && a->max_size == b->max_size && a->init_size == b->init_size &&
           a->next_size == b->next_size;
}

// A literal by its kind: a NULL (and MAXVALUE) never equals another constant.
bool const_val_eq(const ConstNode* a, const ConstNode* b) {
    // Reading the kind of a alone is enough, because the description of ConstNode compares kind
    // before val and stops at the first difference.
    switch (a->kind) {
    case CONST_BOOL: return a->val.bval == b->val.bval;
    case CONST_INT: return a->val.ival == b->val.ival;
    // Numeric literals are compared as they were written, so 1.0 and 1.00 are different constants.
    case CONST_NUMERIC: case CONST_STRING: case CONST_HEX: case CONST_BIT: return str_eq(a->val.str, b->val.str);
    // Two separate NULL literals end here as unequal. A NULL node compared with itself never
    // arrives, since eq_node accepts identical pointers first.
    default: return false;
    }
}

// The counterpart of Copier::spec: each case has to read the slot by the same rule as the copy, so
// that a clone compares equal to its source wherever the rule allows it.
bool spec_eq(const Node* a, const Node* b, const Field& f, bool one_row) {
    void* x = at<void*>(a, f);
    void* y = at<void*>(b, f);
    switch (f.spec) {
    case SP_CONST_VAL: return const_val_eq((const ConstNode*)a, (const ConstNode*)b);
    // The flag is the one eq_node was given for this very node. It is true when the InsertStmt was
    // reached through branches_eq, where values is a single flat row.
    case SP_ROWS: return one_row ? list_eq((List*)x, (List*)y) : lists_eq((List*)x, (List*)y);
    case SP_BRANCHES: return branches_eq((List*)x, (List*)y);
    case SP_PIVOT_IN: return in_items_eq((List*)x, (List*)y, false);
    case SP_UNPIVOT_IN: return in_items_eq((List*)x, (List*)y, true);
    case SP_PATTERN: {
        uint8_t op = ((const TextPattern*)a)->op;  // the ops were compared first
        return op == 't' || op == '[' ? str_eq((const char*)x, (const char*)y) : eq_node((Node*)x, (Node*)y, false);
    }
    case SP_PRAGMA: {
        const char* name = ((const PragmaDef*)a)->name;  // the names were compared first
        return name && !strcasecmp(name, "EXCEPTION_INIT") ? list_eq((List*)x, (List*)y)
                                                            : strs_eq((List*)x, (List*)y, false);
    }
    case SP_SEQ_OPTS: {
        List *p = (List*)x, *q = (List*)y;
        for (; p && q; p = p->next, q = q->next) {
            auto *o = (const SeqOption*)p->datum.ptr, *r = (const SeqOption*)q->datum.ptr;
            // The code is compared before the text. An option without a value matches just another
            // one without a value.
            if (o->code != r->code || !str_eq(o->value, r->value)) return false;
        }
        return !p && !q;
    }
    case SP_DATA_FILES: {
        List *p = (List*)x, *q = (List*)y;
        for (; p && q; p = p->next, q = q->next)
            if (!data_file_eq((const DataFileDef*)p->datum.ptr, (const DataFileDef*)q->datum.ptr)) return false;
        return !p && !q;
    }
    case SP_DATA_FILE: return data_file_eq((const DataFileDef*)x, (const DataFileDef*)y);
    case SP_XML_COLS: {
        auto *p = (const AliasNode*)x, *q = (const AliasNode*)y;
        // Settles the usual case of an Ident without XMLTABLE columns on both sides, where both
        // slots are null.
        if (p == q) return true;
        // The column list is compared as nodes and the name byte for byte, unlike an ordinary
        // AliasNode, whose name and names follow the catalog-name rule.
        return p && q && str_eq(p->name, q->name) && list_eq(p->names, q->names);
    }
    case SP_PROFILE: {
        List *p = (List*)x, *q = (List*)y;
        for (; p && q; p = p->next, q = q->next)
            if (memcmp(p->datum.ptr, q->datum.ptr, sizeof(ProfileItem)) != 0) return false;
        return !p && !q;
    }
    // Reached by a Spec without a case above. Answering "different" is the cautious choice, since
    // it never merges two trees that were not compared.
    default: return false;
    }
}

// Compares one field. eq_node filters out C_NO and C_TAIL beforehand, so the rule found here is
// one that calls for a comparison now.
bool field_eq(const Node* a, const Node* b, const Field& f, bool one_row) {
    switch (f.kind) {
    // Works on the field's bytes, so one line serves a 1-byte flag and an 8-byte number alike.
    case F_VAL: return memcmp((const char*)a + f.off, (const char*)b + f.off, f.size) == 0;
    // A constant text described with EQ is F_KEEP with C_EQ and is compared by content. One
    // described with KEEP carries C_NO and doesn't get this far.
    case F_STR: case F_KEEP: {
        auto *x = at<const char*>(a, f), *y = at<const char*>(b, f);
        if (f.cmp == C_NAME) return name_eq(x, y);
        // Used for ConstNode's type_name: two literals without a type name match on this field,
        // while one with a name and one without do not.
        if (f.cmp == C_NAME0) return x == y || name_eq(x, y);
        // Used for the value of VariableSetStmt, so SET to on and SET to ON count as the same
        // statement.
        if (f.cmp == C_CASE) return x == y || (x && y && strcasecmp(x, y) == 0);
        return str_eq(x, y);
    }
    case F_NODE: return eq_node(at<Node*>(a, f), at<Node*>(b, f), false);
    case F_NODES: return list_eq(at<List*>(a, f), at<List*>(b, f));
    // The comparison rule carries over to the elements: NAME_L lists are compared as catalog names
    // and the other text lists byte for byte.
    case F_STRS: return strs_eq(at<List*>(a, f), at<List*>(b, f), f.cmp == C_NAME);
    case F_LISTS: return lists_eq(at<List*>(a, f), at<List*>(b, f));
    case F_SPEC: return spec_eq(a, b, f, one_row);
    default: return true;
    }
}

// The core of equal. Each pass of the loop compares one pair of nodes, recursing for ordinary
// children and moving on to the tail child at the end of the pass.
bool eq_node(const Node* a, const Node* b, bool one_row) {
    while (true) {
        // Identical pointers need no walk. This also covers two nulls, which lets optional
        // children be passed in unchecked.
        if (a == b) return true;
        // From here on both nodes exist and have the same tag, so one layout fits both and the
        // casts below hold for either.
        if (!a || !b || nodeTag(a) != nodeTag(b)) return false;
        int32_t tag = (int32_t)nodeTag(a);
        switch (tag) {
        case T_TinyInt: return ((const Value*)a)->val.bval == ((const Value*)b)->val.bval;
        case T_Integer: return ((const Value*)a)->val.ival == ((const Value*)b)->val.ival;
        case T_Numeric: case T_String: case T_HexString: case T_BitString:
            return str_eq(((const Value*)a)->val.str, ((const Value*)b)->val.str);
        // A column reference is identified by its rel and col alone; other members of the node
        // don't take part.
        case T_ExprField: {
            auto *x = (const ExprField*)a, *y = (const ExprField*)b;
            return x->rel == y->rel && x->col == y->col;
        }
        case T_ExprConst: {
            auto *x = (const ExprConst*)a, *y = (const ExprConst*)b;
            // Nullness and length must agree before any data is read. The equal lengths also make
            // it valid to use one length for both sides in the memcmp below.
            if ((x->value.flags & VAR_NOT_NULL) != (y->value.flags & VAR_NOT_NULL) || x->value.len != y->value.len)
                return false;
            return memcmp(var_data(&x->value), var_data(&y->value), x->value.len) == 0;
        }
        default: break;
        }
        const Layout* l = layout_of(tag);
        // Unlike copy, an undescribed kind raises no error here: two distinct nodes of it are
        // simply unequal.
        if (!l) return false;
        const Field* tail = nullptr;
        for (const Field* f = l->fields; f->kind != F_END; f++) {
            if (f->cmp == C_NO) continue;
            if (f->cmp == C_TAIL) {
                // Postponed rather than compared at once, because fields listed after the tail,
                // such as OperNode's escape, must be checked before the loop leaves this pair.
                tail = f;
                continue;
            }
            if (!field_eq(a, b, *f, one_row)) return false;
        }
        if (!tail) return true;
        // Continues with the tail pair in place of a recursive call. For a OR (b OR (c OR d)) the
        // three OperNodes take three passes at the same stack depth, and just their left sides
        // recurse. A tail missing on one or both sides is settled by the tests at the top of the
        // loop.
        a = at<Node*>(a, *tail);
        b = at<Node*>(b, *tail);
        // The flag described the node the call began with and doesn't carry over to its child.
        one_row = false;
    }
}

}  // namespace

// A null ctx means the copy is made in g_mem. A null node gives null, and an INSERT at the top is
// taken as an ordinary one with a list of rows.
Node* clone_node(MemCtx* ctx, Node* node) { return copy(ctx ? ctx : g_mem, node, false); }

// Takes untyped pointers so that callers can pass any node type without a cast; both must be null
// or point to a node, since the tag is read first.
bool equal(const void* a, const void* b) { return eq_node((const Node*)a, (const Node*)b, false); }
