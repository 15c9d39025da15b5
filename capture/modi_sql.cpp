// Change rows as SQL text (see modi_sql.h).
#include "capture/modi_sql.h"

#include <cstring>
#include <string>

#include "capture/modi_log.h"
#include "charset/codec.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "types/core/ttype.h"

namespace {

enum { LEN_LOB = 4, NO_IMAGE = 0xFFFF };

// A cursor over the data part that never reads past its end.
struct Cur {
    const uint8_t* p;
    uint32_t at = 0, end;
    bool bad = false;
    bool take(void* out, uint32_t n) {
        if (bad || n > end - at) {
            bad = true;
            return false;
        }
        memcpy(out, p + at, n);
        at += n;
        return true;
    }
    uint16_t u16() {
        uint16_t v = 0;
        take(&v, 2);
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        take(&v, 4);
        return v;
    }
    const uint8_t* bytes(uint32_t n) {
        if (bad || n > end - at) {
            bad = true;
            return nullptr;
        }
        const uint8_t* r = p + at;
        at += n;
        return r;
    }
};

void quote_into(std::string& out, const char* s, size_t n, char q) {
    out += q;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == q) out += q;
        out += s[i];
    }
    out += q;
}

std::string ident(const char* s) { return s ? (std::string) modi_quote_ident(s, (uint32_t)strlen(s)) : "\"\""; }

// The full name "schema.table" of the data part as "schema"."table": the
// table name is known from the description, so a point inside a name never
// moves the split.
std::string full_name(const std::string& full, const ModiMeta* t) {
    std::string out;
    std::string tname = t && t->name ? t->name : "";
    size_t cut;
    if (!tname.empty() && full.size() > tname.size() && full.compare(full.size() - tname.size(), tname.size(), tname) == 0 &&
        full[full.size() - tname.size() - 1] == '.')
        cut = full.size() - tname.size() - 1;
    else
        cut = full.find('.');
    if (cut == std::string::npos) {
        quote_into(out, full.data(), full.size(), '"');
        return out;
    }
    quote_into(out, full.data(), cut, '"');
    out += '.';
    quote_into(out, full.data() + cut + 1, full.size() - cut - 1, '"');
    return out;
}

bool numeric_text(const uint8_t* p, uint32_t n) {
    if (n == 0) return false;
    for (uint32_t i = 0; i < n; i++) {
        char c = (char)p[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    return true;
}

// One value: u16 length (0 NULL), for a large object 4 then u32 count and
// bytes. Appends its literal; false for NULL. A value that does not fit the
// part marks the cursor bad.
bool value(Cur& c, int type, std::string& out) {
    uint16_t len = c.u16();
    if (c.bad || len == 0) return false;
    TType* t = get_type((TypeID)type);
    std::string stored;  // the value's own bytes: the literal routine reads nothing else
    if (t && t->is_lob && len == LEN_LOB) {
        uint32_t n = c.u32();
        const uint8_t* b = c.bytes(n);
        if (!b) return false;
        stored.assign((const char*)&n, 4);
        stored.append((const char*)b, n);
    } else {
        const uint8_t* b = c.bytes(len);
        if (!b) return false;
        stored.assign((const char*)b, len);
        // An empty value travels as one zero byte; variable-length types
        // render it empty ('' for texts).
        if (len == 1 && b[0] == 0 && type != TYPE_NUM && (!t || t->length < 0)) stored.clear();
    }
    if (type == TYPE_NUM) {
        // Row items carry NUMERIC as its decimal text.
        if (numeric_text((const uint8_t*)stored.data(), (uint32_t)stored.size()))
            out += stored;
        else
            out += "null";
        return true;
    }
    if (!t || !t->modify) {
        out += "null";
        return true;
    }
    XString x;
    std::string buf = stored;
    buf.append(8, '\0');  // routines that peek at a terminator stay inside the copy
    char* cursor = buf.data();
    t->modify(x, cursor, (int)stored.size());
    char* lit = x.tostr();
    std::string s = lit ? lit : "";
    if (lit) mc_free(lit);
    if (type >= 10000 && s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        // The array text comes quoted as it is; its inner quotes are doubled here.
        std::string q;
        quote_into(q, s.data() + 1, s.size() - 2, '\'');
        s = q;
    }
    out += s;
    return true;
}

const char* col_name(const ModiMeta* t, uint16_t no) {
    return t && no < t->col_num ? t->col_names[no] : nullptr;
}

std::string rowid_b64(Cur& c) {
    const uint8_t* r = c.bytes(16);
    if (!r) return "";
    char b[32] = {};
    base64_encode(r, 16, b);
    return b;
}

std::string all_columns(const ModiMeta* t) {
    std::string s;
    for (int i = 0; i < t->col_num; i++) {
        if (i) s += ",";
        s += ident(t->col_names[i]);
    }
    return s;
}

// Key terms: " name=literal" or " name IS NULL", joined by " AND".
bool key_terms(Cur& c, const ModiMeta* t, std::string& out) {
    uint16_t k = c.u16();
    for (int i = 0; i < k && !c.bad; i++) {
        uint16_t no = c.u16(), type = c.u16();
        if (c.bad) return false;
        if (i) out += " AND";
        out += " " + ident(col_name(t, no));
        std::string lit;
        if (value(c, type, lit))
            out += "=" + lit;
        else
            out += " IS NULL";
    }
    return !c.bad;
}

// Assignments "name=literal" or "name= null", joined by ","; count first.
bool assignments(Cur& c, const ModiMeta* t, std::string& out, uint16_t n) {
    for (int i = 0; i < n && !c.bad; i++) {
        uint16_t no = c.u16(), type = c.u16();
        if (c.bad) return false;
        if (i) out += ",";
        out += ident(col_name(t, no));
        std::string lit;
        out += value(c, type, lit) ? "=" + lit : std::string("= null");
    }
    return !c.bad;
}

char* dup(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

}  // namespace

char* modi_quote_ident(const char* name, uint32_t len) {
    std::string s;
    quote_into(s, name, len, '"');
    return dup(s);
}

ModiSql modi_render(const ModiMeta* t, int action, const uint8_t* data, int32_t dat_len, bool supplement) {
    ModiSql r{dup(""), nullptr, false};
    Cur c{data, 0, dat_len > 0 ? (uint32_t)dat_len : 0u};
    if (action >= 1 && action <= 3) {
        if (!t) {
            r.meta_err = true;
            return r;
        }
        std::string rid = rowid_b64(c);
        uint16_t nl = c.u16();
        const uint8_t* nb = c.bytes(nl);
        if (!nb) {
            r.meta_err = true;
            return r;
        }
        std::string name = full_name(std::string((const char*)nb, nl), t);
        std::string sql, undo;
        bool has_undo = false;
        if (action == 1) {
            uint16_t n = c.u16();
            if (n != t->col_num) c.bad = true;  // values and names out of step
            std::string vals;
            for (int i = 0; i < t->col_num && !c.bad; i++) {
                uint16_t type = c.u16();
                if (i) vals += ",";
                std::string lit;
                vals += value(c, type, lit) ? lit : std::string("null");
            }
            sql = "INSERT INTO " + name + " ( " + all_columns(t) + " ) VALUES (" + vals + ")";
            if (supplement) {
                has_undo = true;
                undo = "DELETE FROM " + ident(t->name) + " WHERE ROWID='" + rid + "'";
            }
        } else if (action == 2) {
            c.u16();  // column count of the new row
            std::string where = " WHERE";
            key_terms(c, t, where);
            uint16_t u = c.u16();
            std::string set;
            assignments(c, t, set, u);
            sql = "UPDATE " + name + " SET " + set + where;
            uint16_t s = c.u16();
            if (supplement && s != NO_IMAGE && !c.bad) {
                std::string before;
                assignments(c, t, before, s);
                has_undo = true;
                undo = "UPDATE " + name + " SET " + before + " WHERE ROWID='" + rid + "'";
            }
        } else {
            std::string where = " WHERE";
            key_terms(c, t, where);
            sql = "DELETE FROM " + name + where;
            uint16_t s = c.u16();
            if (supplement && s != NO_IMAGE && !c.bad) {
                std::string vals;
                for (int i = 0; i < s && !c.bad; i++) {
                    uint16_t type = c.u16();
                    if (i) vals += ",";
                    std::string lit;
                    vals += value(c, type, lit) ? lit : std::string("null");
                }
                has_undo = true;
                undo = "INSERT INTO " + name + " ( " + all_columns(t) + " ) VALUES (" + vals + ")";
            }
        }
        if (c.bad) {
            r.meta_err = true;
            return r;
        }
        r.sql = dup(sql);
        if (has_undo) r.undo = dup(undo);
        return r;
    }
    bool text = (action >= 8 && action <= 13) || action == 15 || action == 16 || action == 19 || action == 20;
    if (!text) return r;
    uint32_t n = c.u32();
    const uint8_t* b = c.bytes(n);
    if (!b) {
        r.meta_err = true;
        return r;
    }
    char* s = (char*)mc_alloc(curr_mem(), n + 1);
    memcpy(s, b, n);
    s[n] = 0;
    r.sql = s;
    return r;
}
