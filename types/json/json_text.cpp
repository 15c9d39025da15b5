// JSON text in and out: the reader (RapidJSON's SAX reader with our own
// handlers and allocator) and the compact and pretty writers.
#include <charconv>
#include <cmath>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/json/json_dom.h"
#include "types/json/json_rj.h"
#include "types/numeric/decimal.h"

// The parse error codes, their texts and offsets are part of the interface
// clients see: only the version whose texts are pinned is accepted.
#if !defined(RAPIDJSON_MAJOR_VERSION) || RAPIDJSON_MAJOR_VERSION != 1 || RAPIDJSON_MINOR_VERSION != 1 || \
    RAPIDJSON_PATCH_VERSION != 0
#error "the JSON reader needs rapidjson 1.1.0 (Debian package rapidjson-dev)"
#endif

namespace {

// Turns JSON text into a tree of nodes or merely checks it, and writes such a tree back as compact
// or indented text. Both ways of reading go through run_reader, which feeds parse events to a
// handler. A handler that returns false stops the parse, and the error handler then gets a message
// and an offset. The writer recurses over the tree and appends to the caller's string; its bool
// functions return true for failure, the reverse of the reader's. Reader and writer both hold
// nesting to JSON_MAX_DEPTH and report a breach through a depth handler passed in by the caller.
typedef rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, LMRjAllocator> Reader;
enum { READER_STACK = 256 };

// Builds the tree as the reader walks the text.
class RapidJsonHandler {
public:
    explicit RapidJsonHandler(JsonDepthHandler dh) : depth_handler_(dh) {}
    // Takes the first value seen, to which every later node is attached, so a parse that fails
    // halfway leaves its partial tree here to go with the handler.
    JsonDomPtr root;

    bool Null() { return seeing_value(JsonDomPtr(new JsonNull())); }
    bool Bool(bool b) { return seeing_value(JsonDomPtr(new JsonBoolean(b))); }
    bool Int(int i) { return seeing_value(JsonDomPtr(new JsonInt(i))); }
    bool Uint(unsigned u) { return seeing_value(JsonDomPtr(new JsonInt((int64_t)u))); }
    bool Int64(int64_t i) { return seeing_value(JsonDomPtr(new JsonInt(i))); }
    // RapidJSON sends non-negative integers here once they outgrow 32 bits, even if they would fit
    // int64_t: 3000000000 arrives at Uint and becomes a JsonInt, 5000000000 arrives here and
    // becomes a JsonUint.
    bool Uint64(uint64_t u) { return seeing_value(JsonDomPtr(new JsonUint(u))); }
    bool Double(double d) { return seeing_value(JsonDomPtr(new JsonDouble(d))); }
    // RapidJSON calls this only when asked to pass numbers as strings, a flag run_reader does not
    // set.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) { return seeing_value(JsonDomPtr(new JsonString(s, n))); }
    bool StartObject() { return start(new JsonObject(), EXPECT_KEY); }
    bool StartArray() { return start(new JsonArray(), EXPECT_ELEMENT); }
    // The reader's buffer is good only during this call, so the key is kept in key_ until its
    // value arrives in a later event.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        key_ = LMStdString(s, n);
        state_ = EXPECT_VALUE;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    // Says where the next value belongs. An object alternates between EXPECT_KEY and EXPECT_VALUE;
    // an array stays in EXPECT_ELEMENT. In ROOT_DONE, as in EXPECT_KEY, seeing_value refuses a
    // value.
    enum State { EXPECT_ROOT, EXPECT_ELEMENT, EXPECT_KEY, EXPECT_VALUE, ROOT_DONE };
    State state_ = EXPECT_ROOT;
    // The innermost open container, null outside any. It does not own the node: the tree under
    // root does.
    JsonContainer* current_ = nullptr;
    uint64_t depth_ = 0;
    LMStdString key_;
    JsonDepthHandler depth_handler_;

    // Attaches a finished scalar or a newly opened container at the place state_ names. The casts
    // of current_ rely on state_ being changed together with it, as start() and end() do.
    // append_alias and add_alias report failure as true, hence the negations.
    bool seeing_value(JsonDomPtr node) {
        switch (state_) {
        case EXPECT_ROOT:
            root = static_cast<JsonDomPtr&&>(node);
            state_ = ROOT_DONE;
            return true;
        case EXPECT_ELEMENT: return !static_cast<JsonArray*>(current_)->append_alias(static_cast<JsonDomPtr&&>(node));
        case EXPECT_VALUE:
            // Set before the value is added; if that value is a container, start() overwrites it
            // afterwards. For {"a":[1]} the states run EXPECT_KEY, EXPECT_VALUE, EXPECT_KEY,
            // EXPECT_ELEMENT, and EndArray brings back EXPECT_KEY.
            state_ = EXPECT_KEY;
            return !static_cast<JsonObject*>(current_)->add_alias(key_.data(), key_.size(),
                                                                  static_cast<JsonDomPtr&&>(node));
        default: return false;
        }
    }

    bool start(JsonContainer* c, State next) {
        // The container joins the tree while still empty, so the tree owns it if the parse stops,
        // and end() can climb back through its parent link.
        if (!seeing_value(JsonDomPtr(c))) return false;
        // Only containers count: JSON_MAX_DEPTH nested ones pass and the next is refused.
        if (++depth_ > JSON_MAX_DEPTH) {
            depth_handler_();
            return false;
        }
        current_ = c;
        state_ = next;
        return true;
    }

    // Steps back to the parent and works out the state from the parent's type, so no stack of
    // states is needed.
    bool end() {
        depth_--;
        current_ = current_ ? current_->parent : nullptr;
        if (!current_) state_ = ROOT_DONE;
        else state_ = current_->json_type() == J_OBJECT ? EXPECT_KEY : EXPECT_ELEMENT;
        return true;
    }
};

// Validation only: counts nesting.
class ValidHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValidHandler> {
public:
    explicit ValidHandler(JsonDepthHandler dh) : depth_handler_(dh) {}
    // The base class routes scalars and keys here, so only the start and end events need code of
    // their own.
    bool Default() { return true; }
    bool StartObject() { return StartObjectOrArrary(); }
    bool StartArray() { return StartObjectOrArrary(); }
    bool EndObject(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
    bool EndArray(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
    bool StartObjectOrArrary() {
        if (++depth_ > JSON_MAX_DEPTH) {
            depth_handler_();
            return false;
        }
        return true;
    }
    bool EndObjectOrArrary(rapidjson::SizeType) {
        depth_--;
        return true;
    }

private:
    uint32_t depth_ = 0;
    JsonDepthHandler depth_handler_;
};

template <class Handler>
bool run_reader(const char* text, size_t length, Handler& h, JsonErrorHandler error_handler) {
    // Declared before the reader so that it is destroyed after it: the reader's stack gives its
    // memory back through this allocator.
    LMRjAllocator alloc;
    Reader reader(&alloc, READER_STACK);
    rapidjson::MemoryStream ms(text, length);
    // Numbers are read with full precision: the default conversion can land
    // one unit off for long mantissas, and a stored document must read back
    // as exactly the numbers it was written from. Errors and offsets are the
    // same under both.
    rapidjson::ParseResult r = reader.Parse<rapidjson::kParseFullPrecisionFlag>(ms, h);
    if (!r.IsError()) return true;
    // A handler's refusal also ends up here as a termination error, so if the depth handler
    // returns, the error handler is called as well.
    error_handler(rapidjson::GetParseError_En(r.Code()), r.Offset());
    return false;
}

}  // namespace

void json_parse_error_handler(const char* message, size_t offset) {
    lm_raise(3, ERR_INVALID_JSON, message, (int)offset);
}

void json_depth_error_handler() { lm_raise(3, ERR_TOO_DEEP_JSON, (int)JSON_MAX_DEPTH); }

// Gives null when the text is refused and the handlers return. On success root is set, since a
// document that parses holds exactly one value.
JsonDomPtr JsonDom::parse(const char* text, size_t length, JsonErrorHandler error_handler,
                          JsonDepthHandler depth_handler) {
    RapidJsonHandler h(depth_handler);
    if (!run_reader(text, length, h, error_handler)) return nullptr;
    return static_cast<JsonDomPtr&&>(h.root);
}

JsonDomPtr JsonDom::parse(const LMStdString& text) {
    return parse(text.data(), text.size(), json_parse_error_handler, json_depth_error_handler);
}

// Builds no nodes, but uses the same reader settings and depth limit as JsonDom::parse.
bool is_valid_json(const char* text, size_t length, JsonErrorHandler error_handler, JsonDepthHandler depth_handler) {
    ValidHandler h(depth_handler);
    return run_reader(text, length, h, error_handler);
}

// ---- the writer ------------------------------------------------------------------

int json_format_double(double x, char* buf) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(x)) lm_raise(3, ERR_FPE);
    // 16 significant digits as "%.16g" prints them, unless they name another
    // double: then 17, which always read back exactly.
    auto r = std::to_chars(buf, buf + 32, x, std::chars_format::general, 16);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    // 0.1 passes with 16 digits. The sum 0.1 + 0.2 prints as 0.3, which reads back as another
    // double, so 17 digits give 0.30000000000000004. Signs are compared separately because -0.0 ==
    // 0.0.
    if (back != x || std::signbit(back) != std::signbit(x))
        r = std::to_chars(buf, buf + 32, x, std::chars_format::general, 17);
    // No terminating null is written, so callers must use this length. A whole number carries no
    // fraction: 5.0 gives "5". The buffer must hold 32 bytes.
    return (int)(r.ptr - buf);
}

// Appends to out, keeping what is there, and copies unescaped runs in one piece. For a"b the quote
// at index 1 flushes a, adds the escape and moves from to 2; the last append adds b.
bool double_quote(const char* p, size_t n, LMStdString* out) {
    out->reserve(out->size() + n + 2);
    out->push_back('"');
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be taken for
        // control characters; as it is they are copied unchanged.
        unsigned char c = (unsigned char)p[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out->append(p + from, i - from);
        from = i + 1;
        char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
        size_t len = 2;
        switch (c) {
        case 0x08: esc[1] = 'b'; break;
        case 0x09: esc[1] = 't'; break;
        case 0x0A: esc[1] = 'n'; break;
        case 0x0C: esc[1] = 'f'; break;
        case 0x0D: esc[1] = 'r'; break;
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = hex[c >> 4], esc[5] = hex[c & 15];
            len = 6;
        }
        }
        out->append(esc, len);
    }
    out->append(p + from, n - from);
    out->push_back('"');
    return false;
}

namespace {

// Pretty output needs no space after the comma because a line break follows.
void append_comma(LMStdString* out, bool pretty) { out->append(pretty ? "," : ", "); }

void newline_and_indent(LMStdString* out, size_t level) {
    out->push_back('\n');
    for (size_t i = 0; i < level; i++) out->append("  ", 2);
}

bool check_json_depth(size_t depth, JsonDepthHandler dh) {
    if (depth > JSON_MAX_DEPTH) {
        dh();
        return true;
    }
    return false;
}

// depth counts the containers around d, so the top value has 0. json_quoted matters only for a
// string at the top, since nested values are written with true. After a true result, out may hold
// partial text.
bool wrapper_to_string(const JsonDom* d, LMStdString* out, bool json_quoted, bool pretty, size_t depth,
                       JsonDepthHandler dh) {
    char buf[48];
    // A null node is treated as J_ERROR and so reaches the default branch, which raises an error.
    switch (d ? d->json_type() : J_ERROR) {
    case J_NULL: out->append("null", 4); return false;
    case J_BOOLEAN: out->append(static_cast<const JsonBoolean*>(d)->value ? "true" : "false"); return false;
    case J_INT: {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<const JsonInt*>(d)->value);
        out->append(buf, (size_t)(r.ptr - buf));
        return false;
    }
    case J_UINT: {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<const JsonUint*>(d)->value);
        out->append(buf, (size_t)(r.ptr - buf));
        return false;
    }
    case J_DOUBLE: {
        int n = json_format_double(static_cast<const JsonDouble*>(d)->value, buf);
        out->append(buf, (size_t)n);
        return false;
    }
    case J_DECIMAL: {
        auto* dec = static_cast<const JsonDecimal*>(d);
        int n = numeric2str(dec->bytes, (int)dec->length, buf);
        if (n > 0) out->append(buf, (size_t)n);
        return false;
    }
    case J_STRING: {
        auto& s = static_cast<const JsonString*>(d)->value;
        if (json_quoted) return double_quote(s.data(), s.size(), out);
        out->append(s.data(), s.size());
        return false;
    }
    case J_ARRAY: {
        // Checks the level about to be entered, so the writer's limit matches the reader's:
        // JSON_MAX_DEPTH levels pass.
        if (check_json_depth(depth + 1, dh)) return true;
        auto* a = static_cast<const JsonArray*>(d);
        out->push_back('[');
        for (size_t i = 0; i < a->size(); i++) {
            if (i) append_comma(out, pretty);
            if (pretty) newline_and_indent(out, depth + 1);
            if (wrapper_to_string((*a)[i], out, true, pretty, depth + 1, dh)) return true;
        }
        // The closing bracket lines up with the line that opened the array; an empty array stays
        // "[]" on one line.
        if (pretty && a->size()) newline_and_indent(out, depth);
        out->push_back(']');
        return false;
    }
    case J_OBJECT: {
        if (check_json_depth(depth + 1, dh)) return true;
        auto* o = static_cast<const JsonObject*>(d);
        out->push_back('{');
        for (size_t i = 0; i < o->cardinality(); i++) {
            if (i) append_comma(out, pretty);
            if (pretty) newline_and_indent(out, depth + 1);
            const JsonObject::Member& m = o->member(i);
            double_quote(m.key.data(), m.key.size(), out);
            out->append(": ", 2);
            if (wrapper_to_string(m.value, out, true, pretty, depth + 1, dh)) return true;
        }
        if (pretty && o->cardinality()) newline_and_indent(out, depth);
        out->push_back('}');
        return false;
    }
    default: {
        char what[32];
        snprintf(what, sizeof what, "json type(%d)", (int)(d ? d->json_type() : J_ERROR));
        lm_raise(3, ERR_UNEXPECTED_TYPE, what);
        return true;
    }
    }
}

}  // namespace

bool JsonWrapper::to_string(LMStdString* out, bool json_quoted, JsonDepthHandler dh) const {
    // dom_ is used only when is_doc_ is set; otherwise out is left untouched.
    if (!is_doc_) {
        lm_raise(3, ERR_UNSUPPORTED_OP, "get json type from string value");
        return true;
    }
    return wrapper_to_string(dom_, out, json_quoted, false, 0, dh);
}

// Strings are quoted even at the top, and no line break follows the last character.
bool JsonWrapper::to_pretty_string(LMStdString* out, JsonDepthHandler dh) const {
    if (!is_doc_) {
        lm_raise(3, ERR_UNSUPPORTED_OP, "get json type from string value");
        return true;
    }
    return wrapper_to_string(dom_, out, true, true, 0, dh);
}
