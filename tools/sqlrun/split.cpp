// Statement splitting and table layout of the SQL runner (no server needed).
#include "tools/sqlrun/sqlrun.h"

#include <cctype>
#include <cstring>

namespace {

// The first n words of a text, upper-cased, comments and blanks skipped.
std::vector<std::string> first_words(const std::string& t, size_t n) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < t.size() && w.size() < n) {
        if (isspace((unsigned char)t[i])) {
            i++;
        } else if (t.compare(i, 2, "--") == 0) {
            while (i < t.size() && t[i] != '\n') i++;
        } else if (t.compare(i, 2, "/*") == 0) {
            size_t e = t.find("*/", i + 2);
            i = e == std::string::npos ? t.size() : e + 2;
        } else if (isalnum((unsigned char)t[i]) || t[i] == '_') {
            std::string word;
            while (i < t.size() && (isalnum((unsigned char)t[i]) || t[i] == '_'))
                word += (char)toupper((unsigned char)t[i++]);
            w.push_back(word);
        } else {
            w.push_back(std::string(1, t[i++]));
        }
    }
    return w;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) b++;
    while (e > b && isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

// Only blanks and comments.
bool is_blank(const std::string& s) { return first_words(s, 1).empty(); }

// True when the line starting at i holds only a '/' (and blanks); *next is
// the position after its line end.
bool slash_line(const std::string& s, size_t i, size_t* next) {
    size_t j = i;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) j++;
    if (j >= s.size() || s[j] != '/') return false;
    j++;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) j++;
    if (j < s.size() && s[j] != '\n') return false;
    *next = j < s.size() ? j + 1 : j;
    return true;
}

}  // namespace

bool opens_block(const std::string& text) {
    std::vector<std::string> w = first_words(text, 6);
    if (w.empty()) return false;
    if (w[0] == "DECLARE") return true;
    if (w[0] == "BEGIN") {
        // BEGIN, BEGIN WORK, BEGIN TRANSACTION ... are transaction statements.
        return w.size() > 1 && w[1] != ";" && w[1] != "WORK" && w[1] != "TRANSACTION" && w[1] != "TRAN";
    }
    if (w[0] != "CREATE") return false;
    size_t k = 1;
    if (k + 1 < w.size() && w[k] == "OR" && w[k + 1] == "REPLACE") k += 2;
    if (k >= w.size()) return false;
    static const char* const kinds[] = {"PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"};
    for (const char* kind : kinds)
        if (w[k] == kind) return true;
    return false;
}

size_t take_statements(const std::string& s, bool at_end, int first_line, bool line_start,
                       std::vector<Statement>* out) {
    std::string cur;
    int line = first_line;  // the line of s[i]
    int start_line = 0;     // the line of cur's first non-blank byte; 0 while it has none
    size_t consumed = 0;
    auto append = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++) {
            if (!start_line && !isspace((unsigned char)s[k])) start_line = line;
            if (s[k] == '\n') line++;
        }
        cur.append(s, from, to - from);
    };
    auto emit = [&](bool drop_semicolon, size_t end) {
        std::string t = trim(cur);
        if (drop_semicolon && !t.empty() && t.back() == ';') t.pop_back();
        t = trim(t);
        if (!is_blank(t)) out->push_back({t, start_line ? start_line : line});
        cur.clear();
        start_line = 0;
        consumed = end;
    };
    size_t i = 0;
    while (i < s.size()) {
        size_t next;
        if (line_start && slash_line(s, i, &next)) {
            if (next > i && s[next - 1] == '\n') line++;
            emit(!opens_block(cur), next);
            i = next;
            continue;
        }
        char c = s[i];
        line_start = false;
        if (c == '\'' || c == '"') {
            size_t e = i + 1;
            for (;;) {
                e = s.find(c, e);
                if (e == std::string::npos) {
                    e = s.size();
                    break;
                }
                if (e + 1 < s.size() && s[e + 1] == c) {  // a doubled quote stays inside
                    e += 2;
                    continue;
                }
                e++;
                break;
            }
            append(i, e);
            i = e;
        } else if (s.compare(i, 2, "--") == 0) {
            size_t e = s.find('\n', i);
            e = e == std::string::npos ? s.size() : e;
            append(i, e);
            i = e;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            e = e == std::string::npos ? s.size() : e + 2;
            append(i, e);
            i = e;
        } else if (c == ';' && !opens_block(cur)) {
            emit(false, i + 1);
            i++;
        } else {
            append(i, i + 1);
            if (c == '\n') line_start = true;
            i++;
        }
    }
    if (at_end) emit(!opens_block(cur), s.size());
    return consumed;
}

std::vector<std::string> split_statements(const std::string& s) {
    std::vector<Statement> st;
    take_statements(s, true, 1, true, &st);
    std::vector<std::string> out;
    for (Statement& x : st) out.push_back(std::move(x.text));
    return out;
}

bool blank_statement(const std::string& text) { return is_blank(text); }

std::string shown_text(const std::string& v) {
    if (v != "NULL" && (v.empty() || v[0] != '\'')) return v;
    std::string o = "'";
    for (char c : v) {
        o += c;
        if (c == '\'') o += c;
    }
    return o + "'";
}

size_t text_width(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

std::string ResultTable::render() const {
    size_t cols = heads.size();
    std::vector<size_t> w(cols);
    for (size_t c = 0; c < cols; c++) w[c] = text_width(heads[c]);
    auto cell = [&](size_t r, size_t c) -> std::string {
        return nulls[r][c] ? std::string("NULL") : rows[r][c];
    };
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < cols; c++) w[c] = std::max(w[c], text_width(cell(r, c)));
    auto line = [&](auto get) {
        std::string l;
        for (size_t c = 0; c < cols; c++) {
            if (c) l += " | ";
            std::string t = get(c);
            l += t + std::string(w[c] - text_width(t), ' ');
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        return l + "\n";
    };
    std::string o = line([&](size_t c) { return heads[c]; });
    std::string rule;
    for (size_t c = 0; c < cols; c++) {
        if (c) rule += "-+-";
        rule += std::string(w[c], '-');
    }
    o += rule + "\n";
    for (size_t r = 0; r < rows.size(); r++) o += line([&](size_t c) { return cell(r, c); });
    o += rows.size() == 1 ? "(1 row)\n" : "(" + std::to_string(rows.size()) + " rows)\n";
    return o;
}
