// The control-file mutex and its set-up, apart from the file code so that
// programs that replace the control file with a double can still take the
// mutex (the mount map does) and run the boot's set-up step.
#include "catalog/ctl.h"

pthread_mutex_t ctl_op_lock = PTHREAD_MUTEX_INITIALIZER;

// ctl_op_lock is statically initialised, since the mount map takes it before
// the boot reaches this step; nothing else needs setting up before load_ctl.
void init_ctl_mgr() {}
