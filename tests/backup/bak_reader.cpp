/*
 * Takes a backup file apart: bak_parse walks its bytes into named entries, bak_plain turns one
 * entry's raw body into plain bytes, and bak_attr, bak_rows and bak_table decode those. The
 * decoders share a cursor that get and get_tagged move past each value they read. Integers are
 * copied in the host's byte order. Malformed input stops the decoding, and what was read before
 * that point stays in the output.
 */
#include "tests/backup/bak_reader.h"

#include <lz4.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "sources/crypto/turing.h"

namespace {

template <class T>
bool get(const std::string& s, size_t& pos, T& v) {
    if (pos + sizeof(T) > s.size()) return false;
    memcpy(&v, s.data() + pos, sizeof(T));
    pos += sizeof(T);
    return true;
}

// Reads 'S', a 4-byte length and that many bytes, so a 3-byte string moves pos by 8. After a
// failure pos may already be past the tag or the length.
bool get_tagged(const std::string& s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != 'S') return false;
    pos++;
    int32_t n;
    if (!get(s, pos, n) || n < 0 || pos + (size_t)n > s.size()) return false;
    out.assign(s, pos, (size_t)n);
    pos += (size_t)n;
    return true;
}

}  // namespace

// The first of duplicate names wins. The pointer goes into entries, so parsing into the same
// BakFile again invalidates it.
const BakEntry* BakFile::find(const std::string& name) const {
    for (const BakEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

void bak_parse(const std::string& bytes, BakFile& out) {
    out.bytes = bytes;
    out.entries.clear();
    out.walked = 0;
    out.zero_word = false;
    size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        uint64_t len;
        memcpy(&len, bytes.data() + pos, 8);
        if (len == 0) {
            out.zero_word = true;
            break;
        }
        // The length counts its own 8 bytes, the 'S' and the 4-byte name length, hence at least
        // 13. With length 20 and a 2-byte name, 5 bytes are left for raw.
        if (len < 13 || pos + len > bytes.size() || bytes[pos + 8] != 'S') break;
        int32_t n;
        memcpy(&n, bytes.data() + pos + 9, 4);
        if (n < 0 || 13 + (uint64_t)n > len) break;
        BakEntry e;
        e.offset = pos;
        e.length = len;
        e.name.assign(bytes, pos + 13, (size_t)n);
        e.raw.assign(bytes, pos + 13 + (size_t)n, len - 13 - (size_t)n);
        out.entries.push_back(e);
        pos += len;
        // Ends after the last whole entry; a closing zero word is not counted.
        out.walked = pos;
    }
}

bool bak_read_file(const std::string& path, BakFile& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    bak_parse(ss.str(), out);
    return true;
}

std::string bak_plain(const std::string& raw, bool compressed, const std::string& key, bool* ok) {
    std::string s = raw;
    if (ok) *ok = true;
    if (!key.empty()) {
        // A fresh keystream per entry: block k serves bytes 3400k to 3400k+3399,
        // byte i using block byte i mod 340.
        TuringState st{};
        int kl = key.size() > 32 ? 32 : (int)key.size();
        turing_key(&st, (const uint8_t*)key.data(), kl);
        turing_IV(&st, nullptr, 0);
        uint8_t block[340];
        turing_gen(&st, block);
        for (size_t i = 0; i < s.size(); i++) {
            // Each 340-byte block is used ten times before the next one is generated.
            if (i > 0 && i % 3400 == 0) turing_gen(&st, block);
            s[i] = (char)(s[i] ^ block[(i % 3400) % 340]);
        }
    }
    if (!compressed) return s;
    std::string out;
    size_t pos = 0;
    while (pos < s.size()) {
        int32_t c, o;
        // Each frame is the compressed size, the plain size, then the compressed bytes. A failure
        // returns the frames already unpacked.
        if (!get(s, pos, c) || !get(s, pos, o) || c <= 0 || o < 0 || pos + (size_t)c > s.size()) {
            if (ok) *ok = false;
            return out;
        }
        std::string block((size_t)o, '\0');
        if (LZ4_decompress_safe(s.data() + pos, block.data(), c, o) != o) {
            if (ok) *ok = false;
            return out;
        }
        out += block;
        pos += (size_t)c;
    }
    return out;
}

bool bak_attr(const std::string& p, BakAttr& out) {
    size_t pos = 0;
    if (!get(p, pos, out.key_flag)) return false;
    if (out.key_flag == 1 && !get_tagged(p, pos, out.digest)) return false;
    // Leftover bytes make the attributes invalid.
    return get(p, pos, out.compress) && pos == p.size();
}

// A negative max_rows reads up to a zero length word; otherwise exactly max_rows rows must be
// present.
bool bak_rows(const std::string& p, size_t& pos, int ncols, int64_t max_rows, std::vector<BakRow>& out) {
    // Two bits per column, rounded up to whole bytes: 5 columns take 2.
    size_t bm = (size_t)(ncols + 3) / 4;
    for (int64_t r = 0; max_rows < 0 || r < max_rows; r++) {
        int64_t len;
        if (!get(p, pos, len)) return false;
        if (len == 0 && max_rows < 0) return true;
        if (len < (int64_t)bm || pos + (size_t)len > p.size()) return false;
        size_t end = pos + (size_t)len;
        const unsigned char* bits = (const unsigned char*)p.data() + pos;
        size_t vpos = pos + bm;
        BakRow row;
        for (int k = 0; k < ncols; k++) {
            // Column 5 has its null bit in byte 1, bit 2, and its long bit in bit 3.
            bool null = bits[k / 4] >> (2 * (k % 4)) & 1;
            bool lng = bits[k / 4] >> (2 * (k % 4) + 1) & 1;
            row.long_len.push_back(lng);
            if (null) {
                // A null has no bytes in the row, but its slot keeps values aligned with the
                // columns.
                row.values.emplace_back();
                continue;
            }
            int64_t n;
            if (lng) {
                int32_t l;
                if (!get(p, vpos, l)) return false;
                n = l;
            } else {
                int16_t l;
                if (!get(p, vpos, l)) return false;
                // Unsigned, so a short length reaches 65535.
                n = (uint16_t)l;
            }
            if (n < 0 || vpos + (size_t)n > end) return false;
            row.values.emplace_back(p.substr(vpos, (size_t)n));
            vpos += (size_t)n;
        }
        if (vpos != end) return false;
        pos = end;
        out.push_back(row);
    }
    return true;
}

BakTable bak_table(const std::string& p, int ncols) {
    BakTable t;
    size_t pos = 0;
    if (!get_tagged(p, pos, t.charset)) return t;
    if (!get_tagged(p, pos, t.ddl)) return t;  // a table always has its text
    if (!bak_rows(p, pos, ncols, -1, t.rows)) return t;
    if (!get(p, pos, t.index_count)) return t;
    if (pos < p.size() && !get_tagged(p, pos, t.index_text)) return t;
    t.end = pos;
    // Only a table that uses up all its bytes is ok.
    t.ok = pos == p.size();
    return t;
}
