// JSON documents in memory: the node tree, the wrapper the SQL functions pass
// around, the text reader and writer, and the total order of JSON values.
//
// Every node, string and container buffer comes from the memory context that
// was current when it was made (curr_mem) and goes back to the context that
// gave it, so a document is freed with its context even if nobody destroys
// its root. A container owns its children; a node is never in two containers.
// Bool-returning operations answer false on success and true on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

struct CharSet;

// Kind codes of JSON values, reported by json_type() and named by
// json_type_string_map (JSON_TYPE).
enum JsonKind : int32_t {
    J_NULL = 0, J_DECIMAL, J_INT, J_UINT, J_DOUBLE, J_STRING, J_OBJECT, J_ARRAY, J_BOOLEAN,
    J_DATE, J_TIME, J_DATETIME, J_TIMESTAMP, J_OPAQUE, J_ERROR,
};
extern const char* const json_type_string_map[18];

enum { JSON_MAX_DEPTH = 100 };

// A byte string of the current memory context (JSON text, keys, strings).
// Copies copy the bytes; the bytes may hold NUL.
class LMStdString {
public:
    LMStdString() = default;
    LMStdString(const char* p, size_t n) { append(p, n); }
    LMStdString(const LMStdString& o) { append(o.p_, o.n_); }
    LMStdString(LMStdString&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr; o.n_ = o.cap_ = 0; }
    LMStdString& operator=(const LMStdString& o);
    LMStdString& operator=(LMStdString&& o) noexcept;
    ~LMStdString();
    const char* data() const { return p_ ? p_ : ""; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void reserve(size_t n);
    void append(const char* p, size_t n);
    void append(const char* s);
    void push_back(char c) { append(&c, 1); }
    void clear() { n_ = 0; }
    // Cuts the string back to n bytes (n no longer than it is).
    void truncate(size_t n) {
        if (n < n_) n_ = (uint32_t)n;
    }

private:
    char* p_ = nullptr;
    uint32_t n_ = 0, cap_ = 0;
};

// Called when a document nests more than JSON_MAX_DEPTH containers; called
// with the reader's message and byte offset on invalid text.
typedef void (*JsonDepthHandler)();
typedef void (*JsonErrorHandler)(const char* message, size_t offset);
void json_parse_error_handler(const char* message, size_t offset);  // error 1302
void json_depth_error_handler();                                    // error 1303

class JsonContainer;
class JsonDom;
class JsonPath;
class JsonDomVector;
class JsonWrapperVector;
typedef std::unique_ptr<JsonDom> JsonDomPtr;

class JsonDom {
public:
    JsonContainer* parent = nullptr;
    virtual ~JsonDom() = default;
    virtual int32_t json_type() const = 0;
    virtual bool is_scalar() const { return false; }
    virtual bool is_number() const { return false; }
    virtual uint32_t depth() const = 0;
    virtual JsonDom* clone() const = 0;

    // Nodes live in the current memory context; the throwing form raises the
    // memory error, the nothrow form too (an exhausted context never returns).
    static void* operator new(size_t n);
    static void* operator new(size_t n, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);

    // The tree of a JSON text, or null after error_handler was called.
    static JsonDomPtr parse(const char* text, size_t length, JsonErrorHandler error_handler,
                            JsonDepthHandler depth_handler);
    // The same with the standard handlers (errors 1302 and 1303).
    static JsonDomPtr parse(const LMStdString& text);

    // Evaluates the first legs of path from this node, appending every
    // match (a node of this tree) in document order (json_path.cpp). True
    // when memory runs out.
    bool seek(const JsonPath& path, size_t legs, JsonDomVector& hits, bool auto_wrap, bool only_one) const;
    // The path from the root of this node's tree to the node, as member and
    // cell legs. The memory error is raised rather than a shorter path given.
    void get_location(JsonPath* path) const;
};

// Whether text is valid JSON no deeper than the limit; the handlers hear why not.
bool is_valid_json(const char* text, size_t length, JsonErrorHandler error_handler, JsonDepthHandler depth_handler);

class JsonScalar : public JsonDom {
public:
    bool is_scalar() const override { return true; }
    uint32_t depth() const override { return 1; }
};

class JsonNull : public JsonScalar {
public:
    int32_t json_type() const override { return J_NULL; }
    JsonDom* clone() const override { return new JsonNull(); }
};

class JsonBoolean : public JsonScalar {
public:
    explicit JsonBoolean(bool v) : value(v) {}
    bool value;
    int32_t json_type() const override { return J_BOOLEAN; }
    JsonDom* clone() const override { return new JsonBoolean(value); }
};

class JsonString : public JsonScalar {
public:
    explicit JsonString(LMStdString s) : value(static_cast<LMStdString&&>(s)) {}
    JsonString(const char* p, size_t n) : value(p, n) {}
    LMStdString value;
    int32_t json_type() const override { return J_STRING; }
    JsonDom* clone() const override { return new JsonString(value); }
};

class JsonNumber : public JsonScalar {
public:
    bool is_number() const override { return true; }
};

class JsonInt : public JsonNumber {
public:
    explicit JsonInt(int64_t v) : value(v) {}
    int64_t value;
    int32_t json_type() const override { return J_INT; }
    JsonDom* clone() const override { return new JsonInt(value); }
};

class JsonUint : public JsonNumber {
public:
    explicit JsonUint(uint64_t v) : value(v) {}
    uint64_t value;
    int32_t json_type() const override { return J_UINT; }
    JsonDom* clone() const override { return new JsonUint(value); }
};

class JsonDouble : public JsonNumber {
public:
    explicit JsonDouble(double v) : value(v) {}
    double value;
    int32_t json_type() const override { return J_DOUBLE; }
    JsonDom* clone() const override { return new JsonDouble(value); }
};

// Points at the DECIMAL bytes of a value cell, which must outlive the node.
class JsonDecimal : public JsonNumber {
public:
    JsonDecimal(const uint8_t* d, uint32_t n) : bytes(d), length(n) {}
    const uint8_t* bytes;
    uint32_t length;
    int32_t json_type() const override { return J_DECIMAL; }
    JsonDom* clone() const override { return new JsonDecimal(bytes, length); }
};

class JsonContainer : public JsonDom {
public:
    // Puts new_dom where old is (by identity) and destroys old; without such
    // a child nothing changes and new_dom stays with the caller.
    virtual void replace_dom_in_container(const JsonDom* old, JsonDomPtr& new_dom) = 0;
};

// Keys in JsonKeyComparator order: shorter first, then unsigned bytes.
int json_key_compare(const char* a, size_t an, const char* b, size_t bn);

class JsonObject : public JsonContainer {
public:
    struct Member {
        LMStdString key;
        JsonDom* value;
    };
    JsonObject() = default;
    ~JsonObject() override;
    int32_t json_type() const override { return J_OBJECT; }
    uint32_t depth() const override;
    JsonDom* clone() const override;
    void replace_dom_in_container(const JsonDom* old, JsonDomPtr& new_dom) override;

    bool add_alias(const char* key, size_t n, JsonDomPtr value);
    bool add_alias(const char* key, size_t n, JsonDom* value) { return add_alias(key, n, JsonDomPtr(value)); }
    bool add_clone(const char* key, size_t n, const JsonDom* value);
    JsonDom* get(const char* key, size_t n) const;
    bool remove(const char* key, size_t n);  // true when something was removed
    size_t cardinality() const { return count_; }
    bool consume(std::unique_ptr<JsonObject> other);
    bool merge_patch(std::unique_ptr<JsonObject> patch);
    // Members in key order.
    const Member& member(size_t i) const { return members_[i]; }

private:
    size_t find(const char* key, size_t n, bool& found) const;
    JsonDom* take(size_t i);
    Member* members_ = nullptr;
    uint32_t count_ = 0, cap_ = 0;
};

class JsonArray : public JsonContainer {
public:
    JsonArray() = default;
    ~JsonArray() override;
    int32_t json_type() const override { return J_ARRAY; }
    uint32_t depth() const override;
    JsonDom* clone() const override;
    void replace_dom_in_container(const JsonDom* old, JsonDomPtr& new_dom) override;

    bool insert_alias(size_t index, JsonDomPtr value);
    bool append_alias(JsonDomPtr value) { return insert_alias(size_, static_cast<JsonDomPtr&&>(value)); }
    bool append_alias(JsonDom* value) { return append_alias(JsonDomPtr(value)); }
    bool insert_clone(size_t index, const JsonDom* value);
    bool remove(size_t index);  // true when something was removed
    bool consume(std::unique_ptr<JsonArray> other);
    size_t size() const { return size_; }
    JsonDom* operator[](size_t i) const { return elems_[i]; }
    void sort(const CharSet* cs);
    bool binary_search(const JsonDom* value) const;
    void reserve(size_t n);

private:
    JsonDom** elems_ = nullptr;
    uint32_t size_ = 0, cap_ = 0;
};

JsonDomPtr wrap_in_array(JsonDomPtr dom);
JsonDomPtr merge_doms(JsonDomPtr left, JsonDomPtr right);

// ---- the wrapper ------------------------------------------------------------------

// A JSON value as a document (owned or an alias into a tree held elsewhere)
// or as text not parsed yet; to_dom() parses on demand and keeps the text.
class JsonWrapper {
public:
    JsonWrapper() = default;
    JsonWrapper(JsonDom* dom, bool alias) : dom_(dom), alias_(alias || !dom), is_doc_(true) {}
    explicit JsonWrapper(LMStdString&& text) : text_(static_cast<LMStdString&&>(text)) {}
    JsonWrapper(const JsonWrapper& o);
    JsonWrapper(JsonWrapper&& o) noexcept;
    JsonWrapper& operator=(const JsonWrapper& o);
    JsonWrapper& operator=(JsonWrapper&& o) noexcept;
    ~JsonWrapper();

    bool is_document() const { return is_doc_; }
    // JsonDom::seek over a wrapper in document form; each match is a copy
    // owned by its wrapper in hits. True when a copy cannot be made.
    bool seek(const JsonPath& path, size_t legs, JsonWrapperVector& hits, bool auto_wrap, bool only_one);
    JsonDom* to_dom();
    JsonDomPtr clone_dom();
    // Gives up ownership of the document (the wrapper becomes an alias).
    JsonDom* release();

    int32_t type() const;
    uint32_t length() const;
    JsonWrapper operator[](size_t index) const;
    JsonWrapper lookup(const char* key, size_t n) const;
    const char* get_data() const;
    size_t get_data_length() const;
    int64_t get_int() const;
    uint64_t get_uint() const;
    double get_double() const;
    bool get_boolean() const;
    // The DECIMAL node's bytes into out (DEC_LEN bytes, zero past the stored
    // ones) and their stored length; false.
    bool get_decimal_data(uint8_t* out, unsigned& length) const;

    // Compact text appended to out; json_quoted writes a top-level string as
    // a JSON literal. False on success.
    bool to_string(LMStdString* out, bool json_quoted, JsonDepthHandler depth_handler) const;
    bool to_pretty_string(LMStdString* out, JsonDepthHandler depth_handler) const;

    // Negative, 0 or positive; cs orders strings by its collation, null by bytes.
    int compare(const JsonWrapper& other, const CharSet* cs) const;

    // SQL numbers of a scalar (notices 71 and 73, error 73 when raising).
    int64_t coerce_int(bool raise_errors) const;
    double coerce_real() const;
    // Writes the 17-byte working DECIMAL into out.
    void coerce_decimal(uint8_t* out, int32_t typmod) const;

private:
    friend class JsonWrapperObjectIterator;
    JsonDom* dom_ = nullptr;
    bool alias_ = true;
    LMStdString text_;
    bool is_doc_ = false;
};

// Walks the members of a wrapped object in key order: load the current
// member (initialize_current_member) before reading key and value.
class JsonWrapperObjectIterator {
public:
    JsonWrapperObjectIterator(const JsonWrapper& w, bool begin);
    bool operator==(const JsonWrapperObjectIterator& o) const { return pos_ == o.pos_; }
    bool operator!=(const JsonWrapperObjectIterator& o) const { return pos_ != o.pos_; }
    JsonWrapperObjectIterator& operator++() {
        pos_++;
        loaded = false;
        return *this;
    }
    void initialize_current_member();
    const char* key = nullptr;
    size_t key_length = 0;
    JsonWrapper value;
    bool loaded = false;

private:
    const JsonObject* obj_;
    size_t pos_;
};

// The text of a double as the writer prints it: 16 significant digits, or 17
// when 16 do not read back as the same double. Raises error 4 for inf and NaN,
// which JSON text cannot hold. Returns the length written into buf (>= 32).
int json_format_double(double x, char* buf);
// Appends the JSON string literal of n bytes (quotes, escapes); false.
bool double_quote(const char* p, size_t n, LMStdString* out);

int compare_json_decimal_int(const uint8_t* d, uint32_t length, int64_t i);
int compare_json_decimal_uint(const uint8_t* d, uint32_t length, uint64_t u);
int compare_json_decimal_double(const uint8_t* d, uint32_t length, double x);
