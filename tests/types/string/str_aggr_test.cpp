// String aggregates: MIN, MAX, WM_CONCAT, GROUP_CONCAT, LISTAGG and NULL,
// their limits and the merge of partial states shipped as values.
#include "str_test.h"

namespace {

// Drives the string aggregates through their function pointers the way a query would: set up a
// state, accumulate values, read the result. feed() and accum_err() do the accumulating, the first
// counting notices and the second returning the error index, and result() turns the final cell
// into comparable text. For partial aggregation, ship() turns one state into a value and merges
// that into another, which must give what a single pass over all values would. The state and its
// separator sit in neighbouring cells, and the aggregates receive only the address of the first.
typedef void (*Ini)(void*);
typedef void (*Acc)(void*, LMVar*);
typedef void (*Merge)(void*, const void*);
// Serves both for the final result and for turning a state into a value that can be shipped.
typedef void (*Out2)(void*, LMVar*);

// A state cell followed by the separator cell, as the aggregation operator
// lays them out.
struct State {
    LMVar cells[2];
    // Zeroes the state, which lets many tests below accumulate without calling an ini function
    // first. The separator is NULL unless given.
    State(Val sep = NUL()) {
        memset(cells, 0, sizeof cells);
        to_cell(sep, &cells[1]);
    }
    void* p() { return cells; }
};

// Returns how many values raised notice 964, which the NULL ones do. The notice is cleared before
// each value so that an older one is not counted.
int feed(Acc acc, State& st, std::initializer_list<Val> vals) {
    int notices = 0;
    for (const Val& v : vals) {
        LMVar c;
        to_cell(v, &c);
        take_notice();
        acc(st.p(), &c);
        notices += take_notice() == 964;
    }
    return notices;
}

std::string result(Out2 res, State& st) {
    LMVar r;
    memset(&r, 0, sizeof r);
    res(st.p(), &r);
    // The quotes keep an empty result ('') and the text 'NULL' apart from a real NULL.
    return var_is_null(&r) ? "NULL" : "'" + text_of(&r) + "'";
}

TEST(StrAggr, MinMaxKeepFirstOfTies) {
    SessCs s(&lm_charset_utf8_general_ci);
    State mn, mx;
    str_min_ini(mn.p());
    str_max_ini(mx.p());
    // "a " and "A" are equal under this collation, which ignores case and trailing blanks, so the
    // earlier one stays.
    feed(str_min, mn, {"b", "a ", "A"});
    EXPECT_EQ("'a '", result(str_min_result, mn));
    EXPECT_EQ(2, feed(str_max, mx, {NUL(), NUL()}));
    EXPECT_EQ("NULL", result(str_max_result, mx));
    feed(str_max, mx, {"a", "c", "C"});
    EXPECT_EQ("'c'", result(str_max_result, mx));
}

TEST(StrAggr, ConcatenatingSeparators) {
    SessCs s(&lm_charset_utf8_general_ci);
    Setting<int32_t> lim(group_concat_max_len, 1024);
    struct Case {
        const char* name;
        Acc acc;
        Out2 res;
        Val sep;
        std::string want;
    } cases[] = {
        {"wm_concat", wm_concat, wm_concat_result, NUL(), "'x,y'"},
        {"group_concat", group_concat, wm_concat_result, NUL(), "'x,y'"},
        {"group_concat empty sep", group_concat, wm_concat_result, "", "'x,y'"},
        {"group_concat sep", group_concat, wm_concat_result, " | ", "'x | y'"},
        {"listagg", listagg, listagg_result, NUL(), "'xy'"},
        {"listagg empty sep", listagg, listagg_result, "", "'xy'"},
        {"listagg sep", listagg, listagg_result, ", ", "'x, y'"},
    };
    // A NULL or empty separator means a comma for group_concat and nothing at all for listagg. The
    // NULL between "x" and "y" is skipped with one notice and adds no second separator.
    for (const Case& c : cases) {
        State st(c.sep);
        wm_concat_ini(st.p());
        EXPECT_EQ(1, feed(c.acc, st, {"x", NUL(), "y"})) << c.name;
        EXPECT_EQ(c.want, result(c.res, st)) << c.name;
    }
}

// Gives the error index of one accumulation, or 0. The exception ends here, so the caller can go
// on to check what the failed call left in the state.
int accum_err(Acc acc, State& st, const std::string& v) {
    LMVar c;
    to_cell(Val(v), &c);
    try {
        acc(st.p(), &c);
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST(StrAggr, Limits) {
    SessCs s(&lm_charset_utf8_general_ci);
    {
        State st;
        EXPECT_EQ(0, accum_err(wm_concat, st, std::string(30000, 'a')));
        // 30000 + 1 + 29999 = 60000 bytes still fit, with the comma counted. One byte more, in the
        // second state, is refused.
        EXPECT_EQ(0, accum_err(wm_concat, st, std::string(29999, 'b')));
        EXPECT_EQ(60000u, st.cells[0].len);
        State st2;
        accum_err(wm_concat, st2, std::string(30000, 'a'));
        EXPECT_EQ(ERR_REC_LEN, accum_err(wm_concat, st2, std::string(30000, 'b')));
        EXPECT_EQ(30000u, st2.cells[0].len);  // unchanged after the error
    }
    {
        Setting<int32_t> lim(group_concat_max_len, 1024);
        State st;
        EXPECT_EQ(0, accum_err(group_concat, st, std::string(600, 'a')));
        EXPECT_EQ(0, accum_err(group_concat, st, std::string(423, 'b')));  // 600 + 1 + 423
        EXPECT_EQ(1024u, st.cells[0].len);
        // The state is exactly full, so even one byte fails, and the text gathered so far stays as
        // it was.
        EXPECT_EQ(1412, accum_err(group_concat, st, "c"));
        EXPECT_EQ(1024u, st.cells[0].len);
        State first;
        // The limit holds for the first value too, although no separator is involved.
        EXPECT_EQ(1412, accum_err(group_concat, first, std::string(1025, 'a')));
    }
    {
        State st(",");
        accum_err(listagg, st, std::string(30000, 'a'));
        // LISTAGG refuses 30000 + 1 + 29999 = 60000, a total that wm_concat accepts above.
        EXPECT_EQ(ERR_REC_LEN, accum_err(listagg, st, std::string(29999, 'b')));
    }
}

// Ships a state as a value and merges it into another state.
void ship(Out2 to_value, Merge merge, State& from, State& into) {
    LMVar img;
    memset(&img, 0, sizeof img);
    to_value(from.p(), &img);
    // Passes the bytes of the value, not the cell around them; agg_null_merge further down is
    // given the cell itself.
    merge(into.p(), var_data(&img));
}

TEST(StrAggr, PartialStatesMergeLikeOnePass) {
    SessCs s(&lm_charset_utf8_general_ci);
    Setting<int32_t> lim(group_concat_max_len, 1024);
    State a(";"), b(";"), empty(";"), nul(";");
    feed(group_concat, a, {"x", "y"});
    feed(group_concat, b, {"z"});
    feed(group_concat, empty, {""});
    ship(str_concat2var, group_concat_merge, b, a);
    EXPECT_EQ("'x;y;z'", result(wm_concat_result, a));
    ship(str_concat2var, group_concat_merge, nul, a);  // a NULL partial changes nothing
    EXPECT_EQ("'x;y;z'", result(wm_concat_result, a));
    ship(str_concat2var, group_concat_merge, empty, a);  // an empty one still brings a separator
    EXPECT_EQ("'x;y;z;'", result(wm_concat_result, a));
    State fresh(";");
    // In a state without a value yet, the empty partial adds no separator, but the result becomes
    // an empty string instead of NULL.
    ship(str_concat2var, group_concat_merge, empty, fresh);
    EXPECT_EQ("''", result(wm_concat_result, fresh));

    State m1, m2;
    feed(str_min, m1, {"d", "b"});
    feed(str_min, m2, {"a"});
    ship(str_min2var, str_min_merge, m2, m1);
    EXPECT_EQ("'a'", result(str_min_result, m1));
    // a live state cell is accepted as a partial too
    State m3;
    // The digit sorts before "a", so this text must replace the minimum held in m1.
    feed(str_min, m3, {"0123456789abc"});
    str_min_merge(m1.p(), m3.p());
    EXPECT_EQ("'0123456789abc'", result(str_min_result, m1));

    State w1, w2;
    feed(wm_concat, w1, {"p"});
    feed(wm_concat, w2, {"q", "r"});
    ship(str_concat2var, wm_concat_merge, w2, w1);
    EXPECT_EQ("'p,q,r'", result(wm_concat_result, w1));

    State l1(" "), l2(" ");
    feed(listagg, l1, {"u"});
    feed(listagg, l2, {"v"});
    listagg_merge(l1.p(), l2.p());
    EXPECT_EQ("'u v'", result(listagg_result, l1));

    // Merging obeys the limit as well: "ab", the comma and "cd" make 5 bytes, one over 4. The
    // steps of ship() are written out so that the expected exception can come only from the merge.
    Setting<int32_t> small(group_concat_max_len, 4);
    State g1, g2;
    feed(group_concat, g1, {"ab"});
    feed(group_concat, g2, {"cd"});
    LMVar img;
    memset(&img, 0, sizeof img);
    str_concat2var(g2.p(), &img);
    EXPECT_THROW(group_concat_merge(g1.p(), var_data(&img)), LMEx1);
}

TEST(StrAggr, NullAggregate) {
    State st, other;
    agg_null_ini(st.p());
    feed(agg_null, st, {NUL(), NUL()});
    EXPECT_EQ("NULL", result(agg_null_result, st));
    LMVar img;
    memset(&img, 0, sizeof img);
    agg_null2var(other.p(), &img);
    // Even a state that received nothing ships as a value, of 4 bytes, and merging it leaves the
    // result NULL.
    EXPECT_EQ(4u, img.len);
    agg_null_merge(st.p(), &img);
    EXPECT_EQ("NULL", result(agg_null_result, st));
    // a value that reaches it becomes the stored first value
    feed(agg_null, other, {"first value, long", "second"});
    agg_null2var(other.p(), &img);
    agg_null_merge(st.p(), &img);
    EXPECT_EQ("'first value, long'", result(agg_null_result, st));
}

TEST(NullType, Handlers) {
    // Two different texts compare as equal: the result does not depend on the content.
    EXPECT_EQ(0, null_cmp("a", 1, "bc", 2));
    LMVar src, r;
    to_cell(Val("x"), &src);
    memset(&r, 0, sizeof r);
    null_out(&src, -1, &r);
    // null_out writes the four letters as ordinary text, held inside the cell, whereas null_in
    // below yields a cell that is really NULL.
    EXPECT_EQ("NULL", text_of(&r));
    EXPECT_FALSE(r.flags & VAR_OUT_LINE);
    null_in(&src, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
    EXPECT_TRUE(run(null_op_null_ret_bool, {NUL(), NUL()}).null);
}

}  // namespace
