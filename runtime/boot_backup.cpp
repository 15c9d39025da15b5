// The boot step of the backup layer, reached through a weak reference: a
// program without that layer has no backups to list.
#define LM_CALL_UP
#include "backup/backup.h"
#include "backup/restore.h"
#include "runtime/startup.h"

void step_backup_info() {
    if (init_backup_info) init_backup_info();
}

void step_restore_cleanup() {
    if (restore_drop_unfinished) restore_drop_unfinished();
}
