// Word splitting: a text cut into the words a full-text index keeps.
//
// By vocabulary: at a multibyte character the jump table is walked over the
// characters' UTF-8 bytes and the longest (or shortest, or both: the mode
// flags) vocabulary word found there is taken; Latin words and numbers are
// looked up upper-cased, a match counting only where no letter follows it,
// and Latin words are kept upper-cased as the split by length keeps them.
// By length: CJK ideographs and full-width letters and digits give
// overlapping grams of word_len characters, other multibyte runs, Latin
// words and numbers one upper-cased word each; full-width punctuation
// separates. Both stop at a NUL byte.
//
// Counting goes through a hash of text length / 4 buckets (at least 2, at
// most 2^22):
// each distinct word once with its occurrences (saturating at 65535), the
// list made of the chains from the highest bucket down, each newest first.
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/index/ftidx.h"

namespace {

const CharSet* session_cs() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

bool is_alpha(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_word_ch(uint8_t c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '.'; }
bool is_num_ch(uint8_t c) { return is_digit(c) || c == '.'; }
uint8_t up(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

// Byte length of the character at p (1 for a single byte).
int char_len(const CharSet* cs, const char* p, const char* e) {
    if (!cs->cset || !cs->cset->ismbchar) return 1;
    uint32_t l = cs->cset->ismbchar(cs, p, e);
    return l > 1 ? (int)l : 1;
}

struct Hash {
    Word** b = nullptr;
    int n = 0;
    Word* list = nullptr;  // uncounted words, in text order
    Word* tail = nullptr;
    bool count;
    Hash(int length, bool c) : count(c) {
        if (!count) return;
        n = length / 4;
        if (n < 2) n = 2;
        // The chains stay short enough past a few million buckets, and the
        // array's size must fit a 32-bit allocation.
        if (n > (1 << 22)) n = 1 << 22;
        b = (Word**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Word*) * (size_t)n));
    }
    ~Hash() {
        if (b) mc_free(b);
    }
    static int bucket_of(const char* p, int len, int n) {
        int32_t h = 0;
        for (int i = 0; i < len; i++)
            if (p[i]) h = (int32_t)((uint32_t)h * 37u) ^ (int32_t)(signed char)p[i];
        return (int)((uint32_t)(h % 1048583) % (uint32_t)n);
    }
    Word* make(char* p, int len, bool owns) {
        Word* w = (Word*)mc_alloc0(curr_mem(), sizeof(Word));
        w->text = p;
        w->len = (uint16_t)len;
        w->occurs = 1;
        w->owns = owns;
        return w;
    }
    // Counts a word whose bytes stay where they are (or owned, freed when
    // the word is already there).
    void add(char* p, int len, bool owns) {
        // A word's length must fit its 16 bits: a longer one would stand for
        // a prefix of itself, so it is left out.
        if (len > 0xFFFF) {
            if (owns) mc_free(p);
            return;
        }
        if (!count) {
            Word* w = make(p, len, owns);
            if (tail)
                tail->next = w;
            else
                list = w;
            tail = w;
            return;
        }
        int k = bucket_of(p, len, n);
        for (Word* w = b[k]; w; w = w->next)
            if (w->len == (uint16_t)len && memcmp(w->text, p, (size_t)(uint16_t)len) == 0) {
                if (w->occurs < 65535) w->occurs++;
                if (owns) mc_free(p);
                return;
            }
        Word* w = make(p, len, owns);
        w->next = b[k];
        b[k] = w;
    }
    Word* result() {
        if (!count) return list;
        Word* head = nullptr;
        Word* last = nullptr;
        for (int k = n - 1; k >= 0; k--)
            for (Word* w = b[k]; w;) {
                Word* nx = w->next;
                w->next = nullptr;
                if (last)
                    last->next = w;
                else
                    head = w;
                last = w;
                w = nx;
            }
        return head;
    }
};

// An upper-cased copy (two NULs after it) counted as its own word.
void add_upper(Hash& h, const CharSet* cs, const char* p, int len) {
    char* c = (char*)mc_alloc(curr_mem(), (uint32_t)len * 3 + 2);
    memcpy(c, p, (size_t)len);
    c[len] = c[len + 1] = 0;
    int l = len;
    if (cs->cset && cs->cset->caseup_str) {
        l = (int)cs->cset->caseup_str(cs, c);
    } else {
        for (int i = 0; i < len; i++) c[i] = (char)up((uint8_t)c[i]);
    }
    h.add(c, l, true);
}

// The UTF-8 bytes of the character at p: the text's own for a UTF-8 session,
// else decoded and encoded; 0 when it cannot be encoded.
int utf8_of(const CharSet* cs, const char* p, int l, const char* e, uint8_t* out) {
    if (cs == &lm_charset_utf8_general_ci || cs == &lm_charset_utf8_bin) {
        memcpy(out, p, (size_t)l);
        return l;
    }
    uint32_t wc = 0;
    if (!cs->cset || !cs->cset->mb_wc) return 0;
    if (cs->cset->mb_wc(cs, &wc, (const uint8_t*)p, (const uint8_t*)e) <= 0) return 0;
    const CharSet* u = &lm_charset_utf8_general_ci;
    int n = u->cset->wc_mb(u, wc, out, out + 8);
    return n > 0 ? n : 0;
}

}  // namespace

void free_words(Word* w) {
    while (w) {
        Word* nx = w->next;
        if (w->owns) mc_free(w->text);
        mc_free(w);
        w = nx;
    }
}

Word* split_text_by_voc_tab(const char* text, int length, const VocableTable* voc, int mode, bool count) {
    if (!text || length <= 0 || !voc) return nullptr;
    const CharSet* cs = session_cs();
    Hash h(length, count);
    const char* e = text + length;
    const char* p = text;
    char* t = (char*)text;
    while (p < e) {
        uint8_t c = (uint8_t)*p;
        if (c == 0) break;
        int l = char_len(cs, p, e);
        if (l > 1) {
            int head = 0;
            const char *first = nullptr, *last = nullptr;
            const char* q = p;
            while (q < e && head >= 0) {
                int ql = char_len(cs, q, e);
                if (q + ql > e) break;
                uint8_t u8[8];
                int n = ql > 1 ? utf8_of(cs, q, ql, e, u8) : (u8[0] = (uint8_t)*q, 1);
                q += ql;
                if (n == 0) continue;  // not encodable: passed over
                for (int i = 0; i < n && head >= 0; i++) head = voc_child(voc, head, u8[i]);
                if (head < 0) break;
                if (voc->heads[head].word < 0) continue;
                if (mode & VOC_SHORTEST) {
                    first = last = q;
                    break;
                }
                if (!first) {
                    first = q;
                    if (mode & VOC_BOTH) h.add(t + (p - text), (int)(q - p), false);
                }
                last = q;
            }
            if (!first) {
                p += l;
                continue;
            }
            if (mode & VOC_SHORTEST) {
                if (!(mode & VOC_BOTH)) h.add(t + (p - text), (int)(first - p), false);
                p = first;
                continue;
            }
            if (!((mode & VOC_BOTH) && first == last)) h.add(t + (p - text), (int)(last - p), false);
            p = (mode & (VOC_BOTH | VOC_LONGEST)) ? first : last;
            continue;
        }
        if (is_alpha(c) || c == '_') {
            const char* q = p;
            if (mode & VOC_LATIN_RUNS) {
                while (q < e && is_word_ch((uint8_t)*q)) q++;
                add_upper(h, cs, p, (int)(q - p));
                p = q;
                continue;
            }
            int head = 0;
            const char* match = nullptr;
            while (q < e && is_word_ch((uint8_t)*q)) {
                head = voc_child(voc, head, up((uint8_t)*q));
                q++;
                if (head < 0) break;
                bool letter_after = q < e && is_alpha((uint8_t)*q);
                if (voc->heads[head].word >= 0 && !letter_after) match = q;
            }
            if (match) {
                add_upper(h, cs, p, (int)(match - p));
                p = match;
            } else {
                p = q;
                while (p < e && is_alpha((uint8_t)*p)) p++;
            }
            continue;
        }
        if (is_num_ch(c)) {
            const char* q = p;
            if (mode & VOC_NUMBER_RUNS) {
                while (q < e && is_num_ch((uint8_t)*q)) q++;
                h.add(t + (p - text), (int)(q - p), false);
                p = q;
                continue;
            }
            int head = 0;
            const char* match = nullptr;
            while (q < e && is_num_ch((uint8_t)*q)) {
                if (head >= 0) head = voc_child(voc, head, (uint8_t)*q);
                q++;
                if (head < 0) continue;  // the run is passed whole
                bool num_after = q < e && is_num_ch((uint8_t)*q);
                if (voc->heads[head].word >= 0 && !num_after) match = q;
            }
            if (match) {
                h.add(t + (p - text), (int)(match - p), false);
                p = match;
            } else {
                p = q;
            }
            continue;
        }
        p++;
    }
    return h.result();
}

namespace {
bool is_gram(uint32_t u) {
    return (u >= 0x4E00 && u <= 0x9FCF) || (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) ||
           (u >= 0xFF41 && u <= 0xFF5A);
}
bool is_punct(uint32_t u) {
    return (u >= 0x2000 && u <= 0x206F) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFF0F) ||
           (u >= 0xFF1A && u <= 0xFF20) || (u >= 0xFF3B && u <= 0xFF40) || (u >= 0xFF5B && u <= 0xFFEF);
}
uint32_t code_of(const CharSet* cs, const char* p, const char* e) {
    uint32_t wc = 0;
    if (!cs->cset || !cs->cset->mb_wc) return 0;
    if (cs->cset->mb_wc(cs, &wc, (const uint8_t*)p, (const uint8_t*)e) <= 0) return 0;
    return wc;
}
}  // namespace

Word* split_text_by_len(const char* text, int length, int word_len, bool) {
    if (!text || length <= 0 || word_len <= 0) return nullptr;
    const CharSet* cs = session_cs();
    Hash h(length, true);
    const char* e = text + length;
    const char* p = text;
    char* t = (char*)text;
    while (p < e) {
        uint8_t c = (uint8_t)*p;
        if (c == 0) break;
        int l = char_len(cs, p, e);
        if (l > 1) {
            uint32_t u = code_of(cs, p, e);
            if (is_gram(u)) {
                const char* q = p + l;
                for (int k = 1; k < word_len && q < e; k++) {
                    int ql = char_len(cs, q, e);
                    if (ql < 2 || !is_gram(code_of(cs, q, e))) break;
                    q += ql;
                }
                h.add(t + (p - text), (int)(q - p), false);
                p += l;
            } else if (is_punct(u)) {
                p += l;
            } else {
                const char* q = p;
                while (q < e) {
                    int ql = char_len(cs, q, e);
                    if (ql < 2) break;
                    q += ql;
                }
                add_upper(h, cs, p, (int)(q - p));
                p = q;
            }
            continue;
        }
        if (is_alpha(c) || c == '_' || is_num_ch(c)) {
            bool word = is_alpha(c) || c == '_';
            const char* q = p;
            while (q < e && (word ? is_word_ch((uint8_t)*q) : is_num_ch((uint8_t)*q))) q++;
            add_upper(h, cs, p, (int)(q - p));
            p = q;
            continue;
        }
        p++;
    }
    return h.result();
}
