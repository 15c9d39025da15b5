// Encryption, digests, MACs and random values for procedural code, through
// the crypto operation table only.
//
// Encryption type word: bits 0-7 the cipher (1 DES, 2 triple DES with two
// keys, 3 triple DES, 4 AES sized by the key, 5 password-based MD5-DES,
// 6/7/8 AES-128/192/256, 129 RC4), bits 8-11 the chaining mode, bits 12-15
// the padding. Keys and IVs are checked, never cut or replaced: a key
// longer than the cipher takes, or a non-NULL IV of another length than the
// cipher's block, is refused with 578. Every copy of a key is zeroed before
// the handler returns, on the error paths too.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"

namespace {

void wipe(void* p, size_t n) {
    volatile uint8_t* v = (volatile uint8_t*)p;
    while (n--) *v++ = 0;
}

// Key and IV buffers of one call, zeroed when the call leaves.
struct KeyBuf {
    uint8_t key[32];
    uint8_t iv[16];
    KeyBuf() {
        memset(key, 0, sizeof key);
        memset(iv, 0, sizeof iv);
    }
    ~KeyBuf() {
        wipe(key, sizeof key);
        wipe(iv, sizeof iv);
    }
};

void need_table() {
    if (!lm_alg.err_str_get) lm_raise(3, ERR_CRYPTO_ALG_IMPL_ERROR, "No valid crypto algorithm implementation");
}

// A buffer of the current context that is zeroed and freed on every exit
// (it holds plain text or cipher text of the caller's data).
struct WorkBuf {
    uint8_t* p;
    uint32_t n;
    explicit WorkBuf(uint32_t size) : n(size) { p = (uint8_t*)mc_alloc(curr_mem(), size ? size : 1); }
    ~WorkBuf() {
        wipe(p, n);
        mc_free(p);
    }
};

}  // namespace

// The one cipher dispatcher: out must hold len + 16 bytes.
void lm_encrypt_decrypt(const LMVar* key, const LMVar* iv, const uint8_t* data, uint32_t len, uint8_t* out,
                        uint32_t* out_len, int32_t type, bool encrypt) {
    need_table();
    if (var_is_null(key) || key->len == 0) lm_raise(3, 578);
    int cipher = type & 0xFF, mode = type & 0xF00, pad = type & 0xF000;
    if ((mode == 0 || pad == 0) && cipher != 129) lm_raise(3, 578);
    if (cipher == CK_AES) {
        if (key->len <= 16) cipher = CK_AES128;
        else if (key->len <= 24) cipher = CK_AES192;
        else if (key->len <= 32) cipher = CK_AES256;
        else lm_raise(3, 578);
    }
    uint32_t key_max = 0, iv_len = 0;
    switch (cipher) {
    case CK_DES: key_max = 8; iv_len = 8; break;
    case CK_3DES_2KEY: key_max = 16; iv_len = 8; break;
    case CK_3DES: key_max = 24; iv_len = 8; break;
    case CK_PBE_MD5_DES: key_max = 32; iv_len = 8; break;
    case CK_AES128: key_max = 16; iv_len = 16; break;
    case CK_AES192: key_max = 24; iv_len = 16; break;
    case CK_AES256: key_max = 32; iv_len = 16; break;
    case 129: key_max = 16; break;
    default: lm_raise(3, 578);
    }
    if (key->len > key_max) lm_raise(3, 578);
    if (iv_len && !var_is_null(iv) && iv->len != iv_len) lm_raise(3, 578);
    KeyBuf kb;
    memcpy(kb.key, var_data(key), key->len);
    if (iv_len && !var_is_null(iv)) memcpy(kb.iv, var_data(iv), iv_len);
    if (cipher == 129) {
        lm_alg.rc4(data, len, kb.key, out);
        *out_len = len;
        return;
    }
    bool aes = cipher >= CK_AES128;
    if (aes) (encrypt ? lm_alg.aes_enc : lm_alg.aes_dec)(kb.key, kb.iv, data, len, out, out_len, cipher, mode, pad);
    else (encrypt ? lm_alg.des_enc : lm_alg.des_dec)(kb.key, kb.iv, data, len, out, out_len, cipher, mode, pad);
}

static void crypt_raw(SysFuncArgs* a, LMVar* r, bool encrypt) {
    LMVar* src = bl_arg(a, 0);
    if (var_is_null(src)) return SetNull(r);
    if (src->len == 0) return SetData(r, "", 0);
    if (bl_null(a, 1) || bl_null(a, 2)) lm_raise(3, 578);
    WorkBuf out(src->len + 16);
    uint32_t n = 0;
    lm_encrypt_decrypt(bl_arg(a, 2), bl_arg(a, 3), (const uint8_t*)var_data(src), src->len, out.p, &n,
                       bl_i4(a, 1), encrypt);
    if (n > src->len + 16) lm_raise(3, ERR_CRYPTO_CALCULATE);
    SetData(r, out.p, n);
}

void bldin_enctypt1(SysFuncArgs* a, LMVar* r) { crypt_raw(a, r, true); }
void bldin_dectypt1(SysFuncArgs* a, LMVar* r) { crypt_raw(a, r, false); }

// The bytes of a LOB value (a stored LOB is read into d's scratch block);
// false when the cell holds no LOB descriptor.
static bool lob_bytes(LMVar* v, LobData& d, const uint8_t** p, uint32_t* n) {
    if (var_is_null(v) || !(v->flags & VAR_DESC)) return false;
    Blob* b = lob_of(v);
    if (!b || !d.load(b)) return false;
    *p = (const uint8_t*)d.p;
    *n = d.p ? d.n : 0;
    return true;
}

// The target is turned into an owned in-memory LOB holding the result,
// whatever it held before (inline, referenced, stored or owned): its old
// descriptor is released, never patched in place.
static void crypt_lob(SysFuncArgs* a, bool encrypt) {
    LMVar* target = bl_out(a, 0);
    if (var_is_null(target) || !(target->flags & VAR_DESC) || !lob_of(target)) lm_raise(3, 578);
    if (bl_null(a, 2) || bl_null(a, 3)) lm_raise(3, 578);
    uint8_t cs = lob_of(target)->charset;
    const uint8_t* src = nullptr;
    uint32_t n = 0;
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    MemCtx* place = bl_out_mem(target);
    LobData data;
    if (!lob_bytes(bl_arg(a, 1), data, &src, &n)) {
        bl_out_null(target);
        t->curr_mem = place;
        set_lob_owned(target, "", 0);
        t->curr_mem = saved;
        lob_of(target)->charset = cs;
        return;
    }
    WorkBuf out(n + 16);
    uint32_t m = 0;
    lm_encrypt_decrypt(bl_arg(a, 3), bl_arg(a, 4), src, n, out.p, &m, bl_i4(a, 2), encrypt);
    if (m > n + 16) lm_raise(3, ERR_CRYPTO_CALCULATE);
    bl_out_null(target);
    t->curr_mem = place;
    try {
        set_lob_owned(target, (const char*)out.p, m);
    } catch (...) {
        t->curr_mem = saved;
        throw;
    }
    t->curr_mem = saved;
    lob_of(target)->charset = cs;
}

void bldin_encrypt_lob(SysFuncArgs* a, LMVar*) { crypt_lob(a, true); }
void bldin_decrypt_lob(SysFuncArgs* a, LMVar*) { crypt_lob(a, false); }

static uint32_t hash_len(int32_t type) {
    switch (type) {
    case 1: case 2: return 16;
    case 3: return 20;
    case 4: return 28;
    case 5: return 32;
    case 6: return 48;
    case 7: return 64;
    default: lm_raise(3, 578);
    }
    return 0;
}

static void digest(const uint8_t* p, uint32_t n, int32_t type, LMVar* r) {
    need_table();
    uint32_t len = hash_len(type);
    uint8_t buf[64] = {0};
    if (!lm_alg.hash(p, n, buf, type)) lm_raise(3, ERR_CRYPTO_CALCULATE);
    SetData(r, buf, len);
}

void bldin_raw_hash(SysFuncArgs* a, LMVar* r) {
    LMVar* src = bl_arg(a, 0);
    if (var_is_null(src)) return SetNull(r);
    digest((const uint8_t*)var_data(src), src->len, bl_null(a, 1) ? -1 : bl_i4(a, 1), r);
}

void bldin_lob_hash(SysFuncArgs* a, LMVar* r) {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    LobData data;
    if (!lob_bytes(bl_arg(a, 0), data, &p, &n)) return SetNull(r);
    digest(p, n, bl_null(a, 1) ? -1 : bl_i4(a, 1), r);
}

// A MAC of kind 1 (MD5) or 2 (SHA-1); a failing library step raises 1409
// rather than answering with bytes the buffer never received.
static void mac(const uint8_t* p, uint32_t n, SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 1) || bl_null(a, 2)) lm_raise(3, 578);
    need_table();
    int32_t kind = bl_i4(a, 1);
    if (kind != 1 && kind != 2) lm_raise(3, 578);
    LMVar* key = bl_arg(a, 2);
    uint8_t buf[64] = {0};
    uint32_t len = 0;
    if (!lm_alg.hmac(var_data(key), (int)key->len, p, n, buf, &len, kind) || len > sizeof buf)
        lm_raise(3, ERR_CRYPTO_CALCULATE);
    SetData(r, buf, len);
}

void bldin_raw_hmac(SysFuncArgs* a, LMVar* r) {
    LMVar* src = bl_arg(a, 0);
    if (var_is_null(src)) return SetNull(r);
    mac((const uint8_t*)var_data(src), src->len, a, r);
}

void bldin_lob_hmac(SysFuncArgs* a, LMVar* r) {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    LobData data;
    if (!lob_bytes(bl_arg(a, 0), data, &p, &n)) return SetNull(r);
    mac(p, n, a, r);
}

static void random_fill(uint8_t* p, uint32_t n) {
    need_table();
    if (lm_alg.random_bytes(n, p) != 0) lm_raise(3, ERR_CRYPTO_CALCULATE);
}

// 0 bytes give NULL; below 0, above 1,024 or NULL is refused.
void bldin_random_bytes(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0)) lm_raise(3, 578);
    int32_t n = bl_i4(a, 0);
    if (n < 0 || n > 1024) lm_raise(3, 578);
    if (n == 0) return SetNull(r);
    uint8_t buf[1024];
    random_fill(buf, (uint32_t)n);
    SetData(r, buf, (uint32_t)n);
}

void bldin_random_integer(SysFuncArgs*, LMVar* r) {
    int32_t x = 0;
    random_fill((uint8_t*)&x, 4);
    set_i4(r, x);
}

// A random integer 0 .. 2^120 - 1 as a NUMERIC of scale 0. Zero bytes at
// the top of the magnitude are dropped, so the value has the form a typed
// number of the same value has, and compares and hashes as it does.
void bldin_random_number(SysFuncArgs*, LMVar* r) {
    uint8_t b[17] = {0};
    random_fill(b + 1, 15);
    uint32_t n = 16;
    while (n > 2 && b[n - 1] == 0) n--;
    SetData(r, b, n);
}
