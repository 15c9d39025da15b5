// JSON paths: the parser (with the byte offset of every syntax error, which
// clients see in error 1304), the printed form, and the evaluation over a
// document tree.
//
// Evaluation walks depth first, a node before its descendants, array
// elements in position order and members in key order, so matches come in
// document order. Only an ellipsis followed by another ellipsis or by an
// auto-wrapping leg can reach one node twice; for those paths a set of the
// nodes already matched keeps each match once.
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/json/json_int.h"
#include "types/json/json_path.h"

namespace {

void* ctx_alloc(size_t n) { return mc_alloc_size(curr_mem(), n ? n : 1); }
void* ctx_grow(void* p, size_t n) {
    if (!p) return ctx_alloc(n);
    // The block grows in the context it came from, which need not be the current one any more.
    return mc_realloc_size(mc_owner(p), p, n);
}

const CharSet* utf8_set() { return &lm_charset_utf8_general_ci; }

// The class table has one extra slot in front, so byte b is found at b + 1. The unsigned parameter
// keeps bytes above 0x7F from becoming negative indexes.
uint8_t ctype_of(unsigned char b) { return utf8_set()->ctype[b + 1]; }

bool is_ws(char c) { return ctype_of((unsigned char)c) & CT_SPACE; }

size_t skip_ws(const char* p, size_t len, size_t pos) {
    while (pos < len && is_ws(p[pos])) pos++;
    return pos;
}

// One code point of UTF-8 at p (n bytes left); 0 bytes for a malformed or
// truncated sequence.
size_t decode_utf8(const unsigned char* p, size_t n, uint32_t& cp) {
    unsigned char c = p[0];
    size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead byte gives the length and the top bits: 0xC3 0xA9 starts with cp = 3, and the loop
    // makes it (3 << 6) | 0x29 = 0xE9. p[0] is read before n is looked at, so n must be at least
    // 1.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return len;
}

bool is_combining_mark(uint32_t c) { return c >= 0x300 && c <= 0x36F; }

bool is_connector(uint32_t c) {
    switch (c) {
    case 0x200C: case 0x200D: case 0x203F: case 0x2040: case 0x2054:
    case 0xFE33: case 0xFE34: case 0xFE4D: case 0xFE4E: case 0xFE4F: case 0xFF3F:
        return true;
    default:
        return false;
    }
}

// The letter test looks at the low byte only, through the UTF-8 class table.
bool is_letter(uint32_t c) { return !is_combining_mark(c) && (ctype_of((unsigned char)(c & 0xFF)) & (CT_UPPER | CT_LOWER)); }

// Prints an index counted from the end as last for 0 and last-2 for 2. Digits come out lowest
// first and are turned round through buf, whose 32 bytes hold the 20 digits of the largest
// uint64_t.
bool append_index(LMStdString* out, uint64_t index, bool from_end) {
    char buf[32];
    int n = 0;
    if (from_end) {
        out->append("last");
        if (index == 0) return false;
        out->push_back('-');
    }
    uint64_t v = index;
    do {
        buf[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out->push_back(buf[--n]);
    return false;
}

void quiet_error(const char*, size_t) {}

// The key of a member name written as JSON string text (quotes included):
// false when the text is not exactly one JSON string.
bool parse_name_with_rapidjson(const char* text, size_t length, JsonDepthHandler depth_handler, LMStdString& key) {
    JsonDomPtr d = JsonDom::parse(text, length, quiet_error, depth_handler);
    if (!d || d->json_type() != J_STRING) return false;
    key = static_cast<JsonString*>(d.get())->value;
    return true;
}

// A decimal index at pos below 2^32; false at a byte that is no digit or on
// a value too large (the offset is then pos).
bool parse_number(const char* p, size_t len, size_t& pos, uint64_t& value) {
    if (pos >= len || !(ctype_of((unsigned char)p[pos]) & CT_DIGIT) || p[pos] > '9') return false;
    uint64_t v = 0;
    size_t i = pos;
    while (i < len && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + (uint64_t)(p[i] - '0');
        // Tested after each digit, so v is below 2^32 before the next one and the product cannot
        // overflow. 4294967295 is the largest index taken.
        if (v >= (1ull << 32)) return false;
        i++;
    }
    value = v;
    pos = i;
    return true;
}

// `N`, `last` or `last-N`; on failure pos is where the number should start.
bool parse_index(const char* p, size_t len, size_t& pos, uint64_t& value, bool& from_end) {
    if (len - pos >= 4 && !memcmp(p + pos, "last", 4)) {
        from_end = true;
        pos += 4;
        size_t save = pos;
        size_t q = skip_ws(p, len, pos);
        if (q < len && p[q] == '-') {
            pos = skip_ws(p, len, q + 1);
            return parse_number(p, len, pos, value);
        }
        // Without a minus sign pos goes back to directly behind last, because parse_leg recognizes
        // the word to by the blanks in front of it: in [last to last], with pos already past them,
        // it would see no gap and report an error.
        pos = save;
        value = 0;
        return true;
    }
    from_end = false;
    return parse_number(p, len, pos, value);
}

JsonPathLeg* new_leg(int32_t kind) {
    auto* l = new JsonPathLeg();
    l->kind = kind;
    return l;
}

}  // namespace

// ---- legs -------------------------------------------------------------------------

void* JsonPathLeg::operator new(size_t n) { return ctx_alloc(n); }
void JsonPathLeg::operator delete(void* p) {
    if (p) mc_free(p);
}

bool JsonPathLeg::to_string(LMStdString* out) const {
    switch (kind) {
    case JPL_MEMBER:
        out->push_back('.');
        if (is_ecmascript_identifier(key.data(), key.size())) out->append(key.data(), key.size());
        else double_quote(key.data(), key.size(), out);
        return false;
    case JPL_ARRAY_CELL:
        out->push_back('[');
        append_index(out, first_index, first_from_end);
        out->push_back(']');
        return false;
    case JPL_ARRAY_RANGE:
        out->push_back('[');
        append_index(out, first_index, first_from_end);
        out->append(" to ");
        append_index(out, second_index, second_from_end);
        out->push_back(']');
        return false;
    case JPL_MEMBER_WILDCARD: out->append(".*"); return false;
    case JPL_ARRAY_WILDCARD: out->append("[*]"); return false;
    case JPL_ELLIPSIS: out->append("**"); return false;
    default: return true;
    }
}

// Gives the half-open span of positions the leg names in an array of n elements. With n = 5, [1 to
// last-1] gives begin = 1 and end = 5 - 1 = 4, hence the elements 1, 2 and 3. Positions outside
// are clamped to 0 or n, and begin can exceed end: [3 to last-3] gives 3 and 2, which callers must
// take as empty.
void JsonPathLeg::get_array_range(size_t n, size_t& begin, size_t& end) const {
    if (kind == JPL_ARRAY_WILDCARD) {
        begin = 0, end = n;
        return;
    }
    if (!first_from_end) begin = first_index < n ? (size_t)first_index : n;
    else begin = first_index < n ? n - 1 - (size_t)first_index : 0;
    if (!second_from_end) end = second_index < n ? (size_t)second_index + 1 : n;
    else end = second_index < n ? n - (size_t)second_index : 0;
}

// Asks whether the leg would name a value treated as an array of one element. A range is tried
// with n = 1: [0 to 3] gives 0 and 1 and wraps, [1 to 3] gives 1 and 1 and does not.
bool JsonPathLeg::is_autowrap() const {
    if (kind == JPL_ARRAY_CELL) return first_index == 0;
    if (kind == JPL_ARRAY_RANGE) {
        size_t b, e;
        get_array_range(1, b, e);
        return b < e;
    }
    return false;
}

bool is_ecmascript_identifier(const char* key, size_t n) {
    if (n == 0) return false;
    const auto* p = (const unsigned char*)key;
    bool first = true;
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t k = decode_utf8(p + i, n - i, c);
        if (!k) return false;
        i += k;
        // Digits, combining marks and connectors count from the second character on, so a1 is an
        // identifier and 1a is not. Empty or malformed text is refused too.
        bool ok = is_letter(c) || c == '$' || c == '_';
        if (!ok && !first)
            ok = is_combining_mark(c) || (ctype_of((unsigned char)(c & 0xFF)) & CT_DIGIT) || is_connector(c);
        if (!ok) return false;
        first = false;
    }
    return true;
}

// ---- vectors ----------------------------------------------------------------------

JsonDomVector::~JsonDomVector() {
    if (p_) mc_free(p_);
}

// The vector borrows the nodes: its destructor frees the array of pointers and leaves the tree
// alone.
void JsonDomVector::push_back(JsonDom* d) {
    if (n_ == cap_) {
        size_t c = cap_ ? cap_ * 2 : 8;
        p_ = (JsonDom**)ctx_grow(p_, c * sizeof(JsonDom*));
        cap_ = c;
    }
    p_[n_++] = d;
}

JsonWrapperVector::~JsonWrapperVector() {
    clear();
    if (p_) mc_free(p_);
}

void JsonWrapperVector::clear() {
    for (size_t i = 0; i < n_; i++) p_[i].~JsonWrapper();
    n_ = 0;
}

void JsonWrapperVector::push_back(JsonWrapper&& w) {
    if (n_ == cap_) {
        // Wrappers move by their move constructor, never by bytes.
        size_t c = cap_ ? cap_ * 2 : 4;
        auto* q = (JsonWrapper*)ctx_alloc(c * sizeof(JsonWrapper));
        for (size_t i = 0; i < n_; i++) {
            new (&q[i]) JsonWrapper(static_cast<JsonWrapper&&>(p_[i]));
            p_[i].~JsonWrapper();
        }
        if (p_) mc_free(p_);
        p_ = q, cap_ = c;
    }
    new (&p_[n_++]) JsonWrapper(static_cast<JsonWrapper&&>(w));
}

// ---- paths ------------------------------------------------------------------------

JsonPath::~JsonPath() {
    clear();
    if (legs_) mc_free(legs_);
}

void JsonPath::clear() {
    for (size_t i = 0; i < n_; i++) delete legs_[i];
    n_ = 0;
}

// Takes ownership of the leg, which must come from new because clear deletes it.
void JsonPath::append(JsonPathLeg* leg) {
    if (n_ == cap_) {
        size_t c = cap_ ? cap_ * 2 : 8;
        legs_ = (JsonPathLeg**)ctx_grow(legs_, c * sizeof(JsonPathLeg*));
        cap_ = c;
    }
    legs_[n_++] = leg;
}

bool JsonPath::can_match_many() const {
    for (size_t i = 0; i < n_; i++) {
        int32_t k = legs_[i]->kind;
        if (k == JPL_ARRAY_RANGE || k == JPL_MEMBER_WILDCARD || k == JPL_ARRAY_WILDCARD || k == JPL_ELLIPSIS)
            return true;
    }
    return false;
}

bool JsonPath::to_string(LMStdString* out) const {
    out->push_back('$');
    for (size_t i = 0; i < n_; i++)
        if (legs_[i]->to_string(out)) return true;
    return false;
}

namespace {

// One leg at pos (which holds '.', '[' or '*'); false with err set on a
// syntax error.
bool parse_leg(const char* p, size_t len, size_t& pos, JsonPath* path, size_t& err, JsonDepthHandler dh) {
    // On success one leg has been appended and pos stands behind it. On failure nothing is
    // appended, and err, not pos, is the offset to report.
    char c = p[pos];
    if (c == '.') {
        pos = skip_ws(p, len, pos + 1);
        if (pos >= len) return err = len, false;
        if (p[pos] == '*') {
            path->append(new_leg(JPL_MEMBER_WILDCARD));
            pos++;
            return true;
        }
        LMStdString key;
        if (p[pos] == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the name.
            // The step of 2 can carry i beyond len, which then counts as a name without an end.
            size_t i = pos + 1;
            while (i < len && p[i] != '"') i += p[i] == '\\' ? 2 : 1;
            size_t end = i < len ? i + 1 : len;
            if (!parse_name_with_rapidjson(p + pos, end - pos, dh, key)) return err = end, false;
            pos = end;
        } else {
            size_t i = pos;
            while (i < len && !is_ws(p[i]) && p[i] != '[' && p[i] != '.' && p[i] != '*') i++;
            // A bare name is put in quotes and sent through the same JSON parser, so escapes in it
            // are decoded before the identifier test. a-b is scanned as one name and then refused
            // for the minus sign, with the offset behind the name.
            LMStdString quoted;
            quoted.reserve(i - pos + 2);
            quoted.push_back('"');
            quoted.append(p + pos, i - pos);
            quoted.push_back('"');
            if (i == pos || !parse_name_with_rapidjson(quoted.data(), quoted.size(), dh, key) ||
                !is_ecmascript_identifier(key.data(), key.size()))
                return err = i, false;
            pos = i;
        }
        JsonPathLeg* l = new_leg(JPL_MEMBER);
        l->key = static_cast<LMStdString&&>(key);
        path->append(l);
        return true;
    }
    if (c == '[') {
        pos = skip_ws(p, len, pos + 1);
        if (pos >= len) return err = len, false;
        // A local leg collects the values, so the error returns below have nothing to free; the
        // leg on the heap is made once the closing bracket is seen.
        JsonPathLeg leg;
        if (p[pos] == '*') {
            leg.kind = JPL_ARRAY_WILDCARD;
            pos++;
        } else {
            leg.kind = JPL_ARRAY_CELL;
            if (!parse_index(p, len, pos, leg.first_index, leg.first_from_end)) return err = pos, false;
            size_t q = skip_ws(p, len, pos);
            if (q > pos && len - q >= 4 && p[q] == 't' && p[q + 1] == 'o' && is_ws(p[q + 2])) {
                pos = skip_ws(p, len, q + 3);
                if (!parse_index(p, len, pos, leg.second_index, leg.second_from_end)) return err = pos, false;
                bool bad = false;
                // Order can be checked now when both ends count from the same side: [3 to 1] and
                // [last-1 to last-3] are refused. With mixed sides, as in [3 to last], it depends
                // on the array, and get_array_range gives an empty span if need be.
                if (!leg.first_from_end && !leg.second_from_end) bad = leg.second_index < leg.first_index;
                else if (leg.first_from_end && leg.second_from_end) bad = leg.first_index < leg.second_index;
                if (bad) return err = pos, false;
                leg.kind = JPL_ARRAY_RANGE;
            }
        }
        pos = skip_ws(p, len, pos);
        if (pos >= len) return err = len, false;
        if (p[pos] != ']') return err = pos + 1, false;
        pos++;
        JsonPathLeg* l = new_leg(leg.kind);
        l->first_index = leg.first_index, l->first_from_end = leg.first_from_end;
        l->second_index = leg.second_index, l->second_from_end = leg.second_from_end;
        path->append(l);
        return true;
    }
    if (c == '*') {
        if (pos + 1 >= len) return err = len, false;
        if (p[pos + 1] != '*' || pos + 2 >= len || p[pos + 2] == '*') return err = pos + 2, false;
        path->append(new_leg(JPL_ELLIPSIS));
        pos += 2;
        return true;
    }
    err = pos;
    return false;
}

}  // namespace

// Returns true on an error, with path emptied, and false on success. The offset tells how far
// reading came: for the text a it is 1, as the first character is not a dollar sign.
bool parse_path(size_t length, const char* text, JsonPath* path, size_t* error_offset, JsonDepthHandler depth_handler) {
    path->clear();
    *error_offset = 0;
    size_t pos = skip_ws(text, length, 0), err = 0;
    if (pos >= length) return *error_offset = length, true;
    if (text[pos] != '$') return *error_offset = pos + 1, true;
    pos = skip_ws(text, length, pos + 1);
    while (pos < length) {
        if (!parse_leg(text, length, pos, path, err, depth_handler)) {
            path->clear();
            *error_offset = err;
            return true;
        }
        pos = skip_ws(text, length, pos);
    }
    // parse_leg refuses ** at the very end, but blanks behind it get past that test, as in "$** ",
    // so the last leg is looked at once more.
    if (path->leg_count() && path->leg(path->leg_count() - 1)->kind == JPL_ELLIPSIS) {
        path->clear();
        *error_offset = length;
        return true;
    }
    return false;
}

void parse_path(const char* text, size_t length, bool forbid_many, JsonPath* path) {
    JsonConvGuard g;
    int n = 0;
    // The text is parsed as UTF-8, and the offset in the error counts bytes of that form. g keeps
    // a converted copy alive until parsing is over; the keys in path are strings of their own.
    const char* u = json_to_utf8(json_db_charset(), text, (int)length, &n, &g.p);
    size_t off = 0;
    if (parse_path((size_t)n, u, path, &off, json_depth_error_handler)) lm_raise(3, ERR_JSON_PATH_PARSE, (int)off);
    if (forbid_many && path->can_match_many()) lm_raise(3, ERR_JSON_PATH_WILDCARDS);
}

// ---- evaluation -------------------------------------------------------------------

namespace {

// Nodes already matched, by identity: open addressing over a power of two.
class SeenSet {
public:
    ~SeenSet() {
        if (slots_) mc_free(slots_);
    }
    // False when node was there already.
    bool insert(const JsonDom* node) {
        // The table stays at most half full, so the probe below finds an empty slot and ends. The
        // first insert makes 64 slots, and the 33rd node doubles them.
        if ((n_ + 1) * 2 > cap_) grow();
        size_t i = hash(node) & (cap_ - 1);
        while (slots_[i]) {
            if (slots_[i] == node) return false;
            i = (i + 1) & (cap_ - 1);
        }
        slots_[i] = node;
        n_++;
        return true;
    }

private:
    static size_t hash(const JsonDom* p) { return (size_t)(((uintptr_t)p >> 3) * 0x9E3779B97F4A7C15ull >> 16); }
    void grow() {
        size_t c = cap_ ? cap_ * 2 : 64;
        auto** s = (const JsonDom**)ctx_alloc(c * sizeof(JsonDom*));
        memset(s, 0, c * sizeof(JsonDom*));
        const JsonDom** old = slots_;
        size_t oc = cap_;
        slots_ = s, cap_ = c;
        for (size_t j = 0; j < oc; j++) {
            if (!old[j]) continue;
            // A slot depends on the capacity through the mask, so the nodes are placed anew and
            // not copied over.
            size_t i = hash(old[j]) & (cap_ - 1);
            while (slots_[i]) i = (i + 1) & (cap_ - 1);
            slots_[i] = old[j];
        }
        if (old) mc_free(old);
    }
    const JsonDom** slots_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// What stays the same through the recursion, so that just the node and the leg number are passed
// along. end can lie before the last leg, as when a caller looks for a parent; seen is null when
// no node can turn up twice.
struct Walk {
    const JsonPath& path;
    size_t end;
    bool auto_wrap;
    bool only_one;
    SeenSet* seen;
    JsonDomVector& hits;
};

bool find_child_doms(Walk& w, const JsonDom* node, size_t cur);

// Stops a loop over children once a hit exists and only one is wanted.
bool enough(const Walk& w) { return w.only_one && !w.hits.empty(); }

bool find_cell(Walk& w, const JsonDom* node, const JsonPathLeg* leg, size_t next) {
    if (node->json_type() == J_ARRAY) {
        auto* a = static_cast<const JsonArray*>(node);
        // Tested before the subtraction below, which would wrap for last-3 in an array of 3
        // elements.
        if (leg->first_index >= a->size()) return false;
        size_t i = leg->first_from_end ? a->size() - 1 - (size_t)leg->first_index : (size_t)leg->first_index;
        return find_child_doms(w, (*a)[i], next);
    }
    if (w.auto_wrap && leg->is_autowrap()) return find_child_doms(w, node, next);
    return false;
}

// Matches the legs from cur on against node and adds what they reach to hits. No match is not an
// error: it returns false with hits unchanged. A true result would end the walk at once, as the
// loops pass it up.
bool find_child_doms(Walk& w, const JsonDom* node, size_t cur) {
    if (cur == w.end) {
        if (w.seen && !w.seen->insert(node)) return false;
        w.hits.push_back(const_cast<JsonDom*>(node));
        return false;
    }
    const JsonPathLeg* leg = w.path.leg(cur);
    size_t next = cur + 1;
    int32_t t = node->json_type();
    switch (leg->kind) {
    case JPL_MEMBER: {
        if (t != J_OBJECT) return false;
        const JsonDom* v = static_cast<const JsonObject*>(node)->get(leg->key.data(), leg->key.size());
        return v ? find_child_doms(w, v, next) : false;
    }
    case JPL_MEMBER_WILDCARD: {
        if (t != J_OBJECT) return false;
        auto* o = static_cast<const JsonObject*>(node);
        for (size_t i = 0; i < o->cardinality() && !enough(w); i++)
            if (find_child_doms(w, o->member(i).value, next)) return true;
        return false;
    }
    case JPL_ELLIPSIS: {
        // The ellipsis first stands for no step at all, then for one step into each child with cur
        // unchanged, hence for any depth. $**.a on {"a":{"a":1}} finds the inner object at the
        // root and then the 1 inside it, in document order.
        if (find_child_doms(w, node, next)) return true;
        if (t == J_ARRAY) {
            auto* a = static_cast<const JsonArray*>(node);
            for (size_t i = 0; i < a->size() && !enough(w); i++)
                if (find_child_doms(w, (*a)[i], cur)) return true;
        } else if (t == J_OBJECT) {
            auto* o = static_cast<const JsonObject*>(node);
            for (size_t i = 0; i < o->cardinality() && !enough(w); i++)
                if (find_child_doms(w, o->member(i).value, cur)) return true;
        }
        return false;
    }
    case JPL_ARRAY_RANGE:
    case JPL_ARRAY_WILDCARD: {
        if (t != J_ARRAY) {
            if (leg->kind == JPL_ARRAY_WILDCARD) return false;
            return find_cell(w, node, leg, next);
        }
        auto* a = static_cast<const JsonArray*>(node);
        size_t b, e;
        leg->get_array_range(a->size(), b, e);
        for (size_t i = b; i < e; i++) {
            if (i > b && enough(w)) break;
            if (find_child_doms(w, (*a)[i], next)) return true;
        }
        return false;
    }
    case JPL_ARRAY_CELL:
        return find_cell(w, node, leg, next);
    default:
        return false;
    }
}

// Whether an ellipsis precedes a later ellipsis or (with auto wrap) a
// wrapping leg: only then can one node be reached twice.
bool needs_seen_set(const JsonPath& path, size_t legs, bool auto_wrap) {
    bool ellipsis = false;
    for (size_t i = 0; i < legs; i++) {
        const JsonPathLeg* l = path.leg(i);
        // Tested before the flag is set, so an ellipsis does not count against itself. $**[0] with
        // auto wrap on [1] shows the double visit: the root gives its element 1, and the descent
        // to that 1 gives it again as its own element 0.
        if (ellipsis && (l->kind == JPL_ELLIPSIS || (auto_wrap && l->is_autowrap()))) return true;
        if (l->kind == JPL_ELLIPSIS) ellipsis = true;
    }
    return false;
}

}  // namespace

// hits is added to, not cleared, and with only_one it should come in empty, as an older hit stops
// the loops. The pointers lead into this tree and last as long as their nodes.
bool JsonDom::seek(const JsonPath& path, size_t legs, JsonDomVector& hits, bool auto_wrap, bool only_one) const {
    if (legs > path.leg_count()) legs = path.leg_count();
    SeenSet set;
    Walk w{path, legs, auto_wrap, only_one, needs_seen_set(path, legs, auto_wrap) ? &set : nullptr, hits};
    return find_child_doms(w, this, 0);
}

bool JsonWrapper::seek(const JsonPath& path, size_t legs, JsonWrapperVector& hits, bool auto_wrap, bool only_one) {
    JsonDom* d = to_dom();
    if (!d) return true;
    JsonDomVector found;
    if (d->seek(path, legs, found, auto_wrap, only_one)) return true;
    for (size_t i = 0; i < found.size(); i++) {
        // Results are clones, so they do not depend on this document when it changes or goes away.
        JsonDom* c = found[i]->clone();
        if (!c) return true;
        hits.push_back(JsonWrapper(c, false));
    }
    return false;
}

void JsonDom::get_location(JsonPath* path) const {
    path->clear();
    // Legs are found leaf first; they are appended root first.
    size_t depth = 0;
    for (const JsonDom* d = this; d->parent; d = d->parent) depth++;
    if (!depth) return;
    auto** chain = (const JsonDom**)ctx_alloc(depth * sizeof(JsonDom*));
    size_t k = depth;
    // Climbs from the node to the root and fills chain from the back. For the 6 in {"a":[5,6]}
    // depth is 2, chain holds the array and then the 6, and the path becomes $.a[1].
    for (const JsonDom* d = this; d->parent; d = d->parent) chain[--k] = d;
    for (size_t i = 0; i < depth; i++) {
        const JsonDom* child = chain[i];
        const JsonContainer* par = child->parent;
        if (par->json_type() == J_OBJECT) {
            auto* o = static_cast<const JsonObject*>(static_cast<const JsonDom*>(par));
            for (size_t m = 0; m < o->cardinality(); m++) {
                if (o->member(m).value != child) continue;
                JsonPathLeg* l = new_leg(JPL_MEMBER);
                l->key = o->member(m).key;
                path->append(l);
                break;
            }
        } else {
            auto* a = static_cast<const JsonArray*>(static_cast<const JsonDom*>(par));
            for (size_t m = 0; m < a->size(); m++) {
                // Children are told apart by address, not by value, so the second 7 in [7,7] is
                // located as [1].
                if ((*a)[m] != child) continue;
                JsonPathLeg* l = new_leg(JPL_ARRAY_CELL);
                l->first_index = m;
                path->append(l);
                break;
            }
        }
    }
    mc_free(chain);
}
