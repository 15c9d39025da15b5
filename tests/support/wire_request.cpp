/*
 * Turns parameter groups into request bytes and splits the server's reply into tagged messages,
 * which further helpers reduce to tags, error text, rows or counts. A message body keeps its
 * length prefixes, because the row helpers walk those bytes again. Rows carry no column count, so
 * both the reader and the row helpers depend on the description that came earlier in the same
 * reply. The canceller at the end works beside a running call: a byte in its pipe makes the
 * waiting thread itself send the cancel.
 */
#include "tests/support/wire_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "links/native.h"
#include "runtime/big_endian.h"

namespace {

uint32_t get32(const std::string& s, size_t at) { return get_be32((const uint8_t*)s.data() + at); }

std::string be16(uint16_t v) {
    char b[2];
    put_be16(b, v);
    return std::string(b, 2);
}

std::string read_n(RDBC* r, int n) {
    std::string s((size_t)n, '\0');
    // A zero length, as for a NULL value, skips the read.
    if (n > 0) r->read(r, s.data(), n);
    return s;
}

// A 4-byte length and that many bytes, appended to body.
void read_counted(RDBC* r, std::string& body) {
    std::string len = read_n(r, 4);
    body += len;
    body += read_n(r, (int)get32(len, 0));
}

// The column names of a description read in the protocol-201 form.
int32_t read_descr(RDBC* r, std::string& body) {
    std::string n = read_n(r, 4);
    body += n;
    int32_t cols = (int32_t)get32(n, 0);
    for (int32_t i = 0; i < cols; i++) {
        read_counted(r, body);
        // Twelve fixed bytes follow each name; wire_row takes the type id from the first four.
        body += read_n(r, 12);
    }
    return cols;
}

}  // namespace

std::string be32(uint32_t v) {
    char b[4];
    put_be32(b, v);
    return std::string(b, 4);
}

WireParam wire_int(int32_t v) {
    WireParam p;
    p.type = 5;
    p.data = be32((uint32_t)v);
    return p;
}

WireParam wire_bigint(int64_t v) {
    WireParam p;
    p.type = 6;
    char b[8];
    put_be64(b, (uint64_t)v);
    p.data = std::string(b, 8);
    return p;
}

WireParam wire_text(const std::string& s) {
    WireParam p;
    p.type = 30;
    p.data = s;
    return p;
}

WireParam wire_null(int16_t type) {
    WireParam p;
    p.type = type;
    p.null = true;
    return p;
}

// One unnamed wire_int(7) with the text "X" gives '?', length 1, "X", a zero byte, count 1, name
// length 0, kind 0, type 5, length 4 and the value 7.
std::string wire_request(const std::string& text, const std::vector<std::vector<WireParam>>& groups) {
    std::string out = "?" + be32((uint32_t)text.size()) + text + std::string(1, '\0');
    if (groups.empty() || groups[0].empty()) return out + be32(0);
    uint32_t count = (uint32_t)groups[0].size(), g = (uint32_t)groups.size();
    // The group count goes in the upper 16 bits only for bulk: three groups of two parameters give
    // 0x00030002, a single group just 2. The parameter count must therefore fit in 16 bits.
    out += be32((g > 1 ? g << 16 : 0) | count);
    for (const WireParam& p : groups[0]) {
        out += be16((uint16_t)p.name.size()) + p.name + be16((uint16_t)p.kind) + be16((uint16_t)p.type);
        // NULL and an empty value both go out as length 0 with no bytes.
        out += be32(p.null ? 0 : (uint32_t)p.data.size()) + (p.null ? "" : p.data);
    }
    // Later groups repeat only lengths and values, preceded by their total size: a second group of
    // one integer makes a chunk of 4 + 4 = 8 bytes.
    if (g > 1) {
        std::string chunk;
        for (uint32_t i = 1; i < g; i++)
            for (const WireParam& p : groups[i]) chunk += be32(p.null ? 0 : (uint32_t)p.data.size()) + (p.null ? "" : p.data);
        out += be32((uint32_t)chunk.size()) + chunk;
    }
    return out;
}

std::vector<WireMsg> wire_call(RDBC* r, const std::string& text, const std::vector<std::vector<WireParam>>& groups) {
    if (!r) return {};  // no connection: the caller's checks fail on no reply
    std::string req = wire_request(text, groups);
    r->send(r, req.data(), (int)req.size());
    r->flush(r);
    return wire_reply(r);
}

std::vector<WireMsg> wire_reply(RDBC* r, char first) {
    std::vector<WireMsg> out;
    wire_reply_to(r, out, first);
    return out;
}

void wire_reply_to(RDBC* r, std::vector<WireMsg>& out, char first) {
    int32_t cols = 0;
    for (;;) {
        char tag = first;
        // The caller's tag stands in for the first read only; later rounds read their own.
        first = 0;
        if (!tag) r->read(r, &tag, 1);
        WireMsg m{tag, {}};
        switch (tag) {
        // The count stays in force for the rows that follow, until another description replaces
        // it.
        case 'A': cols = read_descr(r, m.body); break;
        case 'R':
            for (int32_t i = 0; i < cols; i++) read_counted(r, m.body);
            break;
        // Laid out like a description, but it leaves the column count for rows untouched.
        case '$': {
            std::string n = read_n(r, 4);
            m.body += n;
            for (uint32_t i = 0; i < get32(n, 0); i++) {
                read_counted(r, m.body);
                m.body += read_n(r, 12);
            }
            break;
        }
        case 'E': case 'F': case 'I': case 'W': case 'M': read_counted(r, m.body); break;
        case 'U': case 'D': m.body = read_n(r, 4); break;
        case 'P': case 'O':
            m.body = read_n(r, tag == 'P' ? 8 : 4);
            read_counted(r, m.body);
            break;
        case '&': m.body = read_n(r, 8); break;
        case 'T': m.body = read_n(r, 16); break;
        case 'K': out.push_back(m); return;
        default:
            // The length of an unknown message can't be told, so nothing after it could be read in
            // step.
            out.push_back({'!', std::string(1, tag)});
            return;
        }
        out.push_back(m);
    }
}

std::string wire_tags(const std::vector<WireMsg>& reply) {
    std::string s;
    for (const WireMsg& m : reply) s += m.tag;
    return s;
}

std::string wire_error(const std::vector<WireMsg>& reply) {
    for (const WireMsg& m : reply)
        if (m.tag == 'E' || m.tag == 'F') {
            // Skips the 4-byte length kept in the body; trailing zero bytes are then dropped.
            std::string t = m.body.substr(4);
            while (!t.empty() && t.back() == '\0') t.pop_back();
            return t;
        }
    return "";
}

std::vector<std::string> wire_row(const WireMsg& row, const WireMsg& descr) {
    std::vector<int32_t> types;
    // Starts past the column count. For a first column named "ID" the type is at 4 + 4 + 2 = 10
    // and the next column at 22.
    size_t at = 4;
    uint32_t cols = get32(descr.body, 0);
    for (uint32_t i = 0; i < cols; i++) {
        at += 4 + get32(descr.body, at);
        types.push_back((int32_t)get32(descr.body, at));
        at += 12;
    }
    std::vector<std::string> out;
    at = 0;
    for (uint32_t i = 0; i < cols; i++) {
        uint32_t n = get32(row.body, at);
        at += 4;
        std::string v = row.body.substr(at, n);
        at += n;
        // An empty text also has length 0 and so shows as "-" too.
        if (n == 0) out.push_back("-");
        else if (types[i] == 5 && n == 4) out.push_back(std::to_string((int32_t)get32(v, 0)));
        else if (types[i] == 6 && n == 8) out.push_back(std::to_string((int64_t)get_be64((const uint8_t*)v.data())));
        else out.push_back(v);
    }
    return out;
}

std::string wire_rows(const std::vector<WireMsg>& reply) {
    std::string out;
    const WireMsg* descr = nullptr;
    for (const WireMsg& m : reply) {
        // Rows before any description are skipped; with several, each row uses the latest.
        if (m.tag == 'A') descr = &m;
        if (m.tag != 'R' || !descr) continue;
        std::vector<std::string> v = wire_row(m, *descr);
        for (size_t i = 0; i < v.size(); i++) out += (i ? "," : "") + v[i];
        out += ";";
    }
    return out;
}

int wire_count(const std::vector<WireMsg>& reply, char tag) {
    int n = 0;
    for (const WireMsg& m : reply) n += m.tag == tag;
    return n;
}

std::vector<std::vector<std::string>> wire_split_rows(const std::string& rows) {
    std::vector<std::vector<std::string>> out;
    // Text after the last ';' is ignored, and a ',' or ';' inside a value would split it.
    for (size_t at = 0, end; (end = rows.find(';', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> f;
        std::string row = rows.substr(at, end - at);
        // The <= keeps an empty last value: "a,;" gives "a" and "".
        for (size_t p = 0, q; p <= row.size(); p = q + 1) {
            q = row.find(',', p);
            if (q == std::string::npos) q = row.size();
            f.push_back(row.substr(p, q - p));
        }
        out.push_back(f);
    }
    return out;
}

namespace {
// Run by the waiting thread when the pipe turns readable.
void send_cancel(RDBC* r) {
    char b[8];
    // Draining the pipe merges cancels that piled up into one '.' sent.
    while (read(r->wake_fd, b, sizeof b) > 0) {
    }
    r->send(r, ".", 1);
    r->flush(r);
}
}  // namespace

WireCanceller::WireCanceller(RDBC* rr) : r(rr) {
    // On failure both descriptors stay -1, which turns cancel() and the destructor into no-ops.
    if (pipe(fds) != 0) return;
    // Without this the draining loop in send_cancel would block once the pipe is empty.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    dl_wait_unbounded(r, fds[0], send_cancel);
}

WireCanceller::~WireCanceller() {
    if (fds[0] < 0) return;
    // The session must stop watching the pipe before its descriptors are closed.
    dl_wait_unbounded(r, 0, nullptr);
    close(fds[0]);
    close(fds[1]);
}

void WireCanceller::cancel() {
    if (fds[1] < 0) return;
    // A pipe too full to take the byte already holds a cancel to send.
    ssize_t n = write(fds[1], "c", 1);
    (void)n;
}
