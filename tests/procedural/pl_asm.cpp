// The test assembler; see pl_asm.h.
#include "tests/procedural/pl_asm.h"

#include <cstring>
#include <sstream>

#include "procedural/interpreter/opcodes.h"
#include "types/numeric/decimal.h"

namespace {

// Turns a text listing into the word array and constant pool of a procedure image. Each line is
// split into tokens, then handled as a label, a directive or an instruction; operands become words
// in a per-line buffer that is appended to the code. Label operands go out as zero and are patched
// once every line is read, so jumps may point forward. The procedure finally receives pointers
// into the assembler's own vectors.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ';') break;
        if (isspace((unsigned char)c) || c == ',' || c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
            i++;
            continue;
        }
        if (c == '\'') {
            size_t j = line.find('\'', i + 1);
            if (j == std::string::npos) j = line.size();
            out.push_back(line.substr(i, j - i + 1));
            i = j + 1;
            continue;
        }
        size_t j = i;
        // A comma does not end a token that has begun, so types:5,30 reaches the operand parser
        // whole.
        while (j < line.size() && !isspace((unsigned char)line[j]) && line[j] != '(' && line[j] != ')' &&
               line[j] != '[' && line[j] != ']' && line[j] != '=' && line[j] != ';')
            j++;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Matches whole tokens, case-sensitively, and is asked only about an instruction's operands.
// Quoted text keeps its quotes until it is parsed, so 'TO' still counts as an operand.
bool is_noise(const std::string& t) {
    static const char* const words[] = {"ELSE", "PRECI", "TO", "FROM", "XP", "LVAR_NUM", "ARG_NUM", "PN", "TYPE",
                                        "TID", "VAL_NUM", "ADDR", "PROC_NO", "PNO", "ON", "INDEX"};
    for (const char* w : words)
        if (t == w) return true;
    return false;
}

}  // namespace

// Registered pointers survive from one call to the next, but code, constants and positions are
// rebuilt. A procedure filled by an earlier call points into that storage, so it must no longer be
// used once this runs again.
bool PlAsm::assemble(const std::string& text, Procedure* proc) {
    code.clear();
    consts.clear();
    positions.clear();
    std::map<std::string, int32_t> labels;
    std::vector<std::pair<size_t, std::string>> fixups;
    // Stores a 4-byte length, the data and then spare zero bytes, starting on a multiple of 4.
    // With an empty pool, 'abc' gets offset 0 and takes 4 + 3 + 2 = 9 bytes, so the next constant
    // starts at 12. Offsets are returned because the pool may move as it grows.
    auto add_const = [&](const char* data, int32_t len, int spare) {
        while (consts.size() % 4) consts.push_back(0);
        int32_t off = (int32_t)consts.size();
        consts.resize(consts.size() + 4);
        memcpy(&consts[off], &len, 4);
        consts.insert(consts.end(), data, data + len);
        for (int i = 0; i < spare; i++) consts.push_back(0);
        return off;
    };
    auto operand = [&](const std::string& t, std::vector<int32_t>& w) -> bool {
        if (t[0] == '@') {
            // The line's words are not in code yet, so the final index is the code size plus the
            // words gathered so far: with 4 words emitted and the opcode in w, the operand lands
            // at 5.
            fixups.push_back({code.size() + w.size(), t.substr(1)});
            w.push_back(0);
        } else if (t[0] == '\'') {
            std::string s = t.substr(1, t.size() - 2);
            w.push_back(add_const(s.data(), (int32_t)s.size(), 2));
        } else if (!t.compare(0, 4, "num:")) {
            uint8_t d[DEC_LEN + 1] = {};
            std::string s = t.substr(4);
            if (str2numeric(s.c_str(), (int)s.size(), d, -1) != DEC_OK) return false;
            // Trailing zero bytes are dropped, but at least two bytes are kept.
            int n = DEC_LEN;
            while (n > 2 && d[n - 1] == 0) n--;
            w.push_back(add_const((const char*)d, n, 2));
        } else if (!t.compare(0, 6, "types:")) {
            std::vector<int32_t> ids;
            std::stringstream ss(t.substr(6));
            std::string x;
            while (std::getline(ss, x, ',')) ids.push_back(std::stoi(x));
            w.push_back(add_const((const char*)ids.data(), (int32_t)(ids.size() * 4), 0));
        } else if (!t.compare(0, 4, "i64:") || !t.compare(0, 4, "dbl:") || !t.compare(0, 4, "ptr:")) {
            int64_t v;
            if (t[0] == 'i') v = std::stoll(t.substr(4));
            else if (t[0] == 'd') {
                double d = std::stod(t.substr(4));
                memcpy(&v, &d, 8);
            } else {
                auto it = ptrs.find(t.substr(4));
                if (it == ptrs.end()) return false;
                v = (int64_t)(intptr_t)it->second;
            }
            // Low half first: i64:4294967298 becomes the words 2 and 1.
            w.push_back((int32_t)(uint32_t)v);
            w.push_back((int32_t)(v >> 32));
        } else if (!t.compare(0, 4, "flt:")) {
            float f = std::stof(t.substr(4));
            int32_t b;
            memcpy(&b, &f, 4);
            w.push_back(b);
        } else {
            try {
                // Base 0 accepts 0x for hexadecimal and reads a leading 0 as octal.
                w.push_back((int32_t)std::stoll(t, nullptr, 0));
            } catch (...) {
                return false;
            }
        }
        return true;
    };
    std::stringstream in(text);
    std::string line;
    int32_t src_line = -1;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::vector<std::string> tk = tokens(line);
        if (tk.empty()) continue;
        if (tk[0].back() == ':' && tk.size() == 1) {
            labels[tk[0].substr(0, tk[0].size() - 1)] = (int32_t)code.size();
            continue;
        }
        std::vector<int32_t> w;
        if (tk[0][0] == '.') {
            if (tk[0] == ".line") {
                src_line = std::stoi(tk[1]);
                continue;
            }
            // The count comes from the id and handler pairs: ".extab -1 @h" has three tokens,
            // giving 1.
            if (tk[0] == ".extab") w.push_back((int32_t)(tk.size() - 1) / 2);
            for (size_t i = 1; i < tk.size(); i++)
                if (!operand(tk[i], w)) {
                    error = "line " + std::to_string(lineno) + ": bad operand " + tk[i];
                    return false;
                }
            code.insert(code.end(), w.begin(), w.end());
            continue;
        }
        // Mnemonic: the longest run of leading tokens that names an opcode.
        int32_t op = -1;
        size_t used = 0;
        std::string name;
        for (size_t n = 1; n <= tk.size() && n <= 2; n++) {
            name = n == 1 ? tk[0] : name + " " + tk[n - 1];
            int32_t o = pl_op_by_name(name.c_str());
            if (o >= 0) op = o, used = n;
        }
        if (op < 0) {
            error = "line " + std::to_string(lineno) + ": unknown instruction " + tk[0];
            return false;
        }
        // The tokenizer has already removed the parentheses, so the suffix arrives as two plain
        // tokens. They are cut off here because neither would parse as an operand.
        if (op == OP_IF_NULL && tk.size() >= 2 && tk[tk.size() - 2] == "NO" && tk.back() == "POP") {
            op = OP_IF_NULL_NOPOP;
            tk.resize(tk.size() - 2);
        }
        w.push_back(op);
        for (size_t i = used; i < tk.size(); i++) {
            if (is_noise(tk[i])) continue;
            if (!operand(tk[i], w)) {
                error = "line " + std::to_string(lineno) + ": bad operand " + tk[i];
                return false;
            }
        }
        // The table's width includes the opcode word, so "ADJ_SP 0 0" counts as three.
        if ((int32_t)w.size() != pl_op_tab[op].words) {
            error = "line " + std::to_string(lineno) + ": " + pl_op_tab[op].name + " takes " +
                    std::to_string(pl_op_tab[op].words) + " words, got " + std::to_string(w.size());
            return false;
        }
        if (src_line >= 0) {
            int32_t first = (int32_t)code.size(), last = first + (int32_t)w.size() - 1;
            // Consecutive instructions of one source line share an entry whose last_ip grows. Two
            // 2-word instructions from index 5 give 5 to 6, then 5 to 8. Coming back to a line
            // after another one opens a new entry.
            if (!positions.empty() && positions.back().start == (src_line << 16)) positions.back().last_ip = last;
            else positions.push_back({first, last, src_line << 16, (src_line << 16) | 80});
        }
        code.insert(code.end(), w.begin(), w.end());
    }
    for (auto& f : fixups) {
        auto it = labels.find(f.second);
        if (it == labels.end()) {
            error = "undefined label " + f.second;
            return false;
        }
        code[f.first] = it->second;
    }
    // Padding goes in before the data pointers are taken, since growth can move the storage. The
    // lengths set below leave it out.
    for (int i = 0; i < 2; i++) code.push_back(0);  // spare zero words
    consts.resize(consts.size() + 8, 0);
    code.resize(code.size());  // keep storage stable from here on
    proc->code = code.data();
    proc->code_len = (int32_t)code.size() - 2;
    proc->consts = consts.data();
    proc->consts_len = (int32_t)consts.size() - 8;
    proc->entry = 0;
    proc->pos_num = (int32_t)positions.size();
    proc->positions = positions.empty() ? nullptr : positions.data();
    proc->valid = 1;
    return true;
}
