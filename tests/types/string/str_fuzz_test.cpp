// Every string built-in and CHAR operator, called with random arguments in
// UTF-8, GBK and GB18030 sessions: texts mix ASCII, valid multi-byte
// characters of the set, 4-byte characters, stray lead and trail bytes and
// the bytes that mean something to patterns. Under the sanitizers a call
// may raise an error but never read or write outside its buffers, leak or
// crash. LM_FUZZ_CALLS sets the calls per function and set (default 1,000;
// the full run uses 10,000), LM_FUZZ_SEED the random seed.
#include <cstdlib>
#include <random>
#include <vector>

#include "str_test.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"

extern const TypeFamily string_family;

namespace {

struct Fuzz {
    const CharSet* cs;
    std::mt19937 rng;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // One character-sized piece of text of the session set, or a stray byte.
    std::string piece() {
        static const char kSpecial[] = "%_\\'\"., *+?()[]{}|^$0aA \t";
        switch (pick(0, 9)) {
            case 0: return std::string(1, kSpecial[pick(0, (int)sizeof kSpecial - 2)]);
            case 1: return std::string(1, (char)pick(0x80, 0xFF));  // stray high byte
            case 2: return std::string(1, (char)pick(0, 0x7F));
            case 3: case 4: return std::string(1, (char)pick('a', 'd'));
            default: break;
        }
        uint8_t buf[8];
        for (int tries = 0; tries < 20; tries++) {
            uint32_t wc = pick(0, 3) == 0 ? 0x10000 + (uint32_t)pick(0, 0xFFFFF)
                                          : 0x80 + (uint32_t)pick(0, 0xFF7F);
            int n = cs->cset->wc_mb(cs, wc, buf, buf + sizeof buf);
            if (n > 0) return std::string((const char*)buf, (size_t)n);
        }
        return "\x81\x5C";  // a GBK trail byte equal to the backslash
    }

    // The few characters the texts of one call are made of, so that search
    // texts, sets and patterns meet the subject (TRANSLATE of 'aaaa' with a
    // 4-byte replacement, a trail byte trimmed, a pattern that matches).
    std::vector<std::string> alphabet;
    void new_call() {
        alphabet.clear();
        int n = pick(1, 4);
        for (int i = 0; i < n; i++) alphabet.push_back(piece());
    }

    std::string text() {
        std::string s;
        int n = pick(0, 3) == 0 ? pick(0, 40) : pick(0, 8);
        for (int i = 0; i < n; i++) {
            int k = pick(0, 9);
            if (k < 5) s += alphabet[0];  // mostly the first: long runs
            else if (k < 9) s += alphabet[(size_t)pick(0, (int)alphabet.size() - 1)];
            else s += piece();
        }
        return s;
    }

    int64_t number() {
        static const int64_t kEdge[] = {0, 1, -1, 2, 127, -128, 2147483647, -2147483647 - 1};
        if (pick(0, 9) == 0) return kEdge[pick(0, 7)];
        return pick(-5, 30);
    }

    // Fills cell c for a parameter of type `type` (NULL now and then).
    void arg(const std::string& type, LMVar* c) {
        memset(c, 0, sizeof *c);
        if (pick(0, 24) == 0) return;  // NULL
        if (type == "CHAR") {
            std::string s = text();
            if (s.empty()) c->flags = VAR_NOT_NULL;
            else SetData(c, s.data(), (uint32_t)s.size());
        } else if (type == "INTEGER") {
            set_i4(c, (int32_t)number());
        } else if (type == "BIGINT") {
            set_i8(c, number());
        } else if (type == "TINYINT") {
            set_i1(c, (int8_t)pick(-40, 40));
        } else if (type == "NUMERIC") {
            std::string t = std::to_string(number()) + (pick(0, 1) ? ".5" : "");
            uint8_t d[DEC_LEN];
            str2numeric(t.data(), (int)t.size(), d, -1);
            SetData(c, (const char*)d, (uint32_t)numeric_canon_len(d));
        }
    }
};

std::vector<std::string> split(const char* list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = list; *p; p++) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Calls fn `calls` times with arguments of the given types (variadic: the
// last type repeats, 1 to 4 arguments in all).
void hammer(Fuzz& f, SysFunc fn, const std::vector<std::string>& types, bool variadic, int calls) {
    for (int k = 0; k < calls; k++) {
        std::vector<std::string> t = types;
        if (variadic) {
            int n = f.pick(1, 4);
            while ((int)t.size() < n) t.push_back(types.back());
        }
        std::vector<LMVar> cells(t.size() + 1);
        f.new_call();
        for (size_t i = 0; i < t.size(); i++) f.arg(t[i], &cells[i]);
        SysFuncArgs a{(int32_t)t.size(), nullptr, cells.data()};
        LMVar r;
        memset(&r, 0, sizeof r);
        try {
            fn(&a, &r);
        } catch (LMEx&) {
            curr_thd()->err_index = 0;
        }
        ReleaseVar(&r);
        for (size_t i = 0; i < t.size(); i++) ReleaseVar(&cells[i]);
    }
}

TEST(StrFuzz, EveryFunctionOverRandomMultiByteText) {
    const char* env = getenv("LM_FUZZ_CALLS");
    int calls = env ? atoi(env) : 1000;
    const char* seed_env = getenv("LM_FUZZ_SEED");
    uint32_t seed = seed_env ? (uint32_t)strtoul(seed_env, nullptr, 10) : 20261217u;
    for (CharSet* cs : {&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci,
                        &lm_charset_gb18030_chinese_ci}) {
        SessCs s(cs);
        Fuzz f{cs, std::mt19937(seed + cs->index)};
        for (int i = 0; i < string_family.method_num; i++) {
            const MethodDef& m = string_family.methods[i];
            SCOPED_TRACE(std::string(m.name) + " in " + cs->collate_name);
            hammer(f, m.fn, split(m.params), m.argc < 0, calls);
        }
        for (int i = 0; i < string_family.op_num; i++) {
            const OperatorDef& o = string_family.ops[i];
            if (std::string(o.left_name) != "CHAR") continue;
            SCOPED_TRACE(std::string(o.name) + " in " + cs->collate_name);
            hammer(f, o.fn, {"CHAR", "CHAR"}, false, calls);
        }
    }
}

}  // namespace
