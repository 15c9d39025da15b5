// The SQL functions that look for values inside a JSON document: JSON_SEARCH
// (paths of the strings that match a LIKE pattern), JSON_CONTAINS,
// JSON_CONTAINS_PATH and JSON_OVERLAPS.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/lob_internal.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "types/json/json_path.h"

namespace {

// Escape errors are raised from prepare_pattern: 962 for a given escape longer than one byte, 973
// for an escape followed by a character it cannot escape.
enum { ERR_TOO_FEW_ARGS = 604, ERR_ESCAPE = 962, ERR_ESCAPE_SEQ = 973 };

// A request for 0 bytes becomes 1, so sorting the positions of an empty array still works on a
// real block that IdxGuard can release.
void* ctx_alloc(size_t n) { return mc_alloc_size(curr_mem(), n ? n : 1); }

const char* type_name(TypeID t) {
    TType* x = get_type(t);
    return x && x->name ? x->name : "UDT";
}

struct CellGuard {
    // Starts zeroed because the destructor runs on it even when char_arg borrowed the argument
    // directly and stored nothing here.
    LMVar v{};
    ~CellGuard() { ReleaseVar(&v); }
};

// The CHAR text of argument i into out (a reference or a converted copy
// held by g); false when the argument has no CHAR cast.
bool char_arg(SysFuncArgs* a, int i, CellGuard& g, const char*& p, uint32_t& n) {
    LMVar* c = &a->args[i];
    TypeID t = a->types ? a->types[i] : TYPE_CHAR;
    if (t == TYPE_CHAR || t == 67) {
        // p points into the argument itself here. In the converted case below it points into g, so
        // g must outlive every use of p.
        p = var_data(c), n = c->len;
        return true;
    }
    bool ok;
    try {
        ok = convert_data(c, t, &g.v, TYPE_CHAR, -1);
    } catch (const LMEx1&) {
        // A conversion that throws is reported like one that returns false, which lets each caller
        // raise its own error.
        ok = false;
    }
    if (!ok || var_is_null(&g.v)) return false;
    p = var_data(&g.v), n = g.v.len;
    return true;
}

// "one" (false) or "all" (true) in any case of the letters; 1310 otherwise.
bool one_or_all(SysFuncArgs* a, int i) {
    // Null is not tested here; both callers return NULL for a null argument before calling.
    CellGuard g;
    const char* p;
    uint32_t n;
    if (!char_arg(a, i, g, p, n)) lm_raise(3, ERR_INVALID_ONE_OR_ALL);
    if (n == 3 && !strncasecmp(p, "one", 3)) return false;
    if (n == 3 && !strncasecmp(p, "all", 3)) return true;
    lm_raise(3, ERR_INVALID_ONE_OR_ALL);
    return false;
}

// Three-way order of two nodes, 0 when equal. The wrappers are built with true so that they only
// borrow: the sort below compares the same nodes many times, and they stay part of their
// documents.
int cmp(const JsonDom* a, const JsonDom* b) {
    JsonWrapper x(const_cast<JsonDom*>(a), true), y(const_cast<JsonDom*>(b), true);
    return x.compare(y, nullptr);
}

// ---- JSON_SEARCH --------------------------------------------------------------------

// Path texts reported so far, by content; each one also is a string of the
// result array, in the order found.
class ReportedSet {
public:
    ~ReportedSet() {
        if (slots_) mc_free(slots_);
    }
    // False when text was reported before.
    bool insert(const JsonArray* matches, const LMStdString& text) {
        // Keeps the table at most half full, so a probe always meets an empty slot and ends. With
        // 32 slots the 17th path gives 17 * 2 = 34 > 32 and doubles the table to 64. It must
        // precede the index computation, whose mask depends on cap_.
        if ((n_ + 1) * 2 > cap_) grow(matches);
        size_t i = hash(text.data(), text.size()) & (cap_ - 1);
        while (slots_[i]) {
            auto* s = static_cast<const JsonString*>((*matches)[slots_[i] - 1]);
            if (s->value.size() == text.size() && !memcmp(s->value.data(), text.data(), text.size())) return false;
            i = (i + 1) & (cap_ - 1);
        }
        // Slots hold index + 1 because 0 means empty. The first path stores 1 and is later read as
        // (*matches)[0], so the caller must append that very string right after a true return,
        // before the next insert.
        slots_[i] = matches->size() + 1;  // the string about to be appended
        n_++;
        return true;
    }

private:
    static size_t hash(const char* p, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
        return (size_t)h;
    }
    void grow(const JsonArray* matches) {
        size_t c = cap_ ? cap_ * 2 : 32;
        auto* s = (size_t*)ctx_alloc(c * sizeof(size_t));
        // Clearing is required: a slot with leftover bytes would be taken as an index into
        // matches.
        memset(s, 0, c * sizeof(size_t));
        size_t* old = slots_;
        size_t oc = cap_;
        slots_ = s, cap_ = c;
        for (size_t j = 0; j < oc; j++) {
            if (!old[j]) continue;
            auto* str = static_cast<const JsonString*>((*matches)[old[j] - 1]);
            // The mask has changed, so each entry is hashed again from its string in matches.
            // Stored paths are known to be distinct, so no text comparison is needed while
            // probing.
            size_t i = hash(str->value.data(), str->value.size()) & (cap_ - 1);
            while (slots_[i]) i = (i + 1) & (cap_ - 1);
            slots_[i] = old[j];
        }
        if (old) mc_free(old);
    }
    // Array of cap_ entries, with cap_ zero or a power of two so that cap_ - 1 works as a mask.
    // The first insert allocates 32.
    size_t* slots_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// State of one JSON_SEARCH call, shared by the whole recursion. search and escape borrow text from
// the arguments or from the caller's guards, and matches belongs to the caller's result wrapper.
struct Search {
    bool all;
    // The pattern as UTF-8 and the escape byte, made when the first string
    // is reached (the escape is checked only where a string is compared).
    const char* search;
    uint32_t search_len;
    const char* escape;  // null: none given
    uint32_t escape_len;
    bool ready = false;
    LMStdString pattern;
    int esc = '\\';
    // Path of the node being visited; find_matches appends a leg on the way down and cuts it off
    // on the way back.
    LMStdString path;
    JsonArray* matches;
    ReportedSet reported;
};

void prepare_pattern(Search& s) {
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(json_db_charset(), s.search, (int)s.search_len, &n, &g.p);
    // Copied because u may point into the buffer held by g, which goes away when this function
    // returns.
    s.pattern = LMStdString(u, (size_t)n);
    // A missing, null or empty escape leaves the backslash in place and skips the sequence check
    // below.
    if (s.escape && s.escape_len) {
        if (s.escape_len != 1) lm_raise(3, ERR_ESCAPE);
        s.esc = (unsigned char)s.escape[0];
        const char* p = s.pattern.data();
        size_t m = s.pattern.size();
        for (size_t i = 0; i < m; i++) {
            if ((unsigned char)p[i] != s.esc) continue;
            if (i + 1 >= m || (p[i + 1] != '%' && p[i + 1] != '_' && (unsigned char)p[i + 1] != s.esc))
                lm_raise(3, ERR_ESCAPE_SEQ);
            // Steps over the escaped character so that a pair counts as one unit. With escape |
            // the pattern ||a passes; without the step the second | would be seen as an escape
            // before a and raise 973. The pattern a|b does raise it.
            i++;
        }
    }
    s.ready = true;
}

// In "one" mode the first match ends the search: every loop tests this before its next step, so
// the recursion unwinds without visiting further nodes.
bool done(const Search& s) { return !s.all && s.matches->size() > 0; }

// Depth-first walk that compares string values only; member names just build the path. For
// {"a":["x"]} the path grows from $ to $.a to $.a[0], and truncating to keep restores it before
// the next sibling.
void find_matches(Search& s, const JsonDom* v) {
    int32_t t = v->json_type();
    size_t keep = s.path.size();
    if (t == J_OBJECT) {
        auto* o = static_cast<const JsonObject*>(v);
        for (size_t i = 0; i < o->cardinality() && !done(s); i++) {
            JsonPathLeg leg;
            leg.kind = JPL_MEMBER;
            leg.key = o->member(i).key;
            leg.to_string(&s.path);
            find_matches(s, o->member(i).value);
            s.path.truncate(keep);
        }
    } else if (t == J_ARRAY) {
        auto* a = static_cast<const JsonArray*>(v);
        for (size_t i = 0; i < a->size() && !done(s); i++) {
            JsonPathLeg leg;
            leg.kind = JPL_ARRAY_CELL;
            leg.first_index = i;
            leg.to_string(&s.path);
            find_matches(s, (*a)[i]);
            s.path.truncate(keep);
        }
    } else if (t == J_STRING) {
        if (!s.ready) prepare_pattern(s);
        const LMStdString& str = static_cast<const JsonString*>(v)->value;
        const CharSet* cs = &lm_charset_utf8_general_ci;
        const char* w = s.pattern.data();
        // A nonzero result means the string does not match the pattern.
        if (cs->coll->wildcmp(cs, str.data(), str.data() + str.size(), w, w + s.pattern.size(), s.esc, '_', '%'))
            return;
        // The same string can be reached through several path arguments, such as $ and $.a; insert
        // returns false the second time and the path is listed once.
        if (s.reported.insert(s.matches, s.path)) s.matches->append_alias(new JsonString(s.path));
    }
}

// Begins with the location of v, so reported paths count from the document root even when the
// search starts deeper.
void search_from(Search& s, const JsonDom* v, const JsonPath& start) {
    s.path.clear();
    start.to_string(&s.path);
    find_matches(s, v);
}

}  // namespace

void json_search(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 3) lm_raise(3, ERR_TOO_FEW_ARGS);
    LMVar* args = a->args;
    if (var_is_null(&args[0]) || var_is_null(&args[1]) || var_is_null(&args[2])) return set_lob_null(r);
    JsonWrapper doc;
    json_read_doc_arg(&args[0], a->types ? a->types[0] : TYPE_JSON, doc);
    Search s{};
    s.all = one_or_all(a, 1);
    CellGuard sg, eg;
    if (!char_arg(a, 2, sg, s.search, s.search_len))
        lm_raise(3, ERR_TYPE_CONVER, type_name(a->types ? a->types[2] : TYPE_CHAR), "CHAR");
    // A null escape argument is passed over and leaves s.escape null, unlike a null in the first
    // three arguments, which makes the result NULL.
    if (a->argc > 3 && !var_is_null(&args[3]) && !char_arg(a, 3, eg, s.escape, s.escape_len))
        lm_raise(3, ERR_TYPE_CONVER, type_name(a->types ? a->types[3] : TYPE_CHAR), "CHAR");
    auto* matches = new JsonArray();
    JsonWrapper result(matches, false);
    s.matches = matches;
    JsonDom* root = doc.to_dom();
    if (a->argc < 5) {
        JsonPath whole;
        search_from(s, root, whole);
    } else {
        for (int i = 4; i < a->argc; i++) {
            // A null path discards matches already found. In "one" mode it goes unseen if an
            // earlier plain path has ended the loop through the break below.
            if (var_is_null(&args[i])) return set_lob_null(r);
            JsonPath p;
            json_read_path_arg(&args[i], a->types, i, false, &p);
            if (!p.can_match_many()) {
                if (done(s)) break;
                JsonDomVector hits;
                // A plain path that leads nowhere is skipped, and the remaining paths are still
                // searched.
                if (root->seek(p, p.leg_count(), hits, false, false) || hits.empty()) continue;
                search_from(s, hits[0], p);
                continue;
            }
            JsonDomVector hits;
            if (root->seek(p, p.leg_count(), hits, false, false)) return set_lob_null(r);
            for (size_t k = 0; k < hits.size() && !done(s); k++) {
                JsonPath loc;
                // A path with wildcards cannot serve as a prefix, so each hit supplies its own
                // concrete location, such as $[0] and $[1] for $[*].
                hits[k]->get_location(&loc);
                search_from(s, hits[k], loc);
            }
        }
    }
    if (matches->size() == 0) return set_lob_null(r);
    // A single match is returned as a bare string, two or more as an array: "$.a" against ["$.a",
    // "$.b"]. The wrapper borrows the string, which result still holds.
    if (matches->size() == 1) {
        JsonWrapper one((*matches)[0], true);
        return json_wrapper_result(one, r);
    }
    json_wrapper_result(result, r);
}

// ---- JSON_CONTAINS ------------------------------------------------------------------

namespace {

// Element positions of a in compare order, runs of equal elements reduced
// to their first; the count is returned, the positions in *out.
size_t sort_and_remve_dups(const JsonArray* a, size_t** out) {
    size_t n = a->size();
    auto* idx = (size_t*)ctx_alloc(n * sizeof(size_t));
    for (size_t i = 0; i < n; i++) idx[i] = i;
    // Positions are sorted rather than elements, which leaves the document's array in its own
    // order.
    std::sort(idx, idx + n, [a](size_t p, size_t q) { return cmp((*a)[p], (*a)[q]) < 0; });
    size_t m = 0;
    // Compacts in place: m never exceeds i, so no unread position is overwritten. For [3,1,3] two
    // positions remain, for the values 1 and 3.
    for (size_t i = 0; i < n; i++)
        if (!m || cmp((*a)[idx[m - 1]], (*a)[idx[i]]) != 0) idx[m++] = idx[i];
    *out = idx;
    return m;
}

// Releases the positions on each of the early returns in contains_array.
struct IdxGuard {
    size_t* p = nullptr;
    ~IdxGuard() {
        if (p) mc_free(p);
    }
};

bool contains_dom(const JsonDom* target, const JsonDom* candidate);

// True when every candidate element is found in the target. Target elements are not used up, so
// [[1,2]] contains [[1],[2]], both matched by the same inner array.
bool contains_array(const JsonArray* target, const JsonDom* candidate) {
    JsonDomPtr wrapped;
    const JsonArray* cand;
    if (candidate->json_type() == J_ARRAY) {
        cand = static_cast<const JsonArray*>(candidate);
    } else {
        // A lone value is treated as a one-element array, so [1,2] contains 1. It is cloned
        // because the temporary array is destroyed here while the candidate still belongs to its
        // document.
        auto* w = new JsonArray();
        wrapped.reset(w);
        w->insert_clone(0, candidate);
        cand = w;
    }
    IdxGuard tg, cg;
    size_t tn = sort_and_remve_dups(target, &tg.p);
    size_t cn = sort_and_remve_dups(cand, &cg.p);
    // First target position still worth scanning. Both lists are sorted, so it only moves forward.
    size_t start = 0;
    for (size_t c = 0; c < cn; c++) {
        const JsonDom* ce = (*cand)[cg.p[c]];
        bool found = false;
        if (ce->json_type() == J_ARRAY) {
            for (size_t k = start; k < tn && !found; k++) {
                const JsonDom* te = (*target)[tg.p[k]];
                int32_t kind = te->json_type();
                // Scalars and objects sort before arrays and cannot contain an array, so later
                // candidate elements may skip them too.
                if (kind <= J_OBJECT) {
                    start = k;
                    continue;
                }
                if (kind != J_ARRAY) return false;  // only booleans sort after arrays
                found = contains_dom(te, ce);
            }
        } else {
            for (size_t k = start; k < tn && !found; k++) {
                const JsonDom* te = (*target)[tg.p[k]];
                int32_t kind = te->json_type();
                // Nested containers are searched recursively, so [[1,2]] contains 1; other values
                // must compare equal.
                found = kind == J_OBJECT || kind == J_ARRAY ? contains_dom(te, ce) : cmp(te, ce) == 0;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Containment by the target's type, recursing with contains_array. {"a":1,"b":2} contains {"a":1},
// but the scalar 1 does not contain [1], because a scalar target needs plain equality.
bool contains_dom(const JsonDom* target, const JsonDom* candidate) {
    int32_t t = target->json_type();
    if (t == J_OBJECT) {
        if (candidate->json_type() != J_OBJECT) return false;
        auto* to = static_cast<const JsonObject*>(target);
        auto* co = static_cast<const JsonObject*>(candidate);
        // Each candidate key needs its own key in the target, so a larger candidate fails without
        // any lookup.
        if (co->cardinality() > to->cardinality()) return false;
        for (size_t i = 0; i < co->cardinality(); i++) {
            const JsonObject::Member& m = co->member(i);
            const JsonDom* tv = to->get(m.key.data(), m.key.size());
            if (!tv || !contains_dom(tv, m.value)) return false;
        }
        return true;
    }
    if (t == J_ARRAY) return contains_array(static_cast<const JsonArray*>(target), candidate);
    return cmp(target, candidate) == 0;
}

void json_contains(SysFuncArgs* a, LMVar* r, bool has_path) {
    LMVar* args = a->args;
    // has_path is tested first so that args[2] is not touched in the two-argument form.
    if (var_is_null(&args[0]) || var_is_null(&args[1]) || (has_path && var_is_null(&args[2]))) return SetNull(r);
    JsonWrapper target, candidate;
    json_load_dom(&args[0], target);
    json_load_dom(&args[1], candidate);
    const JsonDom* t = target.to_dom();
    JsonDomVector hits;
    JsonPath p;
    if (has_path) {
        json_read_path_arg(&args[2], a->types, 2, true, &p);
        // A path that finds nothing gives NULL, not 0. The hit is a node inside target's tree, so
        // target must stay alive through the comparison.
        if (t->seek(p, p.leg_count(), hits, true, false) || hits.empty()) return SetNull(r);
        t = hits[0];
    }
    set_i4(r, contains_dom(t, candidate.to_dom()) ? 1 : 0);
}

}  // namespace

void json_contains2(SysFuncArgs* a, LMVar* r) { json_contains(a, r, false); }
void json_contains3(SysFuncArgs* a, LMVar* r) { json_contains(a, r, true); }

// ---- JSON_CONTAINS_PATH and JSON_OVERLAPS -------------------------------------------

void json_contains_path(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 3) lm_raise(3, ERR_TOO_FEW_ARGS);
    LMVar* args = a->args;
    if (var_is_null(&args[0])) return SetNull(r);
    JsonWrapper doc;
    json_read_doc_arg(&args[0], a->types ? a->types[0] : TYPE_JSON, doc);
    // Tested only after the document has been read, so a document that fails to read is handled
    // before a null here yields NULL.
    if (var_is_null(&args[1])) return SetNull(r);
    bool all = one_or_all(a, 1);
    const JsonDom* root = doc.to_dom();
    bool any_path = false;
    for (int i = 2; i < a->argc; i++) {
        // Null paths are ignored, and the result is NULL only if all of them are null.
        if (var_is_null(&args[i])) continue;
        any_path = true;
        JsonPath p;
        json_read_path_arg(&args[i], a->types, i, false, &p);
        JsonDomVector hits;
        if (root->seek(p, p.leg_count(), hits, false, true)) return SetNull(r);
        // The first miss settles "all" and the first hit settles "one"; paths after that are not
        // even parsed.
        if (all && hits.empty()) return set_i4(r, 0);
        if (!all && !hits.empty()) return set_i4(r, 1);
    }
    if (!any_path) return SetNull(r);
    // Reaching this point means no path missed in "all" mode, or none hit in "one" mode.
    set_i4(r, all ? 1 : 0);
}

void json_overlaps(SysFuncArgs* a, LMVar* r) {
    LMVar* args = a->args;
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return SetNull(r);
    JsonWrapper first, second;
    json_load_dom(&args[0], first);
    json_load_dom(&args[1], second);
    JsonDom* x = first.to_dom();
    JsonDom* y = second.to_dom();
    bool xa = x->json_type() == J_ARRAY, ya = y->json_type() == J_ARRAY;
    // Makes x the array if only one operand is, and the longer one if both are, so the longer side
    // is sorted once and the shorter supplies the lookups.
    if ((ya && !xa) || (xa && ya && static_cast<JsonArray*>(y)->size() > static_cast<JsonArray*>(x)->size()))
        std::swap(x, y);
    // Read again because xa and ya describe the operands before the swap.
    int32_t t = x->json_type();
    if (t == J_OBJECT) {
        if (y->json_type() != J_OBJECT) return set_i4(r, 0);
        auto* xo = static_cast<const JsonObject*>(x);
        auto* yo = static_cast<const JsonObject*>(y);
        for (size_t i = 0; i < xo->cardinality(); i++) {
            const JsonObject::Member& m = xo->member(i);
            const JsonDom* v = yo->get(m.key.data(), m.key.size());
            // One shared key with an equal value is enough. Values are compared whole, so a nested
            // object that is merely contained does not count.
            if (v && cmp(m.value, v) == 0) return set_i4(r, 1);
        }
        return set_i4(r, 0);
    }
    if (t != J_ARRAY) return set_i4(r, cmp(x, y) == 0 ? 1 : 0);
    auto* xa_ = static_cast<JsonArray*>(x);
    // binary_search relies on this order. The sort rearranges the array in place, which is why x
    // is not const.
    xa_->sort(nullptr);
    if (y->json_type() == J_ARRAY) {
        auto* ya_ = static_cast<const JsonArray*>(y);
        // Elements must be equal as a whole: [[1,2]] and [1] do not overlap, although
        // JSON_CONTAINS accepts that pair.
        for (size_t i = 0; i < ya_->size(); i++)
            if (xa_->binary_search((*ya_)[i])) return set_i4(r, 1);
        return set_i4(r, 0);
    }
    set_i4(r, xa_->binary_search(y) ? 1 : 0);
}
