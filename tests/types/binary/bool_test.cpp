// BOOLEAN: the text forms in both directions, the bulk-load and stored forms,
// the client wire form, the casts with their NULL and odd-byte rules, the
// operators and functions, and the family booted into the real registries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/bool_type.h"
#include "types/core/cast.h"

// Calls the BOOLEAN handlers on cells built by the helpers below and checks the value byte,
// length, flags and error number they leave behind. Casts go through run(), which turns a thrown
// error into a number, and SQL functions go through call(), which hands back the result cell.
// Bytes meant for a client end up in this shared string, so a test clears it before each send.
// Errors arrive in two ways: thrown as LMEx, or left on the current thread as a notice that
// take_notice() reads and clears. The last test boots the type registries and checks that lookups
// lead to these same handlers.
static std::string sent;
// Reports all n bytes as sent and ignores the connection, so the output handlers can be called
// with a null DBC here.
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}

namespace {

// The length comes from strlen, so a value with a zero byte inside, or one that must stop short of
// its terminator, needs textn() instead.
LMVar text(const char* s) { LMVar v{}; SetData(&v, s, (uint32_t)strlen(s)); return v; }
LMVar textn(const char* s, uint32_t n) { LMVar v{}; SetData(&v, s, n); return v; }
// value.u8 is the whole eight-byte slot read as unsigned, not an 8-bit field, so this also zeroes
// the seven bytes above the value.
LMVar byte(uint8_t b) { LMVar v{}; v.value.u8 = b; set_inline(&v, 1); return v; }
// A zeroed cell lacks VAR_NOT_NULL, and that makes it NULL.
LMVar null() { return LMVar{}; }

// -1 NULL, else the byte; errors come back through err.
int run(CastFunc f, LMVar src, int typmod, int* err) {
    LMVar r{};
    *err = 0;
    try {
        f(&src, typmod, &r);
    } catch (const LMEx& e) {
        *err = e.idx;
        // A cast that throws must leave the result NULL. The -1 returned here looks the same as a
        // NULL result, so callers tell the two apart by err.
        EXPECT_TRUE(var_is_null(&r));
        return -1;
    }
    if (var_is_null(&r)) return -1;
    EXPECT_EQ(1u, r.len);
    EXPECT_EQ(0, r.flags & VAR_OUT_LINE);
    // The shift drops the value byte and leaves the seven others, which must be zero because some
    // readers take the full slot.
    EXPECT_EQ(0u, r.value.u8 >> 8) << "stale bytes above the value";
    return (uint8_t)r.value.bytes[0];
}

LMVar call(SysFunc fn, LMVar a, LMVar b = LMVar{}) {
    // Two arguments are passed even to one-argument functions such as bool2str; the second is then
    // a NULL cell.
    LMVar args[2] = {a, b};
    SysFuncArgs s{2, nullptr, args};
    LMVar r{};
    r.value.u8 = ~0ull;  // a reused cell: stale bytes must not survive
    fn(&s, &r);
    return r;
}

// Builds the string from the cell's length, not from a terminator, and gives NULL a text of its
// own so it can't pass for an empty value.
std::string str(const LMVar& v) { return var_is_null(&v) ? "<null>" : std::string(var_data(&v), v.len); }

// Reading also clears, so a test calls this once before the step to drop leftovers and once after
// it to see what that step raised.
int take_notice() {
    int e = curr_thd()->err_index;
    curr_thd()->err_index = 0;
    curr_thd()->err_level = 0;
    return e;
}

TEST(BoolText, Parse) {
    // want holds either the truth value or 71 for a refusal. Blanks, tabs, CR and LF around the
    // word are skipped but \v is not. Prefixes count when they fit one word: "of" can only begin
    // "off", while "o" could begin "on" or "off" and is refused.
    struct Case { const char* text; int want; } cases[] = {
        {" TRUE\t", 1}, {"Yes", 1}, {"y", 1}, {"t", 1}, {"tRu", 1}, {"1", 1}, {"\r\non \n", 1},
        {"f", 0}, {"No", 0}, {"of", 0}, {"OFF", 0}, {"0", 0}, {"FALSE", 0},
        // unrecognised: error 71
        {"01", 71}, {"10", 71}, {"o", 71}, {"tru e", 71}, {"ture", 71}, {"   ", 71},
        {"truee", 71}, {"noo", 71}, {"onn", 71}, {"\v1", 71}, {"2", 71},
    };
    for (const Case& c : cases) {
        int err;
        int got = run(str_to_bool, text(c.text), -1, &err);
        // An unexpected error still fails the second branch, since run() then returns -1 and want
        // is 0 or 1.
        if (c.want == 71) EXPECT_EQ(71, err) << '"' << c.text << '"';
        else EXPECT_EQ(c.want, got) << '"' << c.text << '"';
    }
    int err;
    // A non-NULL cell of length 0 becomes NULL without an error, unlike the three blanks above,
    // which are refused with 71.
    EXPECT_EQ(-1, run(str_to_bool, textn("", 0), -1, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(-1, run(str_to_bool, null(), -1, &err));
    // Only the given length is read, not up to a NUL.
    EXPECT_EQ(1, run(str_to_bool, textn("yesterday", 3), -1, &err));
}

TEST(BoolText, CastToCharAndToChar) {
    // A typmod of -1 or 0 sets no limit; a positive one is the longest text allowed, so "false"
    // fits in 5. When "true" meets 3, the warn setting decides: on, the result is "tru" with
    // notice 963; off, 963 is thrown and there is no text, marked by a null want.
    struct Case { uint8_t b; int typmod; bool warn; const char* want; int err; } cases[] = {
        {1, -1, false, "true", 0},    {0, -1, false, "false", 0}, {5, -1, false, "true", 0},
        {0, 0, false, "false", 0},    {0, 5, false, "false", 0},  {1, 3, true, "tru", 963},
        {1, 3, false, nullptr, 963},  {0, 4, true, "fals", 963},
    };
    for (const Case& c : cases) {
        take_notice();
        // The setting is global, so it is saved here and put back right after the catch, which
        // runs whether or not the cast threw.
        bool old = str_trunc_warning;
        str_trunc_warning = c.warn;
        LMVar src = byte(c.b), r{};
        int err = 0;
        try {
            bool_to_str(&src, c.typmod, &r);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        str_trunc_warning = old;
        int notice = take_notice();
        if (c.want) {
            EXPECT_EQ(c.want, str(r)) << (int)c.b << " " << c.typmod;
            EXPECT_EQ(c.err, notice);
            EXPECT_EQ(0, err);
        } else {
            EXPECT_EQ(c.err, err);
        }
    }
    EXPECT_EQ("TRUE", str(call(bool2str, byte(1))));
    EXPECT_EQ("FALSE", str(call(bool2str, byte(0))));
    // bool2str shows byte 5 as FALSE although bool_to_str above shows it as "true". bool_restore
    // and bin_to_bool store 1 for such a byte, so cells made by them read alike in both.
    EXPECT_EQ("FALSE", str(call(bool2str, byte(5))));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(bool2str, null())));
}

// A loaded field reads as the CHAR cast reads text; a field that names no
// truth value is refused instead of becoming FALSE.
TEST(BoolForms, Import) {
    struct Case { const char* text; int len; int want; } cases[] = {
        {"t", 1, 1}, {"True", 4, 1}, {"TRUE", 4, 1}, {"1", 1, 1}, {"yes", 3, 1},
        {"on", 2, 1}, {" TRUE", 5, 1}, {"f", 1, 0}, {"0", 1, 0}, {"off", 3, 0}, {"No", 2, 0},
        {"x", 1, 71}, {"TRUEX", 5, 71}, {"2", 1, 71}, {"", 0, -1}, {"t", -1, -1},
        // Only the given length is read.
        {"yesterday", 3, 1},
    };
    for (const Case& c : cases) {
        // strcpy does not check the size: the longest text, "yesterday", takes 10 bytes with its
        // terminator, so a case of 16 characters or more needs a larger buffer.
        char buf[16];
        strcpy(buf, c.text);
        LMVar r{};
        int err = 0;
        try {
            // The third argument is the field length. Both 0 and -1 give NULL without an error,
            // even though the buffer holds "t" in the -1 case.
            bool_import(buf, -1, c.len, 0, &r);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        if (c.want == 71) {
            EXPECT_EQ(71, err) << c.text;
            EXPECT_TRUE(var_is_null(&r));
        } else {
            EXPECT_EQ(0, err) << c.text;
            EXPECT_EQ(c.want, var_is_null(&r) ? -1 : r.value.bytes[0]) << c.text;
        }
    }
}

TEST(BoolForms, ChangeRecordAndRestore) {
    char row[] = {1, 0, 5, 1};
    char* cur = row;
    XString sql;
    // Each call moves cur on by one byte although the length passed is 0. Bytes 1, 0 and 5 come
    // out as T, F and F, and the fourth byte stays unread.
    for (int i = 0; i < 3; i++) bool_modify(sql, cur, 0);
    EXPECT_EQ(row + 3, cur);
    char* s = sql.tostr();
    EXPECT_STREQ("'T''F''F'", s);

    // A non-zero stored byte restores as TRUE (1); length 0 is NULL and reads
    // no byte (a null data pointer shows no byte was touched).
    struct Case { char* data; int len; int notice; int want; } cases[] = {
        {row + 2, 1, 0, 1}, {row + 1, 1, 0, 0}, {row + 2, 3, 71, 1}, {row + 2, -1, 71, 1},
        {nullptr, 0, 0, -1}, {row + 2, 0, 0, -1},
    };
    // Lengths 3 and -1 don't stop the restore: the first byte is still taken, and 71 is left as a
    // notice instead of being thrown. Length 0 raises no notice, with or without a data pointer.
    for (const Case& c : cases) {
        LMVar r{};
        // Starting from all ones, the later comparison of the full slot with 1 fails if the
        // restore writes just the low byte.
        r.value.u8 = ~0ull;
        take_notice();
        bool_restore(c.data, &r, c.len, nullptr);
        EXPECT_EQ(c.notice, take_notice()) << c.len;
        if (c.want < 0) {
            EXPECT_TRUE(var_is_null(&r)) << c.len;
            continue;
        }
        EXPECT_EQ(1u, r.len);
        EXPECT_EQ((uint64_t)c.want, r.value.u8) << c.len;
    }
    // The restored odd byte reads TRUE everywhere.
    LMVar r{};
    bool_restore(row + 2, &r, 1, nullptr);
    EXPECT_EQ("TRUE", str(call(bool2str, r)));
    EXPECT_EQ(1, call(bool_equ_bool, r, byte(1)).value.u8);
}

TEST(BoolForms, ClientOutput) {
    // The wire form is a four-byte length, high byte first, then one letter; NULL is length 0 with
    // no letter. The strings are built with explicit sizes because they contain zero bytes. Byte 5
    // goes out as U, neither T nor F.
    struct Case { LMVar v; std::string want; } cases[] = {
        {null(), std::string("\0\0\0\0", 4)},
        {byte(1), std::string("\0\0\0\1T", 5)},
        {byte(0), std::string("\0\0\0\1F", 5)},
        {byte(5), std::string("\0\0\0\1U", 5)},
    };
    for (Case& c : cases) {
        sent.clear();
        bool_output(&c.v, nullptr);
        EXPECT_EQ(c.want, sent);
    }
}

TEST(BoolCast, Numbers) {
    int err;
    LMVar empty{};
    empty.flags = VAR_NOT_NULL;  // a not-null cell of length 0
    // The values are picked so that a cast looking at too few bytes fails: 256 has a zero low
    // byte, and 1 << 40 has four zero low bytes. For NUMERIC, flag byte 2 followed by zeros is
    // FALSE, so the flag byte must not count as part of the magnitude.
    struct Case { CastFunc f; LMVar src; int want; } cases[] = {
        {i1_to_bool, byte(0), 0},
        {i2_to_bool, [] { LMVar v{}; set_i2(&v, 256); return v; }(), 1},
        {i4_to_bool, [] { LMVar v{}; set_i4(&v, -1); return v; }(), 1},
        {i4_to_bool, [] { LMVar v{}; set_i4(&v, 0); return v; }(), 0},
        {i8_to_bool, [] { LMVar v{}; set_i8(&v, INT64_C(1) << 40); return v; }(), 1},
        {i1_to_bool, empty, -1},
        {i8_to_bool, empty, -1},
        {i8_to_bool, null(), -1},
        // NUMERIC: flag byte then magnitude; -0.5 is scale 1, sign set, 5.
        {num_to_bool, textn("\x81\x05", 2), 1},
        {num_to_bool, textn("\x00", 1), 0},
        {num_to_bool, textn("\x02\x00\x00", 3), 0},
        {num_to_bool, null(), -1},
    };
    // The pointer difference prints the index of the failing case.
    for (Case& c : cases) EXPECT_EQ(c.want, run(c.f, c.src, -1, &err)) << &c - cases;

    LMVar r{};
    LMVar src = byte(5);
    bool_to_i1(&src, -1, &r);
    // The byte is carried over as it is, so 5 stays 5 and is not reduced to 1.
    EXPECT_EQ(5, r.value.i8);
    bool_to_i1(&empty, -1, &r);
    EXPECT_TRUE(var_is_null(&r));

    LMVar zero{}, neg{};
    set_i8(&zero, 0);
    set_i8(&neg, -7);
    EXPECT_EQ(0, call(num_to_boolean, zero).value.u8);
    EXPECT_EQ(1, call(num_to_boolean, neg).value.u8);
}

TEST(BoolCast, Binary) {
    int err;
    EXPECT_EQ(1, run(bin_to_bool, textn("\x01", 1), -1, &err));
    EXPECT_EQ(0, run(bin_to_bool, textn("\x00", 1), -1, &err));
    EXPECT_EQ(-1, run(bin_to_bool, null(), -1, &err));
    // Exactly one byte is accepted. Two bytes raise 71 even when the first would be a valid TRUE,
    // and the result stays NULL.
    EXPECT_EQ(-1, run(bin_to_bool, textn("\x01\x00", 2), -1, &err));
    EXPECT_EQ(71, err);

    // An out-of-line one-byte source: the result holds the byte itself, so
    // the source's buffer can be reused afterwards. A non-zero byte is TRUE,
    // and every reader agrees on it.
    char bytes[1] = {5};
    LMVar src{}, r{};
    SetRef(&src, bytes, 1);
    bin_to_bool(&src, -1, &r);
    bytes[0] = 0;
    EXPECT_EQ(0, r.flags & VAR_OUT_LINE);
    EXPECT_EQ(1, r.value.bytes[0]);
    EXPECT_EQ("TRUE", str(call(bool2str, r)));
    LMVar txt{};
    bool_to_str(&r, -1, &txt);
    EXPECT_EQ("true", str(txt));
    EXPECT_EQ(1, call(bool_is_true, r).value.u8);
    EXPECT_EQ(0, call(bool_is_false, r).value.u8);
    EXPECT_EQ(1, call(bool_equ_bool, r, byte(1)).value.u8);
    sent.clear();
    bool_output(&r, nullptr);
    // The letter is T, not the U that a raw byte 5 produces, because the cast stored 1.
    EXPECT_EQ(std::string("\0\0\0\1T", 5), sent);
}

TEST(BoolOps, NullRulesAndResults) {
    // want -1 stands for NULL. Comparisons give NULL when either side is NULL, and bool_is_true
    // and bool_is_false pass a NULL through; bool_isnull is the one here that answers 1 for it.
    struct Case { SysFunc fn; LMVar a, b; int want; } cases[] = {
        {bool_equ_bool, byte(1), byte(1), 1}, {bool_equ_bool, byte(1), byte(0), 0},
        {bool_equ_bool, null(), byte(1), -1}, {bool_equ_bool, byte(1), null(), -1},
        {bool_ne_bool, byte(1), byte(0), 1},  {bool_ne_bool, byte(0), byte(0), 0},
        {bool_ne_bool, null(), null(), -1},
        {bool_is_true, byte(1), {}, 1},       {bool_is_true, byte(0), {}, 0},
        {bool_is_true, null(), {}, -1},
        {bool_is_false, byte(0), {}, 1},      {bool_is_false, byte(1), {}, 0},
        {bool_is_false, null(), {}, -1},
        {bool_isnull, null(), {}, 1},         {bool_isnull, byte(0), {}, 0},
    };
    for (Case& c : cases) {
        LMVar r = call(c.fn, c.a, c.b);
        if (c.want < 0) {
            EXPECT_TRUE(var_is_null(&r)) << &c - cases;
            // call() filled the slot with ones, so a function returning NULL has to clear the
            // value as well as the flag.
            EXPECT_EQ(0u, r.value.u8);
        } else {
            EXPECT_EQ((uint64_t)c.want, r.value.u8) << &c - cases;
            EXPECT_EQ(1u, r.len);
        }
    }
}

TEST(BoolOps, SortOrder) {
    const char t = 1, f = 0;
    const void* vals[] = {&t, nullptr, &f};
    // The length passed is 1 even for the null pointer, so bool_cmp must recognise NULL by the
    // pointer. The order is FALSE, TRUE, NULL.
    std::sort(std::begin(vals), std::end(vals),
              [](const void* a, const void* b) { return bool_cmp(a, 1, b, 1) < 0; });
    EXPECT_EQ(&f, vals[0]);
    EXPECT_EQ(&t, vals[1]);
    EXPECT_EQ(nullptr, vals[2]);
    // Two NULLs must compare equal, or std::sort would be given an inconsistent order.
    EXPECT_EQ(0, bool_cmp(nullptr, 0, nullptr, 0));
    const char odd = (char)0x80;  // signed: below FALSE
    EXPECT_EQ(-1, bool_cmp(&odd, 1, &f, 1));
}

// The server's own family list: BOOLEAN exists, every operator returning it
// resolves, and the calls and casts reach this family's handlers.
TEST(BoolRegistry, BootedFamily) {
    init_type_system();
    // An ASSERT, because the checks below read through this pointer.
    ASSERT_NE(nullptr, SysTypeBool);
    EXPECT_EQ(SysTypeBool, get_type("BOOLEAN"));
    EXPECT_EQ(SysTypeBool, sys_dtypes[TYPE_BOOL]);
    EXPECT_EQ(1, SysTypeBool->length);
    EXPECT_EQ((CmpFunc)bool_cmp, SysTypeBool->cmp);
    EXPECT_EQ((RestoreFunc)bool_restore, SysTypeBool->restore);
    EXPECT_EQ(nullptr, sys_arr_dtypes[TYPE_BOOL]);
    for (int i = 0; i < buildin_op_num; i++) {
        // An operator names its result type as text; booting has to turn that name into the type
        // pointer compared here.
        if (!strcmp(buildin_ops[i]->ret_name, "BOOLEAN")) {
            EXPECT_EQ(SysTypeBool, buildin_ops[i]->ret) << buildin_ops[i]->name;
        }
    }

    Operator* eq = get_operator("=", SysTypeBool, SysTypeBool);
    ASSERT_NE(nullptr, eq);
    EXPECT_EQ((SysFunc)bool_equ_bool, eq->fn);
    ASSERT_NE(nullptr, eq->negator);
    EXPECT_EQ((SysFunc)bool_ne_bool, eq->negator->fn);

    TType* ch[] = {SysTypeChar};
    TType* i8[] = {SysTypeI8};
    TType* b[] = {SysTypeBool};
    // The argument type picks the handler: the same name, TO_BOOLEAN, leads to one function for
    // CHAR and another for I8.
    EXPECT_EQ((SysFunc)str_to_boolean, get_method("TO_BOOLEAN", ch, 1, false)->fn);
    EXPECT_EQ((SysFunc)num_to_boolean, get_method("TO_BOOLEAN", i8, 1, false)->fn);
    EXPECT_EQ((SysFunc)bool2str, get_method("TO_CHAR", b, 1, false)->fn);
    EXPECT_EQ((SysFunc)bool_isnull, get_method("ISNULL", b, 1, false)->fn);

    struct Case { TypeID from, to; LMVar src; int want; } cases[] = {
        {TYPE_CHAR, TYPE_BOOL, text(" yes "), 1},
        {TYPE_I4, TYPE_BOOL, [] { LMVar v{}; set_i4(&v, 9); return v; }(), 1},
        {TYPE_BOOL, TYPE_I4, byte(1), 1},
        {TYPE_BOOL, TYPE_I1, byte(1), 1},
        {TYPE_BOOL, TYPE_I8, byte(0), 0},
    };
    for (Case& c : cases) {
        LMVar r{};
        ASSERT_TRUE(convert_data(&c.src, c.from, &r, c.to, -1)) << c.from << "->" << c.to;
        // Reading i8 works for each of these target types because fixed-width results fill the
        // whole slot, with zeros above a small value.
        EXPECT_EQ(c.want, r.value.i8) << c.from << "->" << c.to;
    }
    LMVar r{};
    LMVar t = byte(1);
    ASSERT_TRUE(convert_data(&t, TYPE_BOOL, &r, TYPE_CHAR, -1));
    EXPECT_EQ("true", str(r));
    // These conversions are checked for being registered and are not run here; BoolCast calls the
    // handlers themselves.
    for (TypeID from : {TYPE_I1, TYPE_I2, TYPE_NUM, TYPE_BIN})
        EXPECT_NE(nullptr, convert_func(from, TYPE_BOOL)) << from;
    EXPECT_NE(nullptr, convert_func(TYPE_BOOL, TYPE_NUM));
}

}  // namespace
