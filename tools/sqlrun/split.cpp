// Statement splitting and table layout of the SQL runner (no server needed).
#include "tools/sqlrun/sqlrun.h"

#include <cctype>
#include <cstdint>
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
            // Punctuation becomes a word of one character, which is how opens_block can compare a
            // word with ";". A quote is such a word too, so the text of a literal comes out as
            // ordinary words.
            w.push_back(std::string(1, t[i++]));
        }
    }
    return w;
}

// A text of blanks alone gives an empty string, as b then meets e.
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
    // The end of the text counts as a line end, so a '/' in the last position is accepted and
    // *next becomes s.size(). On a false return *next is not written.
    if (j < s.size() && s[j] != '\n') return false;
    *next = j < s.size() ? j + 1 : j;
    return true;
}

}  // namespace

// Decides whether semicolons inside the text belong to it. take_statements asks this of the text
// gathered so far, before the semicolon is added: "BEGIN" alone answers false and ends there,
// while "BEGIN x := 1" answers true and runs on to a slash line.
bool opens_block(const std::string& text) {
    // Eight words leave room for CREATE OR REPLACE, a few modifiers and the kind. Leading comments
    // do not count, since first_words skips them.
    std::vector<std::string> w = first_words(text, 8);
    if (w.empty()) return false;
    if (w[0] == "DECLARE") return true;
    if (w[0] == "BEGIN") {
        // BEGIN, BEGIN WORK, BEGIN TRANSACTION ... are transaction statements.
        return w.size() > 1 && w[1] != ";" && w[1] != "WORK" && w[1] != "TRANSACTION" && w[1] != "TRAN";
    }
    if (w[0] != "CREATE") return false;
    size_t k = 1;
    if (k + 1 < w.size() && w[k] == "OR" && w[k + 1] == "REPLACE") k += 2;
    // CREATE OR REPLACE FORCE PROCEDURE ...: the words that may stand
    // between CREATE [OR REPLACE] and the kind.
    while (k < w.size() && (w[k] == "FORCE" || w[k] == "NOFORCE" || w[k] == "EDITIONABLE" || w[k] == "NONEDITIONABLE"))
        k++;
    // CREATE with no kind after it yet is not a block. The tests above check k against the size
    // for the same reason: the text may stop after any word.
    if (k >= w.size()) return false;
    static const char* const kinds[] = {"PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"};
    for (const char* kind : kinds)
        if (w[k] == kind) return true;
    return false;
}

// Appends the finished statements of s to out and returns how many bytes they took, so that a
// caller reading piecemeal can keep the rest and call again with more text. No state survives
// between calls: an unfinished statement is scanned again from its start. first_line is the line
// number of s[0], and line_start tells whether s[0] begins a line.
size_t take_statements(const std::string& s, bool at_end, int first_line, bool line_start,
                       std::vector<Statement>* out) {
    std::string cur;
    int line = first_line;  // the line of s[i]
    int start_line = 0;     // the line of cur's first non-blank byte; 0 while it has none
    size_t consumed = 0;
    auto append = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++) {
            // The start is noted before the newline is counted. For "\n\nSELECT 1;" with
            // first_line 1, the two newlines raise line to 3 and the S then sets start_line to 3.
            // A leading comment counts as non-blank here.
            if (!start_line && !isspace((unsigned char)s[k])) start_line = line;
            if (s[k] == '\n') line++;
        }
        cur.append(s, from, to - from);
    };
    // Ends the current statement. end is the position after its terminator and becomes the return
    // value, even when nothing is pushed because the text holds just blanks and comments. A block
    // keeps its last semicolon, as that belongs to its END.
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
        // Tested before anything else, as a '/' alone on its line ends a block as well as a plain
        // statement. "BEGIN x := 1; END;\n/\n" gives one statement, "BEGIN x := 1; END;". After
        // "SELECT 1;\n/" the slash finds nothing but a newline in cur and pushes nothing.
        if (line_start && slash_line(s, i, &next)) {
            if (next > i && s[next - 1] == '\n') line++;
            emit(!opens_block(cur), next);
            i = next;
            continue;
        }
        char c = s[i];
        // Cleared for whatever follows on this line, so a '/' after other text is taken as
        // division. A newline within a literal or a block comment does not set it again, which
        // keeps a lone '/' in there from ending the statement.
        line_start = false;
        if (c == '\'' || c == '"') {
            size_t e = i + 1;
            // Finds the end of the quoted part, so that semicolons and comment marks inside it are
            // plain text. In 'it''s' the pair in the middle is stepped over and the last quote
            // ends the loop. With no closing quote the literal takes all of s; unless at_end is
            // set, it then stays unconsumed.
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
            // Stops before the newline, which the last branch then appends, setting line_start for
            // the next line.
            e = e == std::string::npos ? s.size() : e;
            append(i, e);
            i = e;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            e = e == std::string::npos ? s.size() : e + 2;
            append(i, e);
            i = e;
        } else if (c == ';' && !opens_block(cur)) {
            // The semicolon is left out of the text but counted as consumed.
            emit(false, i + 1);
            i++;
        } else {
            append(i, i + 1);
            if (c == '\n') line_start = true;
            i++;
        }
    }
    // The last statement needs no terminator at the end of the input. Without at_end the tail
    // stays out of the result, and the returned count stops before it.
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

// Quotes a value that could be misread: the text NULL becomes 'NULL', apart from the bare NULL the
// tables print for a null, and a value that starts with a quote becomes a quoted one with its
// quotes doubled, so 'a' turns into '''a'''. Other values, the empty one included, pass unchanged.
std::string shown_text(const std::string& v) {
    if (v != "NULL" && (v.empty() || v[0] != '\'')) return v;
    std::string o = "'";
    for (char c : v) {
        o += c;
        if (c == '\'') o += c;
    }
    return o + "'";
}

namespace {

// The code point starting at s[i] (a byte that starts no valid sequence is
// taken as itself); *len its bytes.
uint32_t code_point(const std::string& s, size_t i, size_t* len) {
    unsigned char c = (unsigned char)s[i];
    // The high bits of the first byte give the length of the UTF-8 sequence. A stray continuation
    // byte falls through to 1, so *len is at least 1 and callers that step by it move on.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below within s.
    if (i + (size_t)n > s.size()) n = 1;
    uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + (size_t)k];
        if ((d & 0xC0) != 0x80) {
            *len = 1;
            return c;
        }
        // Each continuation byte adds six bits. For C3 A9 the first byte leaves 3, and 3 << 6 |
        // 0x29 gives 0xE9.
        v = v << 6 | (d & 0x3F);
    }
    *len = (size_t)n;
    return v;
}

// Cells of one code point on a terminal.
int cells(uint32_t c) {
    if (c == 0) return 0;
    // Combining marks, zero-width characters and variation selectors take no cell of their own.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200C ||
        c == 0x200D || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    // East Asian wide and full-width characters and the main emoji ranges take two cells.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

}  // namespace

// Width in terminal cells, not bytes: an "é" of two bytes counts 1, a CJK ideograph of three bytes
// counts 2. Padding must be computed from this, or columns holding such text would not line up.
size_t text_width(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        n += (size_t)cells(code_point(s, i, &len));
        i += len;
    }
    return n;
}

// Shortens a large value for display; max 0 means no limit. For a blob max counts hex digits, for
// text it counts characters, and the note added after the cut is not part of it.
std::string lob_cell(const std::string& v, bool blob, size_t max) {
    static const char hex[] = "0123456789ABCDEF";
    if (blob) {
        // Two digits show one byte, so the limit is halved. With max 10, a value of 8 bytes shows
        // its first 5 and " ...(8 bytes)".
        size_t take = max && v.size() * 2 > max ? max / 2 : v.size();
        std::string o;
        o.reserve(take * 2 + 32);
        for (size_t i = 0; i < take; i++) {
            o += hex[(unsigned char)v[i] >> 4];
            o += hex[(unsigned char)v[i] & 15];
        }
        if (take < v.size()) o += " ...(" + std::to_string(v.size()) + " bytes)";
        return o;
    }
    size_t chars = 0, cut = std::string::npos;
    for (size_t i = 0; i < v.size(); i++) {
        // Continuation bytes are skipped, so chars counts characters and cut falls on the first
        // byte of one. With max 3, "abcd" gives cut 3 and "abc ...(4 characters)". The loop goes
        // on past the cut to get the full count; a text of exactly max characters stays whole.
        if (((unsigned char)v[i] & 0xC0) == 0x80) continue;
        if (max && chars == max && cut == std::string::npos) cut = i;
        chars++;
    }
    if (cut == std::string::npos) return v;
    return v.substr(0, cut) + " ...(" + std::to_string(chars) + " characters)";
}

// Shows the line of statement st that the error text e points to, with a caret under the place.
// For "SELECT a\nFROM tt" and "L2 C5", column 5 is the blank after FROM, so the caret moves on to
// tt and the note reads "near tt". Gives an empty string when e names no place or one beyond the
// last line.
std::string error_place(const std::string& st, const std::string& e) {
    // The first "L<digits> C<digits>" of the text.
    long l = 0, c = 0;
    for (size_t i = 0; i + 3 < e.size(); i++) {
        // An L preceded by a letter or digit is the tail of another word and does not count.
        if (e[i] != 'L' || !isdigit((unsigned char)e[i + 1]) || (i > 0 && isalnum((unsigned char)e[i - 1]))) continue;
        size_t j = i + 1;
        // Reading stops once the number reaches 1000000, so a long run of digits cannot overflow.
        // Any digits left over then fail the test for a blank below.
        long lv = 0;
        while (j < e.size() && isdigit((unsigned char)e[j]) && lv < 1000000) lv = lv * 10 + (e[j++] - '0');
        if (j + 2 >= e.size() || e[j] != ' ' || e[j + 1] != 'C' || !isdigit((unsigned char)e[j + 2])) continue;
        j += 2;
        long cv = 0;
        while (j < e.size() && isdigit((unsigned char)e[j]) && cv < 1000000) cv = cv * 10 + (e[j++] - '0');
        l = lv;
        c = cv;
        break;
    }
    // Lines and columns count from 1; zero means that nothing usable was found.
    if (l <= 0 || c <= 0) return "";
    size_t at = 0;
    for (long k = 1; k < l; k++) {
        at = st.find('\n', at);
        if (at == std::string::npos) return "";
        at++;
    }
    size_t end = st.find('\n', at);
    std::string line = st.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The carriage return of a CRLF line is dropped, as printing it would send the cursor back to
    // the start of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Column c in characters, then the token from the first non-blank on.
    size_t pos = 0;
    // Advances c - 1 characters, each with its continuation bytes, and stops at the line end when
    // the column lies beyond it.
    for (long k = 1; k < c && pos < line.size();) {
        pos++;
        while (pos < line.size() && ((unsigned char)line[pos] & 0xC0) == 0x80) pos++;
        k++;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
    std::string token;
    if (pos < line.size()) {
        size_t q = pos;
        // Bytes with the high bit set count as part of a word, so a name with non-ASCII letters is
        // not cut within a character.
        if (isalnum((unsigned char)line[q]) || line[q] == '_' || ((unsigned char)line[q] & 0x80)) {
            while (q < line.size() && (isalnum((unsigned char)line[q]) || line[q] == '_' || ((unsigned char)line[q] & 0x80)))
                q++;
        } else if (line[q] == '\'' || line[q] == '"') {
            size_t e2 = line.find(line[q], q + 1);
            // A literal not closed on this line is shown up to the line end.
            q = e2 == std::string::npos ? line.size() : e2 + 1;
        } else {
            q++;
        }
        token = line.substr(pos, q - pos);
    }
    // Tabs keep their place under the line; other characters take their cells.
    std::string pad;
    for (size_t i = 0; i < pos;) {
        size_t len = 1;
        uint32_t cp = code_point(line, i, &len);
        if (cp == '\t') pad += '\t';
        else pad += std::string((size_t)cells(cp), ' ');
        i += len;
    }
    // Both lines get the same two blanks in front, so pad alone decides where the caret stands.
    std::string o = "  " + line + "\n  " + pad + "^ ";
    o += token.empty() ? "at the end of the statement" : "near " + token;
    return o + "\n";
}

// Needs rows and nulls to hold an entry for every head in each row. All widths are measured first,
// so the subtraction that pads a cell in line() cannot go below zero.
std::string ResultTable::render() const {
    size_t cols = heads.size();
    std::vector<size_t> w(cols);
    for (size_t c = 0; c < cols; c++) w[c] = text_width(heads[c]);
    // The null flag decides, whatever text the row holds for that cell. Measuring and printing
    // both go through here, so the widths fit what is printed.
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
        // As wide as the " | " between cells, which puts the plus under the bar. Widths 2 and 4
        // give "---+-----".
        if (c) rule += "-+-";
        rule += std::string(w[c], '-');
    }
    o += rule + "\n";
    for (size_t r = 0; r < rows.size(); r++) o += line([&](size_t c) { return cell(r, c); });
    o += rows.size() == 1 ? "(1 row)\n" : "(" + std::to_string(rows.size()) + " rows)\n";
    return o;
}

// Prints one "head | value" line per column under a heading for each record. The heads are padded
// to the widest one, so the bars line up.
std::string ResultTable::render_expanded() const {
    size_t w = 0;
    for (const std::string& h : heads) w = std::max(w, text_width(h));
    std::string o;
    for (size_t r = 0; r < rows.size(); r++) {
        // "-[ RECORD 1 ]" has 13 characters, so w - 10 more dashes bring it to w + 3, the column
        // where values start. A w of 16 gives 13 + 6 = 19. Narrow heads still get one dash.
        o += "-[ RECORD " + std::to_string(r + 1) + " ]" + std::string(w > 10 ? w - 10 : 1, '-') + "\n";
        for (size_t c = 0; c < heads.size(); c++) {
            std::string v = nulls[r][c] ? std::string("NULL") : rows[r][c];
            o += heads[c] + std::string(w - text_width(heads[c]), ' ') + " | " + v;
            while (!o.empty() && o.back() == ' ') o.pop_back();
            o += "\n";
        }
    }
    o += rows.size() == 1 ? "(1 row)\n" : "(" + std::to_string(rows.size()) + " rows)\n";
    return o;
}

// ---- CSV --------------------------------------------------------------------

bool CsvReader::next(std::vector<std::string>* fields, std::vector<bool>* nulls, int64_t* first_line,
                     std::string* bad) {
    // Reads one record. False means the input ended before its first byte, so a final newline
    // yields no extra record. Malformed quoting still returns true, with the fields read and the
    // reason in *bad; callers have to check both.
    fields->clear();
    nulls->clear();
    bad->clear();
    *first_line = line;
    int c = getc(in);
    if (c == EOF) return false;
    std::string f;
    bool quoted = false;
    auto end_field = [&]() {
        // Quoting separates an empty string from a null: an unquoted empty field is null, "" is an
        // empty text. The configured null text counts as null just when it is unquoted. A blank
        // line therefore gives one null field.
        bool is_null = !quoted && (f.empty() || (!opt.null_text.empty() && f == opt.null_text));
        nulls->push_back(is_null);
        fields->push_back(is_null ? std::string() : f);
        f.clear();
        quoted = false;
    };
    for (;;) {
        if (c == EOF) {
            end_field();
            return true;
        }
        // Counts the byte in c, which was read but not yet counted. End of file is handled before
        // this and adds nothing.
        bytes++;
        // A quote opens a quoted part just at the start of a field; in ab"c it is an ordinary
        // character.
        if (c == opt.quote && f.empty() && !quoted) {
            quoted = true;
            // The quoted part: up to a quote not doubled.
            for (;;) {
                int d = getc(in);
                if (d == EOF) {
                    *bad = "a quoted field runs to the end of the file";
                    end_field();
                    return true;
                }
                bytes++;
                if (d == '\n') line++;
                if (d == opt.quote) {
                    int e = getc(in);
                    if (e == opt.quote) {
                        bytes++;
                        f += (char)d;
                        continue;
                    }
                    // The byte after the closing quote goes back to the outer loop, which counts
                    // and handles it like any other; hence the continue below that skips the read
                    // at the loop's end.
                    c = e;
                    break;
                }
                f += (char)d;
            }
            if (c != EOF && c != opt.delimiter && c != '\n' && c != '\r' && bad->empty())
                *bad = "a character follows the closing quote of a field";
            continue;
        }
        if (c == opt.delimiter) {
            end_field();
        } else if (c == '\n' || c == '\r') {
            // LF, CRLF and a lone CR each end the record. After a CR, a byte that is not LF is
            // pushed back uncounted, for the next call to read.
            if (c == '\r') {
                int d = getc(in);
                if (d == '\n') bytes++;
                else if (d != EOF) ungetc(d, in);
            }
            line++;
            end_field();
            return true;
        } else {
            f += (char)c;
        }
        c = getc(in);
    }
}

// Writes a record in the form CsvReader::next reads. With a comma, double quotes and no null text,
// a null, an empty string and a"b become ,"","a""b". nulls must be as long as values.
std::string csv_line(const std::vector<std::string>& values, const std::vector<bool>& nulls, const CsvOptions& opt) {
    std::string o;
    for (size_t i = 0; i < values.size(); i++) {
        if (i) o += opt.delimiter;
        if (nulls[i]) {
            if (!opt.null_text.empty()) o += opt.null_text;
            continue;
        }
        const std::string& v = values[i];
        // An empty value and one equal to the null text have to be quoted, or they would be read
        // back as nulls. The test for empty comes first because front() and back() need a
        // character.
        bool q = v.empty() || v.front() == ' ' || v.back() == ' ' || (!opt.null_text.empty() && v == opt.null_text);
        for (char c : v)
            if (c == opt.delimiter || c == opt.quote || c == '\n' || c == '\r') q = true;
        if (!q) {
            o += v;
            continue;
        }
        o += opt.quote;
        for (char c : v) {
            if (c == opt.quote) o += opt.quote;
            o += c;
        }
        o += opt.quote;
    }
    return o + "\n";
}

// ---- meta commands -------------------------------------------------------------

const char meta_help_text[] =
    "  \\dt [NAME]      tables (of every schema; NAME: one table, % and _ as in LIKE)\n"
    "  \\d NAME         describe a table: columns, types, NULL, defaults; keys; indexes\n"
    "  \\dv [NAME]      views\n"
    "  \\df [NAME]      procedures and functions\n"
    "  \\dn             schemas\n"
    "  \\x [on|off]     one column per line (expanded) for the rows that follow\n"
    "  \\timing [on|off] each statement's elapsed time\n"
    "  \\copy TABLE FROM 'file.csv' [CSV] [HEADER] [DELIMITER 'c'] [NULL 'text'] [QUOTE 'c']\n"
    "                  load a CSV file through the server's stream import\n"
    "  \\copy (query) TO 'file.csv' [options as above]   write a query's rows as CSV\n"
    "  \\q              leave\n"
    "  \\?              this list\n";

namespace {

// A name of the argument as a quoted literal: upper-cased unless it was
// given in double quotes, its quotes doubled; a schema part "S.T" apart.
std::string name_literal(std::string n) {
    // The length test keeps a lone double quote from being taken as a pair. emp gives 'EMP', while
    // "emp" in double quotes gives 'emp'.
    bool quoted = n.size() >= 2 && n.front() == '"' && n.back() == '"';
    if (quoted) n = n.substr(1, n.size() - 2);
    else
        for (char& c : n) c = (char)toupper((unsigned char)c);
    std::string o = "'";
    for (char c : n) {
        o += c;
        if (c == '\'') o += c;
    }
    return o + "'";
}

// "S.T" cut into its schema and name (the schema empty when not given).
void split_name(const std::string& arg, std::string* schema, std::string* name) {
    size_t dot = arg.find('.');
    // An argument that opens with a double quote is taken whole, so a dot inside a quoted name
    // does not cut it.
    if (dot != std::string::npos && arg.front() != '"') {
        *schema = arg.substr(0, dot);
        *name = arg.substr(dot + 1);
    } else {
        schema->clear();
        *name = arg;
    }
}

}  // namespace

// Turns a command, given without its backslash, into the catalog queries that answer it. An empty
// result means there is nothing to run and *why holds the message; otherwise *why is left alone.
std::vector<std::string> meta_queries(const std::string& cmd, const std::string& arg_in, std::string* why) {
    std::string arg = trim(arg_in), schema, name;
    split_name(arg, &schema, &name);
    // Relies on the alias S for ALL_SCHEMAS, which the queries using it have to keep. The schema
    // must match exactly, while like() takes the name as a pattern and adds no condition when it
    // is empty.
    std::string in_schema = schema.empty() ? "" : " AND S.SCHEMA_NAME = " + name_literal(schema);
    auto like = [&](const char* col) {
        return name.empty() ? std::string() : std::string(" AND ") + col + " LIKE " + name_literal(name);
    };
    const std::string schemas = " JOIN ALL_SCHEMAS S ON S.DB_ID = X.DB_ID AND S.SCHEMA_ID = X.SCHEMA_ID";
    if (cmd == "dt")
        return {"SELECT S.SCHEMA_NAME AS \"SCHEMA\", X.TABLE_NAME AS \"TABLE\", X.RECORD_NUM AS \"ROWS\", "
                "X.CREATE_TIME AS \"CREATED\", X.COMMENTS FROM ALL_TABLES X" + schemas +
                " WHERE X.IS_SYS = FALSE" + like("X.TABLE_NAME") + in_schema + " ORDER BY 1, 2"};
    if (cmd == "dv")
        return {"SELECT S.SCHEMA_NAME AS \"SCHEMA\", X.VIEW_NAME AS \"VIEW\", X.VALID, X.COMMENTS FROM ALL_VIEWS X" +
                schemas + " WHERE X.IS_SYS = FALSE" + like("X.VIEW_NAME") + in_schema + " ORDER BY 1, 2"};
    if (cmd == "df")
        return {"SELECT S.SCHEMA_NAME AS \"SCHEMA\", X.PROC_NAME AS \"NAME\", CASE WHEN X.RET_TYPE IS NULL THEN "
                "'PROCEDURE' ELSE 'FUNCTION' END AS \"KIND\", X.RET_TYPE AS \"RETURNS\", X.LANGUAGE, X.VALID FROM "
                "ALL_PROCEDURES X" + schemas + " WHERE X.IS_SYS = FALSE" + like("X.PROC_NAME") + in_schema +
                " ORDER BY 1, 2"};
    if (cmd == "dn")
        return {"SELECT SCHEMA_NAME AS \"SCHEMA\", USER_ID AS \"OWNER_ID\", COMMENTS FROM ALL_SCHEMAS ORDER BY 1"};
    if (cmd == "d") {
        if (name.empty()) {
            *why = "\\d needs a table name (\\dt lists the tables)";
            return {};
        }
        // Used with IN below, because without a schema the same table name may exist in several.
        // The name is compared with =, so % and _ are no wildcards here.
        const std::string table = "(SELECT T.TABLE_ID FROM ALL_TABLES T JOIN ALL_SCHEMAS S ON S.DB_ID = T.DB_ID AND "
                                  "S.SCHEMA_ID = T.SCHEMA_ID WHERE T.TABLE_NAME = " + name_literal(name) + in_schema +
                                  ")";
        // Three queries: columns, keys, indexes. For NUMERIC the precision and scale share one
        // number: 655362 is 10 * 65536 + 2 and shows as NUMERIC(10,2). A negative SCALE shows the
        // bare type name. The key query uses LEFT JOIN so that keys referring to no other table
        // stay in the result.
        return {
            "SELECT C.COL_NAME AS \"COLUMN\", CASE WHEN C.SCALE < 0 THEN C.TYPE_NAME WHEN C.TYPE_NAME IN "
            "('NUMERIC', 'DECIMAL') THEN C.TYPE_NAME || '(' || TRUNC(C.SCALE / 65536) || ',' || MOD(C.SCALE, 65536) "
            "|| ')' WHEN C.\"VARYING\" = TRUE AND C.TYPE_NAME = 'CHAR' THEN 'VARCHAR(' || C.SCALE || ')' ELSE "
            "C.TYPE_NAME || '(' || C.SCALE || ')' END AS \"TYPE\", CASE WHEN C.NOT_NULL = TRUE THEN 'NOT NULL' ELSE "
            "'' END AS \"NULL\", C.DEF_VAL AS \"DEFAULT\", C.COMMENTS FROM ALL_COLUMNS C WHERE C.TABLE_ID IN " +
                table + " AND (C.IS_HIDE IS NULL OR C.IS_HIDE = FALSE) AND (C.DELETED IS NULL OR C.DELETED = FALSE) "
                        "ORDER BY C.COL_NO",
            "SELECT K.CONS_NAME AS \"KEY\", CASE K.CONS_TYPE WHEN 'P' THEN 'PRIMARY KEY' WHEN 'U' THEN 'UNIQUE' WHEN "
            "'F' THEN 'FOREIGN KEY' WHEN 'C' THEN 'CHECK' ELSE K.CONS_TYPE END AS \"KIND\", K.DEFINE AS \"ON\", "
            "CASE WHEN K.CONS_TYPE = 'F' THEN RS.SCHEMA_NAME || '.' || RT.TABLE_NAME ELSE '' END AS \"REFERENCES\" "
            "FROM ALL_CONSTRAINTS K LEFT JOIN ALL_TABLES RT ON RT.DB_ID = K.DB_ID AND RT.TABLE_ID = K.REF_TABLE_ID "
            "LEFT JOIN ALL_SCHEMAS RS ON RS.DB_ID = RT.DB_ID AND RS.SCHEMA_ID = RT.SCHEMA_ID WHERE K.TABLE_ID IN " +
                table + " ORDER BY K.CONS_TYPE, K.CONS_NAME",
            "SELECT I.INDEX_NAME AS \"INDEX\", CASE WHEN I.IS_PRIMARY = TRUE THEN 'PRIMARY' WHEN I.IS_UNIQUE = TRUE "
            "THEN 'UNIQUE' ELSE '' END AS \"KIND\", I.KEYS AS \"ON\", I.VALID FROM ALL_INDEXES I WHERE I.TABLE_ID IN " +
                table + " ORDER BY I.INDEX_NAME"};
    }
    *why = "unknown command \\" + cmd + " (\\? lists them)";
    return {};
}

// Counts the tables that \d would describe, with the same exact match on name and schema. A count
// of 0 tells a missing table from one that merely has no keys or indexes; without a schema the
// count can exceed 1.
std::string meta_table_count(const std::string& arg_in) {
    std::string schema, name;
    split_name(trim(arg_in), &schema, &name);
    return "SELECT COUNT(*) FROM ALL_TABLES T JOIN ALL_SCHEMAS S ON S.DB_ID = T.DB_ID AND S.SCHEMA_ID = T.SCHEMA_ID "
           "WHERE T.TABLE_NAME = " + name_literal(name) +
           (schema.empty() ? "" : " AND S.SCHEMA_NAME = " + name_literal(schema));
}
