// load_setups: the configuration step of the boot sequence and of the set-up
// mode. A refused start ends the process here.
#include <cstdio>
#include <cstdlib>

#include "runtime/boot.h"
#include "runtime/config.h"

void load_setups(const char* dir) {
    char msg[1200];
    int32_t status = load_setup_file(dir, opt_start_ini, msg, sizeof(msg));
    if (!status) return;
    if (status == 255) fatal_error("%s", msg);
    if (msg[0]) {
        fputs(msg, stdout);
        fflush(stdout);
    }
    exit(status);
}
