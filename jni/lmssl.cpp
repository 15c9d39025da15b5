// lmssl: the cryptographic half of the client side of "~ssl~" for the JDBC
// driver. The Java side does the socket work and keeps the cipher state in
// its own objects; every call here loads what it needs from those objects,
// works on a native copy and stores the result back.
//
// Built without the C++ runtime (no exceptions, no RTTI, no operator new):
// memory comes from malloc, and every JNI step that can fail is checked, so
// a bad argument or a wrong Java class ends in a pending Java exception and
// never in a write through a null or past an array.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"

#ifdef _WIN32
#include <windows.h>
#define explicit_bzero(p, n) SecureZeroMemory(p, n)
#endif

extern "C" {
const char* copyright_notice(void);
int version(void);
void insert_7(char* text);
}

namespace {

enum { KEY_BYTES = 32, TEXT_MAX = 1024, CONN_BUF = 2048 };

void throw_new(JNIEnv* env, const char* cls, const char* msg) {
    if (env->ExceptionCheck()) return;  // the first cause stays
    jclass c = env->FindClass(cls);
    if (c) env->ThrowNew(c, msg);
}

void le_words(const uint8_t* b, DIGIT_T* w) {
    for (int i = 0; i < 8; i++)
        w[i] = (DIGIT_T)b[4 * i] | (DIGIT_T)b[4 * i + 1] << 8 | (DIGIT_T)b[4 * i + 2] << 16 |
               (DIGIT_T)b[4 * i + 3] << 24;
}

void le_bytes(const DIGIT_T* w, uint8_t* b) {
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (uint8_t)(w[i] >> (8 * k));
}

// Reads `len` bytes of the byte array field `name` of obj into out; false
// (with a pending exception) when the field is missing, null or shorter.
bool read_bytes_field(JNIEnv* env, jobject obj, jclass cls, const char* name, uint8_t* out, jsize len) {
    jfieldID f = env->GetFieldID(cls, name, "[B");
    if (!f) return false;
    jbyteArray a = (jbyteArray)env->GetObjectField(obj, f);
    if (!a) {
        throw_new(env, "java/lang/IllegalArgumentException", name);
        return false;
    }
    if (env->GetArrayLength(a) < len) {
        throw_new(env, "java/lang/IllegalArgumentException", name);
        return false;
    }
    env->GetByteArrayRegion(a, 0, len, (jbyte*)out);
    return !env->ExceptionCheck();
}

// The fields of one cipher state object.
struct StateFields {
    jfieldID keylen, k, r, s[4], pos, keystream;
};

bool state_fields(JNIEnv* env, jobject obj, StateFields* f) {
    if (!obj) {
        throw_new(env, "java/lang/IllegalArgumentException", "cipher state is null");
        return false;
    }
    jclass c = env->GetObjectClass(obj);
    if (!c) return false;
    static const char* const sn[4] = {"s0", "s1", "s2", "s3"};
    if (!(f->keylen = env->GetFieldID(c, "keylen", "I"))) return false;
    if (!(f->k = env->GetFieldID(c, "k", "[I"))) return false;
    if (!(f->r = env->GetFieldID(c, "r", "[I"))) return false;
    for (int i = 0; i < 4; i++)
        if (!(f->s[i] = env->GetFieldID(c, sn[i], "[I"))) return false;
    if (!(f->pos = env->GetFieldID(c, "pos", "I"))) return false;
    if (!(f->keystream = env->GetFieldID(c, "keystream", "[B"))) return false;
    return true;
}

// The int array field of obj, when it holds at least n elements.
jintArray int_field(JNIEnv* env, jobject obj, jfieldID f, jsize n) {
    jintArray a = (jintArray)env->GetObjectField(obj, f);
    if (!a || env->GetArrayLength(a) < n) {
        throw_new(env, "java/lang/IllegalArgumentException", "cipher state array too short");
        return nullptr;
    }
    return a;
}

jbyteArray stream_field(JNIEnv* env, jobject obj, jfieldID f) {
    jbyteArray a = (jbyteArray)env->GetObjectField(obj, f);
    if (!a || env->GetArrayLength(a) < TURING_BLOCK) {
        throw_new(env, "java/lang/IllegalArgumentException", "cipher state array too short");
        return nullptr;
    }
    return a;
}

bool put_ints(JNIEnv* env, jobject obj, jfieldID f, const uint32_t* v, jsize n) {
    jintArray a = int_field(env, obj, f, n);
    if (!a) return false;
    env->SetIntArrayRegion(a, 0, n, (const jint*)v);
    return !env->ExceptionCheck();
}

bool get_ints(JNIEnv* env, jobject obj, jfieldID f, uint32_t* v, jsize n) {
    jintArray a = int_field(env, obj, f, n);
    if (!a) return false;
    env->GetIntArrayRegion(a, 0, n, (jint*)v);
    return !env->ExceptionCheck();
}

bool put_stream(JNIEnv* env, jobject obj, jfieldID f, const uint8_t* v) {
    jbyteArray a = stream_field(env, obj, f);
    if (!a) return false;
    env->SetByteArrayRegion(a, 0, TURING_BLOCK, (const jbyte*)v);
    return !env->ExceptionCheck();
}

// The whole state into its object.
bool store_state(JNIEnv* env, jobject obj, const StateFields& f, const TuringState* st) {
    env->SetIntField(obj, f.keylen, st->keylen);
    if (!put_ints(env, obj, f.k, st->k, 8) || !put_ints(env, obj, f.r, st->r, 17)) return false;
    const uint32_t* s[4] = {st->s0, st->s1, st->s2, st->s3};
    for (int i = 0; i < 4; i++)
        if (!put_ints(env, obj, f.s[i], s[i], 256)) return false;
    env->SetIntField(obj, f.pos, st->pos);
    return put_stream(env, obj, f.keystream, st->keystream);
}

// The whole state from its object; the key length and the position are
// checked, since the object is the caller's to change.
bool load_state(JNIEnv* env, jobject obj, const StateFields& f, TuringState* st) {
    st->keylen = env->GetIntField(obj, f.keylen);
    st->pos = env->GetIntField(obj, f.pos);
    if (st->keylen < 0 || st->keylen > 8 || st->pos < 0 || st->pos >= TURING_REUSE) {
        throw_new(env, "java/lang/IllegalArgumentException", "cipher state out of range");
        return false;
    }
    if (!get_ints(env, obj, f.k, st->k, 8) || !get_ints(env, obj, f.r, st->r, 17)) return false;
    uint32_t* s[4] = {st->s0, st->s1, st->s2, st->s3};
    for (int i = 0; i < 4; i++)
        if (!get_ints(env, obj, f.s[i], s[i], 256)) return false;
    jbyteArray ks = stream_field(env, obj, f.keystream);
    if (!ks) return false;
    env->GetByteArrayRegion(ks, 0, TURING_BLOCK, (jbyte*)st->keystream);
    return !env->ExceptionCheck();
}

TuringState* new_state() { return (TuringState*)calloc(1, sizeof(TuringState)); }

void free_state(TuringState* st) {
    if (!st) return;
    turing_wipe(st);
    free(st);
}

}  // namespace

const char* copyright_notice(void) {
    return "lmssl: multiple-precision arithmetic (mp, sp) and the Turing stream cipher of the lumo client connection.";
}

int version(void) {
    int n = printf("20211215 by lumo");
    fflush(stdout);
    return n;
}

void insert_7(char* text) {
    size_t len = strlen(text);
    size_t b = len / 30;
    // The tail with its NUL first, so that nothing is overwritten before it
    // moves.
    memmove(text + 32 * b, text + 30 * b, len - 30 * b + 1);
    for (size_t k = b; k >= 1; k--) {
        memmove(text + 32 * (k - 1), text + 30 * (k - 1), 30);
        text[32 * k - 2] = 0x07;
        text[32 * k - 1] = 0x07;
    }
}

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_lumo_tarnajdbc_SSL_getKey(JNIEnv* env, jclass, jstring password) {
    if (!password) {
        throw_new(env, "java/lang/IllegalArgumentException", "password is null");
        return nullptr;
    }
    uint8_t key[KEY_BYTES];
    for (int i = 0; i < 8; i++) {
        DIGIT_T w;
        if (spPseudoRandChecked(0, 4294967295u, &w) != 0) {
            explicit_bzero(key, sizeof key);
            throw_new(env, "java/lang/IllegalStateException", "no system random generator");
            return nullptr;
        }
        for (int k = 0; k < 4; k++) key[4 * i + k] = (uint8_t)(w >> (8 * k));
    }
    const char* pw = env->GetStringUTFChars(password, nullptr);
    if (!pw) {
        explicit_bzero(key, sizeof key);
        return nullptr;
    }
    size_t pl = strlen(pw);
    for (size_t i = 0; pl && i < KEY_BYTES; i++) key[i] ^= (uint8_t)pw[i % pl];
    env->ReleaseStringUTFChars(password, pw);
    key[31] &= 0x7F;  // the key as a number stays below 2^255, below the modulus
    jbyteArray out = env->NewByteArray(KEY_BYTES);
    if (out) env->SetByteArrayRegion(out, 0, KEY_BYTES, (const jbyte*)key);
    explicit_bzero(key, sizeof key);
    return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_lumo_tarnajdbc_SSL_encrypt_1conn(JNIEnv* env, jclass, jobject holder,
                                                                      jstring text, jint len) {
    if (len < 0 || len > TEXT_MAX || !holder || !text) return nullptr;
    if (env->GetStringUTFLength(text) < len) return nullptr;
    uint8_t buf[CONN_BUF];
    memset(buf, 0, sizeof buf);
    jclass c = env->GetObjectClass(holder);
    if (!c) return nullptr;
    uint8_t e_bytes[32], m_bytes[32];
    if (!read_bytes_field(env, holder, c, "key", buf, KEY_BYTES) ||
        !read_bytes_field(env, holder, c, "public_key", e_bytes, 32) ||
        !read_bytes_field(env, holder, c, "trail_key", m_bytes, 32)) {
        explicit_bzero(buf, sizeof buf);
        return nullptr;
    }
    const char* t = env->GetStringUTFChars(text, nullptr);
    if (!t) {
        explicit_bzero(buf, sizeof buf);
        return nullptr;
    }
    memcpy(buf + KEY_BYTES, t, (size_t)len);
    env->ReleaseStringUTFChars(text, t);
    insert_7((char*)buf + KEY_BYTES);
    size_t n = strlen((char*)buf + KEY_BYTES);
    DIGIT_T e[8], m[8], x[8], y[8];
    le_words(e_bytes, e);
    le_words(m_bytes, m);
    // The key block, the text and its NUL: whole blocks, then the rest (or
    // nothing) in one zero-filled block of its own.
    size_t total = 33 + n, whole = total / 32;
    for (size_t b = 0; b <= whole; b++) {
        le_words(buf + 32 * b, x);
        mpModExp(y, x, e, m, 8);
        le_bytes(y, buf + 32 * b);
    }
    explicit_bzero(x, sizeof x);
    jsize out_len = (jsize)(((n + 32) / 32 + 1) * 32);
    jbyteArray out = env->NewByteArray(out_len);
    if (out) env->SetByteArrayRegion(out, 0, out_len, (const jbyte*)buf);
    explicit_bzero(buf, sizeof buf);
    return out;
}

JNIEXPORT void JNICALL Java_com_lumo_tarnajdbc_SSL_init_1key(JNIEnv* env, jclass, jobject send, jobject recv,
                                                            jbyteArray key) {
    StateFields fs, fr;
    if (!state_fields(env, send, &fs) || !state_fields(env, recv, &fr)) return;
    if (!key || env->GetArrayLength(key) < KEY_BYTES) {
        throw_new(env, "java/lang/IllegalArgumentException", "key shorter than 32 bytes");
        return;
    }
    uint8_t k[KEY_BYTES];
    env->GetByteArrayRegion(key, 0, KEY_BYTES, (jbyte*)k);
    if (env->ExceptionCheck()) return;
    TuringState* st = new_state();
    if (!st) {
        explicit_bzero(k, sizeof k);
        throw_new(env, "java/lang/OutOfMemoryError", "cipher state");
        return;
    }
    turing_start(st, k, KEY_BYTES);
    explicit_bzero(k, sizeof k);
    // Both directions start from the same state.
    if (store_state(env, send, fs, st)) store_state(env, recv, fr, st);
    free_state(st);
}

JNIEXPORT jbyteArray JNICALL Java_com_lumo_tarnajdbc_SSL_encrypt_1decrypt_1buff(JNIEnv* env, jclass, jobject state,
                                                                               jbyteArray data, jint len) {
    if (!data || len < 0 || len > env->GetArrayLength(data)) {
        throw_new(env, "java/lang/IllegalArgumentException", "length outside the data");
        return nullptr;
    }
    StateFields f;
    if (!state_fields(env, state, &f)) return nullptr;
    TuringState* st = new_state();
    if (!st) {
        throw_new(env, "java/lang/OutOfMemoryError", "cipher state");
        return nullptr;
    }
    if (!load_state(env, state, f, st)) {
        free_state(st);
        return nullptr;
    }
    jbyte* bytes = env->GetByteArrayElements(data, nullptr);
    if (!bytes) {
        free_state(st);
        return nullptr;
    }
    // In runs up to each renewal of the block: the new register and block go
    // back to the object only when a block was replaced.
    char* p = (char*)bytes;
    int left = len;
    bool renewed = false;
    while (left > 0) {
        int run = TURING_REUSE - st->pos < left ? TURING_REUSE - st->pos : left;
        turing_apply(st, p, run);
        p += run;
        left -= run;
        if (st->pos == 0) renewed = true;
    }
    bool ok = true;
    if (renewed) ok = put_ints(env, state, f.r, st->r, 17) && put_stream(env, state, f.keystream, st->keystream);
    jbyteArray out = nullptr;
    if (ok) {
        env->SetIntField(state, f.pos, st->pos);
        out = env->NewByteArray(len);
        if (out) env->SetByteArrayRegion(out, 0, len, bytes);
    }
    free_state(st);
    // Mode 0: the caller's array holds the result too.
    env->ReleaseByteArrayElements(data, bytes, ok ? 0 : JNI_ABORT);
    return out;
}

}  // extern "C"
