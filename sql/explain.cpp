// EXPLAIN and EXPLAIN VERBOSE (explain.h). The label of an operator depends
// on its kind code alone: one table of formats keyed by kind, filled from
// the facts the operator's class keeps (op_label). Operators whose classes
// are not built yet have their labels here already; their inputs are added
// to op_inputs when they arrive.
#include "sql/explain.h"

#include <cstdio>
#include <cstring>

#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "links/dblink/remote_scan.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/results.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/vt_scan.h"
#include "sql/exec_change.h"
#include "sql/node_print.h"
#include "sql/plan.h"
#include "sql/plan_path.h"
#include "sql/query.h"

namespace {

// Levels deeper than this print as this level.
constexpr int MAX_LEVEL = 200;
constexpr int LABEL_ROOM = 1024;

const char* const TIPS_HEAD = "\r\n-----------------------Tips--------------------------\r\n";

// "[(step input) cost=..,result_num=..]": the numbers of every counted label.
int nums(char* b, int room, const OpLabel& l, const char* extra = "") {
    // The result is the length snprintf wanted, which the caller adds to its own count. %.0f
    // rounds cost and rows to whole numbers, so a cost of 12.6 prints as 13. extra lands inside
    // the closing bracket, which is how the link kinds add their dir.
    return snprintf(b, (size_t)room, "[(%d %d) cost=%.0f,result_num=%.0f%s]", (int)l.step, (int)l.input, l.cost,
                    l.rows, extra);
}

// The line head: the number left-aligned in a field of width, keeping
// only as many leading digits as the field holds.
void line_head(XString& out, int number, int width) {
    char b[16];
    int n = snprintf(b, sizeof b, "%d", number);
    if (n > width) n = width;
    out.append(b, (size_t)n);
    static const char blanks[] = "                                                                ";
    int pad = width - n;
    while (pad > 0) {
        // The blanks go out in pieces of at most 64. The number 200 in the widest field, 2 * 200 +
        // 2 = 402, leaves 399 blanks: six pieces of 64 and one of 15.
        int k = pad < 64 ? pad : 64;
        out.append(blanks, (size_t)k);
        pad -= k;
    }
}

// The inputs of an operator in printing order.
int op_inputs(Scan* op, Scan** in) {
    // analytic_inputs gets the first say: a count of zero or more is taken as the answer, a
    // negative one sends the operator to the switch. in needs room for two entries; the walks
    // below pass an array of two.
    int k = analytic_inputs(op, in);
    if (k >= 0) return k;
    switch (op->kind) {
    case K_NEST_JOIN: in[0] = ((NestJoin*)op)->outer; in[1] = ((NestJoin*)op)->inner; return 2;
    case K_HASH_JOIN: in[0] = ((HashJoin*)op)->outer; in[1] = ((HashJoin*)op)->inner; return 2;
    case K_IDX_JOIN: in[0] = ((IndexJoin*)op)->outer; in[1] = (Scan*)((IndexJoin*)op)->inner; return 2;
    case K_SET_OPER: in[0] = ((SetOper*)op)->left; in[1] = ((SetOper*)op)->right; return 2;
    case K_SUB_QRY: in[0] = ((SubQry*)op)->plan; return 1;
    case K_HASH_LINK:
    case K_IDX_LINK: in[0] = ((HashLink*)op)->outer; in[1] = ((HashLink*)op)->subquery; return 2;
    case K_SORT_GROUP: in[0] = ((SortGroup*)op)->input; return 1;
    case K_HASH_GROUP: in[0] = ((HashGroup*)op)->input; return 1;
    case K_AGGR: in[0] = ((Aggr*)op)->input; return 1;
    case K_ORDER_BY: in[0] = ((OrderBy*)op)->child; return 1;
    case K_DISTINCT: in[0] = ((Distinct*)op)->input; return 1;
    case K_LIMIT: in[0] = ((LimitScan*)op)->input; return 1;
    case K_EJ_COLLECTOR: in[0] = ((EjCollector*)op)->child; return 1;
    default: return 0;  // scans; operators not built yet have no inputs to show
    }
}

// The kinds the two tree walks will print. It names the same kinds as the switch in explain_label,
// and a new label needs an entry in both: a kind left out here ends the walk at that operator,
// with neither its label nor its inputs written.
bool is_listed(int32_t kind) {
    switch (kind) {
    case 810: case 811: case 813: case 814: case 815: case 816: case 817: case 818: case 819: case 822: case 823:
    case 825: case 826: case 827: case 828: case 829: case 830: case 831: case 832: case 833: case 834: case 835:
    case 836: case 837: case 838: case 840: case 841: case 842: case 845: case 846: case 847: case 848:
        return true;
    default:
        return false;
    }
}

// The kinds whose access path conditions appear in the tips.
bool has_tips(int32_t kind) {
    switch (kind) {
    case 810: case 811: case 813: case 814: case 815: case 817: case 822: case 825: case 826: case 827: case 830:
    case 831: case 832:
        return true;
    default:
        return false;
    }
}

// Writes one tip line: the operator's line number, the keyword, the condition as SQL. A null
// condition writes nothing. verb_strof gets subs and counter so that sub-queries in the condition
// can be queued for sections of their own.
void add_tip(XString& tips, int line, const char* keyword, Node* cond, XVector<VerbScan>& subs, int& counter) {
    if (!cond) return;
    char head[8];
    tips += head_tips(head, line);
    tips += keyword;
    tips += verb_strof(cond, subs, counter);
    tips += "\r\n";
}

}  // namespace

OpLabel op_label(Scan* op) {
    // The empty braces zero the record. Kinds that don't set table, index or name leave them null,
    // and explain_label relies on that to choose between names and ids.
    OpLabel l{};
    l.kind = op->kind;
    l.step = op->step;
    l.cost = op->cost;
    l.rows = op->row_num;
    switch (op->kind) {
    case K_NEST_JOIN: l.input = ((NestJoin*)op)->side; l.jtype = ((NestJoin*)op)->jtype; break;
    case K_HASH_JOIN: l.input = ((HashJoin*)op)->input_no; l.jtype = ((HashJoin*)op)->jtype; break;
    case K_IDX_JOIN: l.input = ((IndexJoin*)op)->input_no; l.jtype = ((IndexJoin*)op)->jtype; break;
    case K_SET_OPER:
        l.input = ((SetOper*)op)->input_no;
        l.setop = ((SetOper*)op)->op;
        l.all = ((SetOper*)op)->all;
        break;
    case K_SUB_QRY: l.input = ((SubQry*)op)->input_no; break;
    case K_HASH_LINK:
    case K_IDX_LINK: l.input = ((HashLink*)op)->input_no; l.dir = ((HashLink*)op)->dir; break;
    case K_SORT_GROUP: l.input = ((SortGroup*)op)->input_no; break;
    case K_HASH_GROUP:
        // One kind code serves two classes that both carry an input_no, so the code alone can't
        // choose the cast and the real class is asked.
        if (auto* g = dynamic_cast<HashGrouping*>(op)) l.input = g->input_no;
        else l.input = ((HashGroup*)op)->input_no;
        break;
    case K_AGGR: l.input = ((Aggr*)op)->input_no; break;
    case K_ORDER_BY: l.input = ((OrderBy*)op)->input_no; break;
    case K_DISTINCT: l.input = ((Distinct*)op)->input_no; break;
    case K_LIMIT: l.input = ((LimitScan*)op)->input_no; break;
    case 823: {
        auto* w = (WithRef*)op;
        l.input = w->input_no;
        l.name = w->wq->name;
        break;
    }
    case 838:
        // The remote object as the query named it (with its schema when
        // given), which is what the remote SELECT reads.
        l.input = op->dispatch;
        l.name = ((RemoteScan*)op)->object;
        break;
    case 842: {
        l.input = op->dispatch;
        Table* t = sys_table_of(((VTScan*)op)->table_id);
        l.name = t ? t->head.name : "";
        break;
    }
    case 840:
    case 841:
        // A file table's scan is no TabScan: it keeps its FileTable.
        l.input = op->dispatch;
        l.table = op->kind == 840 ? ((HeapScan*)op)->table->table.head.name : ((TextScan*)op)->table->table.head.name;
        break;
    case 811: case 813: case 814: case 815: case 816: case 817: case 818: case 819: case 822: {
        // The table scans keep their input number in the base record.
        auto* s = (TabScan*)op;
        l.input = op->dispatch;
        l.table = s->table ? s->table->head.name : nullptr;
        l.table_id = s->table_id;
        l.index = s->index ? s->index->name : nullptr;
        l.index_id = s->index_id;
        break;
    }
    default: l.input = op->dispatch; break;
    }
    return l;
}

bool explain_label(const OpLabel& l, XString& out) {
    char* b = (char*)mc_alloc(curr_mem(), LABEL_ROOM);
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } guard{b};
    const int R = LABEL_ROOM;
    int n = 0;
    auto word = [&](const char* w) { n = snprintf(b, R, "%s", w); };
    auto counted = [&](const char* w, const char* extra = "") {
        n = snprintf(b, R, "%s", w);
        n += nums(b + n, R - n, l, extra);
    };
    // "(table=..)" with the name, else the fallback with the ids.
    auto tab = [&](const char* w) {
        counted(w);
        if (l.table) n += snprintf(b + n, R - n, "(table=%s)", l.table);
        else n += snprintf(b + n, R - n, "(tab_id=%d)", l.table_id);
    };
    bool both = l.table && l.index;
    switch (l.kind) {
    case 810: counted("HashScan"); break;
    case 811:
        counted("SeqScan");
        if (l.table) n += snprintf(b + n, R - n, "(table=%s)", l.table);
        else n += snprintf(b + n, R - n, "(table_id=%d)", l.table_id);
        break;
    case 813:
        if (both) {
            counted("BtIdxScan");
            n += snprintf(b + n, R - n, "(table=%s)(index=%s)", l.table, l.index);
        } else {
            counted("BtIdexScan");
            n += snprintf(b + n, R - n, "(tab_id=%d)(idx_id=%d)", l.table_id, l.index_id);
        }
        break;
    case 814: tab("BtUniScan"); break;
    case 815:
    case 817:
        counted(l.kind == 815 ? (both ? "RtdxScan" : "RtIdxScan") : "FTIdxScan");
        if (both) n += snprintf(b + n, R - n, "(table=%s,index=%s)", l.table, l.index);
        else n += snprintf(b + n, R - n, "(tab_id=%d,idx_id=%d)", l.table_id, l.index_id);
        break;
    case 816: tab("TidScan"); break;
    case 818: tab("IotSeqScan"); break;
    case 819: tab("IotIdxScan"); break;
    case 822:
        counted("BitmapScan");
        if (both) n += snprintf(b + n, R - n, "(table=%s)", l.table);
        else n += snprintf(b + n, R - n, "(tab_id=%d)", l.table_id);
        break;
    case 823:
        counted("WithRef");
        n += snprintf(b + n, R - n, "(WithQry=%s)", l.name ? l.name : "");
        break;
    case 825:
        counted(l.jtype == 1 ? "NestJoin Left Outer" : l.jtype == 2 ? "NestJoin Full Outer" : "NestJoin");
        break;
    case 826:
        counted(l.jtype == 1   ? "HashJoin Left Outer"
                : l.jtype == 2 ? "HashJoin Full Outer"
                : l.jtype == 3 ? "HashJoin Right Outer"
                               : "HashJoin");
        break;
    case 827: counted(l.jtype == 1 ? "IndexJoin Left Outer" : l.jtype == 3 ? "IndexJoin Right Outer" : "IndexJoin"); break;
    case 828: counted("MergeJoin"); break;
    case 829:
        switch (l.setop) {
        case 1: counted(l.all ? "Union All" : "Union"); break;
        case 2: counted("Intersect"); break;
        case 3: counted("Except"); break;
        default: break;
        }
        break;
    case 830: counted("SubQuery"); break;
    case 831:
    case 832: {
        // Room for the longest case: ",dir=" and an 11-character number make 16 characters plus
        // the terminator.
        char extra[24];
        snprintf(extra, sizeof extra, ",dir=%d", l.dir);
        counted(l.kind == 831 ? "HashLink" : "IndexLink", extra);
        break;
    }
    case 833: counted("SortGroup"); break;
    case 834: counted("HashGroup"); break;
    case 835: counted("Aggr"); break;
    case 836: counted("Sort"); break;
    case 837: counted("Distinct"); break;
    case 838:
    case 842:
        counted(l.kind == 838 ? "RemoteScan" : "VTScan");
        n += snprintf(b + n, R - n, "(table=%s)", l.name ? l.name : "");
        break;
    case 840:
    case 841:
        counted(l.kind == 840 ? "HeapScan" : "TextScan");
        n += snprintf(b + n, R - n, "(table=%s)", l.table ? l.table : "");
        break;
    case 845: word("Window  "); break;
    case 846: word("ConnectBy  "); break;
    case 847: word("EjCollector "); break;
    case 848: counted("LimitScan"); break;
    default: return false;
    }
    // snprintf reports the wanted length, not the written one. A label that wanted 1100 characters
    // has 1023 in the buffer, and without this cut the append would read past its end.
    if (n >= R) n = R - 1;
    out.append(b, (size_t)n);
    return true;
}

// Makes the number a tip line opens with, the same one the operator has in the plan: 7 is padded
// with three blanks and 12345 becomes 1234. The width is fixed, whatever the operator's depth.
char* head_tips(char* buf, int n) {
    char d[16];
    int k = snprintf(d, sizeof d, "%d", n);
    if (k > 4) k = 4;
    memcpy(buf, d, (size_t)k);
    for (int i = k; i < 4; i++) buf[i] = ' ';
    buf[4] = 0;
    return buf;
}

// The caller writes the root's own line head, and this walk writes one before each input. With
// depth 2 the root's inputs open with 2 in a field of 6 and their inputs with 3 in a field of 8,
// so siblings share a number and the indent grows by two per level.
void form_explain_str(Scan* op, int depth, XString& text) {
    if (!op) return;
    // The cap is applied anew at each level: past depth 200 the call gets 201, which comes back to
    // 200, so deeper lines keep the number 200 and the width 402.
    int d = depth < MAX_LEVEL ? depth : MAX_LEVEL;
    if (!is_listed(op->kind)) return;
    explain_label(op_label(op), text);
    Scan* in[2];
    int k = op_inputs(op, in);
    for (int i = 0; i < k; i++) {
        text += "\r\n";
        // The head goes out before the input is looked at, so a null input or an unlisted kind
        // still leaves a line with just its number.
        line_head(text, d, 2 * d + 2);
        form_explain_str(in[i], d + 1, text);
    }
}

// line is shared by the whole walk and counts operators in the order they print. A join over a
// sort of a scan and a second scan gives join 1, sort 2, its scan 3 and the other scan 4. depth
// sets the indent here, not the number.
void form_explain_str(Scan* op, int depth, int& line, XString& text, XString& tips, XVector<VerbScan>& sub_plans,
                      int& sub_query_counter) {
    if (!op) return;
    int d = depth < MAX_LEVEL ? depth : MAX_LEVEL;
    if (!is_listed(op->kind)) return;
    explain_label(op_label(op), text);
    if (has_tips(op->kind)) {
        auto* p = (Path*)op->path;
        if (p) {
            // Tips are added before the inputs are walked, while line still holds this operator's
            // number, which also keeps the Tips section in line order.
            add_tip(tips, line, "scan_filter: ", (Node*)p->filter, sub_plans, sub_query_counter);
            add_tip(tips, line, "join_filter: ", (Node*)p->join_cond, sub_plans, sub_query_counter);
        }
        // A sub-query operator's own filter sits in its class, not in the path, so it is shown
        // even when the path is null.
        if (op->kind == K_SUB_QRY)
            add_tip(tips, line, "subqry_filter: ", (Node*)((SubQry*)op)->listed_filter, sub_plans, sub_query_counter);
    }
    Scan* in[2];
    int k = op_inputs(op, in);
    for (int i = 0; i < k; i++) {
        line++;
        text += "\r\n";
        line_head(text, line, 2 * d + 2);
        form_explain_str(in[i], d + 1, line, text, tips, sub_plans, sub_query_counter);
    }
}

void scan_verbose(const char* heading, Scan* root, int depth, int first_line, XString& text, int& sub_query_counter) {
    if (heading) {
        text += heading;
        text += ":\r\n";
    }
    // The root's field is 2 * depth wide, the width a parent one level up would have given it:
    // depth 2 gives a 1 and three blanks, the same head the plain form writes as a literal.
    line_head(text, first_line, 2 * depth);
    int line = first_line;
    XVector<VerbScan> subs;
    struct Clear {
        XVector<VerbScan>& v;
        ~Clear() { v.clear(); }
    } clear{subs};
    {
        XString tips;
        form_explain_str(root, depth, line, text, tips, subs, sub_query_counter);
        text += TIPS_HEAD;
        if (tips.length) text += flatten_text(tips);
        text += "\r\n";
    }
    for (int32_t i = 0; i < subs.count; i++) {
        // Each sub-query is printed with its own nested ones before the next is taken. The
        // recursive call collects into its own vector, so this list doesn't grow while it is being
        // read.
        VerbScan s = subs[i];
        scan_verbose(s.name, s.scan, 2, 1, text, sub_query_counter);
    }
}

namespace {

// The expression that produces a select-list column: readers of an
// operator's output are followed to the operator's own target.
Eval* producer(Eval* e) {
    // Each hop replaces a reader by the target expression of the operator it reads. A missing
    // scan, a column out of range or an empty target ends the search with the reader itself, and
    // 256 hops bound it if the targets form a ring.
    for (int hops = 0; e && e->tag == EV_SCAN_DATA && hops < 256; hops++) {
        auto* d = (ScanData*)e;
        Scan* s = d->scan;
        if (!s || !s->targets || d->column < 0 || d->column >= s->target_num || !s->targets[d->column]) break;
        e = s->targets[d->column];
    }
    return e;
}

const char* target_table_name(DMLNode* n) {
    auto* in = (InsertNode*)n;
    Table* t = chg::target_table(in->table, in->db_id, in->table_id);
    return t ? t->head.name : "";
}

void multi_insert(InsertMultiTabNode* m, XString& text) {
    text += "1   Insert Multi-Table";
    auto into = [&](List* targets) {
        for (List* c = targets; c; c = c->next) {
            text += "\r\n2     INTO ";
            text += target_table_name((DMLNode*)c->datum.ptr);
        }
    };
    for (int32_t i = 0; i < m->when_count; i++) into(m->when_targets[i]);
    into(m->else_targets);
    text += "\r\n";
}

}  // namespace

void explain_text(DMLNode* node, bool verbose, XString& text) {
    int counter = 1;
    switch ((int)node->tag) {
    case 884:
    case 887:
    case 888:
    case 889:
    case 886:
        // Without an operator tree the text stays empty, and WITH queries aren't listed either.
        if (!node->root) return;
        // A SELECT's WITH queries kept for several references come first,
        // each in its own section, then the main query.
        if (node->tag == 886 && ((SelectNode*)node)->with_qrys) {
            for (List* c = ((SelectNode*)node)->with_qrys; c; c = c->next) {
                auto* w = (WithQry*)c->datum.ptr;
                text += "With Query(";
                text += w->name ? w->name : "";
                text += ")\r\n";
                if (verbose) {
                    scan_verbose(nullptr, w->plan, 2, 1, text, counter);
                } else {
                    text += "1   ";
                    form_explain_str(w->plan, 2, text);
                }
                text += "\r\n";
            }
            text += "Main Query\r\n";
        }
        if (verbose) {
            scan_verbose(nullptr, node->root, 2, 1, text, counter);
        } else {
            text += "1   ";
            form_explain_str(node->root, 2, text);
        }
        if (node->tag != 886 || !verbose) return;
        for (int32_t i = 0; i < node->target_num; i++) {
            Target& t = node->targets[i];
            // A sub-query in the select list may be computed lower in the tree, with the top
            // target just reading its column. producer follows the readers down so that it is
            // still found.
            Eval* e = producer(t.eval);
            if (!e || e->tag != EV_SUBLINK) continue;
            text += "Target(";
            text += t.column ? t.column : "";
            text += ")\r\n";
            scan_verbose(nullptr, ((SubLk*)e)->subplan, 2, 1, text, counter);
        }
        return;
    case 885: {
        auto* m = (InsertMultiTabNode*)node;
        multi_insert(m, text);
        if (verbose) {
            scan_verbose(nullptr, m->root, 4, 3, text, counter);
        } else {
            text += "3       ";
            form_explain_str(m->root, 4, text);
        }
        return;
    }
    default: return;
    }
}

namespace {

void send_plan(DMLNode* node, bool verbose) {
    // Internal statements of a thread without a session have nobody to
    // answer to.
    DBC* dbc = curr_thd()->dbc;
    if (!dbc) lm_raise(3, ERR_NO_SUPPORT);
    XString text;
    explain_text(node, verbose, text);
    send_str_var(dbc, "plan_path", flatten_text(text));
}

}  // namespace

void dml_explain(DMLNode* node) { send_plan(node, false); }

void dml_explain_verbose(DMLNode* node) { send_plan(node, true); }
