// Test tooling: loads the crypto library the way the boot does, in a work
// directory of its own (argv[1]), and prints what it bound. With "rand" as
// argv[2] it then asks the bound table for random bytes. The loader's events
// land in argv[1]/LMLOG/EVENT.LOG.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "tests/support/test_thd.h"

int main(int argc, char** argv) {
    if (argc < 2 || chdir(argv[1]) != 0) return 2;
    mkdir("LMLOG", 0700);
    lm_test_attach_thread(1);
    init_mem_mgr();
    init_err_mgr();
    try {
        load_dl_func();
        load_crypto_alg();
        load_crypto_ssl();
        printf("lib=%s openssl=%llx tongsuo=%llx md5=%s ssl=%s\n", crypto_lib_ver,
               (unsigned long long)link_openssl_ver, (unsigned long long)link_tongsuo_ver,
               lm_alg.md5 ? "set" : "empty", lm_ssl.err_str_get ? "set" : "empty");
        if (argc > 2 && strcmp(argv[2], "rand") == 0) {
            uint8_t b[4];
            lm_alg.random_bytes(sizeof(b), b);
        }
    } catch (LMEx& e) {
        printf("raised %d: %s\n", e.idx, _curr_thd->err_text);
    }
    unload_dl_func();
    lm_test_detach_thread();
    return 0;
}
