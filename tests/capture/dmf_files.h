// An independent reader of the change-log files, written from the file
// format alone (it shares no code with the server's writer): data files are
// records of a 60-byte little-endian header and DAT_LEN data bytes, ended by
// a header of ACTION 127 once the file is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmf {

struct Rec {
    uint64_t at = 0;  // offset of the header in its file
    uint64_t tran_id = 0;
    int action = 0;
    int parti = 0;
    int src_nid = 0;
    int32_t db_id = 0;
    uint64_t deliver_time = 0;
    uint64_t commit_time = 0;
    int32_t fno = 0;
    uint32_t rsv0 = 0;
    uint64_t fpos = 0;
    int32_t obj_id = 0;
    int lob_num = 0;
    uint32_t rsv1 = 0;
    int32_t dat_len = 0;
    std::string data;
};

struct File {
    bool exists = false;
    uint64_t size = 0;
    std::vector<Rec> recs;    // the records before any end-of-file marker
    bool ended = false;       // an end-of-file marker was read
    Rec marker;
    uint64_t after_marker = 0;  // bytes after the marker (0 in a sound file)
    uint64_t torn = 0;          // bytes at the end that do not form a record
    uint32_t mode = 0;          // permission bits
};

File read_file(const std::string& path);
// OS paths under the "/MODI" directory dir.
std::string data_path(const std::string& dir, int db, unsigned parti, unsigned fno);
std::string meta_path(const std::string& dir, int db, unsigned parti);
// The text of a text item (its length-prefixed first part).
std::string text_of(const Rec& r);

}  // namespace dmf
