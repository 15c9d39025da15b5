// The cost of the JNI layer of lmssl: the stream cipher routine called in a
// loop natively, beside encrypt_decrypt_buff called from Java for the same
// buffer sizes (each call copies the 4.5 KB cipher state in and out).
// Build a release tree for figures that mean something.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sources/crypto/turing.h"

int main() {
    auto* st = (TuringState*)calloc(1, sizeof(TuringState));
    uint8_t key[32] = {1, 2, 3};
    turing_start(st, key, 32);
    for (int size : {1024, 65536}) {
        std::vector<char> buf((size_t)size);
        const long total = 256L << 20;
        auto t0 = std::chrono::steady_clock::now();
        for (long done = 0; done < total; done += size) turing_apply(st, buf.data(), size);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("turing_apply, native loop,           %5d-byte buffers: %8.1f MB/s\n", size, total / s / 1e6);
    }
    turing_wipe(st);
    free(st);
    fflush(stdout);
    std::string cmd = LM_JAVA " -Djava.library.path=" LM_LMSSL_DIR " -cp " LM_CLASSES " com.lumo.tarnajdbc.SSLBench";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
