// Start-up and shutdown of the server process: boot_system runs the ordered
// start-up table on the boot thread and waits for a stop request; exit_system
// runs the ordered shutdown and ends the process with its status. Also the
// clock thread, the stop and fault signal handlers and the machine probes.
//
// Exit statuses: 1 restart or a fatal thread fault, 2 stopped by another node,
// 3 normal stop or fatal start-up error (final: the watchdog does not
// restart), 4 after a stop signal, 255 command-line error.
#pragma once

#include <cstddef>
#include <cstdint>

struct SysInfo {
    int32_t page_size;
};

extern int32_t sys_state;     // 0 starting, 1 all services run
extern uint8_t exit_signal;   // set by a stop request, polled by the boot thread
extern int32_t exit_state;    // status requested with the stop
extern uint8_t g_b_exiting;   // 1 once exit_system has begun
extern int32_t lm_pid;        // kernel thread id of the boot thread
extern int64_t sys_time_us;   // local time, microseconds
extern int32_t sys_clock;     // sys_time_us / 1000, truncated to 32 bits
extern int64_t sys_time;      // local time, seconds
extern int64_t my_sys_tick;   // milliseconds counted by the clock thread
extern int32_t delay_drop_slots[120];
extern uint8_t g_b_repair;
extern SysInfo g_sys_info;
extern uint32_t rand_seed;
// The stop signal received (0: none), recorded for the boot thread.
extern volatile int recv_signal;

[[noreturn]] void boot_system(const char* install_dir, const char* work_dir);
// Boot step of the backup layer (boot_backup.cpp): its list of running
// backups and their view.
void step_backup_info();
// Builds the job registry and takes the job messages (runtime/boot_jobs.cpp).
void step_eject_system();
// Drops the tables a restore cut short by a crash left (backup/restore.cpp).
void step_restore_cleanup();
void exit_system(int status);
int signal_exit(int status);
[[noreturn]] void sys_exit(int status);
void on_signal_term(int sig);
// Unblocks the fault signals of the calling thread and binds them to
// exception_handle on the thread's own alternate stack (made on first use);
// with core_dump on, to their default action.
void set_signal_handler();
// Frees the calling thread's alternate signal stack; called at thread end.
void release_signal_stack();
void exception_handle(int sig);

void get_cpu_info();
int get_network_mac(unsigned char mac[6]);
void get_sys_info(SysInfo* info);
int get_cpu_load();
// Seeds rand_seed from the time, the node id and the GUID prefix (after
// init_id_mgr); the name generator steps it.
void init_rand_mgr();
// The next 15-bit number of the name generator (unique names of
// constraints, temporary and log tables); read and replaced without a lock.
uint32_t next_rand_name_num();
// Reads the current time into sys_time_us, sys_clock and sys_time.
void set_sys_times();

void clock_maint_daem(void*);

// One step of the ordered start-up or shutdown: its name (the routine's, so
// the table reads as the order of the start) and its routine.
struct BootStep {
    const char* name;
    void (*run)();
};
// The start-up steps in their order (for the tests of that order).
const BootStep* boot_step_table(size_t* n);
// Runs the start-up table up to and including the step named last, then
// returns (the cluster node driver of the tests).
void boot_system_until(const char* install, const char* work, const char* last);

// Reads the NUMA layout below the given sysfs root ("/sys/devices/system"
// on a live machine) into cpu_info; returns false when it cannot be read.
struct CpuInfo;
bool read_cpu_info(const char* sys_root, CpuInfo* info);
