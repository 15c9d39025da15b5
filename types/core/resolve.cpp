// Resolution of calls: a built-in method by name and argument types, an
// operator by symbol and operand types, an aggregate by name and argument
// type. Choices are cached by the catalog cache when it is present.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cache.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/cast.h"
#include "types/core/registry_int.h"
#include "types/array/udt_pack.h"
#include "types/core/seams.h"
#include "types/core/udt.h"

namespace {

// Finds the registry record that fits a call. Methods and operators are located by a binary search
// that relies on the boot sort; the overloads from there on are scored per argument, and the
// highest sum wins. Equal best scores raise an error for a method unless the caller is tolerant,
// while operators go through tie_break, which narrows the candidates step by step and ends with a
// category weight. Aggregates are not sorted and are scanned in registry order, exact argument
// type before convertible ones. Apart from COUNT and the array form of get_method, the look-ups
// ask the catalog cache before searching.
enum { ERR_FUNC_AMBIGUOUS = 976 };  // "候选函数%s出现多义性,请指明参数类型"


inline bool same_type(TType* a, TType* b) { return is_same_type(a, b); }

// Binary search for the first position whose record may carry the name.
int lower_pos(void** recs, int n, const char* name, int (*cmp)(const void*, const char*)) {
    // Ends on the last record below the name, or on 0 when there is none, so callers must skip
    // smaller records themselves. Looking for CEIL in ABS, CEIL, CEIL, FLOOR tries positions 2 and
    // 1, moves hi to 0 and returns 0, the ABS record.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounded up, because lo = mid would make no progress on a range of two if mid were
        // rounded down.
        int mid = (lo + hi + 1) / 2;
        if (cmp(recs[mid], name) < 0) lo = mid;
        else hi = mid - 1;
    }
    return lo < 0 ? 0 : lo;
}

// Has to order names exactly as mthd_cmp did at boot, or the binary search would miss records.
int mthd_name_cmp(const void* rec, const char* name) {
    return name_cmp(((const Method*)rec)->name, name, g_cata_caps != 0);
}
// Uses the same fixed flag as op_cmp, for the same reason.
int op_name_cmp(const void* rec, const char* name) {
    return name_cmp(((const Operator*)rec)->name, name, true);
}

}  // namespace

// ---- methods -------------------------------------------------------------------

int method_score(const Method* m, TType* const* args, int n) {
    int k = 0;
    for (MethodParam* p = m->params; p; p = p->next) k++;
    bool d = (m->option & MTHD_TRAIL_OPT) != 0;
    // Without MTHD_TRAIL_OPT the counts must be equal; with it there may be fewer arguments than
    // parameters, but not more.
    if ((!d && k > 0 && n == 0) || (n > 0 && k == 0) || (!d && k != n) || k < n) return -1;
    // The base of 1 gives a match without parameters a positive score. It also puts an
    // exact-length form ahead of one with omissible parameters: two exact arguments score 201
    // against 200.
    int score = (d && k > 0) ? 0 : 1;
    MethodParam* p = m->params;
    for (int i = 0; i < n; i++, p = p->next) {
        TType* pt = get_type(p->type_name);
        if (!pt) return -1;
        TType* at = args[i];
        TypeID a = at ? at->type_id : 0;
        if (a == pt->type_id) {
            score += 100;
        } else if (is_array_type(a)) {
            // An array argument is not rejected here whatever the parameter is; a parameter of
            // another type just scores low.
            score += pt->type_id == TYPE_ARRAY ? 100 : 10;
        } else if (a == TYPE_NULL) {
            // An untyped NULL fits any parameter, but weakly, so the other arguments decide
            // between overloads.
            score += 10;
        } else {
            // Zero or less means there is no conversion, and one such argument rejects the whole
            // overload.
            int s = get_conver_core(at, pt);
            if (s <= 0) return -1;
            score += s;
        }
    }
    return score;
}

namespace {

// Relies on the type ids from TYPE_I1 to TYPE_R8 being one unbroken range of number types.
bool is_number_id(TypeID t) { return t >= TYPE_I1 && t <= TYPE_R8; }

// True when calling m would narrow a number argument to a number parameter
// that cannot hold every value of it (NUMERIC to INTEGER or FLOAT, DOUBLE to
// FLOAT, ...): the call would silently compute with a rounded value.
bool narrows_number(const Method* m, TType* const* args, int n) {
    MethodParam* p = m->params;
    for (int i = 0; i < n && p; i++, p = p->next) {
        TypeID a = args[i] ? args[i]->type_id : 0;
        if (!is_number_id(a)) continue;
        TType* pt = get_type(p->type_name);
        if (!pt || pt->type_id == a || !is_number_id(pt->type_id)) continue;
        // The cast table is indexed by source id times 100 plus target id, so ids 5 and 7 would
        // meet in slot 507. A pair without an entry does not count as narrowing.
        CastEntry* c = convertor_tab[a * 100 + pt->type_id];
        if (c && c->loss_precision) return true;
    }
    return false;
}

}  // namespace

// Overloads are ranked by their scores, except that one which takes every
// number argument without narrowing it ranks above every one that would
// round a number (POWER(2, 0.5) is the DOUBLE form: neither 2 to the power
// 1, nor the FLOAT form, nor an ambiguous call); when all overloads narrow,
// the scores alone decide.
Method* get_method(const char* name, TType* const* args, int n, bool tolerant) {
    int N = buildin_mthd_num;
    if (N <= 0 || !name) return nullptr;
    void** recs = (void**)buildin_mthds;
    int best = 0, ties = 0;
    // Starts as true so that the first overload that narrows nothing can displace a narrowing one;
    // the flag describes the current choice.
    bool best_narrows = true;
    Method* chosen = nullptr;
    for (int i = lower_pos(recs, N, name, mthd_name_cmp); i < N; i++) {
        Method* m = buildin_mthds[i];
        int c = mthd_name_cmp(m, name);
        // lower_pos may stop one record short of the name.
        if (c < 0) continue;
        if (c > 0) break;
        // A variadic overload is taken as soon as the scan reaches it, without scoring its
        // arguments, and the scan ends there.
        if (m->argc < 0) {
            chosen = m;
            break;
        }
        int s = method_score(m, args, n);
        bool narrows = s > 0 && narrows_number(m, args, n);
        // Here best may go down: a narrowing form with 150 gives way to a form with 120 that does
        // not narrow. From then on narrowing forms are passed over, so scores are compared among
        // the others alone.
        if (s > 0 && best_narrows && !narrows && chosen) {
            // The first overload that narrows nothing outranks all the
            // narrowing ones met so far.
            best = s;
            chosen = m;
            ties = 1;
            best_narrows = false;
        } else if (chosen && narrows && !best_narrows) {
            continue;
        } else if (s > best) {
            best = s;
            chosen = m;
            ties = 1;
            best_narrows = narrows;
        } else if (s == best) {
            // Both overloads are of the same narrowing kind here, since the branches above have
            // dealt with mixed pairs.
            ties++;
        }
    }
    if (!chosen) return nullptr;
    // A tolerant caller gets the first of the tied overloads in registry order instead of the
    // error.
    if (ties >= 2 && !tolerant) lm_raise(3, ERR_FUNC_AMBIGUOUS, name);
    return chosen;
}

Method* get_method(const char* name, List* arg_types, bool tolerant) {
    if (Method* m = cache_get_method(name, arg_types)) return m;
    TType** args;
    int n = list_to_types(arg_types, &args);
    Method* m = get_method(name, args, n, tolerant);
    if (args) mc_free(args);
    // A tolerant choice may be one of several tied overloads. If it were cached, a later strict
    // call would receive it from the cache and the ambiguity error would be lost.
    if (m && !tolerant) cache_add_method(name, arg_types, m);
    return m;
}

static int param_type_score(TType* arg, TType* par) {
    if (!arg || !par) return -1;
    // A parameter of the argument's base type counts as exact, just like the same type id.
    if (same_type(arg, par) || par->type_id == arg->base_type || par->type_id == arg->type_id)
        return 100;
    if (arg->type_id == TYPE_NULL) return 50;
    int s = get_conver_core(arg, par);
    // Folds zero into -1, because the callers reject only negative scores.
    return s > 0 ? s : -1;
}

int compute_param_match_core(const ParamInfo* params, int np, const ArgInfo* args, int na) {
    if (np == 0) return na == 0 ? 100 : -1;
    if (na > np) return -1;
    if (na == 0) {
        for (int i = 0; i < np; i++)
            if (!params[i].has_default) return -1;
        // The lowest successful score, so a candidate that lives on its defaults alone ranks
        // behind one that binds arguments.
        return 1;
    }
    int score = 1;
    // The first argument decides the notation for the whole call. In named notation the parameters
    // look for their arguments, so the order in which the arguments are written does not matter.
    if (args[0].name) {
        for (int i = 0; i < np; i++) {
            const ArgInfo* a = nullptr;
            for (int j = 0; j < na; j++)
                if (args[j].name && name_cmp(args[j].name, params[i].name, g_cata_caps != 0) == 0) {
                    a = &args[j];
                    break;
                }
            if (!a) {
                if (!params[i].has_default) return -1;
                continue;
            }
            int s = param_type_score(a->type, params[i].type);
            if (s < 0) return -1;
            score += s;
        }
        return score;
    }
    for (int i = 0; i < np; i++) {
        // Parameters past the last argument need a default and add nothing: one exact argument
        // plus one default scores 101, two exact arguments 201.
        if (i >= na) {
            if (!params[i].has_default) return -1;
            continue;
        }
        int s = param_type_score(args[i].type, params[i].type);
        if (s < 0) return -1;
        score += s;
    }
    return score;
}

// ---- operators -----------------------------------------------------------------

uint8_t TypeCategory(TypeID t) {
    // The range tests depend on the numeric order of the type ids. The letters are codes shared
    // with IsPreferredType and cat_weight; 0 stands for no category.
    if (t == TYPE_BOOL) return 'B';
    if (t >= TYPE_I1 && t <= TYPE_I8) return 'N';
    if (t >= TYPE_NUM && t <= TYPE_R8) return 'F';
    if (t >= TYPE_DATE && t <= TYPE_DATETIMEZ) return 'D';
    if (t >= TYPE_TL_Y && t <= TYPE_TL_MON) return 'Y';
    if (t >= TYPE_TL_D && t <= TYPE_TL_S) return 'T';
    if (t == TYPE_CLOB || t == 67) return 'S';
    if (t == TYPE_JSON || t == TYPE_XML) return 'U';
    if (t == TYPE_BIT || t == TYPE_VARBIT) return 'V';
    return 0;
}

bool IsPreferredType(uint8_t cat, TypeID t) {
    // Expects cat to be the category of t: for 'B' the type itself is not looked at. Category 'U'
    // and 0 have no preferred type.
    switch (cat) {
    case 'B': return true;
    case 'N': return t == TYPE_I8;
    case 'F': return t == TYPE_R8;
    case 'D': return t == TYPE_DATETIMEZ;
    case 'Y': return t == TYPE_TL_Y2M;
    case 'T': return t == TYPE_TL_D2S;
    case 'S': return t == TYPE_CHAR;
    case 'V': return t == TYPE_VARBIT;
    default: return false;
    }
}

namespace {

// A missing operand, as on the left of a prefix operator, maps to id 0.
inline TypeID tid(const TType* t) { return t ? t->type_id : 0; }
inline uint8_t cat_of(const TType* t) { return TypeCategory(tid(t)); }

int cat_weight(uint8_t c) {
    switch (c) {
    case 'F': return 10;
    case 'N': return 9;
    case 'D': return 8;
    case 'Y': return 7;
    case 'T': return 6;
    case 'S': return 5;
    case 'U': return 4;
    case 'V': return 3;
    case 'B': return 2;
    default: return 1;
    }
}

// Step f: the first candidate of the strictly greatest category weight.
Operator* by_weight(Operator** c, int n) {
    Operator* best = nullptr;
    // Weights are at least 1, so the first candidate beats -1 and a non-empty list gives a result.
    // A pair F and F weighs 20 and beats N and F with 19; on equal weight the earlier candidate
    // stays.
    int bw = -1;
    for (int i = 0; i < n; i++) {
        int w = cat_weight(cat_of(c[i]->left)) + cat_weight(cat_of(c[i]->right));
        if (w > bw) {
            bw = w;
            best = c[i];
        }
    }
    return best;
}

const char* const null_bool_syms[] = {"=", ">", "<", ">=", "<=", "<>", "CONTAINS"};

Operator* null_rule(const char* symbol) {
    bool boolean = false;
    for (const char* s : null_bool_syms)
        if (strcmp(symbol, s) == 0) boolean = true;
    const char* want = boolean ? "NULL_OP_NULL_RET_BOOL" : "NULL_OP_NULL_RET_NULL";
    for (int i = 0; i < buildin_op_num; i++)
        if (strcmp(buildin_ops[i]->name, want) == 0) return buildin_ops[i];
    return nullptr;
}

// The tie-break over candidates of equal best score (n >= 2). c is scratch
// space of n entries that the steps filter in place.
Operator* tie_break(const char* symbol, TType* left, TType* right, Operator** c, int n) {
    TypeID lt = tid(left), rt = tid(right);
    if ((left && lt == TYPE_NULL && rt == TYPE_NULL) || (!left && rt == TYPE_NULL))
        return null_rule(symbol);
    bool lchar = left && lt == TYPE_CHAR, rchar = rt == TYPE_CHAR;
    Operator* tmp[n];
    // With no CHAR operand, candidates whose categories equal those of the operands are preferred.
    // If none qualifies, weight decides among the whole list.
    if (!lchar && !rchar) {
        int m = 0;
        for (int i = 0; i < n; i++)
            if (cat_of(c[i]->right) == TypeCategory(rt) &&
                (!left || cat_of(c[i]->left) == TypeCategory(lt)))
                tmp[m++] = c[i];
        if (m == 1) return tmp[0];
        if (m == 0) return by_weight(c, n);
        // Operators with both sides in one category or of one type go ahead of mixed ones; weight
        // settles what remains.
        int h = 0;
        Operator* homo[m];
        for (int i = 0; i < m; i++)
            if (cat_of(tmp[i]->left) == cat_of(tmp[i]->right) || tid(tmp[i]->left) == tid(tmp[i]->right))
                homo[h++] = tmp[i];
        if (h == 0) return by_weight(tmp, m);
        if (h == 1) return homo[0];
        return by_weight(homo, h);
    }
    // c. Sides with a typed operand that matches exactly or faces a preferred type.
    int best = -1, m = 0;
    int cnt[n];
    // One point for each side that fits, and one for the absent left side of a prefix operator. A
    // CHAR side earns nothing, so with two CHAR operands the counts are all 0 and no candidate
    // drops out.
    for (int i = 0; i < n; i++) {
        int k = 0;
        if (!left) k++;
        else if (!lchar && (tid(c[i]->left) == lt || IsPreferredType(cat_of(c[i]->left), tid(c[i]->left)))) k++;
        if (!rchar && (tid(c[i]->right) == rt || IsPreferredType(cat_of(c[i]->right), tid(c[i]->right)))) k++;
        cnt[i] = k;
        if (k > best) best = k;
    }
    // Filtering in place works because m does not run ahead of i.
    for (int i = 0; i < n; i++)
        if (cnt[i] == best) c[m++] = c[i];
    n = m;
    if (n == 1) return c[0];
    // d. Category of each CHAR side over the remaining candidates.
    bool to_e = false;
    uint8_t side_cat[2] = {0, 0};
    bool side_pref[2] = {false, false};
    for (int s = 0; s < 2; s++) {
        bool is_char = s == 0 ? lchar : rchar;
        if (!is_char) continue;
        bool conflict = false;
        for (int i = 0; i < n; i++) {
            TType* t = s == 0 ? c[i]->left : c[i]->right;
            uint8_t ct = cat_of(t);
            bool pref = IsPreferredType(ct, tid(t));
            if (i == 0) {
                side_cat[s] = ct;
                side_pref[s] = pref;
            } else if (ct == side_cat[s]) {
                // Records whether at least one candidate of this category has its preferred type.
                side_pref[s] = side_pref[s] || pref;
            } else if (ct == 'S') {
                // The string category displaces whatever was seen before, and the preferred flag
                // starts again with it.
                side_cat[s] = ct;
                side_pref[s] = pref;
            } else {
                conflict = true;
            }
        }
        // Categories N, S, N end on S and the conflict is ignored; N, D stays on N with a
        // conflict, and the category filter below is skipped.
        if (conflict && side_cat[s] != 'S') to_e = true;
    }
    if (!to_e) {
        for (int s = 0; s < 2; s++) {
            bool is_char = s == 0 ? lchar : rchar;
            if (!is_char) continue;
            int k = 0;
            for (int i = 0; i < n; i++) {
                TType* t = s == 0 ? c[i]->left : c[i]->right;
                uint8_t ct = cat_of(t);
                // Once a preferred type was seen on this side, other types of the same category
                // are dropped too.
                if (ct != side_cat[s] || (side_pref[s] && !IsPreferredType(ct, tid(t)))) continue;
                tmp[k++] = c[i];
            }
            // If nothing passes, the list stays as it was. Otherwise the next side works on the
            // reduced list, so the left side has priority.
            if (k > 0) {
                memcpy(c, tmp, sizeof(Operator*) * k);
                n = k;
            }
        }
        if (n == 1) return c[0];
    }
    // e. One CHAR operand facing a typed one: the candidates that accept a cast
    // of the typed operand on both sides.
    if (left && (lchar != rchar)) {
        TypeID k = lchar ? rt : lt;
        if (k != 0) {
            // Only a single hit decides; none or several leave the choice to the weights.
            int hits = 0;
            Operator* hit = nullptr;
            for (int i = 0; i < n; i++)
                if (can_convert(k, -1, tid(c[i]->left), -1) && can_convert(k, -1, tid(c[i]->right), -1)) {
                    hits++;
                    hit = c[i];
                }
            if (hits == 1) return hit;
        }
    }
    return by_weight(c, n);
}

int side_score(TType* cand, TType* operand) {
    if (same_type(cand, operand)) return 100;
    // The conversion runs from the operand to the candidate's type, so the arguments are in
    // reverse order here.
    return get_conver_core(operand, cand);
}

}  // namespace

Operator* get_operator(const char* symbol, TType* left, TType* right) {
    // The empty name for a missing operand keeps a prefix operator and a binary one with the same
    // symbol and right type apart in the cache.
    const char* lname = left ? left->name : "";
    const char* rname = right ? right->name : "";
    if (Operator* o = cache_get_operator(lname, symbol, rname)) return o;
    auto is_udt = [](TType* t) {
        return t && (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TAB);
    };
    // Two operands of user-defined types try their own operators first. A hit returns without
    // being cached here, and a miss goes on to the built-in ones.
    if (is_udt(left) && is_udt(right)) {
        if (Operator* o = get_udt_operator(symbol, left, right)) return o;
    }
    int N = buildin_op_num;
    if (N <= 0 || !symbol) return nullptr;
    void** recs = (void**)buildin_ops;
    Operator* cands[N];
    int scores[N];
    int n = 0, best = 0;
    for (int i = lower_pos(recs, N, symbol, op_name_cmp); i < N; i++) {
        Operator* o = buildin_ops[i];
        int c = op_name_cmp(o, symbol);
        if (c < 0) continue;
        if (c > 0) break;
        bool prefix = o->left_name[0] == 0;
        int ls;
        if (prefix) {
            if (left) continue;
            // The same constant for all prefix candidates, so the right operand alone ranks them.
            ls = 25;
        } else {
            if (!left) continue;
            ls = side_score(o->left, left);
            // Each side is tested by itself, since a sum would hide a rejection: 100 and -1 would
            // still give 99.
            if (ls <= 0) continue;
        }
        int rs = side_score(o->right, right);
        if (rs <= 0) continue;
        cands[n] = o;
        scores[n] = ls + rs;
        if (scores[n] > best) best = scores[n];
        n++;
    }
    int m = 0;
    for (int i = 0; i < n; i++)
        if (scores[i] == best) cands[m++] = cands[i];
    Operator* chosen = nullptr;
    if (m == 1) chosen = cands[0];
    else if (m > 1) chosen = tie_break(symbol, left, right, cands, m);
    // Only a found operator is cached; a failed search is repeated on the next call.
    if (chosen) cache_add_operator(lname, symbol, rname, chosen);
    return chosen;
}

// ---- aggregates ----------------------------------------------------------------

Aggre* get_aggregate(const char* name, TType* arg) {
    if (!arg || !arg->name || !name) return nullptr;
    // COUNT is matched by name alone, whatever the argument type, and is therefore settled before
    // the cache and the type checks.
    if (name_cmp(name, "COUNT", true) == 0) {
        for (int i = 0; i < buildin_aggr_num; i++)
            if (strcmp(buildin_aggrs[i]->name, "COUNT") == 0) return buildin_aggrs[i];
        return nullptr;
    }
    if (Aggre* a = cache_get_aggr(name, arg->name)) return a;
    bool fold = g_cata_caps != 0;
    Aggre* found = nullptr;
    for (int i = 0; i < buildin_aggr_num && !found; i++) {
        Aggre* a = buildin_aggrs[i];
        if (name_cmp(a->name, name, fold) == 0 && name_cmp(a->arg_type, arg->name, fold) == 0)
            found = a;
    }
    // Runs only when the whole exact pass found nothing, so a convertible row cannot win over an
    // exact one further down. Among convertible rows the first is taken, without scoring.
    for (int i = 0; i < buildin_aggr_num && !found; i++) {
        Aggre* a = buildin_aggrs[i];
        if (name_cmp(a->name, name, fold) != 0) continue;
        TType* at = get_type(a->arg_type);
        if (at && can_convert(arg->type_id, -1, at->type_id, -1)) found = a;
    }
    // Stored under the argument type that was asked for, not the type of the row found, so the
    // same call hits the cache next time.
    if (found) cache_add_aggr(name, arg->name, found);
    return found;
}
