// The SQL crypto functions: SM2 key pairs, digests, encryption and
// signatures, SM3, SM4 in CBC and GCM modes, random bytes and the name of the
// crypto library. Each handler checks its arguments' sizes before it makes
// any library object, reaches the cryptography only through lm_alg, frees
// every object it made on every path (guards below), and turns a library
// failure into NULL (FALSE for SM2_VERIFY) rather than an error: a SQL caller
// cannot tell a wrong key from damaged input.
//
// Secret inputs (private keys, plaintexts) and the SM4 key object are wiped
// before their memory is given back.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

// Bytes the SM2 functions hash as the signer's identity when that argument is NULL. Passing the
// same 16 digits explicitly gives the same result as NULL. Changing them would make signatures
// already made with a NULL identity fail in SM2_VERIFY.
const uint8_t DEFAULT_ID[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

// Raised for an argument of the wrong size. It does not return, so the code after a size check can
// index and subtract as if the sizes were right.
[[noreturn]] void param_error() {
    lm_raise(3, 578);
    throw_ex(3, 578);
}

// One entry of lm_alg stands for the whole table: if err_str_get is unset, no library is taken to
// be loaded. The handlers that use lm_alg call this first, so a missing library raises an error
// even when the arguments are NULL.
void need_table() {
    if (!lm_alg.err_str_get) {
        lm_raise(3, ERR_CRYPTO_ALG_IMPL_ERROR, "No valid crypto algorithm implementation");
        throw_ex(3, ERR_CRYPTO_ALG_IMPL_ERROR);
    }
}

const uint8_t* bytes(const LMVar* v) { return (const uint8_t*)var_data(v); }
bool null(const LMVar* v) { return var_is_null(v); }

// Library objects of one call, each freed through its slot.
struct Sm2Key {
    void* key = nullptr;
    void* pri = nullptr;
    void* pub = nullptr;
    ~Sm2Key() {
        if (pri) lm_alg.sm2_pri_key_free(pri);
        if (pub) lm_alg.sm2_pub_key_free(pub);
        if (key) lm_alg.sm2_key_free(key);
    }
    // The key with the given parts; false when the library refuses one.
    bool make(const uint8_t* pri32, const uint8_t* pub64) {
        key = lm_alg.sm2_key_new();
        if (!key) return false;
        if (pri32) {
            pri = lm_alg.sm2_pri_key_new();
            if (!pri || lm_alg.bin_to_sm2_pri_key(pri32, pri) != 0) return false;
        }
        if (pub64) {
            pub = lm_alg.sm2_pub_key_new();
            if (!pub || lm_alg.bin_to_sm2_pub_key(pub64, pub) != 0) return false;
        }
        if (pri && lm_alg.sm2_key_set_pri(key, pri) != 0) return false;
        if (pub && lm_alg.sm2_key_set_pub(key, pub) != 0) return false;
        return true;
    }
};

struct Sm3Ctx {
    void* ctx = nullptr;
    ~Sm3Ctx() {
        if (ctx) lm_alg.sm3_ctx_free(ctx);
    }
};

struct Sm4Key {
    void* key = nullptr;
    ~Sm4Key() {
        if (key) {
            memset(key, 0, 16);
            lm_alg.sm4_key_free(key);
        }
    }
};

// A block an operation returned from the current memory context.
struct OpBuf {
    uint8_t* p = nullptr;
    uint64_t n = 0;
    bool secret = false;
    ~OpBuf() {
        if (p) {
            if (secret) memset(p, 0, n);
            mc_free(p);
        }
    }
};

// A scratch block of the current memory context, wiped and freed at the end.
struct Scratch {
    uint8_t* p;
    uint64_t n;
    explicit Scratch(uint64_t size) : n(size) {
        // The limit is tested on the 64-bit size, before the cast below narrows it to 32 bits; a
        // huge size would otherwise be cut down to a small block.
        if (size > MC_MAX_REQUEST) param_error();
        p = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)size);
    }
    ~Scratch() {
        memset(p, 0, n);
        mc_free(p);
    }
};

// Callers pass stack arrays and blocks that their guards free on return, so p must not be needed
// once this call is over.
void set_binary(LMVar* r, const uint8_t* p, uint64_t n) { SetData(r, p, (uint32_t)n); }

// The identity argument: NULL takes the default, an empty one is refused.
void identity(const LMVar* v, const uint8_t** id, uint64_t* len) {
    if (null(v)) {
        *id = DEFAULT_ID;
        *len = 16;
        return;
    }
    if (v->len == 0) param_error();
    *id = bytes(v);
    *len = v->len;
}

// e = SM3(Z || M) of a key's public part; false on a library failure.
bool sm2_e(Sm2Key* k, const uint8_t* id, uint64_t id_len, const LMVar* msg, uint8_t e[32]) {
    uint8_t z[32];
    uint64_t n = 0;
    if (lm_alg.sm2_z_digest(k->key, id, id_len, z, &n) != 0) return false;
    Sm3Ctx c;
    c.ctx = lm_alg.sm3_ctx_new();
    // The chain stops at the first failing step, and the context is freed by its guard either way.
    // Z has to be fed in before the message, because the order of the updates decides the digest.
    return c.ctx && lm_alg.sm3_digest_init(c.ctx) == 0 && lm_alg.sm3_digest_update(c.ctx, z, 32) == 0 &&
           lm_alg.sm3_digest_update(c.ctx, bytes(msg), msg->len) == 0 && lm_alg.sm3_digest_final(c.ctx, e, &n) == 0;
}

}  // namespace

// Does not call need_table, so it also answers when no library is loaded, then with UNKNOWN.
void crypto_lib(SysFuncArgs*, LMVar* r) {
    if (link_openssl_ver || link_tongsuo_ver) SetData(r, crypto_lib_ver, (uint32_t)strlen(crypto_lib_ver));
    else SetData(r, "UNKNOWN", 7);
}

// Returns 96 bytes: the private key in bytes 0 to 31, then the public key in bytes 32 to 95. These
// are the 32-byte and 64-byte pieces the other SM2 functions take as arguments.
void sm2_key_gen(SysFuncArgs*, LMVar* r) {
    uint8_t out[96];
    // A failed generation or export is tried again, up to five times in all. The guard lives
    // inside the loop, so each attempt frees its own key before the next starts. Unlike the other
    // handlers, this one raises an error when it finally gives up.
    for (int attempt = 0; attempt < 5; attempt++) {
        need_table();
        Sm2Key k;
        k.key = lm_alg.sm2_key_gen();
        if (!k.key) continue;
        if (lm_alg.sm2_key_get_pri(k.key, &k.pri) != 0 || lm_alg.sm2_key_get_pub(k.key, &k.pub) != 0 ||
            lm_alg.sm2_pri_key_to_bin(k.pri, out) != 0 || lm_alg.sm2_pub_key_to_bin(k.pub, out + 32) != 0)
            continue;
        set_binary(r, out, 96);
        // The first 32 bytes are the private key, so the stack copy is cleared here and also on
        // the failure path below.
        memset(out, 0, sizeof(out));
        return;
    }
    memset(out, 0, sizeof(out));
    lm_raise(3, ERR_CRYPTO_ALG_IMPL_ERROR, "Generate SM2 key pair failed");
    throw_ex(3, ERR_CRYPTO_ALG_IMPL_ERROR);
}

void sm2_z_digest(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *pk = &a->args[0], *id = &a->args[1];
    if (null(pk)) return SetNull(r);
    if (pk->len != 64) param_error();
    const uint8_t* idp;
    uint64_t idn;
    identity(id, &idp, &idn);
    Sm2Key k;
    uint8_t z[32];
    uint64_t n = 0;
    // Building the key comes first in the condition: the digest call runs only with a public key
    // the library has accepted.
    if (!k.make(nullptr, bytes(pk)) || lm_alg.sm2_z_digest(k.key, idp, idn, z, &n) != 0) return SetNull(r);
    set_binary(r, z, 32);
}

void sm2_h_digest(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *z = &a->args[0], *m = &a->args[1];
    if (null(z) || null(m)) return SetNull(r);
    // The first argument must be exactly a 32-byte Z digest, such as SM2_Z_DIGEST returns; the
    // message may have any length but zero.
    if (z->len != 32 || m->len == 0) param_error();
    Sm3Ctx c;
    uint8_t h[32];
    uint64_t n = 0;
    c.ctx = lm_alg.sm3_ctx_new();
    if (!c.ctx || lm_alg.sm3_digest_init(c.ctx) != 0 || lm_alg.sm3_digest_update(c.ctx, bytes(z), 32) != 0 ||
        lm_alg.sm3_digest_update(c.ctx, bytes(m), m->len) != 0 || lm_alg.sm3_digest_final(c.ctx, h, &n) != 0)
        return SetNull(r);
    set_binary(r, h, 32);
}

void sm2_encrypt(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *pk = &a->args[0], *pt = &a->args[1];
    if (null(pk) || null(pt)) return SetNull(r);
    if (pk->len != 64 || pt->len == 0) param_error();
    Sm2Key k;
    OpBuf out;
    if (!k.make(nullptr, bytes(pk)) || lm_alg.sm2_encrypt(k.key, bytes(pt), pt->len, &out.p, &out.n) != 0)
        return SetNull(r);
    set_binary(r, out.p, out.n);
}

void sm2_decrypt(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *sk = &a->args[0], *ct = &a->args[1];
    if (null(sk) || null(ct)) return SetNull(r);
    if (sk->len != 32 || ct->len == 0) param_error();
    Sm2Key k;
    OpBuf out;
    // Set ahead of the call, so the plaintext block is wiped when it is freed, also if the library
    // fails after allocating it.
    out.secret = true;
    if (!k.make(bytes(sk), nullptr) || lm_alg.sm2_decrypt(k.key, bytes(ct), ct->len, &out.p, &out.n) != 0)
        return SetNull(r);
    set_binary(r, out.p, out.n);
}

// Signs a digest the caller has already computed, so no identity or public key is involved.
// SM2_VERIFY with three arguments is its counterpart.
void sm2_sign_2(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *sk = &a->args[0], *dg = &a->args[1];
    if (null(sk) || null(dg)) return SetNull(r);
    if (sk->len != 32 || dg->len != 32) param_error();
    Sm2Key k;
    OpBuf sig;
    if (!k.make(bytes(sk), nullptr) || lm_alg.sm2_sign(k.key, bytes(dg), 32, &sig.p, &sig.n) != 0)
        return SetNull(r);
    set_binary(r, sig.p, 64);
}

void sm2_sign_4(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *sk = &a->args[0], *pk = &a->args[1], *id = &a->args[2], *m = &a->args[3];
    // A NULL identity is not among these tests, because it selects the default instead of making
    // the result NULL.
    if (null(sk) || null(pk) || null(m)) return SetNull(r);
    if (sk->len != 32 || pk->len != 64 || m->len == 0) param_error();
    const uint8_t* idp;
    uint64_t idn;
    identity(id, &idp, &idn);
    Sm2Key k;
    OpBuf sig;
    uint8_t e[32];
    if (!k.make(bytes(sk), bytes(pk)) || !sm2_e(&k, idp, idn, m, e) ||
        lm_alg.sm2_sign(k.key, e, 32, &sig.p, &sig.n) != 0)
        return SetNull(r);
    set_binary(r, sig.p, 64);
}

void sm2_verify_3(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *pk = &a->args[0], *dg = &a->args[1], *sig = &a->args[2];
    if (null(pk) || null(dg) || null(sig)) return SetNull(r);
    if (pk->len != 64 || dg->len != 32 || sig->len != 64) param_error();
    Sm2Key k;
    // A NULL argument has already given NULL, so from here the answer is TRUE or FALSE. A public
    // key the library refuses counts as FALSE, just like a signature that does not match.
    set_bool(r, k.make(nullptr, bytes(pk)) && lm_alg.sm2_verify(k.key, bytes(dg), 32, bytes(sig), 64) == 0);
}

void sm2_verify_4(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar *pk = &a->args[0], *id = &a->args[1], *m = &a->args[2], *sig = &a->args[3];
    if (null(pk) || null(m) || null(sig)) return SetNull(r);
    if (pk->len != 64 || m->len == 0 || sig->len != 64) param_error();
    const uint8_t* idp;
    uint64_t idn;
    identity(id, &idp, &idn);
    Sm2Key k;
    uint8_t e[32];
    // The digest is rebuilt from the public key, identity and message, so a signature made under
    // another identity gives FALSE. Evaluation stops at the first failure, and e is read only
    // after sm2_e has filled it.
    set_bool(r, k.make(nullptr, bytes(pk)) && sm2_e(&k, idp, idn, m, e) &&
                    lm_alg.sm2_verify(k.key, e, 32, bytes(sig), 64) == 0);
}

void sm3_digest(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar* d = &a->args[0];
    if (null(d)) return SetNull(r);
    if (d->len == 0) param_error();
    uint8_t h[32];
    uint64_t n = 0;
    if (lm_alg.sm3_digest(bytes(d), d->len, h, &n) != 0) return SetNull(r);
    set_binary(r, h, 32);
}

namespace {

// Shared by both directions; enc selects the library call. The caller supplies the IV, so equal
// arguments give equal output.
void sm4_cbc(SysFuncArgs* a, LMVar* r, bool enc) {
    need_table();
    LMVar *key = &a->args[0], *iv = &a->args[1], *d = &a->args[2];
    if (null(key) || null(iv) || null(d)) return SetNull(r);
    if (key->len != 16 || iv->len != 16 || d->len == 0) param_error();
    Sm4Key k;
    k.key = lm_alg.sm4_key_new();
    if (!k.key || lm_alg.bin_to_sm4_key(bytes(key), k.key) != 0) return SetNull(r);
    // Room for one SM4 block more than the input, the most that block padding can add: a 16-byte
    // plaintext may grow to 32 bytes. The sum is made in 64 bits so that it cannot wrap, and n
    // then tells how much was really written.
    Scratch out((uint64_t)d->len + 16);
    uint64_t n = 0;
    uint32_t st = enc ? lm_alg.sm4_cbc_encrypt(k.key, bytes(iv), bytes(d), d->len, out.p, &n)
                      : lm_alg.sm4_cbc_decrypt(k.key, bytes(iv), bytes(d), d->len, out.p, &n);
    if (st != 0) return SetNull(r);
    set_binary(r, out.p, n);
}

// Encryption returns the ciphertext with its 16-byte tag appended, and decryption expects that
// same layout. The additional data is optional, but when given it must be exactly 16 bytes, and
// both directions must use the same.
void sm4_gcm(SysFuncArgs* a, LMVar* r, bool enc) {
    need_table();
    LMVar *key = &a->args[0], *iv = &a->args[1], *aad = &a->args[2], *d = &a->args[3];
    if (null(key) || null(iv) || null(d)) return SetNull(r);
    if (key->len != 16 || iv->len != 12 || (!null(aad) && aad->len != 16) || d->len == 0) param_error();
    // A valid input is at least 17 bytes, one of ciphertext plus the tag, since encryption refuses
    // an empty plaintext. Shorter input is treated like damaged data and gives NULL, and the test
    // keeps the subtraction of 16 below from wrapping.
    if (!enc && d->len <= 16) return SetNull(r);
    Sm4Key k;
    k.key = lm_alg.sm4_key_new();
    if (!k.key || lm_alg.bin_to_sm4_key(bytes(key), k.key) != 0) return SetNull(r);
    const uint8_t* ap = null(aad) ? nullptr : bytes(aad);
    uint64_t an = null(aad) ? 0 : 16;
    Scratch out((uint64_t)d->len + 16);
    uint64_t n = 0;
    if (enc) {
        uint8_t tag[16];
        if (lm_alg.sm4_gcm_encrypt(k.key, bytes(iv), ap, an, bytes(d), d->len, out.p, &n, tag) != 0)
            return SetNull(r);
        // GCM keeps the length, so the tag fits in the 16 spare bytes of out. A 20-byte plaintext
        // gives n = 20, the tag lands at offset 20, and 36 bytes are returned.
        memcpy(out.p + n, tag, 16);
        set_binary(r, out.p, n + 16);
        return;
    }
    // Splits the input back into its two parts: for 36 bytes, ct_len is 20 and the tag is read
    // from offset 20.
    uint64_t ct_len = d->len - 16;
    if (lm_alg.sm4_gcm_decrypt(k.key, bytes(iv), ap, an, bytes(d), ct_len, bytes(d) + ct_len, out.p, &n) != 0)
        return SetNull(r);
    set_binary(r, out.p, n);
}

}  // namespace

void sm4_cbc_encrypt(SysFuncArgs* a, LMVar* r) { sm4_cbc(a, r, true); }
void sm4_cbc_decrypt(SysFuncArgs* a, LMVar* r) { sm4_cbc(a, r, false); }
void sm4_gcm_encrypt(SysFuncArgs* a, LMVar* r) { sm4_gcm(a, r, true); }
void sm4_gcm_decrypt(SysFuncArgs* a, LMVar* r) { sm4_gcm(a, r, false); }

void random_bytes(SysFuncArgs* a, LMVar* r) {
    need_table();
    LMVar* c = &a->args[0];
    if (null(c)) return SetNull(r);
    // The cast turns a negative count into a huge one, so the single upper limit rejects it too:
    // -1 becomes 18446744073709551615. The limit must stay equal to the size of buf. A count of
    // zero gives NULL, not an empty value.
    uint64_t n = (uint64_t)c->value.i8;
    if (n > 1024) param_error();
    if (n == 0) return SetNull(r);
    uint8_t buf[1024] = {};
    if (lm_alg.random_bytes(n, buf) != 0) return SetNull(r);
    set_binary(r, buf, n);
}

// ---- registration ----------------------------------------------------------------

namespace {

#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
// Results that differ from call to call (fresh keys, random numbers, the
// randomised SM2 ciphertexts and signatures) are never folded, so that each
// row gets its own; none of them is shipped to another node.
constexpr int32_t FRESH = MTHD_LOCAL_ONLY | MTHD_NO_FOLD;
// Lacks the no-fold flag, which suits functions whose result depends only on their arguments or on
// the loaded library. The SM4 functions belong here because their IV is an argument.
constexpr int32_t LOCAL = MTHD_LOCAL_ONLY;

// SM2_SIGN and SM2_VERIFY appear twice under one name and differ in argument count, each count
// leading to its own handler. The count and the parameter list must match what the handler reads
// from args, as the handlers index it without checking.
const MethodDef crypto_methods[] = {
    M("CRYPTO_LIB", "CHAR", 0, "", crypto_lib, LOCAL),
    M("SM2_KEY_GEN", "BINARY", 0, "", sm2_key_gen, FRESH),
    M("SM2_Z_DIGEST", "BINARY", 2, "BINARY,BINARY", sm2_z_digest, LOCAL),
    M("SM2_H_DIGEST", "BINARY", 2, "BINARY,BINARY", sm2_h_digest, LOCAL),
    M("SM2_ENCRYPT", "BINARY", 2, "BINARY,BINARY", sm2_encrypt, FRESH),
    M("SM2_DECRYPT", "BINARY", 2, "BINARY,BINARY", sm2_decrypt, LOCAL),
    M("SM2_SIGN", "BINARY", 2, "BINARY,BINARY", sm2_sign_2, FRESH),
    M("SM2_SIGN", "BINARY", 4, "BINARY,BINARY,BINARY,BINARY", sm2_sign_4, FRESH),
    M("SM2_VERIFY", "BOOLEAN", 3, "BINARY,BINARY,BINARY", sm2_verify_3, LOCAL),
    M("SM2_VERIFY", "BOOLEAN", 4, "BINARY,BINARY,BINARY,BINARY", sm2_verify_4, LOCAL),
    M("SM3_DIGEST", "BINARY", 1, "BINARY", sm3_digest, LOCAL),
    M("SM4_CBC_ENCRYPT", "BINARY", 3, "BINARY,BINARY,BINARY", sm4_cbc_encrypt, LOCAL),
    M("SM4_CBC_DECRYPT", "BINARY", 3, "BINARY,BINARY,BINARY", sm4_cbc_decrypt, LOCAL),
    M("SM4_GCM_ENCRYPT", "BINARY", 4, "BINARY,BINARY,BINARY,BINARY", sm4_gcm_encrypt, LOCAL),
    M("SM4_GCM_DECRYPT", "BINARY", 4, "BINARY,BINARY,BINARY,BINARY", sm4_gcm_decrypt, LOCAL),
    M("RANDOM_BYTES", "BINARY", 1, "BIGINT", random_bytes, FRESH),
};
#undef M

}  // namespace

// The explicit extern is needed because a const object at namespace scope is otherwise private to
// its source file. The method count is derived from the array, so a new row is picked up without
// further change.
extern const TypeFamily crypto_family = {
    "crypto", nullptr, 0, crypto_methods, (int32_t)(sizeof crypto_methods / sizeof crypto_methods[0]),
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
};
