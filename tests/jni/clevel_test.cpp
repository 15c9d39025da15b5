// The C-level exports of an lmssl build, without the test framework, so that
// the same program runs for a cross build under an emulator: version(),
// insert_7 of 65 bytes, the first keystream block against the server's
// sources and the published one, and mpModExp on random operands.
// Usage: clevel_test <library> <turing vectors file>; exit 0 when all pass.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"

// check() alone changes these counts, and main() turns failed into the exit status.
static int failed = 0, passed = 0;

// A failure is printed and counted but does not end the run, so later checks still report. Passes
// show only in the final total.
static void check(const char* what, bool ok) {
    if (ok) {
        passed++;
    } else {
        failed++;
        printf("FAILED: %s\n", what);
    }
}

// Writes at most max bytes and returns how many; "-" gives 0 and a last odd digit is ignored.
static int unhex(const char* h, uint8_t* out, int max) {
    int n = 0;
    if (!strcmp(h, "-")) return 0;
    for (; h[0] && h[1] && n < max; h += 2) {
        char b[3] = {h[0], h[1], 0};
        out[n++] = (uint8_t)strtoul(b, nullptr, 16);
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a check. The library
    // is reached through the dlsym pointers below, while plain calls such as turing_key() use the
    // routines linked into this program.
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        printf("FAILED: dlopen %s\n", dlerror());
        return 1;
    }
    auto version = (int (*)())dlsym(h, "version");
    auto insert_7 = (void (*)(char*))dlsym(h, "insert_7");
    auto key = (void (*)(TuringState*, const uint8_t*, int))dlsym(h, "turing_key");
    auto iv = (void (*)(TuringState*, const uint8_t*, int))dlsym(h, "turing_IV");
    auto gen = (int (*)(TuringState*, uint8_t*))dlsym(h, "turing_gen");
    auto modexp = (int (*)(DIGIT_T*, const DIGIT_T*, const DIGIT_T*, DIGIT_T*, size_t))dlsym(h, "mpModExp");
    // All six names are checked before the first call, since a call through a null pointer would
    // crash without a report.
    if (!version || !insert_7 || !key || !iv || !gen || !modexp) {
        printf("FAILED: a name is missing\n");
        return 1;
    }

    int p[2];
    if (pipe(p) != 0) return 1;
    // Text still buffered has to leave before descriptor 1 is switched, or it would land in the
    // pipe and be read as version's line.
    fflush(stdout);
    int saved = dup(1);
    dup2(p[1], 1);
    int n = version();
    // This flush pushes version's text into the pipe while descriptor 1 still points there.
    fflush(stdout);
    dup2(saved, 1);
    // After this no write end is left, so the read sees end of file and does not wait forever if
    // nothing was printed.
    close(p[1]);
    char out[64] = {};
    ssize_t got = read(p[0], out, sizeof out - 1);
    check("version prints its line", got == 16 && !strcmp(out, "20211215 by lumo"));
    check("version counts its characters", n == 16);

    char text[256];
    // The 'Z' filling shows any write past the new end. The 65 bytes grow to 30 + 2 + 30 + 2 + 5 =
    // 69, the NUL lands at 69, and byte 70 must still be 'Z'.
    memset(text, 'Z', sizeof text);
    for (int i = 0; i < 65; i++) text[i] = (char)('a' + i % 26);
    text[65] = 0;
    char want[256];
    memcpy(want, text, 30);
    want[30] = want[31] = 7;
    memcpy(want + 32, text + 30, 30);
    want[62] = want[63] = 7;
    memcpy(want + 64, text + 60, 5);
    want[69] = 0;
    insert_7(text);
    check("insert_7 of 65 bytes", !memcmp(text, want, 70) && text[70] == 'Z');

    FILE* f = fopen(argv[2], "r");
    char line[1024];
    char k[256] = {}, v[256] = {}, ks[1024] = {};
    long off = -1, len = 0;
    // Stops at the first line with all five fields. If the file does not open, off keeps its -1
    // and the next check fails.
    while (f && fgets(line, sizeof line, f))
        if (line[0] != '#' && sscanf(line, "%255s %255s %ld %ld %1023s", k, v, &off, &len, ks) == 5) break;
    if (f) fclose(f);
    check("the vectors file has a first line", off == 0 && len > 0);
    uint8_t kb[64], ivb[64], wantks[512];
    int kl = unhex(k, kb, 64), il = unhex(v, ivb, 64), wl = unhex(ks, wantks, 512);
    auto* a = (TuringState*)calloc(1, sizeof(TuringState));
    auto* b = (TuringState*)calloc(1, sizeof(TuringState));
    uint8_t ba[TURING_BLOCK], bb[TURING_BLOCK];
    key(a, kb, kl);
    iv(a, il ? ivb : nullptr, il);
    gen(a, ba);
    turing_key(b, kb, kl);
    turing_IV(b, il ? ivb : nullptr, il);
    turing_gen(b, bb);
    check("first block equals the server sources'", !memcmp(ba, bb, TURING_BLOCK));
    // A comparison of zero bytes would succeed, so wl > 0 is required as well.
    check("first block equals the published one", wl > 0 && !memcmp(ba, wantks, (size_t)wl));
    free(a);
    free(b);

    // Stays false after the first mismatch, so the 20 rounds count as one check.
    bool same = true;
    for (int round = 0; round < 20; round++) {
        DIGIT_T x[8], e[8], m[8], y1[8], y2[8];
        for (int i = 0; i < 8; i++) {
            x[i] = spPseudoRand(0, 0xFFFFFFFFu);
            e[i] = spPseudoRand(0, 0xFFFFFFFFu);
            m[i] = spPseudoRand(0, 0xFFFFFFFFu);
        }
        // The top bit of the highest word makes the modulus nonzero and of full length.
        m[7] |= 0x80000000u;
        modexp(y1, x, e, m, 8);
        mpModExp(y2, x, e, m, 8);
        same = same && !memcmp(y1, y2, sizeof y1);
    }
    check("mpModExp agrees on random operands", same);
    // The pointers from dlsym are invalid after this, so it follows the last call through them.
    dlclose(h);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
