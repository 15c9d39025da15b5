// The JSON document tree and its structural operations, the wrapper and the
// coercions of scalars to SQL numbers.
#include "types/json/json_dom.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"

// Holds parsed JSON as a tree of nodes taken from memory contexts and reads it through a wrapper
// that carries either unparsed text or a tree it owns or borrows. Containers own their children
// and set each child's parent pointer, and an object keeps its members sorted so that lookup,
// insertion and merging share one binary search. Ownership moves in through JsonDomPtr, and the
// adding and merging methods return true for failure, false for success. On a text-form wrapper
// to_dom has to run before the type, the length or a member is asked for. The coercions switch on
// the node type, report what does not fit and still hand back a substitute value.
const char* const json_type_string_map[18] = {
    "NULL", "DECIMAL", "INTEGER", "UNSIGNED INTEGER", "DOUBLE", "STRING", "OBJECT", "ARRAY", "BOOLEAN",
    "DATE", "TIME", "DATETIME", "TIMESTAMP", "OPAQUE", "ERROR", "BLOB", "BIT", "GEOMETRY",
};

namespace {
// A block of the current context able to hold n bytes; a size beyond the
// allocator's limit raises before anything is allocated.
void* ctx_alloc(size_t n) { return mc_alloc_size(curr_mem(), n ? n : 1); }
// Grows a block in the context that gave it, whatever context is current now.
void* ctx_grow(void* p, size_t n) {
    if (!p) return ctx_alloc(n);
    // The owning context's pointer is read from the eight bytes just ahead of the block, so p has
    // to be the start of an allocated block, never an address inside one.
    return mc_realloc_size(*(MemCtx**)((char*)p - 8), p, n);
}
}  // namespace

// ---- LMStdString ----------------------------------------------------------------

LMStdString& LMStdString::operator=(const LMStdString& o) {
    // Self-assignment has to be skipped, since setting n_ to 0 first would lose the text. The old
    // buffer is kept and reused when it is large enough.
    if (this != &o) {
        n_ = 0;
        append(o.p_, o.n_);
    }
    return *this;
}

LMStdString& LMStdString::operator=(LMStdString&& o) noexcept {
    // The old buffer is freed before the other's is taken over. The source ends up empty with no
    // capacity, so its destructor frees nothing and it can be filled again.
    if (this != &o) {
        if (p_) mc_free(p_);
        p_ = o.p_, n_ = o.n_, cap_ = o.cap_;
        o.p_ = nullptr, o.n_ = o.cap_ = 0;
    }
    return *this;
}

LMStdString::~LMStdString() {
    if (p_) mc_free(p_);
}

void LMStdString::reserve(size_t n) {
    if (n <= cap_) return;
    // Capacity doubles from 32, so a request for 100 bytes gives 128, and repeated small appends
    // seldom reallocate.
    size_t c = cap_ ? cap_ : 32;
    while (c < n) c *= 2;
    // Near the 32-bit limit the exact size is used instead. A request for 3000000000 bytes would
    // double up to 4294967296, which cap_ would store as 0.
    if (c >= UINT32_MAX - 64) c = n;
    p_ = (char*)ctx_grow(p_, c);
    cap_ = (uint32_t)c;
}

// p must point outside this string's own buffer, because reserve may move that buffer before the
// copy. A zero length returns early, so a null p is fine with it.
void LMStdString::append(const char* p, size_t n) {
    if (!n) return;
    // The sum is formed in size_t and checked before anything is narrowed, which keeps n_ within
    // its 32 bits.
    if ((size_t)n_ + n >= UINT32_MAX - 64) raise_mem_err(64);
    reserve(n_ + n);
    memcpy(p_ + n_, p, n);
    n_ += (uint32_t)n;
}

void LMStdString::append(const char* s) { append(s, strlen(s)); }

// ---- nodes ------------------------------------------------------------------------

void* JsonDom::operator new(size_t n) { return ctx_alloc(n); }
// Turns an allocation failure that is thrown into a null result; the new expression then yields
// null without running the constructor.
void* JsonDom::operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return ctx_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void JsonDom::operator delete(void* p) {
    if (p) mc_free(p);
}

// Orders keys by length first and by bytes only among equal lengths, so "b" sorts before "aa". The
// members of an object are stored in this order, and find works only as long as both agree.
int json_key_compare(const char* a, size_t an, const char* b, size_t bn) {
    if (an != bn) return an < bn ? -1 : 1;
    return an ? memcmp(a, b, an) : 0;
}

// ---- objects ----------------------------------------------------------------------

JsonObject::~JsonObject() {
    // Members live in a raw block, so each key's destructor is called by hand before the block is
    // freed. A null value is harmless to delete.
    for (uint32_t i = 0; i < count_; i++) {
        delete members_[i].value;
        members_[i].key.~LMStdString();
    }
    if (members_) mc_free(members_);
}

// An empty object counts as depth 1; otherwise it is one more than the deepest member.
uint32_t JsonObject::depth() const {
    uint32_t d = 0;
    for (uint32_t i = 0; i < count_; i++) {
        uint32_t c = members_[i].value->depth();
        if (c > d) d = c;
    }
    return d + 1;
}

// The index of key, or where it would be inserted.
size_t JsonObject::find(const char* key, size_t n, bool& found) const {
    // For an absent key lo ends at the first member that sorts after it. With members "b" and
    // "aa", looking for "c" tests "aa" (greater), then "b" (less), and returns 1, the slot between
    // them.
    size_t lo = 0, hi = count_;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = json_key_compare(members_[mid].key.data(), members_[mid].key.size(), key, n);
        if (c == 0) {
            found = true;
            return mid;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    found = false;
    return lo;
}

// Takes ownership of value in every case. A key already present has its old value freed and
// replaced, so the last one added wins; both that and a new member return false, and only a null
// value returns true.
bool JsonObject::add_alias(const char* key, size_t n, JsonDomPtr value) {
    if (!value) return true;
    bool found;
    size_t at = find(key, n, found);
    value->parent = this;
    if (found) {
        delete members_[at].value;
        members_[at].value = value.release();
        return false;
    }
    if (count_ == cap_) {
        uint32_t c = cap_ ? cap_ * 2 : 4;
        // Growth comes before the shift below, which needs one free slot at the end. Members are
        // moved as plain bytes here too.
        members_ = (Member*)ctx_grow(members_, (size_t)c * sizeof(Member));
        cap_ = c;
    }
    memmove((void*)(members_ + at + 1), (void*)(members_ + at), (count_ - at) * sizeof(Member));
    // After the shift this slot still holds the bytes of the member that moved up, including its
    // buffer pointer. The key is therefore constructed in place; an assignment would work on a
    // buffer the neighbour now owns.
    new (&members_[at].key) LMStdString(key, n);
    members_[at].value = value.release();
    count_++;
    return false;
}

// The caller keeps value and the object gets its own deep copy. A clone that comes back null is
// reported as true by add_alias.
bool JsonObject::add_clone(const char* key, size_t n, const JsonDom* value) {
    if (!value) return true;
    return add_alias(key, n, JsonDomPtr(value->clone()));
}

// The node returned still belongs to the object and lives until that member is replaced or
// removed.
JsonDom* JsonObject::get(const char* key, size_t n) const {
    bool found;
    size_t at = find(key, n, found);
    return found ? members_[at].value : nullptr;
}

// Hands the value to the caller, with its parent cleared, and closes the gap in the array. The
// position has to be below count_, and the key is destroyed, so a caller that still needs it
// copies it first.
JsonDom* JsonObject::take(size_t at) {
    JsonDom* v = members_[at].value;
    members_[at].key.~LMStdString();
    memmove((void*)(members_ + at), (void*)(members_ + at + 1), (count_ - at - 1) * sizeof(Member));
    count_--;
    if (v) v->parent = nullptr;
    return v;
}

// Unlike the adding methods, true here means that a member was found and freed.
bool JsonObject::remove(const char* key, size_t n) {
    bool found;
    size_t at = find(key, n, found);
    if (!found) return false;
    delete take(at);
    return true;
}

JsonDom* JsonObject::clone() const {
    // The unique pointer frees the partial copy on each early return. Members arrive already in
    // order, so every insertion lands at the end and shifts nothing.
    std::unique_ptr<JsonObject> o(new JsonObject());
    for (uint32_t i = 0; i < count_; i++) {
        if (!members_[i].value) return nullptr;
        if (o->add_alias(members_[i].key.data(), members_[i].key.size(), JsonDomPtr(members_[i].value->clone())))
            return nullptr;
    }
    return o.release();
}

// Looks for old by address, not by content. On a match old is freed and new_dom is left empty;
// without one new_dom keeps its node, which lets the caller see that nothing was replaced.
void JsonObject::replace_dom_in_container(const JsonDom* old, JsonDomPtr& new_dom) {
    for (uint32_t i = 0; i < count_; i++) {
        if (members_[i].value != old) continue;
        new_dom->parent = this;
        delete members_[i].value;
        members_[i].value = new_dom.release();
        return;
    }
}

// Moves every member of other into this object; values under a shared key go through merge_doms.
// {"a": 1} consuming {"a": 2, "b": 3} becomes {"a": [1, 2], "b": 3}.
bool JsonObject::consume(std::unique_ptr<JsonObject> other) {
    while (other->count_) {
        // The key is copied because take destroys the original.
        LMStdString key(other->members_[0].key);
        JsonDomPtr theirs(other->take(0));
        bool found;
        size_t at = find(key.data(), key.size(), found);
        if (!found) {
            if (add_alias(key.data(), key.size(), static_cast<JsonDomPtr&&>(theirs))) return true;
            continue;
        }
        JsonDomPtr ours(members_[at].value);
        // The slot is emptied so that the value has a single owner while it is merged. Nothing is
        // inserted into this object meanwhile, so the index stays valid until the result is
        // stored.
        members_[at].value = nullptr;
        ours->parent = nullptr;
        JsonDomPtr merged = merge_doms(static_cast<JsonDomPtr&&>(ours), static_cast<JsonDomPtr&&>(theirs));
        if (!merged) {
            // The slot is null at this point, and depth and other walks expect a node in each
            // member, so the whole member is removed.
            delete take(at);
            return true;
        }
        merged->parent = this;
        members_[at].value = merged.release();
    }
    return false;
}

// A null in the patch deletes the key, an object is applied recursively and anything else replaces
// the value. {"a": 1, "b": {"c": 2}} patched with {"a": null, "b": {"d": 3}} gives {"b": {"c": 2,
// "d": 3}}.
bool JsonObject::merge_patch(std::unique_ptr<JsonObject> patch) {
    while (patch->count_) {
        LMStdString key(patch->members_[0].key);
        JsonDomPtr value(patch->take(0));
        if (value->json_type() == J_NULL) {
            remove(key.data(), key.size());
            continue;
        }
        if (value->json_type() == J_OBJECT) {
            JsonDom* cur = get(key.data(), key.size());
            // A missing or non-object target becomes an empty object first, and the patch is
            // applied to that instead of being stored as it is. This drops nulls nested in the
            // patch: {"x": null} leaves {}. cur is fetched again because add_alias may have freed
            // the old node.
            if (!cur || cur->json_type() != J_OBJECT) {
                add_alias(key.data(), key.size(), JsonDomPtr(new JsonObject()));
                cur = get(key.data(), key.size());
            }
            std::unique_ptr<JsonObject> sub(static_cast<JsonObject*>(value.release()));
            if (static_cast<JsonObject*>(cur)->merge_patch(static_cast<std::unique_ptr<JsonObject>&&>(sub)))
                return true;
            continue;
        }
        add_alias(key.data(), key.size(), static_cast<JsonDomPtr&&>(value));
    }
    return false;
}

// ---- arrays -----------------------------------------------------------------------

JsonArray::~JsonArray() {
    for (uint32_t i = 0; i < size_; i++) delete elems_[i];
    if (elems_) mc_free(elems_);
}

uint32_t JsonArray::depth() const {
    uint32_t d = 0;
    for (uint32_t i = 0; i < size_; i++) {
        uint32_t c = elems_[i]->depth();
        if (c > d) d = c;
    }
    return d + 1;
}

void JsonArray::reserve(size_t n) {
    if (n <= cap_) return;
    size_t c = cap_ ? cap_ : 4;
    while (c < n) c *= 2;
    elems_ = (JsonDom**)ctx_grow(elems_, c * sizeof(JsonDom*));
    cap_ = (uint32_t)c;
}

// An index past the end appends, so index 9 in an array of three stores at 3. A null value is
// refused with true; otherwise the array owns the node from here on.
bool JsonArray::insert_alias(size_t index, JsonDomPtr value) {
    if (!value) return true;
    reserve((size_t)size_ + 1);
    if (index > size_) index = size_;
    memmove(elems_ + index + 1, elems_ + index, (size_ - index) * sizeof(JsonDom*));
    value->parent = this;
    elems_[index] = value.release();
    size_++;
    return false;
}

bool JsonArray::insert_clone(size_t index, const JsonDom* value) {
    if (!value) return true;
    return insert_alias(index, JsonDomPtr(value->clone()));
}

// False means the index was out of range and nothing changed; true means the element was freed and
// the later ones moved down by one.
bool JsonArray::remove(size_t index) {
    if (index >= size_) return false;
    delete elems_[index];
    memmove(elems_ + index, elems_ + index + 1, (size_ - index - 1) * sizeof(JsonDom*));
    size_--;
    return true;
}

JsonDom* JsonArray::clone() const {
    std::unique_ptr<JsonArray> a(new JsonArray());
    a->reserve(size_);
    for (uint32_t i = 0; i < size_; i++) {
        if (!elems_[i]) return nullptr;
        if (a->append_alias(JsonDomPtr(elems_[i]->clone()))) return nullptr;
    }
    return a.release();
}

// Same contract as the object's version: new_dom is emptied only when old was found by address.
void JsonArray::replace_dom_in_container(const JsonDom* old, JsonDomPtr& new_dom) {
    for (uint32_t i = 0; i < size_; i++) {
        if (elems_[i] != old) continue;
        new_dom->parent = this;
        delete elems_[i];
        elems_[i] = new_dom.release();
        return;
    }
}

bool JsonArray::consume(std::unique_ptr<JsonArray> other) {
    reserve((size_t)size_ + other->size_);
    for (uint32_t i = 0; i < other->size_; i++) {
        JsonDomPtr e(other->elems_[i]);
        // The slot is cleared as soon as e holds the node; otherwise both e and other's destructor
        // would free it.
        other->elems_[i] = nullptr;
        if (insert_alias(size_, static_cast<JsonDomPtr&&>(e))) {
            // The rest stays with other, which frees it; moved slots are null.
            for (uint32_t j = 0; j <= i; j++) other->elems_[j] = nullptr;
            return true;
        }
    }
    // With the size at 0 the destructor of other frees just its slot array, not the elements that
    // now live here.
    other->size_ = 0;
    return false;
}

namespace {
int dom_compare(const JsonDom* a, const JsonDom* b, const CharSet* cs) {
    // Both wrappers are aliases, so they leave the nodes alone when they go out of scope. The
    // const_cast only satisfies the constructor.
    JsonWrapper x(const_cast<JsonDom*>(a), true), y(const_cast<JsonDom*>(b), true);
    return x.compare(y, cs);
}
}  // namespace

// Sorts ascending by the wrapper's comparison. The order of elements that compare equal is not
// preserved.
void JsonArray::sort(const CharSet* cs) {
    // Insertion into a merge buffer would allocate; a heap sort sorts in place.
    auto less = [cs](JsonDom* a, JsonDom* b) { return dom_compare(a, b, cs) < 0; };
    auto sift = [&](size_t root, size_t n) {
        for (;;) {
            size_t c = 2 * root + 1;
            if (c >= n) return;
            // Picks the greater child, so that a swap leaves the parent at least as great as both
            // children.
            if (c + 1 < n && less(elems_[c], elems_[c + 1])) c++;
            if (!less(elems_[root], elems_[c])) return;
            JsonDom* t = elems_[root];
            elems_[root] = elems_[c];
            elems_[c] = t;
            root = c;
        }
    };
    size_t n = size_;
    // Builds the heap from the last node that has a child: with five elements it starts at index
    // 1, whose children are 3 and 4.
    for (size_t i = n / 2; i-- > 0;) sift(i, n);
    while (n > 1) {
        // The root is the greatest remaining element; it goes to the end, and the shrunken heap is
        // repaired from the top.
        JsonDom* t = elems_[0];
        elems_[0] = elems_[n - 1];
        elems_[n - 1] = t;
        sift(0, --n);
    }
}

// The elements have to be sorted already, by the same comparison without a character set, as
// sort(nullptr) leaves them.
bool JsonArray::binary_search(const JsonDom* value) const {
    size_t lo = 0, hi = size_;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (dom_compare(elems_[mid], value, nullptr) < 0) lo = mid + 1;
        else hi = mid;
    }
    // lo is the first element not less than value, so value not being less than it either means
    // the two are equal.
    return lo < size_ && dom_compare(value, elems_[lo], nullptr) >= 0;
}

// An array passes through unchanged, null stays null and anything else becomes a one-element
// array, 5 turning into [5].
JsonDomPtr wrap_in_array(JsonDomPtr dom) {
    if (!dom) return nullptr;
    if (dom->json_type() == J_ARRAY) return dom;
    JsonDomPtr a(new JsonArray());
    if (static_cast<JsonArray*>(a.get())->append_alias(static_cast<JsonDomPtr&&>(dom))) return nullptr;
    return a;
}

// Two objects merge member by member; every other pair is joined as arrays, so [1, 2] and {"a": 3}
// give [1, 2, {"a": 3}]. Both arguments are used up, the left tree is reused for the result, and
// null reports a failure.
JsonDomPtr merge_doms(JsonDomPtr left, JsonDomPtr right) {
    if (!left || !right) return nullptr;
    if (left->json_type() == J_OBJECT && right->json_type() == J_OBJECT) {
        std::unique_ptr<JsonObject> r(static_cast<JsonObject*>(right.release()));
        if (static_cast<JsonObject*>(left.get())->consume(static_cast<std::unique_ptr<JsonObject>&&>(r)))
            return nullptr;
        return left;
    }
    JsonDomPtr l = wrap_in_array(static_cast<JsonDomPtr&&>(left));
    JsonDomPtr r = wrap_in_array(static_cast<JsonDomPtr&&>(right));
    if (!l || !r) return nullptr;
    std::unique_ptr<JsonArray> ra(static_cast<JsonArray*>(r.release()));
    if (static_cast<JsonArray*>(l.get())->consume(static_cast<std::unique_ptr<JsonArray>&&>(ra))) return nullptr;
    return l;
}

// ---- the wrapper -----------------------------------------------------------------

namespace {
// Callers count on this not returning: after their is_doc_ test they go on to use dom_ as a parsed
// tree.
[[noreturn]] void unsupported(const char* what) {
    lm_raise(3, ERR_UNSUPPORTED_OP, what);
    lm_raise0();
}
}  // namespace

JsonWrapper::JsonWrapper(const JsonWrapper& o) : text_(o.text_), is_doc_(o.is_doc_) {
    if (!o.is_doc_) {
        // A text-form copy is parsed on its own demand.
        return;
    }
    // A borrowed tree is shared by the copy, which must not outlive the tree's owner; an owned
    // tree is cloned.
    if (o.alias_ || !o.dom_) {
        dom_ = o.dom_;
        alias_ = true;
    } else {
        dom_ = o.dom_->clone();
        alias_ = !dom_;
    }
}

JsonWrapper::JsonWrapper(JsonWrapper&& o) noexcept
    : dom_(o.dom_), alias_(o.alias_), text_(static_cast<LMStdString&&>(o.text_)), is_doc_(o.is_doc_) {
    // The source still points at the tree but as a borrower, so only the new wrapper deletes it.
    o.alias_ = true;
}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& o) {
    if (this == &o) return *this;
    // The copy is finished before this wrapper gives anything up, so an error raised while cloning
    // leaves it unchanged.
    JsonWrapper tmp(o);
    return *this = static_cast<JsonWrapper&&>(tmp);
}

JsonWrapper& JsonWrapper::operator=(JsonWrapper&& o) noexcept {
    if (this == &o) return *this;
    if (!alias_) delete dom_;
    dom_ = o.dom_, alias_ = o.alias_, is_doc_ = o.is_doc_;
    text_ = static_cast<LMStdString&&>(o.text_);
    o.alias_ = true;
    return *this;
}

JsonWrapper::~JsonWrapper() {
    if (!alias_) delete dom_;
}

// Parses the text on the first call and keeps the result; the wrapper stays the owner. After a
// failed parse dom_ is null and is_doc_ is set all the same, so the text is not parsed again and
// type reports J_ERROR.
JsonDom* JsonWrapper::to_dom() {
    if (is_doc_) return dom_;
    JsonDomPtr d = JsonDom::parse(text_);
    if (!alias_) delete dom_;
    dom_ = d.release();
    alias_ = !dom_;
    is_doc_ = true;
    return dom_;
}

// The caller owns the returned tree. Text form is parsed anew on each call and the wrapper stays
// in text form.
JsonDomPtr JsonWrapper::clone_dom() {
    if (!is_doc_) return JsonDom::parse(text_);
    return JsonDomPtr(dom_ ? dom_->clone() : nullptr);
}

// Gives up ownership but goes on pointing at the tree. Nothing is parsed here, so a text-form
// wrapper needs to_dom first, the order state_object follows.
JsonDom* JsonWrapper::release() {
    alias_ = true;
    return dom_;
}

int32_t JsonWrapper::type() const {
    if (!is_doc_) unsupported("get json type from string value");
    return dom_ ? dom_->json_type() : J_ERROR;
}

uint32_t JsonWrapper::length() const {
    if (!is_doc_) unsupported("get json length from string value");
    if (!dom_) return 0;
    switch (dom_->json_type()) {
    case J_OBJECT: return (uint32_t)static_cast<JsonObject*>(dom_)->cardinality();
    case J_ARRAY: return (uint32_t)static_cast<JsonArray*>(dom_)->size();
    default: return 1;
    }
}

JsonWrapper JsonWrapper::operator[](size_t index) const {
    // Any non-array answers with a copy of itself, whatever the index. An array element comes back
    // as a borrowed view that lasts only as long as this tree.
    if (type() != J_ARRAY) return *this;
    return JsonWrapper((*static_cast<JsonArray*>(dom_))[index], true);
}

// A missing key and a value that is not an object both give a wrapper around a null tree, not an
// error.
JsonWrapper JsonWrapper::lookup(const char* key, size_t n) const {
    if (!is_doc_) unsupported("lookup json key in string value");
    if (!dom_ || dom_->json_type() != J_OBJECT) return JsonWrapper(nullptr, true);
    return JsonWrapper(static_cast<JsonObject*>(dom_)->get(key, n), true);
}

// In text form this is the raw JSON text; after parsing it is the content of a string node. Pair
// it with get_data_length, which follows the same cases.
const char* JsonWrapper::get_data() const {
    if (!is_doc_) return text_.data();
    if (!dom_ || dom_->json_type() != J_STRING) unsupported("get data from json non-string type");
    return static_cast<JsonString*>(dom_)->value.data();
}

size_t JsonWrapper::get_data_length() const {
    if (!is_doc_) return text_.size();
    if (!dom_ || dom_->json_type() != J_STRING) unsupported("get data length from json non-string type");
    return static_cast<JsonString*>(dom_)->value.size();
}

// These four cast without a check, so the caller has to test type first, as the coercions do.
int64_t JsonWrapper::get_int() const { return static_cast<JsonInt*>(dom_)->value; }
uint64_t JsonWrapper::get_uint() const { return static_cast<JsonUint*>(dom_)->value; }
double JsonWrapper::get_double() const { return static_cast<JsonDouble*>(dom_)->value; }
bool JsonWrapper::get_boolean() const { return static_cast<JsonBoolean*>(dom_)->value; }

bool JsonWrapper::get_decimal_data(uint8_t* out, unsigned& length) const {
    auto* d = static_cast<const JsonDecimal*>(dom_);
    // out must have room for DEC_LEN bytes: all of them are written, zeros after the copied part,
    // and length reports how many were copied.
    length = d->length < DEC_LEN ? d->length : DEC_LEN;
    memset(out, 0, DEC_LEN);
    memcpy(out, d->bytes, length);
    return false;
}

JsonWrapperObjectIterator::JsonWrapperObjectIterator(const JsonWrapper& w, bool begin) {
    if (!w.is_doc_) unsupported("create json object iterator from string value");
    // The node type is not checked, so w has to hold an object, and its tree must outlive the
    // iterator. The end position is the member count.
    obj_ = static_cast<const JsonObject*>(w.dom_);
    pos_ = begin ? 0 : obj_->cardinality();
}

// pos_ must be below the member count. key and value are views into the member, not copies.
void JsonWrapperObjectIterator::initialize_current_member() {
    const JsonObject::Member& m = obj_->member(pos_);
    key = m.key.data();
    key_length = m.key.size();
    value = JsonWrapper(m.value, true);
    loaded = true;
}

// ---- coercions -------------------------------------------------------------------

namespace {
enum { ERR_DATA_FORMAT_ = 71, ERR_DATA_LEN_ = 73 };

// Whether a string's first character after blanks and tabs is '-'.
bool text_negative(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    return i < n && p[i] == '-';
}
}  // namespace

int64_t JsonWrapper::coerce_int(bool raise_errors) const {
    // The level applies only to values out of range; a wrong format is reported through set_error
    // at level 1 whatever raise_errors says.
    int level = raise_errors ? 3 : 1;
    switch (type()) {
    case J_INT: return get_int();
    case J_UINT: {
        // Values at or above 2^63 saturate: their bits read as a signed
        // integer would turn them negative.
        uint64_t u = get_uint();
        if (u > (uint64_t)INT64_MAX) {
            lm_raise(level, ERR_DATA_LEN_);
            return INT64_MAX;
        }
        return (int64_t)u;
    }
    case J_DOUBLE: {
        double x = get_double();
        // NaN has to be caught first: it compares false with both bounds below and would reach the
        // integer cast, which is undefined for it.
        if (std::isnan(x)) {
            lm_raise(level, ERR_DATA_LEN_);
            return 0;
        }
        if (x <= -9223372036854775808.0) {
            lm_raise(level, ERR_DATA_LEN_);
            return INT64_MIN;
        }
        // The bound is 2^63 - 1024, the largest double below 2^63, and it saturates too. Whatever
        // gets past both tests therefore fits the cast.
        if (x >= 9223372036854774784.0) {
            lm_raise(level, ERR_DATA_LEN_);
            return INT64_MAX;
        }
        // Rounds by the current mode, by default to the nearest with ties to even: 2.5 gives 2 and
        // 3.5 gives 4.
        return (int64_t)std::nearbyint(x);
    }
    case J_STRING: {
        const char* p = get_data();
        // end goes in pointing just past the text, which is the only length the call is given.
        char* end = const_cast<char*>(p) + get_data_length();
        int err = 0;
        int64_t v = lm_strtoll10(p, &end, &err);
        if (err == 1) {
            lm_raise(level, ERR_DATA_LEN_);
            return v;
        }
        if (err == 2) {
            set_error(1, ERR_DATA_FORMAT_);
            return 0;
        }
        return v;
    }
    case J_BOOLEAN: return get_boolean() ? 1 : 0;
    default: set_error(1, ERR_DATA_FORMAT_); return 0;
    }
}

double JsonWrapper::coerce_real() const {
    switch (type()) {
    case J_INT: return (double)get_int();
    case J_UINT: return (double)get_uint();
    case J_DOUBLE: return get_double();
    case J_STRING: {
        const char* p = get_data();
        size_t n = get_data_length();
        while (n && (*p == ' ' || *p == '\t')) p++, n--;
        // from_chars accepts neither leading blanks nor a plus sign, so both are stripped
        // beforehand.
        if (n && *p == '+') p++, n--;
        double v = 0;
        auto r = std::from_chars(p, p + n, v);
        // A number out of range leaves v at 0. Trailing characters are reported but the number
        // before them still counts: "12abc" returns 12.
        if (r.ec == std::errc::result_out_of_range) set_error(1, ERR_DATA_LEN_);
        else if (r.ec != std::errc() || r.ptr != p + n) set_error(1, ERR_DATA_FORMAT_);
        return v;
    }
    case J_BOOLEAN: return get_boolean() ? 1.0 : 0.0;
    default: set_error(1, ERR_DATA_FORMAT_); return 0.0;
    }
}

void JsonWrapper::coerce_decimal(uint8_t* out, int32_t typmod) const {
    memset(out, 0, DEC_LEN);
    int rc = DEC_OK;
    // The sign is noted before converting, because an overflow replaces out with nines that need
    // it.
    bool negative = false;
    switch (type()) {
    case J_INT:
        negative = get_int() < 0;
        rc = i82numeric(get_int(), out, typmod);
        break;
    case J_UINT: {
        uint64_t u = get_uint();
        if (u <= (uint64_t)INT64_MAX) {
            rc = i82numeric((int64_t)u, out, typmod);
        } else {
            // i82numeric takes a signed value, so anything above INT64_MAX travels as decimal
            // text; its 20 digits at most fit the buffer.
            char buf[24];
            int n = snprintf(buf, sizeof buf, "%llu", (unsigned long long)u);
            rc = str2numeric(buf, n, out, typmod);
        }
        break;
    }
    case J_DOUBLE:
        negative = get_double() < 0;
        rc = r82numeric(get_double(), out, typmod);
        break;
    case J_STRING:
        negative = text_negative(get_data(), get_data_length());
        rc = str2numeric(get_data(), (int)get_data_length(), out, typmod);
        break;
    case J_BOOLEAN: rc = i12numeric(get_boolean() ? 1 : 0, out, typmod); break;
    // Arrays, objects and the other types not listed leave out as the zero bytes set at the start.
    default: set_error(1, ERR_DATA_FORMAT_); return;
    }
    if (rc == DEC_NAN) {
        set_error(1, ERR_DATA_FORMAT_);
        memset(out, 0, DEC_LEN);
    } else if (rc == DEC_OVERFLOW) {
        set_error(1, ERR_DATA_LEN_);
        // The largest magnitude the target holds, with the source's sign;
        // without a typmod that is 38 nines.
        int prec = typmod > 0 ? (typmod >> 16) & 0xFFFF : DEC_MAX_PREC;
        int scale = typmod > 0 ? typmod & 0xFFFF : 0;
        // Falling back to scale 0 keeps prec - scale from going negative in the loop below.
        if (scale == 0xFFFF || scale > prec) scale = 0;
        char buf[DEC_MAX_TEXT + 4];
        int n = 0;
        // A typmod of 327682 is precision 5 and scale 2, so the text built here is 999.99, or
        // -999.99 for a negative source.
        if (negative) buf[n++] = '-';
        for (int i = 0; i < prec - scale; i++) buf[n++] = '9';
        if (scale) {
            buf[n++] = '.';
            for (int i = 0; i < scale; i++) buf[n++] = '9';
        }
        memset(out, 0, DEC_LEN);
        str2numeric(buf, n, out, typmod > 0 ? typmod : -1);
    }
}
