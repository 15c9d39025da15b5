// Entry of the server program.
//
// The executor's index scans are given the index layer's lets here, before
// anything starts: only the server links this file, so a program that
// links the executor and the boot table with stand-in indexes never pulls
// the index layer in.
#include "runtime/boot.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"

int main(int argc, char** argv) {
    set_idx_let_ops(&btidx_let_ops);
    set_ft_let_ops(&ftidx_let_ops);
    return lm_main(argc, argv);
}
