// The reader of a received dsync payload: every read is checked against the
// bytes that arrived, so a short or malformed message takes the data-sync
// thread's error path and never reads past its buffer.
#include <cstring>

#include "cluster/sync/dsync.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

SyncReader::SyncReader(MsgSync* m, uint32_t len) : m_(m), len_(len), at_((uint32_t)sizeof(MsgSync)) {
    if (len_ < at_) len_ = at_;
    uint64_t start = (uint64_t)at_ + m->cursor;
    at_ = start > len_ ? len_ : (uint32_t)start;
}

const uint8_t* SyncReader::take(uint32_t n) {
    if (n > len_ - at_) lm_raise(7, ERR_DATA_FORMAT);
    const uint8_t* p = (const uint8_t*)m_ + at_;
    at_ += n;
    m_->cursor = at_ - (uint32_t)sizeof(MsgSync);
    return p;
}

uint8_t SyncReader::u1() { return *take(1); }

uint16_t SyncReader::u2() {
    uint16_t v;
    memcpy(&v, take(2), 2);
    return v;
}

uint32_t SyncReader::u4() {
    uint32_t v;
    memcpy(&v, take(4), 4);
    return v;
}

uint64_t SyncReader::u8() {
    uint64_t v;
    memcpy(&v, take(8), 8);
    return v;
}

const uint8_t* SyncReader::bytes(uint32_t n) {
    if (n == 0) return nullptr;
    return take(n);
}

const uint8_t* SyncReader::row(uint16_t& len) {
    len = u2();
    return bytes(len);
}

void SyncReader::trans_id(SyncTransId& id) { memcpy(&id, take(sizeof id), sizeof id); }
