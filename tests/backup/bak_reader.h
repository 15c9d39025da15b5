// An independent reader of backup files, written from the file format alone:
// it shares no code with the server's writer (only the cipher routine and
// LZ4, which both sides call as libraries). Tests read what BACKUP wrote
// with it and judge the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BakEntry {
    std::string name;
    uint64_t offset = 0;  // of the length word
    uint64_t length = 0;  // the whole entry
    std::string raw;      // payload bytes as in the file
};

struct BakFile {
    std::string bytes;
    std::vector<BakEntry> entries;
    uint64_t walked = 0;       // bytes covered by finished entries
    bool zero_word = false;    // the walk ended at a length word 0
    const BakEntry* find(const std::string& name) const;
};

// Reads and walks a file; false when it cannot be read.
bool bak_read_file(const std::string& path, BakFile& out);
void bak_parse(const std::string& bytes, BakFile& out);

// A payload made plain: deciphered with a fresh keystream when key is not
// empty, then LZ4 blocks decoded when compressed. ok false on a bad block.
std::string bak_plain(const std::string& raw, bool compressed, const std::string& key, bool* ok = nullptr);

struct BakAttr {
    int32_t key_flag = -1;
    std::string digest;
    int32_t compress = -1;
};
bool bak_attr(const std::string& payload, BakAttr& out);

struct BakRow {
    std::vector<std::optional<std::string>> values;
    std::vector<bool> long_len;  // the 4-byte length bit
};

struct BakTable {
    std::string charset;
    std::string ddl;  // CREATE TABLE text with "%s"
    std::vector<BakRow> rows;
    int32_t index_count = -1;
    std::string index_text;
    bool ok = false;
    size_t end = 0;  // bytes consumed
};
// A table entry's plain payload with ncols live columns.
BakTable bak_table(const std::string& payload, int ncols);
// Row records from pos up to a length word 0 (or, with max_rows >= 0, that
// many rows); pos is moved past them.
bool bak_rows(const std::string& p, size_t& pos, int ncols, int64_t max_rows, std::vector<BakRow>& out);
