// The SQL functions that build new JSON values: JSON_SET, JSON_REPLACE,
// JSON_INSERT, JSON_ARRAY_INSERT, JSON_ARRAY_APPEND, JSON_REMOVE, the merges,
// JSON_OBJECT, JSON_ARRAY, JSON_QUOTE, JSON_UNQUOTE and JSON_PRETTY.
//
// None changes stored data: each changes a private tree of its arguments
// and writes the result cell only at the end, so an error leaves no partial
// result.
#include <cstring>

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

enum { ERR_TOO_FEW_ARGS = 604 };

TypeID arg_type(SysFuncArgs* a, int i) { return a->types ? a->types[i] : TYPE_CHAR; }

// An SQL argument as a JSON node of its own (NULL as JSON null, JSON as its
// document, numbers and booleans as themselves, anything else as the string
// of its text).
JsonDomPtr wrap_value(SysFuncArgs* a, int i) {
    TypeID t = a->types ? a->types[i] : TYPE_CHAR;
    JsonWrapper w;
    get_json_wrapper(w, t, &a->args[i]);
    JsonDom* d = w.to_dom();
    // The wrapper lets go of the tree it has just handed out, so that the returned pointer is the
    // one owner; read_doc and load_arg rely on the same order of to_dom before release.
    w.release();
    return JsonDomPtr(d);
}

// The document argument as a tree the caller owns.
JsonDomPtr read_doc(SysFuncArgs* a) {
    JsonWrapper w;
    json_read_doc_arg(&a->args[0], a->types ? a->types[0] : TYPE_JSON, w);
    JsonDom* d = w.to_dom();
    w.release();
    return JsonDomPtr(d);
}

// Puts repl where old is: as the whole document when old is the root.
void put_in_place(JsonDomPtr& root, JsonDom* old, JsonDomPtr repl) {
    // The root has no parent to go through, so it is exchanged by assigning root. Either way old
    // is out of the document afterwards, and callers must not use it again.
    if (old == root.get()) {
        root = static_cast<JsonDomPtr&&>(repl);
        return;
    }
    old->parent->replace_dom_in_container(old, repl);
}

// The only node the first legs of path name (auto wrap off), or null.
JsonDom* seek_one(const JsonDom* root, const JsonPath& p, size_t legs, bool auto_wrap, bool& failed) {
    JsonDomVector hits;
    failed = root->seek(p, legs, hits, auto_wrap, true);
    return failed || hits.empty() ? nullptr : hits[0];
}

// Where an array-cell leg inserts into an array of s elements.
size_t insert_position(const JsonPathLeg* leg, size_t s) {
    // An index outside the array is clamped, not refused. With 3 elements, [1] gives 1 and [9]
    // gives 3, behind the last element; counted from the end, last gives 3 - 1 - 0 = 2 and last-5
    // gives 0.
    if (!leg->first_from_end) return leg->first_index < s ? (size_t)leg->first_index : s;
    return leg->first_index < s ? s - 1 - (size_t)leg->first_index : 0;
}

// Where it removes; false when no such element exists.
bool remove_position(const JsonPathLeg* leg, size_t s, size_t& pos) {
    // pos stays unset on false, so callers test the result first. With 3 elements last-1 gives 3 -
    // 1 - 1 = 1, and last-3 is refused since 3 >= 3.
    if (leg->first_index >= s) return false;
    pos = leg->first_from_end ? s - 1 - (size_t)leg->first_index : (size_t)leg->first_index;
    return true;
}

// A JsonPath deletes its legs when cleared, so one leg cannot sit in two paths: the effective path
// in json_set_replace gets copies and p keeps its own.
JsonPathLeg* copy_leg(const JsonPathLeg* l) {
    auto* c = new JsonPathLeg();
    c->kind = l->kind;
    c->first_index = l->first_index, c->first_from_end = l->first_from_end;
    c->second_index = l->second_index, c->second_from_end = l->second_from_end;
    c->key = l->key;
    return c;
}

void write_result(JsonDomPtr& root, LMVar* r) {
    JsonWrapper w(root.release(), false);
    json_wrapper_result(w, r);
}

enum SetMode { MODE_SET = 0, MODE_REPLACE = 1, MODE_INSERT = 2 };

// Works through the pairs in order on one tree, so a later pair sees what an earlier one did: in
// MODE_SET, {} with $.a set to an empty array and then $.a[0] set to 1 gives {"a":[1]}. An SQL
// NULL document or path makes the whole result NULL, whatever earlier pairs changed, while a NULL
// value becomes a JSON null.
void json_set_replace(SysFuncArgs* a, LMVar* r, int mode) {
    if (a->argc < 3 || a->argc % 2 == 0) lm_raise(3, ERR_TOO_FEW_ARGS);
    if (var_is_null(&a->args[0]) || arg_type(a, 0) == TYPE_NULL) return set_lob_null(r);
    JsonDomPtr root = read_doc(a);
    for (int i = 1; i < a->argc; i += 2) {
        if (var_is_null(&a->args[i]) || arg_type(a, i) == TYPE_NULL) return set_lob_null(r);
        JsonPath p;
        json_read_path_arg(&a->args[i], a->types, i, true, &p);
        JsonDomPtr value = wrap_value(a, i + 1);
        // A leg naming element 0 or the last one names a value that is not
        // an array itself: such a leg leaves the effective path.
        JsonPath eff;
        bool failed;
        for (size_t k = 0; k < p.leg_count(); k++) {
            const JsonPathLeg* leg = p.leg(k);
            if (leg->is_autowrap()) {
                // The prefix kept so far is looked up in the tree. With the document 5 and the
                // path $[0] the root is no array, so the leg drops out, the effective path is $
                // and MODE_SET replaces the 5 itself. If nothing is there, the leg stays.
                JsonDom* at = seek_one(root.get(), eff, eff.leg_count(), false, failed);
                if (failed) return set_lob_null(r);
                if (at && at->json_type() != J_ARRAY) continue;
            }
            eff.append(copy_leg(leg));
        }
        JsonDom* found = seek_one(root.get(), eff, eff.leg_count(), false, failed);
        if (failed) return set_lob_null(r);
        if (found) {
            if (mode != MODE_INSERT) put_in_place(root, found, JsonDomPtr(value->clone()));
            continue;
        }
        if (mode == MODE_REPLACE || eff.leg_count() == 0) continue;
        JsonDom* parent = seek_one(root.get(), eff, eff.leg_count() - 1, false, failed);
        if (failed) return set_lob_null(r);
        if (!parent) continue;
        const JsonPathLeg* last = eff.leg(eff.leg_count() - 1);
        if (last->kind == JPL_ARRAY_CELL) {
            if (parent->json_type() == J_ARRAY) {
                auto* arr = static_cast<JsonArray*>(parent);
                // The cell was not found in this array, so its index lies outside and
                // insert_position gives one of the two ends: with 3 elements $[7] goes behind the
                // last one and $[last-7] to the front.
                if (arr->insert_clone(insert_position(last, arr->size()), value.get())) return set_lob_null(r);
            } else {
                auto* arr = new JsonArray();
                JsonDomPtr holder(arr);
                // parent still belongs to the document, so the new array takes a clone, and the
                // original gives way in put_in_place once both elements are in.
                if (arr->insert_clone(0, parent)) return set_lob_null(r);
                // The direction of the leg decides on which side of the old value the new one
                // lands. With 5 in the tree and the value 6, $[1] gives [5,6], while $[last-1]
                // gives [6,5].
                size_t at = !last->first_from_end && last->first_index > 0 ? 1 : 0;
                if (arr->insert_clone(at, value.get())) return set_lob_null(r);
                put_in_place(root, parent, static_cast<JsonDomPtr&&>(holder));
            }
        } else if (last->kind == JPL_MEMBER && parent->json_type() == J_OBJECT) {
            if (static_cast<JsonObject*>(parent)->add_clone(last->key.data(), last->key.size(), value.get()))
                return set_lob_null(r);
        }
    }
    write_result(root, r);
}

}  // namespace

void json_set(SysFuncArgs* a, LMVar* r) { json_set_replace(a, r, MODE_SET); }
void json_replace(SysFuncArgs* a, LMVar* r) { json_set_replace(a, r, MODE_REPLACE); }
void json_insert(SysFuncArgs* a, LMVar* r) { json_set_replace(a, r, MODE_INSERT); }

// Unlike json_set_replace this changes existing arrays alone: a path whose parent is missing or no
// array is passed over, and a scalar is not wrapped. Inserting 9 into [1,2,3] at $[1] gives
// [1,9,2,3].
void json_array_insert(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 3 || a->argc % 2 == 0) lm_raise(3, ERR_TOO_FEW_ARGS);
    if (var_is_null(&a->args[0])) return set_lob_null(r);
    JsonDomPtr root = read_doc(a);
    for (int i = 1; i < a->argc; i += 2) {
        if (var_is_null(&a->args[i])) return set_lob_null(r);
        JsonPath p;
        json_read_path_arg(&a->args[i], a->types, i, true, &p);
        // An empty path must be refused before its last leg is asked for, because leg_count() - 1
        // would wrap around at 0.
        if (!p.leg_count() || p.leg(p.leg_count() - 1)->kind != JPL_ARRAY_CELL)
            lm_raise(3, ERR_INVALID_JSON_PATH_ARRAY_CELL);
        bool failed;
        JsonDom* parent = seek_one(root.get(), p, p.leg_count() - 1, false, failed);
        if (failed) return set_lob_null(r);
        if (!parent || parent->json_type() != J_ARRAY) continue;
        auto* arr = static_cast<JsonArray*>(parent);
        arr->insert_alias(insert_position(p.leg(p.leg_count() - 1), arr->size()), wrap_value(a, i + 1));
    }
    write_result(root, r);
}

void json_array_append(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 3 || a->argc % 2 == 0) lm_raise(3, ERR_TOO_FEW_ARGS);
    if (var_is_null(&a->args[0])) return set_lob_null(r);
    JsonDomPtr root = read_doc(a);
    for (int i = 1; i < a->argc; i += 2) {
        if (var_is_null(&a->args[i])) return set_lob_null(r);
        JsonPath p;
        json_read_path_arg(&a->args[i], a->types, i, true, &p);
        bool failed;
        // Auto wrap is on here, so $[0] on a scalar finds the scalar itself, which then becomes
        // the first element of a new array: 1 with the value 2 appended gives [1,2].
        JsonDom* at = seek_one(root.get(), p, p.leg_count(), true, failed);
        if (failed) return set_lob_null(r);
        if (!at) continue;
        JsonDomPtr value = wrap_value(a, i + 1);
        if (at->json_type() == J_ARRAY) {
            if (static_cast<JsonArray*>(at)->append_alias(static_cast<JsonDomPtr&&>(value))) return set_lob_null(r);
            continue;
        }
        auto* arr = new JsonArray();
        JsonDomPtr holder(arr);
        if (arr->insert_clone(0, at) || arr->append_alias(static_cast<JsonDomPtr&&>(value))) return set_lob_null(r);
        put_in_place(root, at, static_cast<JsonDomPtr&&>(holder));
    }
    write_result(root, r);
}

// Paths apply in turn to the tree already shortened: removing $[0] and again $[0] from [1,2,3]
// leaves [3]. A path that leads nowhere changes nothing and is no error.
void json_remove(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, ERR_TOO_FEW_ARGS);
    if (var_is_null(&a->args[0])) return set_lob_null(r);
    JsonDomPtr root = read_doc(a);
    for (int i = 1; i < a->argc; i++) {
        if (var_is_null(&a->args[i])) return set_lob_null(r);
        JsonPath p;
        json_read_path_arg(&a->args[i], a->types, i, true, &p);
        if (!p.leg_count()) lm_raise(3, ERR_PATH_EXPR_$);
        bool failed;
        JsonDom* parent = seek_one(root.get(), p, p.leg_count() - 1, false, failed);
        if (failed) return set_lob_null(r);
        if (!parent) continue;
        const JsonPathLeg* last = p.leg(p.leg_count() - 1);
        if (last->kind == JPL_MEMBER && parent->json_type() == J_OBJECT) {
            static_cast<JsonObject*>(parent)->remove(last->key.data(), last->key.size());
        } else if (last->kind == JPL_ARRAY_CELL && parent->json_type() == J_ARRAY) {
            auto* arr = static_cast<JsonArray*>(parent);
            size_t pos;
            if (remove_position(last, arr->size(), pos)) arr->remove(pos);
        }
    }
    write_result(root, r);
}

// ---- merges -----------------------------------------------------------------------

namespace {

JsonDomPtr load_arg(SysFuncArgs* a, int i) {
    JsonWrapper w;
    json_load_dom(&a->args[i], w);
    JsonDom* d = w.to_dom();
    w.release();
    return JsonDomPtr(d);
}

}  // namespace

void json_merge(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, ERR_TOO_FEW_ARGS);
    // All arguments are tested before the first is parsed, so one NULL anywhere gives NULL even
    // when an earlier argument could not be parsed.
    for (int i = 0; i < a->argc; i++)
        if (var_is_null(&a->args[i])) return set_lob_null(r);
    JsonDomPtr acc = load_arg(a, 0);
    for (int i = 1; i < a->argc; i++) {
        acc = merge_doms(static_cast<JsonDomPtr&&>(acc), load_arg(a, i));
        if (!acc) return set_lob_null(r);
    }
    write_result(acc, r);
}

// A null acc stands for SQL NULL and can be left again: {"a":1}, NULL, [3] gives [3], as a patch
// that is no object replaces whatever is there, while {"a":1}, NULL, {"b":2} stays NULL, as an
// object needs something to patch.
void json_merge_patch(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, ERR_TOO_FEW_ARGS);
    JsonDomPtr acc = var_is_null(&a->args[0]) ? nullptr : load_arg(a, 0);
    for (int i = 1; i < a->argc; i++) {
        if (var_is_null(&a->args[i])) {
            acc.reset();
            continue;
        }
        JsonDomPtr patch = load_arg(a, i);
        if (patch->json_type() != J_OBJECT) {
            acc = static_cast<JsonDomPtr&&>(patch);
            continue;
        }
        if (!acc) continue;
        std::unique_ptr<JsonObject> target;
        // An object patch on a value that is no object starts from an empty object: 5 patched with
        // {"a":1} gives {"a":1}. The first branch empties acc, and in the other the reset below
        // frees the old value.
        if (acc->json_type() == J_OBJECT) target.reset(static_cast<JsonObject*>(acc.release()));
        else target.reset(new JsonObject());
        acc.reset();
        if (target->merge_patch(std::unique_ptr<JsonObject>(static_cast<JsonObject*>(patch.release()))))
            return set_lob_null(r);
        acc.reset(target.release());
    }
    if (!acc) return set_lob_null(r);
    write_result(acc, r);
}

// ---- construction -----------------------------------------------------------------

void json_object(SysFuncArgs* a, LMVar* r) {
    if (a->argc % 2) lm_raise(3, ERR_TOO_FEW_ARGS);
    auto* obj = new JsonObject();
    JsonDomPtr root(obj);
    for (int i = 0; i < a->argc; i += 2) {
        LMVar* key = &a->args[i];
        if (var_is_null(key)) lm_raise(3, ERR_JSON_OBJECT_KEY);
        TypeID t = arg_type(a, i);
        LMStdString name;
        if (t == TYPE_BOOL) {
            name.append(key->value.u8 & 0xFF ? "true" : "false");
        } else {
            LMVar text{};
            const LMVar* src = key;
            bool ok = true;
            if (t != TYPE_CHAR && t != 67) {
                try {
                    // Conversion can fail by a false return, by a NULL text or by an exception,
                    // and all three end in the same key error.
                    ok = convert_data(key, t, &text, TYPE_CHAR, -1) && !var_is_null(&text);
                } catch (const LMEx1&) {
                    ok = false;
                }
                src = &text;
            }
            if (!ok) {
                ReleaseVar(&text);
                lm_raise(3, ERR_JSON_OBJECT_KEY);
            }
            JsonConvGuard g;
            int n = 0;
            const char* u = json_to_utf8(json_db_charset(), var_data(src), (int)src->len, &n, &g.p);
            name.append(u, (size_t)n);
            // u may point into text itself when no conversion to UTF-8 was needed, so text is
            // released after name has taken the bytes.
            ReleaseVar(&text);
        }
        if (obj->add_alias(name.data(), name.size(), wrap_value(a, i + 1))) return set_lob_null(r);
    }
    write_result(root, r);
}

void json_array(SysFuncArgs* a, LMVar* r) {
    auto* arr = new JsonArray();
    JsonDomPtr root(arr);
    arr->reserve((size_t)a->argc);
    for (int i = 0; i < a->argc; i++)
        if (arr->append_alias(wrap_value(a, i))) return set_lob_null(r);
    write_result(root, r);
}

// ---- text -------------------------------------------------------------------------

void json_quote(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    LMStdString out;
    double_quote(var_data(x), x->len, &out);
    SetData(r, out.data(), (uint32_t)out.size());
}

void json_unquote(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    JsonWrapper w;
    json_load_dom(&a->args[0], w);
    wrapper_to_str(w, r);
}

void json_pretty(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    JsonWrapper w;
    json_load_dom(&a->args[0], w);
    LMStdString out;
    w.to_pretty_string(&out, json_depth_error_handler);
    JsonConvGuard g;
    int n = 0;
    // p points into out or into the buffer held by g, so both must live until SetData has run.
    const char* p = json_from_utf8(json_db_charset(), out.data(), (int)out.size(), &n, &g.p);
    SetData(r, p, (uint32_t)n);
}
