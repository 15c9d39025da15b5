// JSON Schema validation: JSON_SCHEMA_VALID and
// JSON_SCHEMA_VALIDATION_REPORT over RapidJSON's schema validator.
//
// A schema may refer only to its own parts: any reference to another
// document reaches our remote provider, which fetches nothing and marks the
// validation refused (1308), so no file, URL or other document is ever read
// on a schema's behalf. The schema is parsed and built anew for each call;
// everything lives in the calling thread's current memory context.
//
// RapidJSON 1.1.0 builds every object of a schema document as a schema (a
// reference may name any of them) and trusts parts of what the client wrote
// there. Each of the following would end the server, so SchemaVet refuses
// it before the schema document is built:
//   1. a pattern its regular-expression reader breaks on (a repeat with
//      nothing before it, an empty group beside an atom, a group left open:
//      an assertion, or a pop from an empty stack): 1308;
//   2. a pattern whose automaton needs a larger block than the system
//      grants (a{4000000000}, or repeats nested three deep): its states come
//      from the C heap, outside every memory context, and a failed growth is
//      written through a null pointer: 569, as for any block past the limit;
//   3. patternProperties that is not an object, and a subschema of allOf,
//      anyOf, oneOf, not, items (a list) or patternProperties that is not an
//      object (it leaves a null or unset validator behind): 1313;
//   4. a reference whose chain of references reaches a value that is not an
//      object (1313), or goes on past JSON_MAX_DEPTH links, as one that comes
//      back to itself does: the chain is followed by recursion (1303).
// Patterns the reader refuses without breaking (a{0}, an unknown escape)
// stay as the library treats them: they constrain nothing.
#include <cstring>
#include <exception>
#include <unordered_set>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/pointer.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/lob_internal.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "types/json/json_rj.h"

namespace {

enum { ERR_FUNC_UNKNOWN = 1314 };

typedef rapidjson::MemoryPoolAllocator<LMRjAllocator> PoolAllocator;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, PoolAllocator, LMRjAllocator> SchemaText;
typedef rapidjson::GenericValue<rapidjson::UTF8<>, PoolAllocator> SchemaValue;
typedef rapidjson::GenericSchemaDocument<SchemaValue, LMRjAllocator> SchemaDocument;
// The validators' state memory. A schema whose keywords check the same value
// through several subschemas (allOf, anyOf, oneOf, not, dependencies) gets
// one validator per subschema for every value, and subschemas that reach
// the same definitions again multiply them: the work can grow as a power of
// the schema's depth, all of it inside one event of the document's reader.
// Each validator's state is asked for here, so this is where a cancelled
// statement stops (ERR_ABORT) while the validators of a value are built.
// The throw leaves them half built: the caller never destroys them, their
// memory goes with the context.
void stop_if_cancelled() {
    Thd* t = curr_thd();
    // 101: the statement is cancelled or its transaction killed. Only that
    // code is taken; any other stays pending for whoever waits on it.
    int32_t cancelled = 101;
    if (t && __atomic_load_n(&t->intr_code, __ATOMIC_RELAXED) == 101 &&
        __atomic_compare_exchange_n(&t->intr_code, &cancelled, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        lm_raise(4, ERR_ABORT);
}

class ValidatorAllocator : public LMRjAllocator {
public:
    void* Malloc(size_t size) {
        stop_if_cancelled();
        return LMRjAllocator::Malloc(size);
    }
};

typedef rapidjson::GenericSchemaValidator<SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>, void>,
                                          ValidatorAllocator>
    SchemaValidator;
typedef rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, LMRjAllocator> Reader;

// Once a value's validators are built, every later event inside the value
// (each member of one large object, each element of one large array) goes
// to all of them without allocating: the reader's events are polled here
// too, so a cancel stops the validation between two events.
class CancellableHandler {
public:
    explicit CancellableHandler(SchemaValidator& v) : v_(v) {}
    bool Null() { return go().Null(); }
    bool Bool(bool b) { return go().Bool(b); }
    bool Int(int i) { return go().Int(i); }
    bool Uint(unsigned u) { return go().Uint(u); }
    bool Int64(int64_t i) { return go().Int64(i); }
    bool Uint64(uint64_t u) { return go().Uint64(u); }
    bool Double(double d) { return go().Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return go().RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return go().String(s, n, copy); }
    bool StartObject() { return go().StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return go().Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType members) { return go().EndObject(members); }
    bool StartArray() { return go().StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return go().EndArray(elements); }

private:
    SchemaValidator& go() {
        stop_if_cancelled();
        return v_;
    }
    SchemaValidator& v_;
};

typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>, LMRjAllocator> Buffer;

// Answers every request for another schema document with none, and
// remembers that one was asked for.
class LMRemoteSchemaDocumentProvider : public rapidjson::IGenericRemoteSchemaDocumentProvider<SchemaDocument> {
public:
    bool used = false;
    const SchemaDocument* GetRemoteDocument(const char*, rapidjson::SizeType) override {
        used = true;
        return nullptr;
    }
};

struct JsonSchemaValidationReport {
    LMStdString schema_location, failed_keyword, document_location;
    LMStdString human_readable_reason() const {
        LMStdString s;
        s.append("The JSON document location '");
        s.append(document_location.data(), document_location.size());
        s.append("' failed requirement '");
        s.append(failed_keyword.data(), failed_keyword.size());
        s.append("' at JSON Schema location '");
        s.append(schema_location.data(), schema_location.size());
        s.append("'");
        return s;
    }
};

template <class Pointer>
void uri_fragment(const Pointer& p, LMStdString& out) {
    Buffer b;
    p.StringifyUriFragment(b);
    out.clear();
    out.append(b.GetString(), b.GetSize());
    if (out.empty()) out.append("#");
}

class JsonSchemaValidator {
public:
    explicit JsonSchemaValidator(const SchemaValue& schema) : doc_(schema, &provider_, &alloc_) {}

    bool is_valid_json_schema(const char* text, size_t length, const char* function, bool& valid,
                              JsonSchemaValidationReport* report) const {
        try {
            // In the context, and destroyed only when the reader is done:
            // an error raised while it validates (a cancel, a memory limit)
            // can leave a validator's list of subvalidators half filled,
            // which its destructor would follow.
            ValidatorAllocator state;
            auto* v = new (mc_alloc_size(curr_mem(), sizeof(SchemaValidator))) SchemaValidator(doc_, &state);
            Reader reader;
            rapidjson::MemoryStream ms(text, length);
            CancellableHandler h(*v);
            reader.Parse(ms, h);
            struct Destroy {
                SchemaValidator* v;
                ~Destroy() {
                    v->~SchemaValidator();
                    mc_free(v);
                }
            } destroy{v};
            valid = v->IsValid();
            if (provider_.used) lm_raise(3, ERR_UNSUPPORTED_OP, "references in JSON Schema");
            if (!valid && report) {
                uri_fragment(v->GetInvalidSchemaPointer(), report->schema_location);
                report->failed_keyword.clear();
                report->failed_keyword.append(v->GetInvalidSchemaKeyword());
                uri_fragment(v->GetInvalidDocumentPointer(), report->document_location);
            }
        } catch (const std::exception& e) {
            lm_raise(3, ERR_FUNC_UNKNOWN, function, e.what());
        }
        return false;
    }

private:
    LMRemoteSchemaDocumentProvider provider_;
    LMRjAllocator alloc_;
    SchemaDocument doc_;
};

// ---- vetting ---------------------------------------------------------------------

// What RapidJSON's regular-expression reader does with a pattern, replayed
// over counts: the operand, operator and group stacks as it keeps them, and
// the automaton states it builds (a repeat copies the states of its operand).
class PatternReplay {
public:
    enum Fate { READ, REFUSED, BREAKS };

    explicit PatternReplay(const char* text) : p_(text) {
        size_t n = strlen(text) + 2;
        MemCtx* m = curr_mem();
        ops_ = (uint8_t*)mc_alloc_size(m, n);
        groups_ = (uint32_t*)mc_alloc_size(m, n * sizeof(uint32_t));
        operands_ = (uint64_t*)mc_alloc_size(m, n * sizeof(uint64_t));
        empty_ = (uint8_t*)mc_alloc_size(m, n);
    }
    ~PatternReplay() {
        mc_free(empty_);
        mc_free(ops_);
        mc_free(groups_);
        mc_free(operands_);
    }

    // READ or REFUSED (the library keeps no pattern) or BREAKS; states()
    // then holds the states built until the reader stopped.
    Fate run();
    uint64_t states() const { return states_; }

private:
    // The reader's operators, in its order of precedence.
    enum Op : uint8_t { ZERO_OR_ONE, ZERO_OR_MORE, ONE_OR_MORE, CONCAT, ALT, LPAREN };
    enum Step { GO_ON, STOPS, BREAKS_HERE };
    static const uint32_t kInfinite = ~0u;
    // Far past any limit, and small enough that a product with a repeat
    // count stays below 2^64 before it is cut.
    static const uint64_t kCap = (uint64_t)1 << 40;

    static uint64_t sat(uint64_t a) { return a > kCap ? kCap : a; }
    void add(uint64_t a) { states_ = sat(states_ + sat(a)); }
    void add_times(uint64_t a, uint64_t n) { add(n && sat(a) > kCap / n ? kCap : sat(a) * n); }

    Step eval(uint8_t op);
    Step repeat(uint32_t n, uint32_t m);
    void atom();
    void after_atom();
    bool read_count(uint32_t* u);
    bool read_escape();
    bool read_class();
    unsigned char take() { return *p_ ? (unsigned char)*p_++ : 0; }
    void skip_tail() {
        while (((unsigned char)*p_ & 0xC0) == 0x80) p_++;  // the rest of a UTF-8 character
    }

    const char* p_;
    uint8_t* ops_;
    uint32_t* groups_;    // atoms read in each open group
    uint64_t* operands_;  // each fragment's first state
    // Whether each fragment matches the empty text: the library's matcher
    // follows empty moves by recursion without marking the states it has
    // been to, so a loop over such a fragment (a*)* recurses without end
    // and a repeat of one ((a?){n}) as deep as its count.
    uint8_t* empty_;
    int32_t nops_ = 0, ngroups_ = 0, noperands_ = 0;
    uint64_t states_ = 0;
};

PatternReplay::Step PatternReplay::eval(uint8_t op) {
    switch (op) {
    case CONCAT:
        if (noperands_ < 2) return BREAKS_HERE;  // asserted by the reader
        noperands_--;
        if (operands_[noperands_] < operands_[noperands_ - 1]) operands_[noperands_ - 1] = operands_[noperands_];
        empty_[noperands_ - 1] = empty_[noperands_ - 1] && empty_[noperands_];
        return GO_ON;
    case ALT:
        if (noperands_ < 2) return STOPS;
        noperands_--;
        if (operands_[noperands_] < operands_[noperands_ - 1]) operands_[noperands_ - 1] = operands_[noperands_];
        empty_[noperands_ - 1] = empty_[noperands_ - 1] || empty_[noperands_];
        add(1);
        return GO_ON;
    case ZERO_OR_ONE:
    case ZERO_OR_MORE:
    case ONE_OR_MORE:
        if (noperands_ < 1) return STOPS;
        if (op != ZERO_OR_ONE && empty_[noperands_ - 1]) return BREAKS_HERE;
        if (op != ONE_OR_MORE) empty_[noperands_ - 1] = 1;
        add(1);
        return GO_ON;
    default:
        return BREAKS_HERE;  // a group still open at the end
    }
}

// a{n,m}: n - 1 copies of the operand, then a+ or the optional copies.
PatternReplay::Step PatternReplay::repeat(uint32_t n, uint32_t m) {
    if (noperands_ < 1) return BREAKS_HERE;  // asserted by the reader
    if (empty_[noperands_ - 1] && m > 1) return BREAKS_HERE;
    if (n == 0) empty_[noperands_ - 1] = 1;
    uint64_t c = states_ - operands_[noperands_ - 1];
    if (n == 0) {
        if (m == 0) return STOPS;
        add(1);
        if (m != kInfinite) add_times(c + 1, m - 1);
        return GO_ON;
    }
    add_times(c, n - 1);
    if (m == kInfinite) add(1);
    else if (m > n) add_times(c + 1, m - n);
    return GO_ON;
}

void PatternReplay::after_atom() {
    if (groups_[ngroups_ - 1]) ops_[nops_++] = CONCAT;
    groups_[ngroups_ - 1]++;
}

void PatternReplay::atom() {
    empty_[noperands_] = 0;
    operands_[noperands_++] = states_;
    add(1);
    after_atom();
}

// As the reader's count: digits, refused past 4294967295 as it refuses.
bool PatternReplay::read_count(uint32_t* u) {
    if (*p_ < '0' || *p_ > '9') return false;
    uint32_t r = 0;
    while (*p_ >= '0' && *p_ <= '9') {
        if (r >= 429496729 && *p_ > '5') return false;
        r = r * 10 + (uint32_t)(take() - '0');
    }
    *u = r;
    return true;
}

bool PatternReplay::read_escape() {
    unsigned char c = take();
    return c && strchr("^$|()?*+.[]{}\\fnrtv", c) != nullptr;
}

// A bracket class: false where the reader gives up on it.
bool PatternReplay::read_class() {
    bool begin = true, any = false;
    int step = 0;
    for (unsigned char c; (c = take()) != 0;) {
        if (begin) {
            begin = false;
            if (c == '^') continue;
        }
        if (c == ']') return any;
        if (c == '\\') {
            if (*p_ == 'b') p_++;
            else if (!read_escape()) return false;
            c = 0;  // an escaped character, never the range mark
        } else {
            skip_tail();
        }
        if (step == 1 && c == '-') step = 2;
        else if (step == 2) step = 0;
        else step = 1, any = true;
    }
    return false;
}

PatternReplay::Fate PatternReplay::run() {
    groups_[ngroups_++] = 0;
    Step st = GO_ON;
    while (st == GO_ON && *p_) {
        unsigned char c = take();
        switch (c) {
        case '^':
        case '$':
            break;
        case '|':
            while (st == GO_ON && nops_ && ops_[nops_ - 1] < ALT) st = eval(ops_[--nops_]);
            ops_[nops_++] = ALT;
            groups_[ngroups_ - 1] = 0;
            break;
        case '(':
            ops_[nops_++] = LPAREN;
            groups_[ngroups_++] = 0;
            break;
        case ')':
            while (st == GO_ON && nops_ && ops_[nops_ - 1] != LPAREN) st = eval(ops_[--nops_]);
            if (st != GO_ON) break;
            if (!nops_) return REFUSED;
            nops_--;
            ngroups_--;
            after_atom();
            break;
        case '?': st = eval(ZERO_OR_ONE); break;
        case '*': st = eval(ZERO_OR_MORE); break;
        case '+': st = eval(ONE_OR_MORE); break;
        case '{': {
            uint32_t n, m;
            if (!read_count(&n)) return REFUSED;
            if (*p_ == ',') {
                p_++;
                if (*p_ == '}') m = kInfinite;
                else if (!read_count(&m) || m < n) return REFUSED;
            } else {
                m = n;
            }
            st = repeat(n, m);
            if (st == GO_ON && *p_ != '}') return REFUSED;
            if (st == GO_ON) p_++;
            break;
        }
        case '[':
            if (!read_class()) return REFUSED;
            atom();
            break;
        case '\\':
            if (!read_escape()) return REFUSED;
            atom();
            break;
        default:
            skip_tail();
            atom();
        }
    }
    while (st == GO_ON && nops_) st = eval(ops_[--nops_]);
    if (st == BREAKS_HERE) return BREAKS;
    if (st == STOPS || noperands_ != 1) return REFUSED;
    add(1);  // the matching state
    return READ;
}

// RapidJSON's automaton state: two links, a range and a code point.
const uint64_t kPatternStateBytes = 16;

// The bytes of the pattern's automaton; a pattern the library would break
// on is refused. The library reads a pattern by characters and takes one it
// cannot decode for the pattern's end (while operators are still open), so
// such a pattern is refused too.
uint64_t vet_pattern(const char* text) {
    rapidjson::StringStream chars(text);
    while (chars.Peek() != '\0') {
        unsigned cp = 0;
        if (!rapidjson::UTF8<>::Decode(chars, &cp)) lm_raise(3, ERR_UNSUPPORTED_OP, "this pattern in JSON Schema");
    }
    PatternReplay r(text);
    if (r.run() == PatternReplay::BREAKS) lm_raise(3, ERR_UNSUPPORTED_OP, "this pattern in JSON Schema");
    return r.states() * kPatternStateBytes;
}

typedef rapidjson::GenericPointer<SchemaValue, LMRjAllocator> SchemaPointer;

class SchemaVet {
public:
    explicit SchemaVet(const SchemaValue& root) : root_(root) {}
    void walk(const SchemaValue& v) {
        if (v.IsObject()) {
            object(v);
            for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) walk(m->value);
        } else if (v.IsArray()) {
            for (auto e = v.Begin(); e != v.End(); ++e) walk(*e);
        }
    }

private:
    static void must_be_object(const SchemaValue& v) {
        if (!v.IsObject()) lm_raise(3, ERR_INVALID_JSON_TYPE, "object");
    }
    static const SchemaValue* member(const SchemaValue& v, const char* name) {
        auto m = v.FindMember(name);
        return m == v.MemberEnd() ? nullptr : &m->value;
    }

    // Every pattern's automaton stays on the C heap while the schema lives,
    // in a buffer that grows by half: their sum is what must be granted.
    void pattern(const char* text) {
        uint64_t b = vet_pattern(text);
        pattern_bytes_ = pattern_bytes_ + b < pattern_bytes_ ? ~(uint64_t)0 : pattern_bytes_ + b;
        uint64_t need = pattern_bytes_ > ~(uint64_t)0 / 2 ? ~(uint64_t)0 : pattern_bytes_ + pattern_bytes_ / 2;
        mc_check_request(need > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)need);
    }

    void object(const SchemaValue& v) {
        if (const SchemaValue* p = member(v, "pattern"))
            if (p->IsString()) pattern(p->GetString());
        if (const SchemaValue* pp = member(v, "patternProperties")) {
            must_be_object(*pp);
            for (auto m = pp->MemberBegin(); m != pp->MemberEnd(); ++m) {
                pattern(m->name.GetString());
                must_be_object(m->value);
            }
        }
        for (const char* list : {"allOf", "anyOf", "oneOf", "items"})
            if (const SchemaValue* a = member(v, list))
                if (a->IsArray())
                    for (auto e = a->Begin(); e != a->End(); ++e) must_be_object(*e);
        if (const SchemaValue* n = member(v, "not")) must_be_object(*n);
        chain(v);
    }

    // The library follows a local reference to its target and, when that
    // holds a reference of its own, on from there, by recursion.
    void chain(const SchemaValue& v) {
        const SchemaValue* at = &v;
        for (int links = 0;; links++) {
            const SchemaValue* ref = member(*at, "$ref");
            if (!ref || !ref->IsString() || ref->GetStringLength() == 0 || ref->GetString()[0] != '#') return;
            if (links == JSON_MAX_DEPTH) lm_raise(3, ERR_TOO_DEEP_JSON, (int)JSON_MAX_DEPTH);
            SchemaPointer target(ref->GetString(), ref->GetStringLength(), &alloc_);
            // A fragment that is no pointer ("#name") the library passes over.
            if (!target.IsValid()) return;
            const SchemaValue* next = target.Get(root_);
            // A reference to nothing leaves the library's slot for it empty,
            // which its validator then reads.
            if (!next) lm_raise(3, ERR_INVALID_JSON_TYPE, "object");
            must_be_object(*next);
            // A target that applies to the same value again and, through
            // keywords that stay on that value, reaches this schema, makes
            // the validator recurse without end.
            seen_.clear();
            if (next == &v || reaches(*next, &v, 0)) lm_raise(3, ERR_TOO_DEEP_JSON, (int)JSON_MAX_DEPTH);
            at = next;
        }
    }

    // Whether goal is s or lies below it through the keywords that check the
    // same value (allOf, anyOf, oneOf, not, schema-valued dependencies) and
    // local references. Each schema is looked at once per question.
    bool reaches(const SchemaValue& s, const SchemaValue* goal, int depth) {
        if (&s == goal) return true;
        if (!s.IsObject() || depth >= JSON_MAX_DEPTH) return depth >= JSON_MAX_DEPTH;
        if (!seen_.insert(&s).second) return false;
        for (const char* list : {"allOf", "anyOf", "oneOf"})
            if (const SchemaValue* a = member(s, list))
                if (a->IsArray())
                    for (auto e = a->Begin(); e != a->End(); ++e)
                        if (reaches(*e, goal, depth + 1)) return true;
        if (const SchemaValue* n = member(s, "not"))
            if (reaches(*n, goal, depth + 1)) return true;
        if (const SchemaValue* d = member(s, "dependencies"))
            if (d->IsObject())
                for (auto m = d->MemberBegin(); m != d->MemberEnd(); ++m)
                    if (m->value.IsObject() && reaches(m->value, goal, depth + 1)) return true;
        if (const SchemaValue* ref = member(s, "$ref"))
            if (ref->IsString() && ref->GetStringLength() > 0 && ref->GetString()[0] == '#') {
                SchemaPointer target(ref->GetString(), ref->GetStringLength(), &alloc_);
                const SchemaValue* next = target.IsValid() ? target.Get(root_) : nullptr;
                if (next && reaches(*next, goal, depth + 1)) return true;
            }
        return false;
    }

    const SchemaValue& root_;
    LMRjAllocator alloc_;
    uint64_t pattern_bytes_ = 0;
    std::unordered_set<const SchemaValue*> seen_;
};

}  // namespace

bool is_valid_json_schema(const char* doc, size_t doc_length, const char* schema, size_t schema_length,
                          const char* function, bool& valid, JsonSchemaValidationReport* report) {
    if (schema_length >= 3 && !memcmp(schema, "\xEF\xBB\xBF", 3)) schema += 3, schema_length -= 3;
    LMRjAllocator base;
    PoolAllocator pool(65536, &base);
    SchemaText parsed(&pool, 1024, &base);
    parsed.Parse<rapidjson::kParseDefaultFlags>(schema, schema_length);
    if (parsed.HasParseError() || !parsed.IsObject()) lm_raise(3, ERR_INVALID_JSON_TYPE, "object");
    SchemaVet(parsed).walk(parsed);
    JsonSchemaValidator validator(parsed);
    return validator.is_valid_json_schema(doc, doc_length, function, valid, report);
}

namespace {

void json_schema_validation(SysFuncArgs* a, LMVar* r, bool report) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return report ? set_lob_null(r) : SetNull(r);
    LMStdString schema, doc;
    json_cell_text(&a->args[0], schema);
    json_cell_text(&a->args[1], doc);
    bool valid = false;
    JsonSchemaValidationReport rep;
    is_valid_json_schema(doc.data(), doc.size(), schema.data(), schema.size(),
                         report ? "JSON_SCHEMA_VALIDATION_REPORT" : "JSON_SCHEMA_VALID", valid, report ? &rep : nullptr);
    if (!report) return set_i4(r, valid ? 1 : 0);
    auto* obj = new JsonObject();
    JsonWrapper out(obj, false);
    bool failed = obj->add_alias("valid", 5, new JsonBoolean(valid));
    if (!valid) {
        LMStdString reason = rep.human_readable_reason();
        failed = failed || obj->add_alias("reason", 6, new JsonString(reason));
        failed = failed || obj->add_alias("schema-location", 15, new JsonString(rep.schema_location));
        failed = failed || obj->add_alias("schema-failed-keyword", 21, new JsonString(rep.failed_keyword));
        failed = failed || obj->add_alias("document-location", 17, new JsonString(rep.document_location));
    }
    if (failed) return set_lob_null(r);
    json_wrapper_result(out, r);
}

}  // namespace

void json_schema_validation_integer(SysFuncArgs* a, LMVar* r) { json_schema_validation(a, r, false); }
void json_schema_validation_report(SysFuncArgs* a, LMVar* r) { json_schema_validation(a, r, true); }
