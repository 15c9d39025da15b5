#include "tests/support/stream_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "links/native.h"
#include "runtime/big_endian.h"

namespace {

std::string be32s(uint32_t v) {
    char b[4];
    put_be32(b, v);
    return std::string(b, 4);
}

// The body straight onto the socket (enciphered first on a keyed
// connection), so that a reply read on the other thread never shares the
// library's send buffer. Stops at the first failed write: the server may
// end the connection on purpose.
void send_body(RDBC* r, std::string body) {
    int fd = r->sock;
    if (r->encrypted && r->wcipher) lm_encrypt_buff(r, body.data(), (int)body.size());
    size_t off = 0;
    while (off < body.size()) {
        size_t n = body.size() - off < (1u << 20) ? body.size() - off : (1u << 20);
        ssize_t k = ::send(fd, body.data() + off, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        off += (size_t)k;
    }
}

}  // namespace

std::string import_frame(const std::string& row) { return be32s((uint32_t)row.size()) + row; }

std::string load_piece(const std::vector<std::string>& rows) {
    std::string bytes;
    for (const std::string& row : rows) bytes += be32s((uint32_t)row.size()) + row;
    return be32s((uint32_t)rows.size()) + be32s((uint32_t)bytes.size()) + bytes;
}

std::string stream_end() { return std::string(4, '\0'); }

std::string binary_row(const std::vector<std::string>& values, const std::vector<bool>& null,
                       const std::vector<bool>& long_len) {
    std::string bitmap((values.size() + 3) / 4, '\0'), data;
    for (size_t j = 0; j < values.size(); j++) {
        bool is_null = j < null.size() && null[j];
        bool is_long = j < long_len.size() && long_len[j];
        uint8_t bits = is_null ? 1 : is_long ? 2 : 0;
        bitmap[j / 4] = (char)((uint8_t)bitmap[j / 4] | bits << (2 * (j % 4)));
        if (is_null) continue;
        if (is_long) {
            data += be32s((uint32_t)values[j].size());
        } else {
            char b[2];
            put_be16(b, (uint16_t)values[j].size());
            data += std::string(b, 2);
        }
        data += values[j];
    }
    return bitmap + data;
}

std::vector<std::string> StreamRun::warnings() const {
    std::vector<std::string> out;
    for (const WireMsg& m : reply)
        if (m.tag == 'W' && m.body.size() >= 4) out.push_back(std::string(m.body.c_str() + 4));
    return out;
}

std::string StreamRun::warning_row(size_t i) const {
    for (const WireMsg& m : reply) {
        if (m.tag != 'W' || m.body.size() < 4) continue;
        if (i-- > 0) continue;
        size_t text = strlen(m.body.c_str() + 4);
        return m.body.substr(4 + text + 1);
    }
    return "";
}

StreamRun run_stream(RDBC* r, const std::string& sql, int64_t import_no, const std::string& body) {
    StreamRun out;
    try {
        std::string req = wire_request(sql, {});
        r->send(r, req.data(), (int)req.size());
        r->flush(r);
        char tag = 0;
        r->read(r, &tag, 1);
        if (tag != '<') {
            wire_reply_to(r, out.reply, tag);
            return out;
        }
        out.asked = true;
        char b[8];
        put_be64(b, (uint64_t)import_no);
        r->send(r, b, 8);
        r->flush(r);
        r->read(r, b, 8);
        out.position = (int64_t)get_be64((const uint8_t*)b);
    } catch (...) {
        out.closed = true;
        return out;
    }
    std::thread sender(send_body, r, body);
    try {
        wire_reply_to(r, out.reply);
    } catch (...) {
        out.closed = true;
    }
    sender.join();
    if (!out.reply.empty() && out.reply.back().tag != 'K') out.closed = true;
    return out;
}
