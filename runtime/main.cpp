// Entry of the server program.
#include "runtime/boot.h"

int main(int argc, char** argv) { return lm_main(argc, argv); }
