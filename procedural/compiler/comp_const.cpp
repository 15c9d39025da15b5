// Literals and conversions: a literal compiled with its own type, a literal
// compiled directly as a target type (converted once, here, so no
// TYPE_CONVERT runs for it), and the conversion of a value between two
// types, emitted only where one is needed at run time.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"
#include "types/numeric/float_text.h"
#include "types/numeric/integer.h"

bool is_const_node(Node* n) { return n && nodeTag(n) == T_ConstNode; }

// A missing type or name becomes empty text, so the result can go straight into an error message
// argument without a null test.
const char* type_name_of(TType* t) { return t && t->name ? t->name : ""; }

static TType* null_type() { return get_sys_type(TYPE_NULL); }

// The width comes from the cell's stored length, not its type, so integers and the date and time
// cells held as integers share this reader. Values are sign-extended, and any other length yields
// 0. Callers test for NULL first.
static int64_t cell_int(const LMVar* v) {
    const char* d = var_data(v);
    switch (v->len) {
    case 1: return (int8_t)d[0];
    case 2: { int16_t x; memcpy(&x, d, 2); return x; }
    case 4: { int32_t x; memcpy(&x, d, 4); return x; }
    case 8: { int64_t x; memcpy(&x, d, 8); return x; }
    default: return 0;
    }
}

// Only TYPE_R4 is told apart; every other type id is read as an 8-byte double. Callers must
// therefore have established that the cell is R4 or R8.
static double cell_real(const LMVar* v, TypeID t) {
    const char* d = var_data(v);
    if (t == TYPE_R4) { float f; memcpy(&f, d, 4); return f; }
    double x;
    memcpy(&x, d, 8);
    return x;
}

// The instruction of an analysed constant of its own type (the table of
// typed literals); false when the type has no row.
static bool emit_typed(Compiler* c, ExprConst* k) {
    TypeID t = k->type ? k->type->type_id : TYPE_NONE;
    LMVar* v = &k->value;
    // NULL is tested before the type, so a null constant succeeds even for a type with no case
    // below, and no case has to read a null cell.
    if (var_is_null(v)) {
        emit1(c, OP_CONST_NULL);
        return true;
    }
    const char* d = var_data(v);
    switch (t) {
    case TYPE_I1: emit2(c, OP_CONST_I1, (int32_t)cell_int(v)); return true;
    case TYPE_I2: emit2(c, OP_CONST_I2, (int32_t)cell_int(v)); return true;
    // Dates and times reuse the plain integer instruction. The instruction does not record which
    // type it was; that knowledge stays with the DType the compiler passes around.
    case TYPE_I4: case TYPE_DATE: case TYPE_TIME: emit2(c, OP_CONST_I, (int32_t)cell_int(v)); return true;
    case TYPE_I8: case TYPE_DATETIME: emit64(c, OP_CONST_L, cell_int(v)); return true;
    case TYPE_NUM: emit2(c, OP_CONST_N, make_const_num(c, (const uint8_t*)d, (int32_t)v->len)); return true;
    // The float's bit pattern is copied into the operand word, not its numeric value, so 1.5 is
    // not cut to 1. The R8 case does the same with 64 bits.
    case TYPE_R4: { int32_t w; memcpy(&w, d, 4); emit2(c, OP_CONST_F, w); return true; }
    case TYPE_R8: { int64_t w; memcpy(&w, d, 8); emit64(c, OP_CONST_D, w); return true; }
    // The cell is binary, so its size is given explicitly: 6 bytes here and 10 for the form with a
    // date.
    case TYPE_TIMEZ: emit2(c, OP_CONST_STR, make_const_str(c, d, 6)); return true;
    case TYPE_DATETIMEZ: emit2(c, OP_CONST_STR, make_const_str(c, d, 10)); return true;
    default:
        // Ids 15 to 23 fit one operand word and 24 to 27 need two. compile_const_as sends the same
        // span, 15 to 27, through its cast path and ends here, so the two ranges must stay in
        // step.
        if (t >= 15 && t <= 23) { emit2(c, OP_CONST_I, (int32_t)cell_int(v)); return true; }
        if (t >= 24 && t <= 27) { emit64(c, OP_CONST_L, cell_int(v)); return true; }
        return false;
    }
}

// Emits the literal in its natural type and returns that type. A failure is recorded here and
// answered with no_type, which callers such as compile_value_as take as already reported.
DType compile_const(Compiler* c, Node* node) {
    ConstNode* k = (ConstNode*)node;
    switch (k->kind) {
    case CONST_BOOL:
        // UNKNOWN is the NULL boolean.
        emit2(c, OP_CONST_BOOL, k->val.bval == 0xFF ? -1 : k->val.bval != 0);
        return dtype_of(SysTypeBool, -1);
    case CONST_INT:
        emit2(c, OP_CONST_I, k->val.ival);
        return dtype_of(SysTypeI4, -1);
    case CONST_NULL:
        emit1(c, OP_CONST_NULL);
        return dtype_of(null_type(), -1);
    case CONST_STRING:
        if (!k->type_name) {
            // A string without text is stacked as NULL but still typed CHAR, so later conversions
            // treat it as text rather than as an untyped NULL.
            if (!k->val.str) {
                emit1(c, OP_CONST_NULL);
                return dtype_of(SysTypeChar, -1);
            }
            emit2(c, OP_CONST_STR, make_const_str(c, k->val.str));
            return dtype_of(SysTypeChar, -1);
        }
        // A string carrying a type name needs its text interpreted by parse_const, just as a
        // numeric literal does, so it joins that path.
        [[fallthrough]];
    case CONST_NUMERIC: {
        ExprConst* e = (ExprConst*)parse_const(nullptr, node);
        if (!e || !emit_typed(c, e)) {
            // A typed literal the table has no instruction for.
            add_parse_error(CONST_ERR);
            return no_type();
        }
        return dtype_of(e->type, -1);
    }
    case CONST_HEX:
    case CONST_BIT: {
        ExprConst* e = (ExprConst*)parse_const(nullptr, node);
        if (!e) {
            add_parse_error(CONST_ERR);
            return no_type();
        }
        if (var_is_null(&e->value)) emit1(c, OP_CONST_NULL);
        else if (k->kind == CONST_HEX)
            emit2(c, OP_CONST_BIN, make_const_str(c, var_data(&e->value), (int32_t)e->value.len));
        else
            emit2(c, OP_CONST_BIT, make_const_bit(c, (const uint8_t*)var_data(&e->value), (int32_t)e->value.len));
        // A bit literal's length travels as its typmod. compile_type_convert compares it with the
        // target's and emits a conversion when they differ; for hex, -1 means no length is
        // carried.
        return dtype_of(e->type, k->kind == CONST_BIT ? e->len : -1);
    }
    default:
        add_parse_error(CONST_ERR);
        return no_type();
    }
}

static void emit_text(Compiler* c, int32_t op, const char* s, int32_t n) { emit2(c, op, make_const_str(c, s, n)); }

// The literal's text form for CHAR and CLOB targets; false for kinds those
// targets do not take.
static bool literal_text(ExprConst* e, char* buf, const char** s, int32_t* n, bool numeric_ok) {
    // On success *s points either into buf or into the constant's own cell, so both must outlive
    // its use. The length in *n is what counts, since cell text need not be terminated. The caller
    // has already dealt with NULL.
    TypeID t = e->type ? e->type->type_id : TYPE_NONE;
    LMVar* v = &e->value;
    if (t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4 || t == TYPE_I8) {
        *n = int_to_text(cell_int(v), buf);
        *s = buf;
        return true;
    }
    if (t == TYPE_R4 || t == TYPE_R8) {
        *n = t == TYPE_R4 ? float_to_shortest_decimal_buf((float)cell_real(v, t), buf)
                          : double_to_shortest_decimal_buf(cell_real(v, t), buf);
        *s = buf;
        return true;
    }
    if (t == TYPE_NUM && numeric_ok) {
        *n = numeric2str((const uint8_t*)var_data(v), (int)v->len, buf);
        *s = buf;
        return true;
    }
    if (t == TYPE_CHAR) {
        *s = var_data(v);
        *n = (int32_t)v->len;
        return true;
    }
    return false;
}

// True means the literal was handled, which includes having recorded an error; it does not promise
// that an instruction was emitted. False comes back from one place only, the cast path below, when
// no cast exists between the two types, and leaves the report to the caller.
bool compile_const_as(Compiler* c, Node* node, DType target) {
    ConstNode* k = (ConstNode*)node;
    TType* tt = target.type;
    // This precedes the check on composite targets, so a NULL literal is accepted for a record or
    // collection too.
    if (k->kind == CONST_NULL || !tt) {
        emit1(c, OP_CONST_NULL);
        return true;
    }
    TypeID to = tt->type_id;
    if (to >= 80 && !is_array_type(to)) {
        add_parse_error(723, type_name_of(tt));
        return true;
    }
    switch (to) {
    case TYPE_BOOL:
        if (k->kind == CONST_BOOL) {
            emit2(c, OP_CONST_BOOL, k->val.bval == 0xFF ? -1 : k->val.bval != 0);
        } else if (k->kind == CONST_INT && (k->val.ival == 0 || k->val.ival == 1)) {
            // Only 0 and 1 count as boolean integers; 2, for example, falls through to CONST_ERR.
            emit2(c, OP_CONST_BOOL, k->val.ival);
        } else if (k->kind == CONST_STRING && k->val.str && !k->type_name) {
            const char* s = k->val.str;
            if (!strcasecmp(s, "TRUE") || !strcasecmp(s, "T")) emit2(c, OP_CONST_BOOL, 1);
            else if (!strcasecmp(s, "FALSE") || !strcasecmp(s, "F") || !strcasecmp(s, "UNKNOW") || !strcasecmp(s, "U"))
                emit2(c, OP_CONST_BOOL, 0);
            else add_parse_error(CONST_ERR);
        } else {
            add_parse_error(CONST_ERR);
        }
        return true;
    case TYPE_I1:
    case TYPE_I2:
    case TYPE_I4: {
        // The three integer widths share one body and differ in limits, instruction and text
        // parser. With an I1 target, 200 exceeds the upper limit 127 and is reported as
        // ERR_DATA_LEN instead of being wrapped.
        int64_t lo = to == TYPE_I1 ? -128 : to == TYPE_I2 ? -32768 : INT32_MIN;
        int64_t hi = to == TYPE_I1 ? 127 : to == TYPE_I2 ? 32767 : INT32_MAX;
        int32_t op = to == TYPE_I1 ? OP_CONST_I1 : to == TYPE_I2 ? OP_CONST_I2 : OP_CONST_I;
        if (k->kind == CONST_STRING && !k->type_name) {
            const char* s = k->val.str ? k->val.str : "";
            int code = 0;
            int32_t n = (int32_t)strlen(s);
            int32_t v = to == TYPE_I1 ? str2i1(s, n, &code) : to == TYPE_I2 ? str2i2(s, n, &code) : str2i4(s, n, &code);
            // The parsers return 2 for a value that does not fit and another nonzero code for
            // malformed text, hence the two errors. Nothing is emitted in either case.
            if (code == 2) add_parse_error(ERR_DATA_LEN);
            else if (code) add_parse_error(ERR_DATA_FORMAT);
            else emit2(c, op, v);
            return true;
        }
        if (k->kind == CONST_INT) {
            if (k->val.ival < lo || k->val.ival > hi) add_parse_error(ERR_DATA_LEN);
            else emit2(c, op, k->val.ival);
            return true;
        }
        if (k->kind == CONST_NUMERIC && k->val.str) {
            // The fraction is dropped before the range test, so 127.9 becomes 127 and still fits
            // I1, while -128.5 becomes -129 and does not. The negated comparison also rejects NaN.
            double x = floor(strtod(k->val.str, nullptr));
            if (!(x >= (double)lo && x <= (double)hi)) add_parse_error(ERR_DATA_LEN);
            else emit2(c, OP_CONST_I, (int32_t)x);
            return true;
        }
        add_parse_error(CONST_ERR);
        return true;
    }
    default:
        break;
    }
    // The remaining targets need the literal's analysed value and type, not its source text. The
    // integer cases above return before this point because they work from the raw node.
    ExprConst* e = (ExprConst*)parse_const(nullptr, node);
    if (!e || !e->type) {
        add_parse_error(CONST_ERR);
        return true;
    }
    TypeID from = e->type->type_id;
    LMVar* v = &e->value;
    // Each case must look at this flag before reading the cell, because the readers do not check
    // for NULL themselves.
    bool null = var_is_null(v);
    char buf[64];
    switch (to) {
    case TYPE_I8: {
        int64_t x = 0;
        if (null) { emit1(c, OP_CONST_NULL); return true; }
        if (from == TYPE_I1 || from == TYPE_I2 || from == TYPE_I4 || from == TYPE_I8) {
            x = cell_int(v);
        } else if (from == TYPE_NUM) {
            int code = 0;
            x = numeric2i8((const uint8_t*)var_data(v), (int)v->len, &code);
            // The source is already a valid number, so any failure here can only be one of range,
            // unlike the text case below, which can also be malformed.
            if (code) { add_parse_error(ERR_DATA_LEN); return true; }
        } else if (from == TYPE_R4 || from == TYPE_R8) {
            double d = cell_real(v, from);
            // The upper bound is strict because 9223372036854775808.0 is exactly 2 to the 63rd,
            // one past the largest int64, and converting it would be undefined. The lower bound is
            // itself representable and is allowed. NaN fails both comparisons and is rejected.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) { add_parse_error(ERR_DATA_LEN); return true; }
            x = (int64_t)d;
        } else if (from == TYPE_CHAR) {
            int code = 0;
            x = str2i8(var_data(v), (int)v->len, &code);
            if (code == 2) { add_parse_error(ERR_DATA_LEN); return true; }
            if (code) { add_parse_error(ERR_DATA_FORMAT); return true; }
        } else {
            add_parse_error(CONST_ERR);
            return true;
        }
        emit64(c, OP_CONST_L, x);
        return true;
    }
    case TYPE_NUM: {
        // Zeroed because the full DEC_LEN bytes are stored as the constant below, even when the
        // converted number fills fewer of them.
        uint8_t dec[DEC_LEN + 1] = {};
        int rc;
        int32_t tm = target.typmod;
        if (null) { emit1(c, OP_CONST_NULL); return true; }
        if (from == TYPE_I1 || from == TYPE_I2 || from == TYPE_I4) rc = i42numeric((int32_t)cell_int(v), dec, tm);
        else if (from == TYPE_I8) rc = i82numeric(cell_int(v), dec, tm);
        else if (from == TYPE_NUM) {
            // A positive typmod with nonzero low 16 bits makes the number be adjusted to the
            // declared scale. With typmod -1 the low bits are 65535, but the sign test fails, so
            // the number is stored unchanged with its own length.
            if ((tm & 0xFFFF) > 0 && tm > 0) rc = numeric_adj_scale((const uint8_t*)var_data(v), (int)v->len, tm, dec);
            else {
                emit2(c, OP_CONST_N, make_const_num(c, (const uint8_t*)var_data(v), (int32_t)v->len));
                return true;
            }
        } else if (from == TYPE_R4 || from == TYPE_R8) rc = r82numeric(cell_real(v, from), dec, tm);
        else if (from == TYPE_CHAR) rc = str2numeric(var_data(v), (int)v->len, dec, tm);
        else { add_parse_error(CONST_ERR); return true; }
        if (rc == DEC_OVERFLOW) { add_parse_error(ERR_DATA_LEN); return true; }
        if (rc != DEC_OK) { add_parse_error(ERR_DATA_FORMAT); return true; }
        emit2(c, OP_CONST_N, make_const_num(c, dec, DEC_LEN));
        return true;
    }
    case TYPE_R4:
    case TYPE_R8: {
        double d;
        if (null) { emit1(c, OP_CONST_NULL); return true; }
        // In the NUM branch the comma expression makes numeric2str fill buf before strtod reads
        // it; the number reaches double by way of its decimal text.
        if (from == TYPE_I1 || from == TYPE_I2 || from == TYPE_I4 || from == TYPE_I8) d = (double)cell_int(v);
        else if (from == TYPE_R4 || from == TYPE_R8) d = cell_real(v, from);
        else if (from == TYPE_NUM) d = strtod((numeric2str((const uint8_t*)var_data(v), (int)v->len, buf), buf), nullptr);
        else { add_parse_error(CONST_ERR); return true; }
        if (to == TYPE_R4) {
            // Narrowing to float happens here, once, so the instruction holds the rounded
            // single-precision bits and nothing is converted at run time.
            float f = (float)d;
            int32_t w;
            memcpy(&w, &f, 4);
            emit2(c, OP_CONST_F, w);
        } else {
            int64_t w;
            memcpy(&w, &d, 8);
            emit64(c, OP_CONST_D, w);
        }
        return true;
    }
    case TYPE_CHAR:
    case TYPE_CLOB: {
        const char* s;
        int32_t n;
        if (null) { emit1(c, OP_CONST_NULL); return true; }
        // The last argument lets NUM literals through for CHAR only; a NUM literal for a CLOB
        // target ends in CONST_ERR.
        if (!literal_text(e, buf, &s, &n, to == TYPE_CHAR)) { add_parse_error(CONST_ERR); return true; }
        emit_text(c, to == TYPE_CHAR ? OP_CONST_STR : OP_CONST_CLOB, s, n);
        return true;
    }
    case TYPE_BIN:
        if (null) emit1(c, OP_CONST_NULL);
        else emit_text(c, OP_CONST_STR, var_data(v), (int32_t)v->len);
        return true;
    default:
        break;
    }
    if (to == TYPE_DATE || to == TYPE_TIME || to == TYPE_DATETIME || to == TYPE_TIMEZ || to == TYPE_DATETIMEZ ||
        (to >= 15 && to <= 27) || to == TYPE_BIT || to == TYPE_VARBIT) {
        // Only these types have the declared typmod applied by the cast. The plain date and time
        // targets are cast with -1.
        bool keep_tm = (to >= 15 && to <= 27) || to == TYPE_BIT || to == TYPE_VARBIT;
        Expr* x = nullptr;
        {
            ErrSlot slot;
            try {
                x = cast_expr((Expr*)e, tt, keep_tm ? target.typmod : -1);
            } catch (LMEx1&) {
                // A literal of a kind the target has no cast from: the
                // caller reports the declaration or assignment.
                slot.restore();
                // Two failures are separated. If the types have no cast at all, false lets the
                // caller name the assignment or declaration. If a cast exists but this value broke
                // it, such as text that is no valid date, the original error is thrown on.
                if (!can_convert(from, -1, to, -1)) return false;
                throw;
            }
        }
        // The cast has to fold to a constant, since only a finished value can be placed in the
        // code. A null result is accepted for bit targets and is an error for the others.
        if (!x || x->tag != T_ExprConst || var_is_null(&((ExprConst*)x)->value)) {
            if (x && x->tag == T_ExprConst && (to == TYPE_BIT || to == TYPE_VARBIT)) emit1(c, OP_CONST_NULL);
            else add_parse_error(CONST_ERR);
            return true;
        }
        ExprConst* k2 = (ExprConst*)x;
        // Bit values are emitted here because emit_typed has no case for them and would return
        // false.
        if (to == TYPE_BIT || to == TYPE_VARBIT) {
            emit2(c, OP_CONST_BIT, make_const_bit(c, (const uint8_t*)var_data(&k2->value), (int32_t)k2->value.len));
            return true;
        }
        if (!emit_typed(c, k2)) add_parse_error(724, type_name_of(tt));
        return true;
    }
    // A text literal for a JSON or XML target is stacked as text and
    // converted when it runs, as a text variable assigned to it is: those
    // layers check and make the value.
    if ((to == TYPE_JSON || to == TYPE_XML) && e->type && e->type->type_id == TYPE_CHAR &&
        can_convert(TYPE_CHAR, -1, to, -1)) {
        emit_text(c, OP_CONST_STR, var_data(v), (int32_t)v->len);
        // The conversion works on the value stacked just before it, so the text must be emitted
        // first.
        emit_convert(c, TYPE_CHAR, -1, to, -1);
        return true;
    }
    // Other targets (LOBs, GUID, arrays) take their literals with the layers
    // that make their values.
    add_parse_error(724, type_name_of(tt));
    // The error is already recorded, so true keeps the caller from adding a second one.
    return true;
}

// This form knows no typmods: equal scalar types never emit anything, bit types of different
// lengths included. Use the DType form where lengths matter. False means there is no conversion,
// and then nothing has been emitted.
bool compile_type_convert(Compiler* c, TType* from, TType* to) {
    if (!from || !to) return false;
    if (from->type_id == TYPE_NULL || to->type_id == TYPE_NULL) return true;
    TypeID f = from->type_id, t = to->type_id;
    if (f <= 78 && t <= 78) {
        if (f == t) return true;
        if (!can_convert(f, -1, t, -1)) return false;
        emit_convert(c, f, -1, t, -1);
        return true;
    }
    if (is_array_type(f) && is_array_type(t)) {
        // An array converts when its element type does. The element id is the array id less
        // TYPE_ARR_BASE, and the cast is looked up by elements, while the emitted instruction
        // names the array types.
        if (can_convert(f - TYPE_ARR_BASE, -1, t - TYPE_ARR_BASE, -1)) {
            emit_convert(c, f, -1, t, -1);
            return true;
        }
    } else if ((f == TYPE_CHAR && is_array_type(t)) || (is_array_type(f) && t == TYPE_CHAR)) {
        if (can_convert(f, -1, t, -1)) {
            emit_convert(c, f, -1, t, -1);
            return true;
        }
    }
    // What is left, such as records and collections, has no conversion instruction and is accepted
    // only when both sides are the same type.
    return is_same_type(from, to);
}

bool compile_type_convert(Compiler* c, DType from, DType to) {
    if (!from.type || !to.type) return false;
    TypeID f = from.type->type_id, t = to.type->type_id;
    if (f == TYPE_NULL || t == TYPE_NULL) return true;
    if (f > 78 || t > 78) {
        if (is_array_type(f) && (is_array_type(t) || t == TYPE_CHAR)) {
            // For a CHAR target the lookup asks whether the element type converts to CHAR; for an
            // array target it compares element with element.
            TypeID te = t == TYPE_CHAR ? TYPE_CHAR : t - TYPE_ARR_BASE;
            if (can_convert(f - TYPE_ARR_BASE, -1, te, -1)) {
                emit_convert(c, f, -1, t, -1);
                return true;
            }
        }
        // An object or collection to a scalar its cast rows name (JSON).
        if ((f == TYPE_OBJECT || f == TYPE_VARRAY || f == TYPE_NESTED_TAB) && t <= 78 && can_convert(f, -1, t, -1)) {
            emit_convert(c, f, -1, t, -1);
            return true;
        }
        return is_same_type(from.type, to.type);
    }
    bool fbit = f == TYPE_BIT || f == TYPE_VARBIT, tbit = t == TYPE_BIT || t == TYPE_VARBIT;
    if (f == t) {
        // Bit types are the only ones for which equal ids may still need work: typmod 4 to typmod
        // 8 emits a conversion, 8 to 8 does not. For other equal types a differing typmod is
        // ignored, so no length or scale is applied here.
        if (fbit && from.typmod != to.typmod) emit_convert(c, f, from.typmod, t, to.typmod);
        return true;
    }
    if (!can_convert(f, -1, t, -1)) return false;
    // Each side passes its typmod only if it is a bit type; otherwise -1 is passed.
    emit_convert(c, f, fbit ? from.typmod : -1, t, tbit ? to.typmod : -1);
    return true;
}

// The value is compiled first and the conversion follows it, acting on the stacked result. False
// means only that the types do not convert, and the expression's code may already have been
// emitted; callers such as compile_subscript then record their own error. True can also mean that
// an error was recorded below.
bool compile_value_as(Compiler* c, Node* value, DType target) {
    if (is_const_node(value)) return compile_const_as(c, value, target);  // its own errors are recorded
    DType d = compile_expr(c, value);
    if (!d.type) return true;  // the expression's error stands
    return compile_type_convert(c, d, target);
}
