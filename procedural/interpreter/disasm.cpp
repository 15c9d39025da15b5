// The disassembler: the text DISASSEMBLE shows for a compiled routine or
// package, built from the image and the one opcode table.
//
// A line table holds one text per code word (empty: not shown). Walks start
// at a body's first instruction after its two header words and at every
// handler an exception table names; a walk stops at a line already filled,
// so code reached twice is shown once. JMP is followed, not shown. Words at
// or beyond the last statement's last word + 100 are never shown.
//
// The listing shows no server address: a built-in called by SYS_CALL is
// named by its row name, a SUB_LINK by its number in the order the listing
// meets it, and a called routine by its name.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/pl_objects.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"

namespace {

// The state of one listing, passed by reference through the mutually recursive functions below.
// Offsets come straight from the image, so the accessors check them: a word outside the range
// reads as 0, a text outside it as the empty string.
struct Lines {
    const Procedure* proc;
    const int32_t* code;
    const char* consts;
    // Code words from 0 up to but not including limit may be read or shown. listing sizes text to
    // the same number, so one range check serves both arrays.
    int32_t limit;  // L
    std::vector<std::string> text;
    std::vector<int32_t> sublinks;  // the statement constants of SUB_LINKs met, in order

    // This doubles as the visited mark of walk: an instruction that gets no text leaves no mark,
    // and a later walk passes over it again until it meets a filled line.
    bool filled(int32_t i) const { return i >= 0 && i < limit && !text[(size_t)i].empty(); }
    // A line outside the range is dropped silently, so callers need not check first. A line
    // already filled is overwritten.
    void set(int32_t i, std::string s) {
        if (i >= 0 && i < limit) text[(size_t)i] = std::move(s);
    }
    // The 0 returned outside the range also works as "no table": extab, subproc and subproc_tab
    // return at once for an index of 0 or less.
    int32_t w(int32_t i) const { return i >= 0 && i < limit ? code[i] : 0; }
    // A text constant is a 4-byte length followed by its characters, hence the 4 added to the
    // offset. The result points into the image and is not a copy.
    const char* ctext(int32_t off) const {
        if (!consts || off < 0 || off >= proc->consts_len) return "";
        return consts + off + 4;
    }
    // The statement's text starts 29 bytes into its entry, the same offset load_const_sql copies
    // it from.
    const char* stmt_text(int32_t off) const {
        if (!consts || off < 0 || off + 29 > proc->consts_len) return "";
        return consts + off + 29;
    }
    const void* ptr(int32_t i) const {
        // An address takes two code words, the low half first. Each half goes through uint32_t
        // because a negative word would otherwise be sign-extended: a low word of -1 would turn
        // the whole upper half into ones.
        uint64_t v = (uint64_t)(uint32_t)w(i) | ((uint64_t)(uint32_t)w(i + 1) << 32);
        return (const void*)(uintptr_t)v;
    }
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[1024];
    // The result holds at most 1023 characters; vsnprintf cuts what is longer, so a long SQL text
    // is shown shortened.
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Opcodes shown by their name alone only when they have one word; these
// have no text at all.
bool no_text(int32_t op) {
    // text_of asks this after its switch, so listing an opcode here has no effect while it still
    // has a case there.
    return (op >= 24 && op <= 27) || op == 36 || op == 46 || op == 47 || (op >= 64 && op <= 73) || op == 82 ||
           op == 275 || op == 284 || (op >= 292 && op <= 298) || op == 310 || (op >= 390 && op <= 393) || op == 179 ||
           op == 180 || op == 190 || op == 191 || op == 202 || op == 203 || op == 217 || op == 218 || op == 231 ||
           op == 232 || op == 242 || op == 243;
}

// Searches the method numbers from 1 to buildin_mthd_num inclusive for the row with this function
// address. If several rows share one function, the first gives the name; with no match the result
// is a question mark, so no address reaches the listing.
const char* builtin_name(const void* fn) {
    for (int32_t i = 1; i <= buildin_mthd_num; i++) {
        Method* m = get_method(i);
        if (m && (const void*)m->fn == fn) return m->name;
    }
    return "?";
}

// Words of an embedded type description at code[i].
int32_t desc_words(const Lines& L, int32_t i, int depth = 0) {
    if (depth > 32) return 1;
    int32_t t = L.w(i);
    if (t != 1003) return 1;
    int32_t m = L.w(i + 1), n = 2;
    for (int32_t k = 0; k < m && i + n < L.limit; k++) n += desc_words(L, i + n, depth + 1);
    return n;
}

// Declared ahead because walk and extab call each other: a frame leads to its exception table, and
// the table to its handlers.
void walk(Lines& L, int32_t start);

// The table is a count followed by pairs of exception number and handler index. For a table of two
// at 50, the pairs start at 51 and 53, which get the WHEN lines, and the handlers are read from 52
// and 54.
void extab(Lines& L, int32_t x) {
    if (x <= 0 || x >= L.limit) return;
    int32_t n = L.w(x);
    L.set(x, fmt("EXTAB: SIZE(%d)", n));
    for (int32_t k = 0; k < n && x + 2 + 2 * k < L.limit; k++) {
        L.set(x + 1 + 2 * k, fmt("WHEN EX %d THEN %d", L.w(x + 1 + 2 * k), L.w(x + 2 + 2 * k)));
        // The handler is walked as soon as its pair is read; one shared by several pairs is shown
        // once, since the second walk stops at its first filled line.
        walk(L, L.w(x + 2 + 2 * k));
    }
}

void subproc_tab(Lines& L, int32_t t);

// A body begins with two header words, the index of its exception table and that of its table of
// nested subprograms. The label takes the line of the first header word, which walk does not fill
// because it starts behind both.
void subproc(Lines& L, int32_t number, int32_t entry, const char* name) {
    if (entry <= 0 || entry >= L.limit) return;
    L.set(entry, fmt("SUBPROC[%d]:%s", number, name));
    walk(L, entry + 2);
    extab(L, L.w(entry));
    subproc_tab(L, L.w(entry + 1));
}

// Each row has three words: number, name offset and entry index. The recursion through subproc
// lists subprograms nested at deeper levels.
void subproc_tab(Lines& L, int32_t t) {
    if (t <= 0 || t >= L.limit) return;
    int32_t n = L.w(t);
    L.set(t, fmt("SUBPROC_TAB: SIZE(%d)", n));
    for (int32_t k = 0; k < n && t + 3 + 3 * k < L.limit; k++) {
        int32_t number = L.w(t + 1 + 3 * k), entry = L.w(t + 3 + 3 * k);
        const char* name = L.ctext(L.w(t + 2 + 3 * k));
        L.set(t + 1 + 3 * k, fmt("SUBPROC[%d]:%d %s", number, entry, name));
        subproc(L, number, entry, name);
    }
    // With two rows and t at 100, the rows fill 101 to 106 and the end mark lands on 106, the last
    // row's entry word, which has no line of its own.
    L.set(t + 3 * n, "SUBPROC_TAB: END\r\n");
}

// Returns the empty string for an instruction that is not to be shown. pl_op_tab is indexed
// without a check, so op must be a valid opcode; walk makes sure through pl_op_info before it
// calls.
std::string text_of(Lines& L, int32_t i, int32_t op) {
    auto w = [&](int k) { return L.w(i + k); };
    const char* name = pl_op_tab[op].name;
    switch (op) {
    case 4: return fmt("TRANS_RB_TO %s", L.ctext(w(1)));
    case 5: return fmt("TRANS_SAVEPOINT %s", L.ctext(w(1)));
    case 6: return fmt("TRANS_RELEASE %s", L.ctext(w(1)));
    // Three-valued: 1 or more is true, 0 is false and a negative word is unknown.
    case 14: return fmt("CONST_BOOL %s", w(1) >= 1 ? "TRUE" : w(1) == 0 ? "FALSE" : "UNKNOW");
    case 15: return fmt("CONST_I1 %d", w(1));
    case 16: return fmt("CONST_I2 %d", w(1));
    case 17: return fmt("CONST_I %d", w(1));
    case 18: return fmt("CONST_L %lld", (long long)((uint64_t)(uint32_t)w(1) | ((uint64_t)(uint32_t)w(2) << 32)));
    case 19: {
        float f;
        int32_t v = w(1);
        // The word holds the bits of the float, not its value, so they are copied rather than
        // converted: 1065353216 is shown as 1.
        memcpy(&f, &v, 4);
        return fmt("CONST_F %.6g", (double)f);
    }
    case 20: {
        double d;
        uint64_t v = (uint64_t)(uint32_t)w(1) | ((uint64_t)(uint32_t)w(2) << 32);
        memcpy(&d, &v, 8);
        return fmt("CONST_D %.16g", d);
    }
    case 21: {
        char buf[64] = "";
        int32_t off = w(1);
        if (L.consts && off >= 0 && off + 4 <= L.proc->consts_len) {
            int32_t len;
            memcpy(&len, L.consts + off, 4);
            // The number is decoded only if its length is 1 to 31 and its bytes lie inside the
            // constant area; otherwise buf stays empty and the opcode is shown without a value.
            if (len > 0 && len < 32 && off + 4 + len <= L.proc->consts_len)
                numeric2str((const uint8_t*)L.consts + off + 4, len, buf);
        }
        return fmt("CONST_N %s", buf);
    }
    case 22: return fmt("CONST_STR '%s'", L.ctext(w(1)));
    case 23: return fmt("CONST_UTFSTR '%s'", L.ctext(w(1)));
    case 28: return fmt("CONST_CLOB '%s'", L.ctext(w(1)));
    case 29: return fmt("CONST_JSON '%s'", L.ctext(w(1)));
    case 30: return fmt("CONST_XML '%s'", L.ctext(w(1)));
    case 32: return fmt("LOAD_VAR %d", w(1));
    case 33: return fmt("LOAD_OBJ %d", w(1));
    case 34: return fmt("L_REF %d", w(1));
    case 37: return fmt("PARA_REF %d", w(1));
    case 38: return fmt("CLOSE_CURSOR %d", w(1));
    case 40: return fmt("STO %d", w(1));
    case 41: return fmt("STO_NOPOP %d", w(1));
    case 42: return fmt("STO_N %d PRECI(%d)", w(1), w(2));
    case 43: return fmt("STO_STR TO(%d) PRECI(%d)", w(1), w(2));
    case 44: return fmt("STO_REC %d", w(1));
    case 45: return fmt("STO_BIN %d", w(1));
    case 48: return fmt("STO_LOB %d", w(1));
    case 49: return fmt("STO_OBJ %d", w(1));
    case 51: return fmt("TYPE_CONVERT FROM %d(%d) TO %d(%d)", w(1), w(2), w(3), w(4));
    case 52: return fmt("CONST_CURSOR (%s) (%s) ADDR(%d) PN(%d)", L.ctext(w(1)), L.stmt_text(w(2)), w(3), w(4));
    case 53: return fmt("DYNA_CURSOR (%s) ADDR(%d)  PN(%d)", L.ctext(w(1)), w(2), w(3));
    case 54: return fmt("CURSOR_NEXT %d", w(1));
    case 55: return fmt("FETCH FNO(%d) TYPE(%d) PREC(%d)", w(1), w(2), w(3));
    case 56: return fmt("FETCH_REC TO %d FN(%d)", w(1), w(2));
    case 57: return fmt("FETCH_BULK CURSOR(%d) FN(%d) LIMIT(%d)", w(1), w(2), w(3));
    case 58: return fmt("FETCH_BULK_REC CURSOR(%d) FN(%d) LIMIT(%d)", w(1), w(2), w(3));
    case 59: return fmt("GET_CUR_ATTR %d %d", w(1), w(2));
    case 60: return fmt("GET_SQL_ATTR %d", w(1));
    case 91: return fmt("RET(%d)", w(1));
    case 92: return fmt("RET_SELF(%d)", w(1));
    case 93: return fmt("RET_NULL(%d)", w(1));
    case 169: return fmt("JTRUE %d ELSE %d", w(1), w(2));
    case 244: return fmt("JZ %d", w(1));
    case 254: return fmt("CONST_DML(%s,%d)", L.stmt_text(w(1)), w(2));
    case 255: return fmt("DYNA_DML %d ", w(1));
    case 256: return fmt("FREE_DML %d ", w(1));
    case 257: return fmt("EXE_DML %d PN(%d)", w(1), w(2));
    case 258: return fmt("EXE_DML_INTO %d FN(%d) PN(%d)", w(1), w(2), w(3));
    case 259: return fmt("EXE_DML_REC %d FN(%d) PN(%d)", w(1), w(2), w(3));
    case 260: return fmt("EXE_DML_BULK %d FN(%d) PN(%d)", w(1), w(2), w(3));
    case 261: return fmt("EXE_DML_BULK_REC %d FN(%d) PN(%d)", w(1), w(2), w(3));
    case 263: return fmt("DYNA_SQL PN(%d)", w(1));
    case 266: return fmt("DYNSQL_INTO FN(%d) PN(%d)", w(1), w(2));
    case 268: return fmt("DYNSQL_INTO_REC FN(%d) PN(%d)", w(1), w(2));
    case 269: return fmt("DYNSQL_BULK FN(%d) LIMIT %d PN(%d)", w(1), w(2), w(3));
    case 270: return fmt("DYNSQL_BULK_REC FN(%d) LIMIT %d PN(%d)", w(1), w(2), w(3));
    case 271:
    case 272: {
        // The operand is the address of the called routine itself, and the name is read through
        // it, so that routine must still exist when the listing is made.
        auto* p = (const Procedure*)L.ptr(i + 1);
        return fmt(op == 271 ? "PACK_CALL  %s" : "CALL  %s", p && p->head.name ? p->head.name : "");
    }
    case 274: return fmt("LCALL  ADDR[%d]  PROC_NO[%d]", w(1), w(2));
    // The function address fills operand words 1 and 2, which is why the parameter count and the
    // type are read from 3 and 4.
    case 276: return fmt("SYS_CALL %s PN(%d) TYPE(%d)", builtin_name(L.ptr(i + 1)), w(3), w(4));
    case 279: return fmt("GOTO %d %d", w(1), w(2));
    case 280: return fmt("REP %d", w(1));
    case 281: return fmt("IF NULL %d ELSE %d", w(1), w(2));
    case 282: return fmt("IF NULL %d ELSE %d(NO POP)", w(1), w(2));
    case 283: return fmt("IF NOTNULL %d ELSE %d", w(1), w(2));
    case 285: return fmt("ADJ_SP LVAR_NUM(%d) ARG_NUM(%d)", w(1), w(2));
    case 286: return fmt("INC_I %d", w(1));
    case 287: return fmt("DEC_I %d", w(1));
    case 288: return fmt("INC_L %d", w(1));
    case 289: return fmt("DEC_L %d", w(1));
    case 290: {
        int32_t p = w(1);
        size_t k = 0;
        while (k < L.sublinks.size() && L.sublinks[k] != p) k++;
        // Numbers start at 1 and a repeated constant keeps its number: 400, 900, 400 are shown as
        // 1, 2, 1. They follow the order of the walks, not of the printed lines, so a handler
        // placed before the body can carry the higher numbers.
        if (k == L.sublinks.size()) L.sublinks.push_back(p);
        return fmt("SUB_LINK %d TYPE(%d) PN(%d)", (int)k + 1, w(3), w(4));
    }
    case 291: return fmt("TEST IN TID=%d VAL_NUM=%d ", w(1), w(2));
    case 299: return fmt("INIT_TAB ADDR(%d) TYPE_ID(%d)", w(1), w(2));
    case 300: return fmt("INIT_ITAB ADDR(%d) MEMBER_TID(%d) KEY_TID(%d)", w(1), w(2), w(3));
    case 301: return fmt("INIT_REC ADDR(%d) FN(%d)", w(1), w(2));
    case 302: return fmt("INIT_OBJECT ADDR(%d) FN(%d)", w(1), w(2));
    case 303: return fmt("INIT_VARRAY ADDR(%d) SIZE(%d) MEMBER_TID(%d)", w(1), w(2), w(3));
    case 304: return fmt("BUILD_TAB NUM(%d) MEMBER_TID(%d)", w(1), w(2));
    case 305: return fmt("BUILD_ITAB NUM(%d) MEMBER_TID(%d) KEY_TID(%d)", w(1), w(2), w(3));
    case 306: return fmt("BUILD_REC FN(%d)", w(1));
    case 307: return fmt("BUILD_OBJCET FN(%d)", w(1));
    case 308: return fmt("BUILD_VARRAY SIZE(%d) NUM(%d) MEMBER_TID(%d)", w(1), w(2), w(3));
    case 309: return fmt("NEW_REC FN(%d)", w(1));
    case 329: return fmt("GET_VAR_PTR ADDR(%d)", w(1));
    case 333: return fmt("GET_REC_MEMBER_PTR FNO(%d)", w(1));
    case 334: return fmt("GET_OBJ_MEMBER_PTR FNO(%d)", w(1));
    case 336: return "SET_TAB_MEMBER";
    case 338: return fmt("GET_ITAB_REC_MEMBER FN(%d)", w(1));
    case 339: return fmt("GET_ITAB_OBJ_MEMBER FN(%d)", w(1));
    case 340: return fmt("GET_ITAB_VARRAY_MEMBER  SIZE(%d) MEMBER_TID(%d)", w(1), w(2));
    case 341: return fmt("GET_ITAB_TAB_MEMBER TYPE_ID(%d)", w(1));
    case 342: return fmt("GET_ITAB_ITAB_MEMBER MEMBER_TID(%d) KEY_TID(%d)", w(1), w(2));
    case 345: return fmt("GET_UDT_ITAB_MEMBER MEMBER_TID(%d) KEY_TID(%d)", w(1), w(2));
    case 347: return "SET_VARRAY_MEMBER";
    case 348: return fmt("GET_REC_MEMBER FNO(%d)", w(1));
    case 349: return fmt("SET_REC_MEMBER FNO(%d)", w(1));
    case 350: return fmt("GET_OBJ_MEMBER FNO(%d)", w(1));
    case 351: return fmt("SET_OBJ_MEMBER FNO(%d)", w(1));
    case 354: return fmt("SET_PARAM PNO(%d) TID(%d)", w(1), w(2));
    case 360:
    case 365: return fmt("APPEND_TAB_R  FN(%d)", w(1));
    case 363: return fmt("APPEND_TAB_NR  FN(%d)", w(1));
    case 364: return fmt("APPEND_TAB_NR_COPY  FN(%d)", w(1));
    case 366: return fmt("APPEND_TAB_NOBJ  FN(%d)", w(1));
    case 367: return fmt("APPEND_TAB_NOBJ_COPY  FN(%d)", w(1));
    case 379: return fmt("APPEND_VARRAY_R %d", w(1));
    case 382: return fmt("APPEND_VARRAY_NR %d", w(1));
    case 384: return fmt("APPEND_VARRAY_OBJ %d", w(1));
    case 385: return fmt("APPEND_VARRAY_NOBJ %d", w(1));
    case 383: return fmt("APPEND_VARRAY_NR_COPY  FN(%d)", w(1));
    case 386: return fmt("APPEND_VARRAY_NOBJ_COPY  FN(%d)", w(1));
    case 394:
        return fmt("ARRAY_MEMBER_TYPE_CONVERT FROM %d(%d) TO %d(%d) ON INDEX [%d]", w(1), w(2), w(3), w(4), w(5));
    case 395: return fmt("THROW %d ", w(1));
    default: break;
    }
    // These compare-and-jump opcodes share one layout, two targets after the opcode, so the
    // table's name is enough to tell them apart.
    if (op >= OP_CMPJ_FIRST && op <= OP_CMPJ_LAST && !no_text(op)) return fmt("%s %d ELSE %d", name, w(1), w(2));
    // An opcode with operands but no case above is left out rather than shown without them.
    if (no_text(op) || pl_op_tab[op].words != 1) return std::string();
    return name ? name : "";
}

// Follows the code in a straight line from i. Conditional jumps do not split the walk: their
// targets are printed as operands and it goes on with the next instruction.
void walk(Lines& L, int32_t i) {
    while (i >= 0 && i < L.limit && !L.filled(i)) {
        int32_t op = L.code[i];
        if (op == OP_END_CODE_SEGMENT) {
            L.set(i, "END_CODE_SEGMENT\r\n");
            return;
        }
        if (op == OP_JMP) {
            int32_t t = L.w(i + 1);
            // A jump to itself ends the walk here: JMP fills no line, so the loop condition would
            // not stop it.
            if (t == i) return;
            i = t;
            continue;
        }
        const PlOpInfo* info = pl_op_info(op);
        // The length of this instruction depends on the type description embedded in it, so it is
        // measured from the code and not taken from the table. It gets no line.
        if (op == OP_PIPE_ROW) {
            i += 2 + desc_words(L, i + 2);
            continue;
        }
        if (!info || info->words <= 0) return;  // no instruction here: the walk ends
        if (op == OP_PUSH_FRAME) {
            int32_t xp = L.w(i + 1);
            // The line is filled before the exception table is followed. A handler that leads back
            // to this frame then stops here; in the other order the two functions would call each
            // other without end.
            L.set(i, fmt("PUSH_FRAME XP(%d)", xp));
            if (xp != 0) extab(L, xp);
            i += 2;
            continue;
        }
        std::string s = text_of(L, i, op);
        if (!s.empty()) L.set(i, std::move(s));
        i += info->words;
    }
}

// Builds the whole text of one routine. An invalid routine or one without code or positions gives
// a single message line, and the position check also protects the read of the last position below.
std::string listing(const Procedure* p) {
    const char* name = p->head.name ? p->head.name : "";
    if (!p->valid) return fmt("\r\nProcedure %s: Invalid\r\n", name);
    if (!p->code || p->pos_num <= 0 || !p->positions) return fmt("\r\nProcedure %s: No code\r\n", name);
    Lines L;
    L.proc = p;
    L.code = p->code;
    L.consts = p->consts;
    // Computed in 64 bits so that adding 100 cannot overflow, then held to the code's length. A
    // last word of 250 gives 350, or 300 if the code has only 300 words.
    int64_t limit = (int64_t)p->positions[p->pos_num - 1].last_ip + 100;
    if (limit > p->code_len) limit = p->code_len;
    if (limit < 0) limit = 0;
    L.limit = (int32_t)limit;
    L.text.assign((size_t)L.limit, std::string());
    int32_t entry = p->entry;
    // The main body has the same two header words as a subprogram. Walking it before its handlers
    // and subprograms makes its SUB_LINKs take the lowest numbers.
    walk(L, entry + 2);
    extab(L, L.w(entry));
    subproc_tab(L, L.w(entry + 1));
    // The highest line shown, taken as the end of this routine's code; it is known only after all
    // the walks are done.
    int32_t last = -1;
    for (int32_t i = 0; i < L.limit; i++)
        if (L.filled(i)) last = i;
    std::string out = fmt("\r\nProcedure %s \r\nVarriables:\r\n", name);
    // A package member shares its package's variable table: its own are
    // those whose scope starts within its code.
    for (int32_t k = 0; k < p->var_num && p->var_info; k++) {
        const PlVarInfo& v = p->var_info[k];
        // With entry 200 and last 340, a variable whose scope starts at 200 is listed and one
        // starting at 150 is not. A routine outside a package lists its whole table.
        if (p->package && (v.scope_start < entry || v.scope_start > last)) continue;
        out += fmt("\taddr:[%d,%d] tid:[%d] name:[%s]\r\n", v.proc_no, v.slot, v.type_id, v.name ? v.name : "");
    }
    out += "Codes:\r\n";
    for (int32_t i = 0; i < L.limit; i++)
        if (L.filled(i)) out += fmt("\t%d\t%s\r\n", i, L.text[(size_t)i].c_str());
    return out;
}

// Copies the text into the thread's current memory context with a terminating zero, so the result
// outlives the std::string and belongs to that context.
char* to_context(const std::string& s) {
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)s.size() + 1);
    memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
    return out;
}

}  // namespace

// A null routine gives an empty string, not a null pointer.
char* disassemble_proc(Procedure* proc) { return to_context(proc ? listing(proc) : std::string()); }

// Joins the listings of the members in list order; a null package gives an empty string. Each
// member has its own Lines, so SUB_LINK numbers start again at 1, and an invalid member adds its
// message without ending the loop.
char* disassemble_package(PLPackage* package) {
    std::string all;
    for (List* l = package ? package->procs : nullptr; l; l = l->next) all += listing((Procedure*)l->datum.ptr);
    return to_context(all);
}
