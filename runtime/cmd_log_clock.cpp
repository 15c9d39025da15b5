// The slow-SQL entry point that measures the run time on the server clock.
#include "runtime/cmd_log.h"
#include "runtime/startup.h"

void reg_slowsql_command(DBC* session, const char* sql, int64_t start) {
    reg_slowsql_row(session, sql, (sys_time_us - start) / 1000);
}
