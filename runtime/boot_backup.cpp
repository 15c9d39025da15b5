// The boot step of the backup layer, reached through a weak reference: a
// program without that layer has no backups to list.
#define LM_CALL_UP
#include "backup/backup.h"
#include "runtime/startup.h"

void step_backup_info() {
    if (init_backup_info) init_backup_info();
}
