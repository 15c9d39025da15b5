// The boot step of the execution-job layer, reached through a weak
// reference: a program without that layer runs no job and takes none of
// its messages.
#define LM_CALL_UP
#include "cluster/ejob.h"
#include "runtime/startup.h"

void step_eject_system() {
    if (init_eject_system) init_eject_system();
}
