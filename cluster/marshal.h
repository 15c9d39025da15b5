// Writing and reading the payload of an inter-node call message (remote
// function calls, multi-node calls, batch calls): a 48-byte header, then the
// payload. A writer grows the message over as many transport buffers as it
// needs, copying the header into each continuation buffer; the receiver
// joins the chain before reading. Integers are in host order, unaligned.
//
// Readers check every length against the joined message: a field that runs
// past it, or a data item whose length does, raises ERR_DATA_FORMAT (a
// message from another node is outside input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cluster/msg.h"

struct LMVar;

enum { CALL_HEAD = 48, CALL_CURSOR_AT = 0x20, MSG_DATA_MAX = 65535 };

// The writer's state: the first buffer (the one posted) and the one being
// filled, with its cursor.
struct MsgWriter {
    MsgBuff* first = nullptr;
    MsgBuff* cur = nullptr;
    int32_t cursor = 0;

    // A fresh message of kind on a buffer of the allocator's choice.
    void begin(int kind);
    // Takes a continuation buffer now.
    void append_buff();
    void put_any(const void* data, int32_t len);
    void put_u1(uint8_t v) { put_fixed(&v, 1); }
    void put_bool(bool v) { put_u1(v ? 1 : 0); }
    void put_u2(uint16_t v) { put_fixed(&v, 2); }
    void put_i2(int16_t v) { put_fixed(&v, 2); }
    void put_i4(int32_t v) { put_fixed(&v, 4); }
    void put_u4(uint32_t v) { put_fixed(&v, 4); }
    void put_u8(uint64_t v) { put_fixed(&v, 8); }
    // u16 length, then the bytes; a length above 65,535 is refused before
    // anything is written (ERR_DATA_FORMAT).
    void put_data(const void* data, int32_t len);
    // A value cell: u16 32, its image, and for an out-of-line cell u16 length
    // and the data (above 65,535 bytes refused); a NULL cell goes without the
    // out-of-line flag. The image's buffer, capacity, ownership and (for a
    // NULL or out-of-line cell) value fields are written zero. A LOB-form
    // descriptor (BLOB, CLOB, JSON, arrays) carries its body after it (a
    // stored LOB's read from its store); an object value is refused (19067).
    void put_var(const LMVar* cell);
    // Closes the last buffer: each buffer's length is its own payload + 48.
    MsgBuff* close();
    // Gives the whole chain back (a message that will not be sent).
    void discard();

  private:
    void put_fixed(const void* v, int32_t w);
    void put_lob(const LMVar* cell);
};

// Whether a not-NULL descriptor cell holds a LOB-form descriptor (BLOB,
// CLOB, JSON and array values: inline, referenced, owned or stored), the
// forms whose body travels with them.
bool lob_form_cell(const LMVar* cell);
// The body of such a cell: its bytes, length and character set; a stored
// LOB's bytes are read from its store into *loaded, which the caller
// releases. A body without bytes, or above 2 GiB, is ERR_DATA_FORMAT.
const char* lob_cell_body(const LMVar* cell, uint32_t* n, uint8_t* charset, LMVar* loaded);

// Reads a joined message's payload from its start.
struct MsgReader {
    const uint8_t* p = nullptr;
    int32_t len = 0;
    int32_t pos = 0;

    MsgReader() = default;
    MsgReader(const uint8_t* payload, int32_t n) : p(payload), len(n > 0 ? n : 0) {}
    // The payload of a joined call message.
    static MsgReader of(MsgBuff* m);
    int32_t left() const { return len - pos; }
    void need(int32_t n) const;
    void get(void* out, int32_t n) {
        need(n);
        memcpy(out, p + pos, (size_t)n);
        pos += n;
    }
    uint8_t u1() {
        uint8_t v;
        get(&v, 1);
        return v;
    }
    uint16_t u2() {
        uint16_t v;
        get(&v, 2);
        return v;
    }
    int16_t i2() {
        int16_t v;
        get(&v, 2);
        return v;
    }
    int32_t i4() {
        int32_t v;
        get(&v, 4);
        return v;
    }
    uint32_t u4() {
        uint32_t v;
        get(&v, 4);
        return v;
    }
    uint64_t u8() {
        uint64_t v;
        get(&v, 8);
        return v;
    }
    // A data item: null for length 0, else a copy in the current context
    // with a zero byte after it; *n gets the length when asked.
    char* data(int32_t* n = nullptr);
    // A value cell as put_var wrote it: a NULL cell comes back all NULL, an
    // inline value longer than 8 bytes is refused (ERR_DATA_FORMAT); a LOB
    // comes back as a descriptor of the current context over a copy of its
    // body. A descriptor in any other form, or a body past the message, is
    // refused (ERR_DATA_FORMAT).
    void var(LMVar* cell);

  private:
    void lob(LMVar* cell);
};
