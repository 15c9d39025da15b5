// JSON paths: `$` followed by legs (`.key`, `."quoted key"`, `.*`, `[n]`,
// `[last-n]`, `[a to b]`, `[*]`, `**`), their parser, printed form and
// evaluation over a document tree. Legs and vectors live in the memory
// context current when they were made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/json/json_dom.h"

enum JsonPathLegKind : int32_t {
    JPL_MEMBER = 0,
    JPL_ARRAY_CELL = 1,
    JPL_ARRAY_RANGE = 2,
    JPL_MEMBER_WILDCARD = 3,
    JPL_ARRAY_WILDCARD = 4,
    JPL_ELLIPSIS = 5,
};

class JsonPathLeg {
public:
    int32_t kind = JPL_MEMBER;
    uint64_t first_index = 0;
    bool first_from_end = false;
    uint64_t second_index = 0;
    bool second_from_end = false;
    LMStdString key;

    static void* operator new(size_t n);
    static void operator delete(void* p);

    // Appends the printed form of the leg; true for an unknown kind.
    bool to_string(LMStdString* out) const;
    // Half-open positions [begin, end) a range or wildcard selects in an
    // array of n elements.
    void get_array_range(size_t n, size_t& begin, size_t& end) const;
    // Whether the leg selects the only element of a one-element array.
    bool is_autowrap() const;
};

// Pointers of the current context, grown by doubling.
class JsonDomVector {
public:
    JsonDomVector() = default;
    JsonDomVector(const JsonDomVector&) = delete;
    JsonDomVector& operator=(const JsonDomVector&) = delete;
    ~JsonDomVector();
    void push_back(JsonDom* d);
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    JsonDom* operator[](size_t i) const { return p_[i]; }
    void clear() { n_ = 0; }

private:
    JsonDom** p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// Wrappers, each owning what it holds.
class JsonWrapperVector {
public:
    JsonWrapperVector() = default;
    JsonWrapperVector(const JsonWrapperVector&) = delete;
    JsonWrapperVector& operator=(const JsonWrapperVector&) = delete;
    ~JsonWrapperVector();
    void push_back(JsonWrapper&& w);
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    JsonWrapper& operator[](size_t i) { return p_[i]; }
    void clear();

private:
    JsonWrapper* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// A parsed path: owns its legs. No legs stands for `$`, the whole document.
class JsonPath {
public:
    JsonPath() = default;
    JsonPath(const JsonPath&) = delete;
    JsonPath& operator=(const JsonPath&) = delete;
    ~JsonPath();
    size_t leg_count() const { return n_; }
    const JsonPathLeg* leg(size_t i) const { return legs_[i]; }
    void append(JsonPathLeg* leg);  // takes the leg
    void clear();
    bool can_match_many() const;
    bool to_string(LMStdString* out) const;

private:
    JsonPathLeg** legs_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// Parses length bytes of UTF-8 path text into path. True on a syntax error,
// with error_offset the byte offset where scanning stopped; else 0.
bool parse_path(size_t length, const char* text, JsonPath* path, size_t* error_offset, JsonDepthHandler depth_handler);

// The SQL functions' form: text in the session's database character set,
// errors raised (1304 with the offset into the UTF-8 form; 1306 when
// forbid_many and the path can match several values).
void parse_path(const char* text, size_t length, bool forbid_many, JsonPath* path);

// Unquoted member names: UTF-8 letters, `$`, `_`, and after the first code
// point also digits, combining marks and the connector punctuation.
bool is_ecmascript_identifier(const char* key, size_t n);

// Evaluation is JsonDom::seek and JsonWrapper::seek (json_dom.h).
