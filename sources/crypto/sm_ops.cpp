// SM2, SM3 and SM4 over the bound provider: slots 4 to 56 of lm_alg.
//
// One body per operation, instantiated for each provider's symbol table.
// The providers differ in three places only:
//   - OpenSSL checks its version first (1.1.1 for SM2, SM3, SM4-CBC; 3.1 for
//     SM4-GCM, so every 3.0 release refuses GCM with 1432);
//   - the library key of encryption, signing and their inverses is built
//     from parameters ("fromdata") with OpenSSL 3, and from the EC key marked
//     as SM2 (EVP_PKEY_set_alias_type) otherwise and always under Tongsuo;
//   - the SM4-GCM cipher is fetched by name under OpenSSL, taken from
//     EVP_sm4_gcm under Tongsuo.
//
// Statuses: 0 success, 1432 any library failure (returned, not raised). A
// missing library entry raises 1434 before the first library call. Every
// library object made by a call is freed on every path (guards below), and
// an operation that fails leaves the caller's output untouched or null.
//
// The 32-byte fields (private key, coordinates, r and s) are written left-
// padded with zero bytes: a value below 2^248 is as valid as any other, so
// it is padded, never refused.
#include <cstring>

#include "runtime/error.h"
#include "sources/crypto/syms.h"

namespace {

// Drives the library through untyped pointers from a symbol table, each cast to one of these
// signatures at the call. Routines test the version first and in general look for their entries
// before making objects, so that a raise has nothing to free. SM2 handles are built from raw bytes
// or generated, and every encryption, decryption, signature or verification turns the handle into
// a fresh library key through make_pkey. SM3 and SM4 come both as one-shot routines and as init,
// update and final steps on a context that the caller owns. fill publishes all of it in lm_alg's
// slots.
typedef void* (*fn_int_new)(int);                    // EC_GROUP_new_by_curve_name, EC_KEY_new_by_curve_name
typedef int (*fn_obj_int)(void*);                    // EC_KEY_generate_key, *_init
typedef int (*fn_obj_obj)(void*, const void*);       // EC_KEY_set_group, set_private_key, set_public_key
typedef const void* (*fn_get0)(const void*);         // EC_KEY_get0_*, ECDSA_SIG_get0_r/s, EC_GROUP_get0_generator
typedef void* (*fn_dup)(const void*);                // BN_dup
typedef void* (*fn_EC_POINT_dup)(const void*, const void*);
typedef void* (*fn_EC_POINT_new)(const void*);
typedef void* (*fn_BN_bin2bn)(const unsigned char*, int, void*);
typedef int (*fn_BN_bn2binpad)(const void*, unsigned char*, int);
typedef int (*fn_BN_num_bits)(const void*);
typedef int (*fn_EC_POINT_affine)(const void*, void*, void*, void*, void*);  // set/get_affine_coordinates
typedef void* (*fn_BN_CTX_get)(void*);
typedef int (*fn_EC_GROUP_get_curve)(const void*, void*, void*, void*, void*);
typedef size_t (*fn_EC_POINT_point2oct)(const void*, const void*, int, unsigned char*, size_t, void*);
typedef void* (*fn_CRYPTO_zalloc)(size_t, const char*, int);
typedef void (*fn_CRYPTO_free)(void*, const char*, int);
typedef int (*fn_EVP_DigestInit)(void*, const void*);
typedef int (*fn_EVP_DigestFinal)(void*, unsigned char*, unsigned int*);
typedef void* (*fn_EVP_PKEY_CTX_new)(void*, void*);
typedef int (*fn_EVP_PKEY_crypt)(void*, unsigned char*, size_t*, const unsigned char*, size_t);
typedef int (*fn_EVP_PKEY_verify)(void*, const unsigned char*, size_t, const unsigned char*, size_t);
typedef void* (*fn_d2i_ECDSA_SIG)(void**, const unsigned char**, long);
typedef int (*fn_ECDSA_SIG_set0)(void*, void*, void*);
typedef int (*fn_i2d_ECDSA_SIG)(const void*, unsigned char**);
typedef int (*fn_EVP_PKEY_set1_EC_KEY)(void*, void*);
typedef int (*fn_EVP_PKEY_set_alias_type)(void*, int);
typedef int (*fn_BLD_push_utf8)(void*, const char*, const char*, size_t);
typedef int (*fn_BLD_push_octet)(void*, const char*, const void*, size_t);
typedef int (*fn_BLD_push_BN)(void*, const char*, const void*);
typedef void* (*fn_BLD_to_param)(void*);
typedef void* (*fn_EVP_PKEY_CTX_new_from_name)(void*, const char*, const char*);
typedef int (*fn_EVP_PKEY_fromdata)(void*, void**, int, void*);
typedef void* (*fn_EVP_CIPHER_fetch)(void*, const char*, const char*);
typedef int (*fn_EVP_CIPHER_CTX_ctrl)(void*, int, int, void*);

// Serves twice: as the curve number for the group and key constructors, and as the key type given
// to EVP_PKEY_set_alias_type.
const int NID_SM2 = 1172;
// Selects the encoding 04, X, Y, which takes 1 + 32 + 32 = 65 bytes on this curve.
const int POINT_UNCOMPRESSED = 4;
const int SEL_PUBLIC = 0x86;   // public key with the key parameters
const int SEL_PRIVATE = 0x85;  // private key with the key parameters
const uint32_t FAIL = ERR_CRYPTO_ALG_IMPL_ERROR;

// Both macros use S, the table parameter of the enclosing template, so they work only inside Sm
// and are undefined after it. When adding a library call, put a NEED for its entry ahead of the
// first FN, or in a helper that runs earlier, such as need_pkey.
#define NEED(f) CRYPTO_NEED(S, f)
#define FN(f, T) CRYPTO_FN(S, f, T)

// A library object released through a free entry of one argument when the
// guard ends.
struct Obj {
    // Null until the object has been made. A guard can therefore be declared before its
    // allocation, and a failed allocation needs no cleanup of its own.
    void* p = nullptr;
    void* free_fn;
    explicit Obj(void* f) : free_fn(f) {}
    ~Obj() {
        if (p) ((fn_free)free_fn)(p);
    }
    // Hands the object over: the guard forgets it and will not free it. Needed when a library call
    // has taken ownership.
    void* take() {
        void* r = p;
        p = nullptr;
        return r;
    }
};

// A block of the library's allocator.
struct LibMem {
    // Kept apart from Obj because CRYPTO_free takes a file name and a line besides the pointer. A
    // block from CRYPTO_zalloc or from an i2d call must go back through it and not through free.
    void* p = nullptr;
    void* free_fn;
    explicit LibMem(void* f) : free_fn(f) {}
    ~LibMem() {
        if (p) ((fn_CRYPTO_free)free_fn)(p, "", 0);
    }
};

[[noreturn]] void unsupported(const char* what) {
    lm_raise(3, ERR_CRYPTO_ALG_IMPL_ERROR, what);
    throw_ex(3, ERR_CRYPTO_ALG_IMPL_ERROR);
}

template <CryptoSyms* S, bool TONGSUO>
struct Sm {
    static void check_sm2() {
        if (!TONGSUO && !ossl_ge_111(link_openssl_ver))
            unsupported("Unsupported SM2 algorithm for current OpenSSL implementation");
    }
    static void check_sm3() {
        if (!TONGSUO && !ossl_ge_111(link_openssl_ver))
            unsupported("Unsupported SM3 algorithm for current OpenSSL implementation");
    }
    static void check_sm4() {
        if (!TONGSUO && !ossl_ge_111(link_openssl_ver))
            unsupported("Unsupported SM4 algorithm for current OpenSSL implementation");
    }
    static void check_gcm() {
        // Compares the low 32 bits with the number of release 3.1.0. Version 3.0.8 is 0x30000080,
        // which is lower and so refused, as is every 1.1.1 release; 0x30100000 itself passes.
        if (!TONGSUO && (link_openssl_ver & 0xffffffffu) < 0x30100000u)
            unsupported("Unsupported SM4 GCM algorithm for current OpenSSL implementation");
    }

    // A 32-byte big-endian field, left-padded with zero bytes.
    static bool bn_to_32(const void* bn, uint8_t* out) {
        // The bit count is tested first, so a value too wide for the field is refused before
        // anything is written. The number 1 becomes 31 zero bytes and then 01. A null number is
        // refused too, which lets callers pass a get0 result without a test.
        return bn && FN(BN_num_bits, fn_BN_num_bits)(bn) <= 256 && FN(BN_bn2binpad, fn_BN_bn2binpad)(bn, out, 32) == 32;
    }

    // ---- SM2 keys ----

    static void* sm2_key_gen() {
        check_sm2();
        NEED(EC_GROUP_new_by_curve_name);
        NEED(EC_KEY_new);
        NEED(EC_KEY_set_group);
        NEED(EC_KEY_generate_key);
        NEED(EC_GROUP_free);
        void* group = FN(EC_GROUP_new_by_curve_name, fn_int_new)(NID_SM2);
        if (!group) return nullptr;
        void* key = FN(EC_KEY_new, fn_new)();
        if (key && FN(EC_KEY_set_group, fn_obj_obj)(key, group) == 1) FN(EC_KEY_generate_key, fn_obj_int)(key);
        // The key holds its own copy of the group, so this one is freed whether or not the key
        // could be made.
        FN(EC_GROUP_free, fn_free)(group);
        return key;
    }
    static void* sm2_key_new() {
        // Three kinds of handle are in use: a key is an EC_KEY, a private key a BIGNUM and a
        // public key an EC_POINT. All are passed as void*, so the compiler cannot catch a mix-up,
        // and each must go to its own free slot. The key made here has its curve but no key parts
        // until the setters supply them.
        check_sm2();
        NEED(EC_KEY_new_by_curve_name);
        return FN(EC_KEY_new_by_curve_name, fn_int_new)(NID_SM2);
    }
    static void* sm2_pri_key_new() {
        check_sm2();
        NEED(BN_new);
        return FN(BN_new, fn_new)();
    }
    static void* sm2_pub_key_new() {
        check_sm2();
        NEED(EC_GROUP_new_by_curve_name);
        NEED(EC_POINT_new);
        NEED(EC_GROUP_free);
        void* group = FN(EC_GROUP_new_by_curve_name, fn_int_new)(NID_SM2);
        if (!group) return nullptr;
        void* p = FN(EC_POINT_new, fn_EC_POINT_new)(group);
        // The point does not need the group object to stay alive, so the group is freed at once.
        // Later operations on the point make a group of their own or take the key's.
        FN(EC_GROUP_free, fn_free)(group);
        return p;
    }
    static void sm2_key_free(void* k) {
        check_sm2();
        NEED(EC_KEY_free);
        // A null handle is skipped, but only after the version and entry checks, so even that call
        // can raise.
        if (k) FN(EC_KEY_free, fn_free)(k);
    }
    static void sm2_pri_key_free(void* k) {
        check_sm2();
        NEED(BN_free);
        if (k) FN(BN_free, fn_free)(k);
    }
    static void sm2_pub_key_free(void* k) {
        check_sm2();
        NEED(EC_POINT_free);
        if (k) FN(EC_POINT_free, fn_free)(k);
    }
    static uint32_t bin_to_sm2_pri_key(const uint8_t* bin, void* pri) {
        check_sm2();
        NEED(BN_bin2bn);
        // Reads exactly 32 big-endian bytes and overwrites the number that pri already holds; no
        // new object is made.
        return FN(BN_bin2bn, fn_BN_bin2bn)(bin, 32, pri) ? 0 : FAIL;
    }
    static uint32_t bin_to_sm2_pub_key(const uint8_t* bin, void* pub) {
        check_sm2();
        NEED(BN_bin2bn);
        NEED(BN_free);
        NEED(EC_GROUP_new_by_curve_name);
        NEED(EC_GROUP_free);
        NEED(EC_POINT_set_affine_coordinates);
        // The public key comes as 64 bytes, X and then Y, without the leading 04 of the library's
        // own encoding. The guards free whichever of the three objects were made.
        Obj x(S->BN_free), y(S->BN_free), group(S->EC_GROUP_free);
        x.p = FN(BN_bin2bn, fn_BN_bin2bn)(bin, 32, nullptr);
        y.p = FN(BN_bin2bn, fn_BN_bin2bn)(bin + 32, 32, nullptr);
        group.p = FN(EC_GROUP_new_by_curve_name, fn_int_new)(NID_SM2);
        if (!x.p || !y.p || !group.p) return FAIL;
        // The library refuses coordinates that do not satisfy the curve equation, so 64 arbitrary
        // bytes normally end here with 1432.
        return FN(EC_POINT_set_affine_coordinates, fn_EC_POINT_affine)(group.p, pub, x.p, y.p, nullptr) == 1 ? 0
                                                                                                            : FAIL;
    }
    static uint32_t sm2_pri_key_to_bin(void* pri, uint8_t* out) {
        check_sm2();
        NEED(BN_num_bits);
        NEED(BN_bn2binpad);
        return bn_to_32(pri, out) ? 0 : FAIL;
    }
    static uint32_t sm2_pub_key_to_bin(void* pub, uint8_t* out) {
        check_sm2();
        NEED(BN_new);
        NEED(BN_free);
        NEED(EC_GROUP_new_by_curve_name);
        NEED(EC_GROUP_free);
        NEED(EC_POINT_get_affine_coordinates);
        NEED(BN_num_bits);
        NEED(BN_bn2binpad);
        Obj x(S->BN_free), y(S->BN_free), group(S->EC_GROUP_free);
        x.p = FN(BN_new, fn_new)();
        y.p = FN(BN_new, fn_new)();
        group.p = FN(EC_GROUP_new_by_curve_name, fn_int_new)(NID_SM2);
        if (!x.p || !y.p || !group.p) return FAIL;
        if (FN(EC_POINT_get_affine_coordinates, fn_EC_POINT_affine)(group.p, pub, x.p, y.p, nullptr) != 1) return FAIL;
        return bn_to_32(x.p, out) && bn_to_32(y.p, out + 32) ? 0 : FAIL;
    }
    static uint32_t sm2_key_get_pri(void* key, void** pri) {
        check_sm2();
        NEED(EC_KEY_get0_private_key);
        NEED(BN_dup);
        const void* d = FN(EC_KEY_get0_private_key, fn_get0)(key);
        if (!d) return FAIL;
        // get0 lends a pointer that belongs to the key. The copy gives the caller a number that
        // outlives the key and that the caller frees with sm2_pri_key_free. Returning the lent
        // pointer would lead to a double free.
        void* c = FN(BN_dup, fn_dup)(d);
        if (!c) return FAIL;
        *pri = c;
        return 0;
    }
    static uint32_t sm2_key_get_pub(void* key, void** pub) {
        check_sm2();
        NEED(EC_KEY_get0_public_key);
        NEED(EC_KEY_get0_group);
        NEED(EC_POINT_dup);
        const void* p = FN(EC_KEY_get0_public_key, fn_get0)(key);
        const void* g = FN(EC_KEY_get0_group, fn_get0)(key);
        if (!p || !g) return FAIL;
        // Copied for the same reason as the private number. A point can be copied only with its
        // group at hand, which is why the group is fetched from the key.
        void* c = FN(EC_POINT_dup, fn_EC_POINT_dup)(p, g);
        if (!c) return FAIL;
        *pub = c;
        return 0;
    }
    static uint32_t sm2_key_set_pri(void* key, void* pri) {
        check_sm2();
        NEED(EC_KEY_set_private_key);
        // The key stores a copy, so pri stays with the caller, who still has to free it. The same
        // holds for the public point below.
        return FN(EC_KEY_set_private_key, fn_obj_obj)(key, pri) == 1 ? 0 : FAIL;
    }
    static uint32_t sm2_key_set_pub(void* key, void* pub) {
        check_sm2();
        NEED(EC_KEY_set_public_key);
        return FN(EC_KEY_set_public_key, fn_obj_obj)(key, pub) == 1 ? 0 : FAIL;
    }

    // ---- SM2 digests ----

    [[noreturn]] static void z_failed() {
        lm_raise(3, ERR_CRYPTO_COM_IMPL_ERROR, "sm2_compute_z_digest failed");
        throw_ex(3, ERR_CRYPTO_COM_IMPL_ERROR);
    }

    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); raises 1431 on
    // any failure, after the call's objects are freed.
    static void compute_z(uint8_t* out, const uint8_t* id, uint64_t id_len, void* key) {
        NEED(EC_KEY_get0_group);
        NEED(EVP_MD_CTX_new);
        NEED(EVP_MD_CTX_free);
        NEED(BN_CTX_new);
        NEED(BN_CTX_get);
        NEED(BN_CTX_free);
        NEED(EVP_DigestInit);
        NEED(EVP_sm3);
        NEED(EVP_DigestUpdate);
        NEED(EC_GROUP_get_curve);
        NEED(BN_num_bits);
        NEED(CRYPTO_zalloc);
        NEED(CRYPTO_free);
        NEED(BN_bn2binpad);
        NEED(EC_GROUP_get0_generator);
        NEED(EC_POINT_get_affine_coordinates);
        NEED(EC_KEY_get0_public_key);
        NEED(EVP_DigestFinal);
        // Lives outside the block so that the guards inside have already freed their objects when
        // z_failed raises. Moving the raise into the block would make the cleanup depend on how
        // the raise unwinds.
        bool ok = false;
        {
            const void* group = FN(EC_KEY_get0_group, fn_get0)(key);
            Obj md(S->EVP_MD_CTX_free), bn(S->BN_CTX_free);
            LibMem buf(S->CRYPTO_free);
            md.p = FN(EVP_MD_CTX_new, fn_new)();
            bn.p = FN(BN_CTX_new, fn_new)();
            // ENTL is the length of the ID in bits, held in two bytes. 8190 bytes are 65520 bits
            // and fit; 8192 bytes would be 65536 bits and wrap to zero.
            ok = group && md.p && bn.p && id_len <= 8190;
            void* t[7] = {};
            if (ok) {
                for (int i = 0; i < 7; i++) t[i] = FN(BN_CTX_get, fn_BN_CTX_get)(bn.p);
                // Once BN_CTX_get has failed, the later calls fail too, so testing the last of the
                // seven covers them all. The numbers belong to bn and are freed with it.
                ok = t[6] != nullptr;
            }
            auto upd = [&](const void* p, size_t n) {
                return FN(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md.p, p, n) == 1;
            };
            if (ok) ok = FN(EVP_DigestInit, fn_EVP_DigestInit)(md.p, FN(EVP_sm3, fn_getter)()) == 1;
            if (ok) {
                // ENTL goes in with its high byte first. An ID of 16 bytes is 128 bits and gives
                // 00 80; one of 40 bytes is 320 bits and gives 01 40.
                uint8_t hi = (uint8_t)((id_len * 8) >> 8), lo = (uint8_t)(id_len * 8);
                // An empty ID still contributes its two length bytes. Its own update is left out,
                // so id may then be null.
                ok = upd(&hi, 1) && upd(&lo, 1) && (id_len == 0 || upd(id, (size_t)id_len));
            }
            void *p = t[0], *a = t[1], *b = t[2], *xg = t[3], *yg = t[4], *xa = t[5], *ya = t[6];
            int w = 0;
            if (ok) ok = FN(EC_GROUP_get_curve, fn_EC_GROUP_get_curve)(group, p, a, b, bn.p) == 1;
            if (ok) {
                // The width in bytes of the curve's prime, rounded up: (256 + 7) / 8 = 32 for SM2.
                // All six numbers are hashed at this width.
                w = (FN(BN_num_bits, fn_BN_num_bits)(p) + 7) / 8;
                buf.p = FN(CRYPTO_zalloc, fn_CRYPTO_zalloc)((size_t)w, "", 0);
                ok = buf.p != nullptr;
            }
            auto feed = [&](const void* v) {
                // Writes the number into the shared buffer at full width and hashes it at once, so
                // the next call may overwrite it. The padding matters: dropping a leading zero
                // byte would shorten the hashed text and give another digest. A number wider than
                // w makes BN_bn2binpad return -1 and stops the computation.
                return FN(BN_bn2binpad, fn_BN_bn2binpad)(v, (unsigned char*)buf.p, w) >= 0 && upd(buf.p, (size_t)w);
            };
            // From here on the order of the feeds is the order of the formula. Each step runs only
            // if all earlier ones succeeded, so one ok is enough to carry a failure to the end.
            if (ok) ok = feed(a) && feed(b);
            if (ok) {
                const void* gen = FN(EC_GROUP_get0_generator, fn_get0)(group);
                // The cast drops const only because one signature serves both the set and the get
                // entry; the get entry merely reads the point.
                ok = gen &&
                     FN(EC_POINT_get_affine_coordinates, fn_EC_POINT_affine)(group, (void*)gen, xg, yg, bn.p) == 1 &&
                     feed(xg) && feed(yg);
            }
            if (ok) {
                const void* pub = FN(EC_KEY_get0_public_key, fn_get0)(key);
                ok = pub &&
                     FN(EC_POINT_get_affine_coordinates, fn_EC_POINT_affine)(group, (void*)pub, xa, ya, bn.p) == 1 &&
                     feed(xa) && feed(ya);
            }
            // No length is asked for, since an SM3 digest is 32 bytes long. out must have that
            // room.
            if (ok) ok = FN(EVP_DigestFinal, fn_EVP_DigestFinal)(md.p, out, nullptr) == 1;
        }
        if (!ok) z_failed();
    }
    static uint32_t sm2_z_digest(void* key, const uint8_t* id, uint64_t id_len, uint8_t* out, uint64_t* out_len) {
        check_sm2();
        // Does not come back on failure, so the status below can be a plain 0. This slot thus
        // raises where its neighbours return 1432.
        compute_z(out, id, id_len, key);
        *out_len = 32;
        return 0;
    }
    static uint32_t sm2_h_digest(const uint8_t* z, uint64_t zl, const uint8_t* m, uint64_t ml, uint8_t* out,
                                 uint64_t* out_len) {
        check_sm2();
        NEED(EVP_MD_CTX_new);
        NEED(EVP_MD_CTX_free);
        NEED(EVP_DigestInit);
        NEED(EVP_sm3);
        NEED(EVP_DigestUpdate);
        NEED(EVP_DigestFinal);
        Obj md(S->EVP_MD_CTX_free);
        md.p = FN(EVP_MD_CTX_new, fn_new)();
        if (!md.p) return FAIL;
        unsigned int n = 0;
        // Hashes z and then m as one text, so the result is SM3(z || m) and swapping the two
        // updates would change it. In SM2 signing z is the output of sm2_z_digest, and the digest
        // made here is what gets signed.
        if (FN(EVP_DigestInit, fn_EVP_DigestInit)(md.p, FN(EVP_sm3, fn_getter)()) != 1 ||
            FN(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md.p, z, (size_t)zl) != 1 ||
            FN(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md.p, m, (size_t)ml) != 1 ||
            FN(EVP_DigestFinal, fn_EVP_DigestFinal)(md.p, out, &n) != 1)
            return FAIL;
        *out_len = n;
        return 0;
    }

    // ---- the library key of one call ----

    // The library key and its context, both freed when the guard ends.
    struct PKey {
        void* key = nullptr;
        void* ctx = nullptr;
        ~PKey() {
            // The context refers to the key, so it goes first. The destructor uses two library
            // entries, which need_pkey must have found before a PKey is declared.
            if (ctx) FN(EVP_PKEY_CTX_free, fn_free)(ctx);
            if (key) FN(EVP_PKEY_free, fn_free)(key);
        }
    };

    static void need_pkey(bool priv) {
        NEED(EVP_PKEY_CTX_new);
        NEED(EVP_PKEY_CTX_free);
        NEED(EVP_PKEY_free);
        // This condition has to stay the same as the one in make_pkey. If the two differed,
        // make_pkey would call entries that nobody had looked for.
        if (TONGSUO || !ossl_ge_300(link_openssl_ver)) {
            NEED(EVP_PKEY_new);
            NEED(EVP_PKEY_set1_EC_KEY);
            NEED(EVP_PKEY_set_alias_type);
            return;
        }
        NEED(EC_KEY_get0_group);
        if (priv) {
            NEED(EC_KEY_get0_private_key);
            NEED(OSSL_PARAM_BLD_push_BN);
        } else {
            NEED(EC_KEY_get0_public_key);
            NEED(EC_POINT_point2oct);
            NEED(OSSL_PARAM_BLD_push_octet_string);
        }
        NEED(OSSL_PARAM_BLD_new);
        NEED(OSSL_PARAM_BLD_free);
        NEED(OSSL_PARAM_BLD_push_utf8_string);
        NEED(OSSL_PARAM_BLD_to_param);
        NEED(OSSL_PARAM_free);
        NEED(EVP_PKEY_CTX_new_from_name);
        NEED(EVP_PKEY_fromdata_init);
        NEED(EVP_PKEY_fromdata);
    }

    // Fills k from the SM2 key (its private or public part); false on any
    // failure.
    static bool make_pkey(void* ec, bool priv, PKey* k) {
        if (TONGSUO || !ossl_ge_300(link_openssl_ver)) {
            k->key = FN(EVP_PKEY_new, fn_new)();
            // The library key takes its own reference to the EC key, so the caller's handle stays
            // valid after this one is freed. priv plays no part on this path: the EC key goes in
            // with whatever parts it holds.
            if (!k->key || FN(EVP_PKEY_set1_EC_KEY, fn_EVP_PKEY_set1_EC_KEY)(k->key, ec) != 1 ||
                FN(EVP_PKEY_set_alias_type, fn_EVP_PKEY_set_alias_type)(k->key, NID_SM2) != 1)
                return false;
        } else {
            const void* group = FN(EC_KEY_get0_group, fn_get0)(ec);
            if (!group) return false;
            Obj bld(S->OSSL_PARAM_BLD_free), params(S->OSSL_PARAM_free), kctx(S->EVP_PKEY_CTX_free);
            // Must stay in scope until the parameters are built: the builder keeps the address it
            // is given and copies the bytes only in OSSL_PARAM_BLD_to_param. The private number,
            // which the EC key owns, is under the same rule.
            uint8_t oct[65] = {};
            const void* part = nullptr;
            if (priv) {
                part = FN(EC_KEY_get0_private_key, fn_get0)(ec);
                if (!part) return false;
            } else {
                const void* pt = FN(EC_KEY_get0_public_key, fn_get0)(ec);
                // Returns the number of bytes written, and 0 on failure. The uncompressed form
                // fills all 65 bytes, the length pushed below as the public part.
                if (!pt || FN(EC_POINT_point2oct, fn_EC_POINT_point2oct)(group, pt, POINT_UNCOMPRESSED, oct, 65,
                                                                         nullptr) == 0)
                    return false;
            }
            bld.p = FN(OSSL_PARAM_BLD_new, fn_new)();
            // The length 0 tells the builder to measure the string itself.
            if (!bld.p || FN(OSSL_PARAM_BLD_push_utf8_string, fn_BLD_push_utf8)(bld.p, "group", "SM2", 0) != 1)
                return false;
            if (priv ? FN(OSSL_PARAM_BLD_push_BN, fn_BLD_push_BN)(bld.p, "priv", part) != 1
                     : FN(OSSL_PARAM_BLD_push_octet_string, fn_BLD_push_octet)(bld.p, "pub", oct, 65) != 1)
                return false;
            params.p = FN(OSSL_PARAM_BLD_to_param, fn_BLD_to_param)(bld.p);
            kctx.p = FN(EVP_PKEY_CTX_new_from_name, fn_EVP_PKEY_CTX_new_from_name)(nullptr, "SM2", nullptr);
            // The new key is written straight into k, so the caller's PKey frees it even if a
            // later step fails. The parameters, their builder and this context are needed only for
            // building and end with the block.
            if (!params.p || !kctx.p || FN(EVP_PKEY_fromdata_init, fn_obj_int)(kctx.p) != 1 ||
                FN(EVP_PKEY_fromdata, fn_EVP_PKEY_fromdata)(kctx.p, &k->key, priv ? SEL_PRIVATE : SEL_PUBLIC,
                                                            params.p) != 1)
                return false;
        }
        // This context is bound to the finished key and carries out the operation. The one named
        // kctx above knew only the algorithm name and served to import the key.
        k->ctx = FN(EVP_PKEY_CTX_new, fn_EVP_PKEY_CTX_new)(k->key, nullptr);
        return k->ctx != nullptr;
    }

    // Encryption or decryption into a block of the current memory context.
    static uint32_t crypt(void* ec, bool enc, const uint8_t* in, uint64_t len, uint8_t** out, uint64_t* out_len) {
        check_sm2();
        // Encryption works with the public part and decryption with the private one, so the flag
        // is inverted here and again in make_pkey.
        need_pkey(!enc);
        if (enc) {
            NEED(EVP_PKEY_encrypt_init);
            NEED(EVP_PKEY_encrypt);
        } else {
            NEED(EVP_PKEY_decrypt_init);
            NEED(EVP_PKEY_decrypt);
        }
        PKey k;
        if (!make_pkey(ec, !enc, &k)) return FAIL;
        fn_obj_int init = enc ? FN(EVP_PKEY_encrypt_init, fn_obj_int) : FN(EVP_PKEY_decrypt_init, fn_obj_int);
        fn_EVP_PKEY_crypt run = enc ? FN(EVP_PKEY_encrypt, fn_EVP_PKEY_crypt) : FN(EVP_PKEY_decrypt, fn_EVP_PKEY_crypt);
        size_t n = 0;
        // With a null output the library only reports how much room the result may need, which can
        // be more than it will use.
        if (init(k.ctx) != 1 || run(k.ctx, nullptr, &n, in, (size_t)len) != 1) return FAIL;
        // Asks for at least one byte, so a reported size of 0 does not turn into an empty
        // allocation.
        CryptoBuf buf(n ? n : 1);
        // The second run replaces n by the true length, and that value goes to the caller. The
        // block is given away only after success; until then buf owns it.
        if (run(k.ctx, buf.p, &n, in, (size_t)len) != 1) return FAIL;
        *out = buf.keep();
        *out_len = n;
        return 0;
    }
    static uint32_t sm2_encrypt(void* k, const uint8_t* in, uint64_t n, uint8_t** out, uint64_t* ol) {
        return crypt(k, true, in, n, out, ol);
    }
    static uint32_t sm2_decrypt(void* k, const uint8_t* in, uint64_t n, uint8_t** out, uint64_t* ol) {
        return crypt(k, false, in, n, out, ol);
    }

    static uint32_t sm2_sign(void* ec, const uint8_t* dg, uint64_t len, uint8_t** sig, uint64_t* sig_len) {
        check_sm2();
        need_pkey(true);
        NEED(EVP_PKEY_sign_init);
        NEED(EVP_PKEY_sign);
        NEED(d2i_ECDSA_SIG);
        NEED(ECDSA_SIG_get0_r);
        NEED(ECDSA_SIG_get0_s);
        NEED(ECDSA_SIG_free);
        NEED(BN_num_bits);
        NEED(BN_bn2binpad);
        PKey k;
        if (!make_pkey(ec, true, &k)) return FAIL;
        size_t n = 0;
        // dg is signed as it stands, with no hashing here, so the caller passes a finished digest
        // such as that of sm2_h_digest.
        if (FN(EVP_PKEY_sign_init, fn_obj_int)(k.ctx) != 1 ||
            FN(EVP_PKEY_sign, fn_EVP_PKEY_crypt)(k.ctx, nullptr, &n, dg, (size_t)len) != 1)
            return FAIL;
        CryptoBuf der(n ? n : 1);
        if (FN(EVP_PKEY_sign, fn_EVP_PKEY_crypt)(k.ctx, der.p, &n, dg, (size_t)len) != 1) return FAIL;
        Obj es(S->ECDSA_SIG_free);
        // d2i moves the pointer it is given past the bytes it has read, so it gets a copy and
        // der.p still points to the start of the block.
        const unsigned char* q = der.p;
        es.p = FN(d2i_ECDSA_SIG, fn_d2i_ECDSA_SIG)(nullptr, &q, (long)n);
        if (!es.p) return FAIL;
        const void* r = FN(ECDSA_SIG_get0_r, fn_get0)(es.p);
        const void* s = FN(ECDSA_SIG_get0_s, fn_get0)(es.p);
        CryptoBuf out(64);
        // The library's DER signature varies in length with r and s, while callers get a fixed 64
        // bytes, r and then s. An r of only 31 significant bytes gets one zero byte in front, so s
        // still begins at offset 32.
        if (!bn_to_32(r, out.p) || !bn_to_32(s, out.p + 32)) return FAIL;
        *sig = out.keep();
        *sig_len = 64;
        return 0;
    }

    static uint32_t sm2_verify(void* ec, const uint8_t* dg, uint64_t len, const uint8_t* sig, uint64_t) {
        check_sm2();
        need_pkey(false);
        NEED(EVP_PKEY_verify_init);
        NEED(EVP_PKEY_verify);
        NEED(BN_bin2bn);
        NEED(BN_free);
        NEED(ECDSA_SIG_new);
        NEED(ECDSA_SIG_set0);
        NEED(ECDSA_SIG_free);
        NEED(i2d_ECDSA_SIG);
        NEED(CRYPTO_free);
        PKey k;
        if (!make_pkey(ec, false, &k)) return FAIL;
        if (FN(EVP_PKEY_verify_init, fn_obj_int)(k.ctx) != 1) return FAIL;
        Obj r(S->BN_free), s(S->BN_free), es(S->ECDSA_SIG_free);
        LibMem der(S->CRYPTO_free);
        // sig must hold 64 bytes in the layout that sm2_sign produces: r in the first half, s in
        // the second.
        r.p = FN(BN_bin2bn, fn_BN_bin2bn)(sig, 32, nullptr);
        s.p = FN(BN_bin2bn, fn_BN_bin2bn)(sig + 32, 32, nullptr);
        es.p = FN(ECDSA_SIG_new, fn_new)();
        if (!r.p || !s.p || !es.p) return FAIL;
        // Ownership of r and s passes only when this succeeds. The guards must therefore keep them
        // until after the test and give them up right after it; otherwise the numbers would be
        // lost or freed twice.
        if (FN(ECDSA_SIG_set0, fn_ECDSA_SIG_set0)(es.p, r.p, s.p) != 1) return FAIL;
        r.take();  // the signature owns them now
        s.take();
        unsigned char* d = nullptr;
        // As d is null, the library allocates the DER block itself. It goes under the guard before
        // dn is tested, so it is freed on every path.
        int dn = FN(i2d_ECDSA_SIG, fn_i2d_ECDSA_SIG)(es.p, &d);
        der.p = d;
        if (dn <= 0) return FAIL;
        // A signature that does not match and a failure of the library give the same status, so a
        // caller can tell only valid from not valid.
        return FN(EVP_PKEY_verify, fn_EVP_PKEY_verify)(k.ctx, d, (size_t)dn, dg, (size_t)len) == 1 ? 0 : FAIL;
    }

    // ---- SM3 ----

    static void need_sm3() {
        NEED(EVP_DigestInit);
        NEED(EVP_sm3);
    }
    static void* sm3_ctx_new() {
        // The stepwise path is sm3_ctx_new, sm3_digest_init, any number of updates, then
        // sm3_digest_final. The digest has to be initialised again before the context serves
        // another message.
        check_sm3();
        NEED(EVP_MD_CTX_new);
        return FN(EVP_MD_CTX_new, fn_new)();
    }
    static void sm3_ctx_free(void* c) {
        check_sm3();
        NEED(EVP_MD_CTX_free);
        if (c) FN(EVP_MD_CTX_free, fn_free)(c);
    }
    static uint32_t sm3_ctx_reset(void* c) {
        check_sm3();
        NEED(EVP_MD_CTX_reset);
        return FN(EVP_MD_CTX_reset, fn_obj_int)(c) == 1 ? 0 : FAIL;
    }
    static uint32_t sm3_digest_init(void* c) {
        check_sm3();
        need_sm3();
        return FN(EVP_DigestInit, fn_EVP_DigestInit)(c, FN(EVP_sm3, fn_getter)()) == 1 ? 0 : FAIL;
    }
    static uint32_t sm3_digest_update(void* c, const uint8_t* d, uint64_t n) {
        check_sm3();
        NEED(EVP_DigestUpdate);
        return FN(EVP_DigestUpdate, fn_EVP_DigestUpdate)(c, d, (size_t)n) == 1 ? 0 : FAIL;
    }
    static uint32_t sm3_digest_final(void* c, uint8_t* out, uint64_t* ol) {
        check_sm3();
        NEED(EVP_DigestFinal);
        unsigned int n = 0;
        // The length is stored only on success, and out needs room for the 32 bytes of an SM3
        // digest.
        if (FN(EVP_DigestFinal, fn_EVP_DigestFinal)(c, out, &n) != 1) return FAIL;
        *ol = n;
        return 0;
    }
    static uint32_t sm3_digest(const uint8_t* d, uint64_t len, uint8_t* out, uint64_t* ol) {
        check_sm3();
        NEED(EVP_MD_CTX_new);
        NEED(EVP_MD_CTX_free);
        need_sm3();
        NEED(EVP_DigestUpdate);
        NEED(EVP_DigestFinal);
        Obj md(S->EVP_MD_CTX_free);
        md.p = FN(EVP_MD_CTX_new, fn_new)();
        unsigned int n = 0;
        // The steps form one chain: the first failure skips the rest, and the guard frees the
        // context either way. A null context is tested first because the later calls would use it.
        if (!md.p || FN(EVP_DigestInit, fn_EVP_DigestInit)(md.p, FN(EVP_sm3, fn_getter)()) != 1 ||
            FN(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md.p, d, (size_t)len) != 1 ||
            FN(EVP_DigestFinal, fn_EVP_DigestFinal)(md.p, out, &n) != 1)
            return FAIL;
        *ol = n;
        return 0;
    }

    // ---- SM4 keys and contexts ----

    static void* sm4_key_new() {
        check_sm4();
        NEED(CRYPTO_zalloc);
        // An SM4 key handle is nothing more than 16 zeroed bytes from the library's allocator. It
        // has to be freed by sm4_key_free, which returns it to the same allocator.
        return FN(CRYPTO_zalloc, fn_CRYPTO_zalloc)(16, "", 0);
    }
    static void sm4_key_free(void* k) {
        check_sm4();
        NEED(CRYPTO_free);
        if (k) FN(CRYPTO_free, fn_CRYPTO_free)(k, "", 0);
    }
    static uint32_t bin_to_sm4_key(const uint8_t* bin, void* k) {
        check_sm4();
        // The handle holds the raw key, which cbc_init and gcm_init later pass to the library
        // without any conversion. Both buffers must hold 16 bytes.
        memcpy(k, bin, 16);
        return 0;
    }
    static void* cipher_ctx_new() {
        // The three context helpers do not depend on the cipher and make no version test. The CBC
        // and GCM wrappers below add the test that suits their mode.
        NEED(EVP_CIPHER_CTX_new);
        return FN(EVP_CIPHER_CTX_new, fn_new)();
    }
    static void cipher_ctx_free(void* c) {
        NEED(EVP_CIPHER_CTX_free);
        if (c) FN(EVP_CIPHER_CTX_free, fn_free)(c);
    }
    static uint32_t cipher_ctx_reset(void* c) {
        NEED(EVP_CIPHER_CTX_reset);
        return FN(EVP_CIPHER_CTX_reset, fn_obj_int)(c) == 1 ? 0 : FAIL;
    }
    static void* sm4_cbc_ctx_new() { return check_sm4(), cipher_ctx_new(); }
    static void sm4_cbc_ctx_free(void* c) { check_sm4(), cipher_ctx_free(c); }
    static uint32_t sm4_cbc_ctx_reset(void* c) { return check_sm4(), cipher_ctx_reset(c); }
    // The comma runs the check first and then returns the helper's result. Because GCM has the
    // stricter test, OpenSSL 3.0 can make a CBC context but already refuses to make a GCM one.
    static void* sm4_gcm_ctx_new() { return check_gcm(), cipher_ctx_new(); }
    static void sm4_gcm_ctx_free(void* c) { check_gcm(), cipher_ctx_free(c); }
    static uint32_t sm4_gcm_ctx_reset(void* c) { return check_gcm(), cipher_ctx_reset(c); }

    // Looks up the entry for the direction and returns it ready to call. The one-shot routines
    // fetch all three functions before making any object, so a missing entry raises while there is
    // nothing to free. Both directions have the same signature, hence the single return type.
    static fn_EVP_EncryptInit init_fn(bool enc) {
        if (enc) {
            NEED(EVP_EncryptInit);
            return FN(EVP_EncryptInit, fn_EVP_EncryptInit);
        }
        NEED(EVP_DecryptInit);
        return FN(EVP_DecryptInit, fn_EVP_EncryptInit);
    }
    static fn_EVP_CipherUpdate update_fn(bool enc) {
        if (enc) {
            NEED(EVP_EncryptUpdate);
            return FN(EVP_EncryptUpdate, fn_EVP_CipherUpdate);
        }
        NEED(EVP_DecryptUpdate);
        return FN(EVP_DecryptUpdate, fn_EVP_CipherUpdate);
    }
    static fn_EVP_CipherFinal final_fn(bool enc) {
        if (enc) {
            NEED(EVP_EncryptFinal);
            return FN(EVP_EncryptFinal, fn_EVP_CipherFinal);
        }
        NEED(EVP_DecryptFinal);
        return FN(EVP_DecryptFinal, fn_EVP_CipherFinal);
    }
    static bool set_padding(void* c) {
        NEED(EVP_CIPHER_CTX_set_padding);
        return FN(EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(c, 1) == 1;
    }
    // Input lengths the library takes as a signed 32-bit count.
    static bool fits(uint64_t n) { return n <= 0x7fffffe0u; }

    static uint32_t cbc_init(void* c, void* key, const uint8_t* iv, bool enc) {
        check_sm4();
        NEED(EVP_sm4_cbc);
        fn_EVP_EncryptInit init = init_fn(enc);
        if (init(c, FN(EVP_sm4_cbc, fn_getter)(), (const unsigned char*)key, iv) != 1) return FAIL;
        // Padding is the library's default; the provider sets it once more
        // on its decrypting (OpenSSL) or encrypting (Tongsuo) side.
        if (enc == TONGSUO && !set_padding(c)) return FAIL;
        return 0;
    }
    static uint32_t update(void* c, bool enc, const uint8_t* in, uint64_t n, uint8_t* out, uint64_t* ol) {
        fn_EVP_CipherUpdate f = update_fn(enc);
        int w = 0;
        // The length is tested before the cast to int, which would otherwise turn a large count
        // negative. *ol receives the bytes written by this call alone, not a running total, so the
        // caller adds them up and moves out forward.
        if (!fits(n) || f(c, out, &w, in, (int)n) != 1) return FAIL;
        *ol = (uint64_t)w;
        return 0;
    }
    static uint32_t final(void* c, bool enc, uint8_t* out, uint64_t* ol) {
        fn_EVP_CipherFinal f = final_fn(enc);
        int w = 0;
        // For CBC this step writes the last padded block when enciphering, and checks and removes
        // the padding when deciphering. Wrong padding is reported here as 1432, with *ol
        // unchanged.
        if (f(c, out, &w) != 1) return FAIL;
        *ol = (uint64_t)w;
        return 0;
    }
    static uint32_t sm4_cbc_encrypt_init(void* c, void* k, const uint8_t* iv) { return cbc_init(c, k, iv, true); }
    static uint32_t sm4_cbc_decrypt_init(void* c, void* k, const uint8_t* iv) { return cbc_init(c, k, iv, false); }
    static uint32_t sm4_cbc_encrypt_update(void* c, const uint8_t* in, uint64_t n, uint8_t* o, uint64_t* ol) {
        return check_sm4(), update(c, true, in, n, o, ol);
    }
    static uint32_t sm4_cbc_decrypt_update(void* c, const uint8_t* in, uint64_t n, uint8_t* o, uint64_t* ol) {
        return check_sm4(), update(c, false, in, n, o, ol);
    }
    static uint32_t sm4_cbc_encrypt_final(void* c, uint8_t* o, uint64_t* ol) { return check_sm4(), final(c, true, o, ol); }
    static uint32_t sm4_cbc_decrypt_final(void* c, uint8_t* o, uint64_t* ol) { return check_sm4(), final(c, false, o, ol); }

    // One-shot CBC: the result reaches the caller's output only when both
    // the feed and the finish succeeded.
    static uint32_t cbc_once(bool enc, void* key, const uint8_t* iv, const uint8_t* in, uint64_t len, uint8_t* out,
                             uint64_t* ol) {
        check_sm4();
        NEED(EVP_CIPHER_CTX_new);
        NEED(EVP_CIPHER_CTX_free);
        NEED(EVP_sm4_cbc);
        NEED(EVP_CIPHER_CTX_set_padding);
        NEED(CRYPTO_zalloc);
        NEED(CRYPTO_free);
        fn_EVP_EncryptInit init = init_fn(enc);
        fn_EVP_CipherUpdate upd = update_fn(enc);
        fn_EVP_CipherFinal fin = final_fn(enc);
        if (!fits(len)) return FAIL;
        Obj c(S->EVP_CIPHER_CTX_free);
        LibMem work(S->CRYPTO_free);
        c.p = FN(EVP_CIPHER_CTX_new, fn_new)();
        if (!c.p || init(c.p, FN(EVP_sm4_cbc, fn_getter)(), (const unsigned char*)key, iv) != 1 || !set_padding(c.p))
            return FAIL;
        // Leaves room for the padding and a spare block. Enciphering 20 bytes gives 32 bytes of
        // output in a buffer of 52.
        work.p = FN(CRYPTO_zalloc, fn_CRYPTO_zalloc)((size_t)len + (enc ? 32 : 16), "", 0);
        if (!work.p) return FAIL;
        int w1 = 0, w2 = 0;
        uint8_t* wp = (uint8_t*)work.p;
        // The finish writes directly behind the bytes of the feed. Deciphering 32 bytes that hold
        // a 20-byte text, the feed gives 16 and keeps the last block back; the finish strips its
        // padding and gives the other 4.
        if (upd(c.p, wp, &w1, in, (int)len) != 1 || fin(c.p, wp + w1, &w2) != 1) return FAIL;
        // The input has been read completely by now, so in and out may be the same buffer.
        memcpy(out, wp, (size_t)(w1 + w2));
        *ol = (uint64_t)(w1 + w2);
        return 0;
    }
    static uint32_t sm4_cbc_encrypt(void* k, const uint8_t* iv, const uint8_t* in, uint64_t n, uint8_t* o,
                                    uint64_t* ol) {
        return cbc_once(true, k, iv, in, n, o, ol);
    }
    static uint32_t sm4_cbc_decrypt(void* k, const uint8_t* iv, const uint8_t* in, uint64_t n, uint8_t* o,
                                    uint64_t* ol) {
        return cbc_once(false, k, iv, in, n, o, ol);
    }

    // ---- SM4-GCM ----

    // The cipher, or null. A cipher fetched by name stays with the library,
    // which keeps it in its own store for the next fetch.
    static const void* gcm_cipher() {
        if (TONGSUO) {
            NEED(EVP_sm4_gcm);
            return FN(EVP_sm4_gcm, fn_getter)();
        }
        NEED(EVP_CIPHER_fetch);
        return FN(EVP_CIPHER_fetch, fn_EVP_CIPHER_fetch)(nullptr, "sm4-gcm", nullptr);
    }
    static uint32_t gcm_init(void* c, void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len,
                             uint64_t* ol, bool enc) {
        check_gcm();
        const void* cipher = gcm_cipher();
        // Null means that no loaded provider offers the cipher. That is a status for the caller
        // and not a raise, unlike a missing library entry.
        if (!cipher) return FAIL;
        fn_EVP_EncryptInit init = init_fn(enc);
        // No IV length is set, so the library's GCM default of 12 bytes applies and exactly that
        // many are read from iv.
        if (init(c, cipher, (const unsigned char*)key, iv) != 1) return FAIL;
        if (TONGSUO && !set_padding(c)) return FAIL;
        if (TONGSUO && !aad) return 0;
        // A null output marks the input as associated data: it enters the tag but is not
        // enciphered. It has to be fed before the first byte of text.
        return update(c, enc, aad, aad_len, nullptr, ol);
    }
    static uint32_t sm4_gcm_encrypt_init(void* c, void* k, const uint8_t* iv, const uint8_t* a, uint64_t al,
                                         uint64_t* ol) {
        return gcm_init(c, k, iv, a, al, ol, true);
    }
    static uint32_t sm4_gcm_decrypt_init(void* c, void* k, const uint8_t* iv, const uint8_t* a, uint64_t al,
                                         uint64_t* ol) {
        return gcm_init(c, k, iv, a, al, ol, false);
    }
    static uint32_t sm4_gcm_encrypt_update(void* c, const uint8_t* in, uint64_t n, uint8_t* o, uint64_t* ol) {
        return check_gcm(), update(c, true, in, n, o, ol);
    }
    static uint32_t sm4_gcm_decrypt_update(void* c, const uint8_t* in, uint64_t n, uint8_t* o, uint64_t* ol) {
        return check_gcm(), update(c, false, in, n, o, ol);
    }
    static uint32_t sm4_gcm_encrypt_final(void* c, uint8_t* o, uint64_t* ol, uint8_t* tag) {
        check_gcm();
        NEED(EVP_CIPHER_CTX_ctrl);
        // The tag exists only once the cipher has been finished, so this must come before the
        // request for it.
        if (final(c, true, o, ol) != 0) return FAIL;
        // The first 16 is the library's request to read the tag, the second the length of the tag
        // in bytes.
        return FN(EVP_CIPHER_CTX_ctrl, fn_EVP_CIPHER_CTX_ctrl)(c, 16, 16, tag) == 1 ? 0 : FAIL;
    }
    static uint32_t sm4_gcm_decrypt_final(void* c, const uint8_t* tag, uint8_t* o, uint64_t* ol) {
        check_gcm();
        NEED(EVP_CIPHER_CTX_ctrl);
        // Command 17 hands over the expected tag, and it must do so before the finish, which makes
        // the comparison. Text from the earlier updates is already with the caller by then, so it
        // must not be used until this function has returned 0.
        if (FN(EVP_CIPHER_CTX_ctrl, fn_EVP_CIPHER_CTX_ctrl)(c, 17, 16, (void*)tag) != 1) return FAIL;
        return final(c, false, o, ol);
    }
    static uint32_t gcm_once(bool enc, void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len,
                             const uint8_t* in, uint64_t len, uint8_t* out, uint64_t* ol, uint8_t* tag) {
        check_gcm();
        NEED(EVP_CIPHER_CTX_new);
        NEED(EVP_CIPHER_CTX_free);
        NEED(EVP_CIPHER_CTX_ctrl);
        NEED(CRYPTO_zalloc);
        NEED(CRYPTO_free);
        fn_EVP_EncryptInit init = init_fn(enc);
        fn_EVP_CipherUpdate upd = update_fn(enc);
        fn_EVP_CipherFinal fin = final_fn(enc);
        if (!fits(len) || !fits(aad_len)) return FAIL;
        const void* cipher = gcm_cipher();
        if (!cipher) return FAIL;
        Obj c(S->EVP_CIPHER_CTX_free);
        // The tag gets its own buffer so that the caller's tag is written only after the finish
        // and the tag request have both succeeded.
        LibMem work(S->CRYPTO_free), tbuf(S->CRYPTO_free);
        c.p = FN(EVP_CIPHER_CTX_new, fn_new)();
        if (!c.p || init(c.p, cipher, (const unsigned char*)key, iv) != 1) return FAIL;
        if (TONGSUO && !set_padding(c.p)) return FAIL;
        int w = 0;
        // Without associated data the step is skipped. The length written to w is not needed,
        // since this feed produces no text.
        if (aad && upd(c.p, nullptr, &w, aad, (int)aad_len) != 1) return FAIL;
        work.p = FN(CRYPTO_zalloc, fn_CRYPTO_zalloc)((size_t)len + (enc ? 32 : 16), "", 0);
        if (!work.p) return FAIL;
        uint8_t* wp = (uint8_t*)work.p;
        int w1 = 0, w2 = 0;
        if (upd(c.p, wp, &w1, in, (int)len) != 1) return FAIL;
        if (enc) {
            tbuf.p = FN(CRYPTO_zalloc, fn_CRYPTO_zalloc)(16, "", 0);
            if (!tbuf.p || fin(c.p, wp + w1, &w2) != 1 ||
                FN(EVP_CIPHER_CTX_ctrl, fn_EVP_CIPHER_CTX_ctrl)(c.p, 16, 16, tbuf.p) != 1)
                return FAIL;
            memcpy(tag, tbuf.p, 16);
        } else {
            // The order is the reverse of enciphering: the expected tag goes in first and the
            // finish checks it. On a mismatch the deciphered text stays in the work buffer, which
            // the guard frees, and out is not touched.
            if (FN(EVP_CIPHER_CTX_ctrl, fn_EVP_CIPHER_CTX_ctrl)(c.p, 17, 16, tag) != 1 ||
                fin(c.p, wp + w1, &w2) != 1)
                return FAIL;
        }
        // GCM adds no padding, so 20 bytes in give 20 bytes out and the finish normally
        // contributes nothing. Adding w2 keeps the count right in any case.
        memcpy(out, wp, (size_t)(w1 + w2));
        *ol = (uint64_t)(w1 + w2);
        return 0;
    }
    static uint32_t sm4_gcm_encrypt(void* k, const uint8_t* iv, const uint8_t* a, uint64_t al, const uint8_t* in,
                                    uint64_t n, uint8_t* o, uint64_t* ol, uint8_t* tag) {
        return gcm_once(true, k, iv, a, al, in, n, o, ol, tag);
    }
    static uint32_t sm4_gcm_decrypt(void* k, const uint8_t* iv, const uint8_t* a, uint64_t al, const uint8_t* in,
                                    uint64_t n, const uint8_t* tag, uint8_t* o, uint64_t* ol) {
        // The cast only fits the shared signature: with enc false, gcm_once hands the tag to the
        // library as input and does not write to it.
        return gcm_once(false, k, iv, a, al, in, n, o, ol, (uint8_t*)tag);
    }

    static void fill(lm_crypto_alg_st* t) {
// Uses one name for the slot and the function, so SLOT(sm3_digest) becomes t->sm3_digest =
// sm3_digest. A new operation needs a slot of the same name in the table, and the compiler rejects
// a function whose signature does not match it.
#define SLOT(f) t->f = f;
        SLOT(sm2_key_gen) SLOT(sm2_key_new) SLOT(sm2_pri_key_new) SLOT(sm2_pub_key_new) SLOT(sm2_key_free)
        SLOT(sm2_pri_key_free) SLOT(sm2_pub_key_free) SLOT(bin_to_sm2_pri_key) SLOT(bin_to_sm2_pub_key)
        SLOT(sm2_pri_key_to_bin) SLOT(sm2_pub_key_to_bin) SLOT(sm2_key_get_pri) SLOT(sm2_key_get_pub)
        SLOT(sm2_key_set_pri) SLOT(sm2_key_set_pub) SLOT(sm2_z_digest) SLOT(sm2_h_digest) SLOT(sm2_encrypt)
        SLOT(sm2_decrypt) SLOT(sm2_sign) SLOT(sm2_verify)
        SLOT(sm3_ctx_new) SLOT(sm3_ctx_free) SLOT(sm3_ctx_reset) SLOT(sm3_digest_init) SLOT(sm3_digest_update)
        SLOT(sm3_digest_final) SLOT(sm3_digest)
        SLOT(sm4_key_new) SLOT(sm4_key_free) SLOT(sm4_cbc_ctx_new) SLOT(sm4_cbc_ctx_free) SLOT(sm4_cbc_ctx_reset)
        SLOT(bin_to_sm4_key) SLOT(sm4_cbc_encrypt_init) SLOT(sm4_cbc_encrypt_update) SLOT(sm4_cbc_encrypt_final)
        SLOT(sm4_cbc_decrypt_init) SLOT(sm4_cbc_decrypt_update) SLOT(sm4_cbc_decrypt_final) SLOT(sm4_cbc_encrypt)
        SLOT(sm4_cbc_decrypt)
        SLOT(sm4_gcm_ctx_new) SLOT(sm4_gcm_ctx_free) SLOT(sm4_gcm_ctx_reset) SLOT(sm4_gcm_encrypt_init)
        SLOT(sm4_gcm_encrypt_update) SLOT(sm4_gcm_encrypt_final) SLOT(sm4_gcm_decrypt_init)
        SLOT(sm4_gcm_decrypt_update) SLOT(sm4_gcm_decrypt_final) SLOT(sm4_gcm_encrypt) SLOT(sm4_gcm_decrypt)
#undef SLOT
    }
};

#undef NEED
#undef FN

}  // namespace

// Each loader pairs a symbol table with its provider flag. The flag decides version checks and the
// choice of library entries, so a table must not be combined with the other provider's flag.
void load_sm_alg_openssl(lm_crypto_alg_st* t) { Sm<&lm_dl_openssl, false>::fill(t); }
void load_sm_alg_tongsuo(lm_crypto_alg_st* t) { Sm<&lm_dl_tongsuo, true>::fill(t); }
