/*
 * Loads a log file whole and steps from header to header, decoding integers with le, which gives
 * the same result on any host byte order. Damaged content raises no error here: ended,
 * after_marker and torn tell how the walk stopped. The path functions only build names and do not
 * touch the disk.
 */
#include "tests/capture/dmf_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace dmf {
namespace {

// The caller must have checked that at + width lies within b. Bytes 34 12 (hex) give 0x12 first,
// then 0x1234.
uint64_t le(const std::string& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | (uint8_t)b[at + (size_t)i];
    return v;
}

}  // namespace

File read_file(const std::string& path) {
    File f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.mode = st.st_mode & 0777;
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    f.size = b.size();
    size_t at = 0;
    while (at + 60 <= b.size()) {
        Rec r;
        r.at = at;
        r.tran_id = le(b, at, 8);
        r.action = (int)le(b, at + 8, 1);
        r.parti = (int)le(b, at + 9, 1);
        r.src_nid = (int)le(b, at + 10, 2);
        r.db_id = (int32_t)le(b, at + 12, 4);
        r.deliver_time = le(b, at + 16, 8);
        r.commit_time = le(b, at + 24, 8);
        r.fno = (int32_t)le(b, at + 32, 4);
        r.rsv0 = (uint32_t)le(b, at + 36, 4);
        r.fpos = le(b, at + 40, 8);
        r.obj_id = (int32_t)le(b, at + 48, 4);
        r.lob_num = (int)le(b, at + 52, 2);
        r.rsv1 = (uint32_t)le(b, at + 54, 2);
        r.dat_len = (int32_t)le(b, at + 56, 4);
        // Tested before the length, so a marker's dat_len is kept but not checked, and torn stays
        // 0.
        if (r.action == 127) {
            f.ended = true;
            f.marker = r;
            f.after_marker = b.size() - at - 60;
            return f;
        }
        // The sign test comes first: -1 cast to size_t would wrap the sum and pass the bound. On a
        // break, at still points to this header, so torn counts it too: a 100-byte file whose
        // first record claims 50 bytes gives torn 100.
        if (r.dat_len < 0 || at + 60 + (size_t)r.dat_len > b.size()) break;
        r.data = b.substr(at + 60, (size_t)r.dat_len);
        f.recs.push_back(r);
        at += 60 + (size_t)r.dat_len;
    }
    f.torn = b.size() - at;
    return f;
}

// Numbers are in hex: database 5, partition 1, file 16 gives
// "/DB00000005/DB_00000001_00000010.DMF".
std::string data_path(const std::string& dir, int db, unsigned parti, unsigned fno) {
    char b[64];
    if (db == 0)
        snprintf(b, sizeof b, "/LM_%08X_%08X.DMF", parti, fno);
    else
        snprintf(b, sizeof b, "/DB%08X/DB_%08X_%08X.DMF", (unsigned)db, parti, fno);
    return dir + b;
}

std::string meta_path(const std::string& dir, int db, unsigned parti) {
    char b[64];
    if (db == 0)
        snprintf(b, sizeof b, "/META/LM_%03X.meta", parti);
    else
        snprintf(b, sizeof b, "/DB%08X/META/DB_%03X.meta", (unsigned)db, parti);
    return dir + b;
}

std::string text_of(const Rec& r) {
    if (r.data.size() < 4) return "";
    uint64_t t = le(r.data, 0, 4);
    // t is 64 bits wide, so 4 + t cannot wrap even for a length of 0xFFFFFFFF.
    if (4 + t > r.data.size()) return "";
    return r.data.substr(4, (size_t)t);
}

}  // namespace dmf
