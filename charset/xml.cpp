// The small XML parser and the character-set definition reader (see xml.h).

#include "charset/xml.h"

#include <cstring>

#include "charset/strutil.h"

namespace {

struct Lex {
    int term;  // one of < > / = ? ! or 'S' string, 'I' ident, 'C' comment, 'E' end
    const char* beg;
    const char* end;
};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* lex_name(int term) {
    switch (term) {
    case '!': return "'!'";
    case '/': return "'/'";
    case '<': return "'<'";
    case '=': return "'='";
    case '>': return "'>'";
    case '?': return "'?'";
    case 'C': return "COMMENT";
    case 'E': return "EOF";
    case 'I': return "IDENT";
    case 'S': return "STRING";
    case 'T': return "TEXT";
    }
    return "UNKNOWN";
}

void trim(Lex* a) {
    while (a->beg < a->end && is_blank(*a->beg)) a->beg++;
    while (a->end > a->beg && is_blank(a->end[-1])) a->end--;
}

int scan(XmlParser* p, Lex* a) {
    while (p->cur < p->end && is_blank(*p->cur)) p->cur++;
    if (p->cur >= p->end) {
        a->beg = a->end = p->end;
        return a->term = 'E';
    }
    a->beg = p->cur;
    if (p->end - p->cur >= 4 && !memcmp(p->cur, "<!--", 4)) {
        for (; p->cur < p->end; p->cur++) {
            if (p->end - p->cur >= 3 && !memcmp(p->cur, "-->", 3)) {
                p->cur += 3;
                break;
            }
        }
        a->end = p->cur;
        return a->term = 'C';
    }
    if (strchr("?=/<>!", *p->cur)) {
        a->term = *p->cur++;
        a->end = p->cur;
        return a->term;
    }
    if (*p->cur == '"' || *p->cur == '\'') {
        char q = *p->cur++;
        a->beg = p->cur;
        while (p->cur < p->end && *p->cur != q) p->cur++;
        a->end = p->cur;
        if (p->cur < p->end) p->cur++;
        trim(a);
        return a->term = 'S';
    }
    while (p->cur < p->end && !strchr("?'\"=/<>", *p->cur) && !is_blank(*p->cur)) p->cur++;
    a->end = p->cur;
    trim(a);
    return a->term = 'I';
}

int call_value(XmlParser* p, const char* s, size_t len) {
    return p->value && p->value(p, s, len) ? 1 : 0;
}

int enter(XmlParser* p, const char* name, size_t len) {
    size_t cur = (size_t)(p->attrend - p->attr);
    if (cur + 1 + len >= sizeof p->attr) {
        strmake(p->errstr, "To deep XML", sizeof p->errstr - 1);
        return 1;
    }
    if (cur) *p->attrend++ = '.';
    memcpy(p->attrend, name, len);
    p->attrend += len;
    *p->attrend = 0;
    return p->enter ? (p->enter(p, p->attr, (size_t)(p->attrend - p->attr)) ? 1 : 0) : 0;
}

int leave(XmlParser* p, const char* name, size_t len) {
    char* e = p->attrend;
    char* s = e;
    while (s > p->attr && s[-1] != '.') s--;
    size_t glen = (size_t)(e - s);
    if (name && (glen != len || memcmp(s, name, len))) {
        char got[32], want[32];
        strmake(got, name, len < 31 ? len : 31);
        strmake(want, s, glen < 31 ? glen : 31);
        lm_snprintf(p->errstr, sizeof p->errstr, "'</%s>' unexpected ('</%s>' wanted)", got, want);
        return 1;
    }
    int rc = p->leave_xml ? (p->leave_xml(p, p->attr, (size_t)(e - p->attr)) ? 1 : 0) : 0;
    p->attrend = s > p->attr ? s - 1 : p->attr;
    *p->attrend = 0;
    return rc;
}

}  // namespace

void lm_xml_parser_create(XmlParser* p) {
    memset(p, 0, sizeof *p);
    p->attrend = p->attr;
}

void lm_xml_parser_free(XmlParser*) {}

void lm_xml_set_enter_handler(XmlParser* p, XmlHandler h) { p->enter = h; }
void lm_xml_set_value_handler(XmlParser* p, XmlHandler h) { p->value = h; }
void lm_xml_set_leave_handler(XmlParser* p, XmlHandler h) { p->leave_xml = h; }
void lm_xml_set_user_data(XmlParser* p, void* data) { p->user_data = data; }

int lm_xml_parse(XmlParser* p, const char* text, size_t len) {
    p->attrend = p->attr;
    p->attr[0] = 0;
    p->beg = p->cur = text;
    p->end = text + len;
    while (p->cur < p->end) {
        Lex a;
        if (*p->cur != '<') {
            a.beg = p->cur;
            while (p->cur < p->end && *p->cur != '<') p->cur++;
            a.end = p->cur;
            trim(&a);
            if (a.end > a.beg && call_value(p, a.beg, (size_t)(a.end - a.beg))) return 1;
            continue;
        }
        if (p->end - p->cur >= 4 && !memcmp(p->cur, "<!--", 4)) {
            scan(p, &a);  // the comment
            continue;
        }
        scan(p, &a);  // '<'
        int question = 0, exclam = 0;
        if (scan(p, &a) == '/') {
            if (scan(p, &a) != 'I') {
                lm_snprintf(p->errstr, sizeof p->errstr, "1: %s unexpected (ident wanted)",
                            lex_name(a.term));
                return 1;
            }
            if (leave(p, a.beg, (size_t)(a.end - a.beg))) return 1;
            scan(p, &a);
        } else {
            if (a.term == '?') {
                question = 1;
                scan(p, &a);
            } else if (a.term == '!') {
                exclam = 1;
                scan(p, &a);
            }
            if (a.term != 'I') {
                lm_snprintf(p->errstr, sizeof p->errstr,
                            "3: %s unexpected (ident or '/' wanted)", lex_name(a.term));
                return 1;
            }
            if (enter(p, a.beg, (size_t)(a.end - a.beg))) return 1;
            scan(p, &a);
            while (a.term == 'I' || a.term == 'S') {
                Lex name = a;
                size_t nlen = (size_t)(name.end - name.beg);
                if (scan(p, &a) == '=') {
                    if (scan(p, &a) != 'S' && a.term != 'I') {
                        lm_snprintf(p->errstr, sizeof p->errstr,
                                    "4: %s unexpected (ident or string wanted)", lex_name(a.term));
                        return 1;
                    }
                    if (enter(p, name.beg, nlen) ||
                        call_value(p, a.beg, (size_t)(a.end - a.beg)) || leave(p, nullptr, 0))
                        return 1;
                    scan(p, &a);
                } else if (a.term == 'I' || a.term == 'S') {
                    // An attribute without a value; the lexeme just read is
                    // the next attribute's name.
                    if (enter(p, name.beg, nlen) || leave(p, nullptr, 0)) return 1;
                } else {
                    break;
                }
            }
            if (a.term == '/') {
                if (leave(p, nullptr, 0)) return 1;
                scan(p, &a);
            }
            if (question) {
                if (a.term != '?') {
                    lm_snprintf(p->errstr, sizeof p->errstr, "6: %s unexpected ('?' wanted)",
                                lex_name(a.term));
                    return 1;
                }
                if (leave(p, nullptr, 0)) return 1;
                scan(p, &a);
            }
            if (exclam && leave(p, nullptr, 0)) return 1;
        }
        if (a.term != '>') {
            lm_snprintf(p->errstr, sizeof p->errstr, "5: %s unexpected ('>' wanted)",
                        lex_name(a.term));
            return 1;
        }
    }
    return 0;
}

const char* lm_xml_error_string(XmlParser* p) { return p->errstr; }

size_t lm_xml_error_pos(XmlParser* p) {
    const char* s = p->cur;
    while (s > p->beg && s[-1] != '\n') s--;
    return (size_t)(p->cur - s);
}

size_t lm_xml_error_lineno(XmlParser* p) {
    size_t n = 0;
    for (const char* s = p->beg; s < p->cur; s++)
        if (*s == '\n') n++;
    return n;
}

// ---------------------------------------------------------------------------
// Character-set definitions

namespace {

enum {
    S_NONE,
    S_CHARSET,
    S_PRIMARY_ID,
    S_BINARY_ID,
    S_CSNAME,
    S_DESCRIPTION,
    S_CTYPE_MAP,
    S_UPPER_MAP,
    S_LOWER_MAP,
    S_UNICODE_MAP,
    S_COLLATION,
    S_COLL_NAME,
    S_COLL_ID,
    S_COLL_FLAG,
    S_COLL_MAP,
    S_RESET,
    S_DIFF1,
    S_DIFF2,
    S_DIFF3,
};

const CsFileSec k_secs[] = {
    {S_NONE, "xml"},
    {S_NONE, "xml.version"},
    {S_NONE, "xml.encoding"},
    {S_NONE, "charsets"},
    {S_NONE, "charsets.max-id"},
    {S_CHARSET, "charsets.charset"},
    {S_PRIMARY_ID, "charsets.charset.primary-id"},
    {S_BINARY_ID, "charsets.charset.binary-id"},
    {S_CSNAME, "charsets.charset.name"},
    {S_NONE, "charsets.charset.family"},
    {S_DESCRIPTION, "charsets.charset.description"},
    {S_NONE, "charsets.charset.alias"},
    {S_NONE, "charsets.charset.ctype"},
    {S_NONE, "charsets.charset.upper"},
    {S_NONE, "charsets.charset.lower"},
    {S_NONE, "charsets.charset.unicode"},
    {S_CTYPE_MAP, "charsets.charset.ctype.map"},
    {S_UPPER_MAP, "charsets.charset.upper.map"},
    {S_LOWER_MAP, "charsets.charset.lower.map"},
    {S_UNICODE_MAP, "charsets.charset.unicode.map"},
    {S_COLLATION, "charsets.charset.collation"},
    {S_COLL_NAME, "charsets.charset.collation.name"},
    {S_COLL_ID, "charsets.charset.collation.id"},
    {S_NONE, "charsets.charset.collation.order"},
    {S_COLL_FLAG, "charsets.charset.collation.flag"},
    {S_COLL_MAP, "charsets.charset.collation.map"},
    {S_RESET, "charsets.charset.collation.rules.reset"},
    {S_DIFF1, "charsets.charset.collation.rules.p"},
    {S_DIFF2, "charsets.charset.collation.rules.s"},
    {S_DIFF3, "charsets.charset.collation.rules.t"},
};

int64_t decimal_value(const char* text, size_t len) {
    char buf[32];
    strmake(buf, text, len < 31 ? len : 31);
    return lm_strtol(buf, nullptr, 10);
}

void copy_text(char* dst, size_t size, const char* text, size_t len) {
    strmake(dst, text, len < size - 1 ? len : size - 1);
}

}  // namespace

const CsFileSec* cs_file_sec(const char* path, size_t len) {
    for (const CsFileSec& s : k_secs)
        if (!strncmp(path, s.str, len) && strlen(s.str) >= len) return &s;
    return nullptr;
}

void fill_uchar(uint8_t* dst, size_t size, const char* text, size_t len) {
    const char* e = text + len;
    size_t n = 0;
    for (const char* s = text; s < e && n < size;) {
        while (s < e && is_blank(*s)) s++;
        const char* t = s;
        while (s < e && !is_blank(*s)) s++;
        if (s == t) break;
        char buf[16];
        strmake(buf, t, (size_t)(s - t) < 15 ? (size_t)(s - t) : 15);
        dst[n++] = (uint8_t)lm_strtoul(buf, nullptr, 16);
    }
}

namespace {

void fill_uint16(uint16_t* dst, size_t size, const char* text, size_t len) {
    const char* e = text + len;
    size_t n = 0;
    for (const char* s = text; s < e && n < size;) {
        while (s < e && is_blank(*s)) s++;
        const char* t = s;
        while (s < e && !is_blank(*s)) s++;
        if (s == t) break;
        char buf[16];
        strmake(buf, t, (size_t)(s - t) < 15 ? (size_t)(s - t) : 15);
        dst[n++] = (uint16_t)lm_strtoul(buf, nullptr, 16);
    }
}

void append_rule(CsLoader* l, const char* op, const char* text, size_t len) {
    char val[16];
    copy_text(val, sizeof val, text, len);
    size_t add = 1 + strlen(op) + 1 + strlen(val);
    if (l->tailoring_len + add > 127) return;
    char* p = l->tailoring + l->tailoring_len;
    p = strxmov(p, " ", op, " ", val, nullptr);
    l->tailoring_len = (size_t)(p - l->tailoring);
}

}  // namespace

int cs_enter(XmlParser* p, const char* path, size_t len) {
    CsLoader* l = (CsLoader*)p->user_data;
    const CsFileSec* s = cs_file_sec(path, len);
    int state = s ? s->state : S_NONE;
    if (state == S_CHARSET) {
        memset(&l->cs, 0, sizeof l->cs);
    } else if (state == S_COLLATION) {
        l->tailoring_len = 0;
        l->tailoring[0] = 0;
    }
    return 0;
}

int cs_leave(XmlParser* p, const char* path, size_t len) {
    CsLoader* l = (CsLoader*)p->user_data;
    const CsFileSec* s = cs_file_sec(path, len);
    if (s && s->state == S_COLLATION && l->add_collation) return l->add_collation(&l->cs);
    return 0;
}

int cs_value(XmlParser* p, const char* text, size_t len) {
    CsLoader* l = (CsLoader*)p->user_data;
    const CsFileSec* s = cs_file_sec(p->attr, (size_t)(p->attrend - p->attr));
    int state = s ? s->state : S_NONE;
    switch (state) {
    case S_PRIMARY_ID: l->cs.index = (uint32_t)decimal_value(text, len); break;
    case S_BINARY_ID: l->cs.binary_number = (uint32_t)decimal_value(text, len); break;
    case S_CSNAME:
        copy_text(l->csname, sizeof l->csname, text, len);
        l->cs.charset_name = l->csname;
        break;
    case S_DESCRIPTION:
        copy_text(l->comment, sizeof l->comment, text, len);
        l->cs.comment = l->comment;
        break;
    case S_CTYPE_MAP:
        fill_uchar(l->ctype, sizeof l->ctype, text, len);
        l->cs.ctype = l->ctype;
        break;
    case S_UPPER_MAP:
        fill_uchar(l->to_upper, sizeof l->to_upper, text, len);
        l->cs.to_upper = l->to_upper;
        break;
    case S_LOWER_MAP:
        fill_uchar(l->to_lower, sizeof l->to_lower, text, len);
        l->cs.to_lower = l->to_lower;
        break;
    case S_UNICODE_MAP:
        fill_uint16(l->tab_to_uni, 256, text, len);
        l->cs.to_unicode = l->tab_to_uni;
        break;
    case S_COLL_NAME:
        copy_text(l->name, sizeof l->name, text, len);
        l->cs.collate_name = l->name;
        break;
    case S_COLL_ID: l->cs.number = (uint32_t)decimal_value(text, len); break;
    case S_COLL_FLAG:
        if (!strncmp("primary", text, len)) l->cs.state |= CS_PRIMARY;
        else if (!strncmp("binary", text, len)) l->cs.state |= CS_BINSORT;
        else if (!strncmp("compiled", text, len)) l->cs.state |= CS_COMPILED;
        break;
    case S_COLL_MAP:
        fill_uchar(l->sort_order, sizeof l->sort_order, text, len);
        l->cs.sort_order = l->sort_order;
        break;
    case S_RESET:
    case S_DIFF1:
    case S_DIFF2:
    case S_DIFF3: {
        static const char* const ops[] = {"&", "<", "<<", "<<<"};
        append_rule(l, ops[state - S_RESET], text, len);
        l->cs.tailoring = l->tailoring;
        break;
    }
    default: break;
    }
    return 0;
}

bool lm_parse_charset_xml(const char* text, size_t len, CsLoader* loader) {
    XmlParser p;
    lm_xml_parser_create(&p);
    lm_xml_set_enter_handler(&p, cs_enter);
    lm_xml_set_value_handler(&p, cs_value);
    lm_xml_set_leave_handler(&p, cs_leave);
    lm_xml_set_user_data(&p, loader);
    int rc = lm_xml_parse(&p, text, len);
    lm_xml_parser_free(&p);
    return rc != 0;
}
