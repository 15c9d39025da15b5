// Process entry: command line, banner, running log and the three boot modes
// (foreground, background, daemon with its watchdog).
#pragma once

#include <cstdint>

// Bits of running_mode.
enum { RUN_CHILD = 1, RUN_SERVER = 2, RUN_DAEMON = 4 };

extern const char* bin_name;
extern char install_dir[1024];
extern char work_dir[1024];
extern const char dir_separator;
extern int32_t running_mode;
extern char* opt_start_ini;         // applied by load_setups
extern uint8_t opt_reload_package;
extern uint8_t opt_key_signal;
extern int h_stdout_log;
extern volatile int g_server_pid;

// The build stamp shown in the banner and the fault trace.
extern const char* const g_build_stamp;

// Seconds the watchdog waits before it starts the server again: 1 s after a
// first end or after a server that ran 10 minutes, else twice the previous
// wait up to 60 s, so that a server that dies at once does not spin.
enum { WATCHDOG_DELAY_MIN = 1, WATCHDOG_DELAY_MAX = 60, WATCHDOG_HEALTHY_SECS = 600 };
int watchdog_restart_delay(int prev, int64_t ran_secs);

int lm_main(int argc, char** argv);
// What lm_main does before it boots: locales, message table, the
// installation and work directories, the options, the banner and the
// running log (also the cluster node driver's start).
void lm_prepare(int argc, char** argv);
[[noreturn]] void fatal_error(const char* fmt, ...);
void print_boot_info();
void open_running_log(const char* name);
void dup2_runing_log();
void close_running_log();
