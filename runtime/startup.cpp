// The ordered start-up and shutdown of the server, the stop and fault signal
// handlers and the clock thread.
//
// Process states:
//   starting (sys_state 0) --boot_steps done--> running (sys_state 1)
//   running --stop request (signal, SHUTDOWN)--> stopping (g_b_exiting 1)
//   stopping --shutdown_steps done--> exit(status)
// Invariants:
//   1. Start-up is one table, run in order by the boot thread; a subsystem
//      joins the start by adding its steps at its place in boot_steps, and the
//      shutdown by adding its steps to shutdown_steps or close_storage_steps.
//   2. The stop-signal handler only records the signal; the boot thread logs
//      it and runs the shutdown. No handler takes a lock.
//   3. A fault signal never becomes an exception: the faulting thread writes
//      the fault trace and the process ends with status 1.
//   4. exit_system runs once; a second request returns at once.
//   5. No task runs after "Waiting tasks finish...done." (wait_tasks_done
//      waits for running tasks too), so the final checkpoint and the closing
//      of storage see no further change.
#include "runtime/startup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "catalog/analyze_auto.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/ctl.h"
#include "catalog/database.h"
#include "catalog/id.h"
#include "catalog/mount.h"
#include "catalog/sys_tables.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "catalog/type_alias.h"
#include "catalog/zone.h"
#include "cluster/clu_config.h"
#include "cluster/listen.h"
#include "cluster/rfc.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/boot.h"
#include "runtime/cmd_log.h"
#include "runtime/error.h"
#include "runtime/config.h"
#include "runtime/event.h"
#include "runtime/job.h"
#include "runtime/test_hooks.h"
#include "capture/modi.h"
#include "capture/modi_log.h"
#include "capture/modi_sync.h"
#include "cluster/msg.h"
#include "cluster/clu_key.h"
#include "cluster/udp.h"
#include "cluster/member.h"
#include "cluster/rmc.h"
#include "cluster/rfc_call.h"
#include "cluster/rbc.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "procedural/bldin/bldin.h"
#include "procedural/proc_env.h"
#include "procedural/trace.h"
#include "transaction/gts.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "runtime/job_cata.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "runtime/msg_trans.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/sys_vars.h"
#include "session/dbc.h"
#include "session/login.h"
#include "session/tls_env.h"
#include "sql/ddl_cluster.h"
#include "sql/ddl_remote.h"
#include "sql/ddl_zone.h"
#include "sql/lexer.h"
#include "session/trust.h"
#include "sources/crypto/crypto.h"
#include "storage/boot.h"
#include "storage/buffer.h"
#include "storage/gstore_migrate.h"
#include "storage/datafile.h"
#include "storage/encryptor.h"
#include "storage/store.h"
#include "transaction/glock_msg.h"
#include "transaction/boot.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/xml/xml.h"

// The stop signal received, recorded by on_signal_term for the boot thread.

static Thd boot_thd;
static const char* g_install_dir;
static const char* g_work_dir;

static void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

// ---- start-up steps -------------------------------------------------------

// "Forming": this node starts together with the cluster (clu_proc_stage
// below 2 when it joined); "joining": the cluster already ran. Every barrier
// of a forming start is passed by every node in the same order, so the steps
// between two barriers run on all nodes before any node goes past the second.

static bool in_cluster() { return max_node_num > 1; }
static bool forming() { return clu_proc_stage < 2; }
static bool own_role(uint32_t bits) { return clu_nodes && (clu_nodes[my_node_id - 1].roles & bits) == bits; }
// A master whose duties were not handed to its partner (a single node too).
static bool serving_master() { return own_role(CLU_ROLE_MASTER) && !own_role(CLU_ROLE_MASTER | CLU_ROLE_STANDBY); }
static bool active_master_node() { return !in_cluster() || active_master(0) == my_node_id; }
static void start_barrier() {
    if (in_cluster() && forming()) cluster_barrier(BARR_START);
}

void init_rand_mgr() {
    uint32_t v = (uint32_t)sys_time_us * (uint32_t)my_node_id;
    uint8_t b[4] = {(uint8_t)(v | guid_head[2] | guid_head[6]), (uint8_t)((v >> 8) | guid_head[3] | guid_head[7]),
                    (uint8_t)((v >> 16) | guid_head[4]), (uint8_t)((v >> 24) | guid_head[5])};
    rand_seed = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    rand_seed = rand_seed * 2155723957u - 1492899873u;
}

static void step_sys_info() {
    get_sys_info(&g_sys_info);
    printf(get_xmsg("database server PID=%d\r\n", false), (int)getpid());
    fflush(stdout);
}

static void step_thd_mgr() {
    make_lwt_keys();
    get_cpu_info();
    init_spins();
    init_thd_mgr();
}

static void step_boot_thd() {
    Thd* t = &boot_thd;
    memset(t, 0, sizeof(*t));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 1;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    lm_pid = (int32_t)t->os_tid;
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    t->wait_obj = 0;
    _curr_thd = t;
    t->state = 1;
    clear_lwt_keys();
}

static void step_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal_term;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    // SIGHUP (the terminal went away) stops the server in order as well.
    static const int stops[] = {SIGINT, SIGTERM, SIGILL, SIGABRT, SIGHUP};
    for (int s : stops) sigaction(s, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGALRM, &sa, nullptr);
    // The fault handlers of the boot thread; backtrace is primed here so that
    // the fault handler does not load anything.
    void* frames[2];
    backtrace(frames, 2);
    set_signal_handler();
}

// A directory the server needs: made when missing; one that cannot be made
// (or is no directory) stops the start, since nothing could be logged or
// stored there.
static void need_dir(const char* path) {
    struct stat st;
    if (check_dir(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return;
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "Cann't create directory:'%s'.", path);
    sys_exit(3);
}

// The work directory is this server's alone: a lock file in it is held for
// the life of the process, so two installations started on one work
// directory cannot both run (the lock on SETUP only covers one installation).
static int h_work_lock = -1;

static void lock_work_dir() {
    int fd = open("./lumo.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        printf("Can not open or create file:%s.\r\n", "lumo.lock");
        fflush(stdout);
        sys_exit(3);
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) != 0) {
        say("Another instance is running.");
        sys_exit(3);
    }
    h_work_lock = fd;
}

static void step_work_dir() {
    if (chdir(g_work_dir) != 0) {
        printf("directory does not exist(%s).\n", g_work_dir);
        sys_exit(3);
    }
    lock_work_dir();
    // The setup files lie in the installation's SETUP, beside the program's
    // directory, wherever the work directory is.
    char setup[2100];
    snprintf(setup, sizeof(setup), "%s/../SETUP", g_install_dir);
    need_dir(setup);
}

static void step_load_setups() { load_setups(g_install_dir); }
static void step_load_cluster_setups() { load_cluster_setups(g_install_dir); }
static void step_load_trust_info() { load_trust_info(g_install_dir); }
static void step_load_type_maps() { load_type_maps(g_install_dir); }

static void step_encryptors() { init_encryptor_mgr(g_install_dir); }

static void step_task_sched_grp() { ajust_task_sched_grp(msg_gate_num); }

// The directories of the installation: each logical directory goes where
// mount.ini maps it, or to its default path, which is then added to the map
// (and the file). A mapping that cannot be saved stops the start.
static void step_dirs() {
    load_mount_info(g_install_dir);
    struct Dir {
        const char* db_path;  // null: a plain directory outside the map
        const char* def;
    };
    static const Dir dirs[] = {
        {"/LMLOG", "./LMLOG"},       {nullptr, "./LHOME"},        {"/CATA", "./LHOME/CATA"},
        {"/DATA", "./LHOME/DATA"},   {"/TEMP", "./LHOME/TEMP"},   {nullptr, "./LVOCA"},
        {"/REDO", "./LHOME/REDO"},   {"/BACKUP", "./BACKUP"},     {"/ARCH", "./LHOME/ARCH"},
        {"/UNDO", "./LHOME/UNDO"},
    };
    char os[4096];
    for (const Dir& d : dirs) {
        if (d.db_path && strcmp(d.db_path, "/UNDO") == 0 && !g_use_undo_space) continue;
        if (!d.db_path) {
            need_dir(d.def);
        } else if (mapped_dir(d.db_path, os, sizeof os)) {
            // Where the directory's files map (a mapping of any letter case
            // covers it), not a second mapping beside it.
            need_dir(os);
        } else {
            need_dir(d.def);
            try {
                add_mount(d.db_path, d.def);
            } catch (const LMEx&) {
                char msg[600];
                snprintf(msg, sizeof msg, "mount.ini: cannot save the mapping %s, startup fails (%s)",
                         d.db_path, mount_file_path);
                reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "%s", msg);
                sys_exit(3);
            }
        }
    }
}

static void step_start_clock() {
    set_thd_loop(THD_CLOCK, [](Thd*) { clock_maint_daem(nullptr); });
    start_clock_maint_thd();
    // The master's clock poll reaches a node once it joins, long before
    // the poll's own set-up here (after the stores are mounted).
    reg_trans_clock_handlers();
}

// The boot thread's session fields (its transaction control block comes with
// the transaction layer).
static void step_boot_session() {
    boot_thd.db_id = 1;
    boot_thd.schema_id = 1;
    boot_thd.user_id = 1;
    boot_thd.client_charset = load_charset(def_charset);
    boot_thd.charset = &lm_charset_utf8_general_ci;
}

static void step_trans_proxy() {
    init_trans_proxy(8192, rtran_thd_num);
    init_setup_msg();
    init_sys_sync_msg();
}

// On one node the node is its own change-log node: the receiver's table,
// then the change-log files (each partition continues its last file) with
// the handler and writer threads. A node of a cluster starts the write-lock
// thread that pauses its senders while a log node joins (its log-node table
// comes with the cluster layer); a gather node opens its change logs.
static void step_change_capture() {
    if (max_node_num > 1) {
        init_modi_wlock_mgr();
        modi_cluster_boot(forming());
        start_barrier();
        return;
    }
    modi_single_node_boot();
    open_modify_logs();
}

// The catalog jobs' hooks of the scheduler, then every enabled user job on
// the queue (this node is the job-scheduler node of every database).
// The standby of a master pair queues none: it reads no catalog row of its
// own before it takes over, and queues them at the take-over
// (jobs_on_takeover, at the end of the node-death recovery).
static void step_load_jobs() {
    init_cata_jobs();
    if (!in_cluster() || serving_master()) load_jobs();
}

static void step_catalog_cache() { init_catalog_cache(cata_hash_size); }

static void step_sga() { init_sga_mgr(system_sga_mem); }
static void step_statis_analyze() { init_statis_analyze_mgr(1024, true); }

static void step_link_boot_thd() { thd_list_link(&boot_thd); }

// The free zone and the other storage zones, in one transaction, on the
// node that masters its groups.
static void step_sto_zones() {
    init_zone_tasks();
    init_migrate_task();
    if (!is_active_master_of(1)) return;
    tx_model->begin_trans(false);
    init_sto_zone();
    open_sto_zones(0);
    Thd* t = curr_thd();
    if (TransCtl* ctl = t->curr_trans ? t->curr_trans : t->own_trans) tx_model->commit_trans(ctl);
}

// The system database is looked up (and opened) in a transaction before the
// scheduler starts, on the node that masters its groups.
static void step_system_db_info() {
    if (!is_active_master_of(1)) return;
    tx_model->begin_trans(false);
    DBInfo info;
    get_db_info(1, info);
    Thd* t = curr_thd();
    if (TransCtl* ctl = t->curr_trans ? t->curr_trans : t->own_trans) tx_model->commit_trans(ctl);
}

static void step_running() {
    sys_state = 1;
    say("All service started.\r\n");
    reg_sys_event("SYS_START", "SYSTEM", "", "All service started.");
}

static void step_started_event() { reg_sys_event("SYS_START", "SYSTEM", "", "Starting"); }

// A multi-node start needs the cluster key before anything of the cluster:
// without it no datagram could be sealed or trusted, and a new database's
// system encryptor key is derived from it (storage/encryptor.cpp), so this
// step runs before the encryptors'.
static void step_cluster_key() {
    if (max_node_num > 1) {
        char path[1200], why[1400];
        cluster_key_path(g_install_dir, path, sizeof path);
        if (!load_cluster_key(path, why, sizeof why)) {
            printf("Cluster key refused: %s.\r\nA multi-node start needs SETUP/cluster.key: 32 random bytes, mode "
                   "0600, owned by the server's user, the same file on every node (server --init-cluster writes "
                   "one beside the cluster.ini template).\r\n",
                   why);
            fflush(stdout);
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Cluster key refused: %s.", why);
            sys_exit(3);
        }
    }
}

// The cluster transport and the services on it.
static void step_upd_comm() {
    clu_my_incarn = sys_time_us > 0 ? sys_time_us : (int64_t)time(nullptr) * 1000000;
    if (max_node_num > 1) clu_set_incarn((uint16_t)my_node_id, clu_my_incarn);
    init_clu_pe();
    init_clu_barr();
    // The replica-sync lines take kind 62 before the transport delivers any.
    start_dsync_server(rsync_thd_num);
    // The job registry takes kinds 55 to 60 before the transport delivers any.
    step_eject_system();
    init_upd_comm();
    start_glock_server_thd();
    init_rmc_system();
    register_ddl_rmc_ops();
    init_rfc_system();
    init_zone_rfc_ops();
    init_bldin_rfc_ops();
    init_rbc_system();
    init_rpc_system(2047);
}

// Joining: the maintenance thread, the handshake, barrier 1, the node table
// and the processing-element table.
static void step_join_cluster() {
    if (max_node_num <= 1) return;
    start_clu_maint();
    join_cluster();
}

// The rollback of a node that joins a running cluster. A test point (test
// builds only): LM_TEST_JOIN_ROLLBACK_PAUSE_MS holds a joining node this
// long before it, so that a test sees what the other nodes send a node
// that has joined and not yet rolled back (the master's repair pass runs
// every 10 s).
static void step_after_open() {
#if LM_TEST_HOOKS
    if (const char* ms = getenv("LM_TEST_JOIN_ROLLBACK_PAUSE_MS"))
        if (in_cluster() && !forming() && atoi(ms) > 0) usleep((useconds_t)std::min(atoi(ms), 60000) * 1000);
#endif
    trans_after_open();
}

// ---- the cluster's start after the join -----------------------------------

// The global stores: the master mounts them (every copy voted current or
// not), then each node drops its stores that no global store names any more.
// A master with a partner first takes what its partner kept while it was
// away: at a start of the whole cluster the group tables when global store
// 1's version differs from the partner's (or a repair start was asked); when
// it joins a running cluster the group tables, the global-lock ownerships
// and the listener table, always. Either way the partner learns this node's
// database-id counter (the larger stays on both), and the first group's
// masters take the larger of their two pseudo clocks.
static void sync_from_partner() {
    if (forming()) {
        GStore g{};
        cache_get_gstore(1, g);
        if (rfc_get_free_gstore_lsn(1) != g.lsn || g_b_repair) {
            sync_all_gstores((uint16_t)mirror_nid, 1);
            reg_sys_trace("MASTER_PAIR", "global stores taken from partner master %d", (int)mirror_nid);
        }
    } else {
        sync_all_gstores((uint16_t)mirror_nid, 2);
        sync_all_glocks((uint16_t)mirror_nid);
        sync_all_listener((uint16_t)mirror_nid);
        reg_sys_trace("MASTER_PAIR", "global stores, global locks and listeners taken from partner master %d",
                      (int)mirror_nid);
    }
    rfc_sync_db_id(g_ctl_var.next_db_id);
    rfc_sync_global_pesudo_clock();
}

static void step_global_stores() {
    // A program without stores passes the barriers all the same: the other
    // nodes count on them.
    bool stores = store_batch_num > 0;
    if (in_cluster() && !forming() && own_role(CLU_ROLE_MASTER)) {
        if (stores) drop_noused_stores();
        my_proc_stage = 2;
    }
    start_barrier();
    if (stores && in_cluster() && own_role(CLU_ROLE_MASTER) && mirror_nid > 0) sync_from_partner();
    if (stores && serving_master()) mount_all_gstores();
    start_barrier();
    if (stores && my_proc_stage < 2) drop_noused_stores();
}

static void step_trans_clocks() {
    trans_start_clocks();
    my_proc_stage = 2;
}

// The system database is made (or checked) only where its stores are
// mastered: on one node that node, in a cluster the active master, after
// every node mounted its stores. The other nodes open the system tables
// and views at step_open_system_tables.
static void step_system_database() {
    if (!in_cluster()) return init_system_database();
    start_barrier();
    if (active_master_node()) init_system_database();
}

// The system packages: created with the system database, and at every
// start each one that is missing or whose stored text differs from the
// server's is created again (all of them with --reload-package). A text
// that does not compile stops the start. Only the active master writes
// them; the others read them from the catalog it serves.
static void step_sys_packages() {
    if (active_master_node()) install_sys_packages();
}

static void step_reload_package_done() {
    opt_reload_package = 0;
    start_barrier();
}

// A node that did not make the system database opens its tables and views.
static void step_open_system_tables() {
    if (sys_tables[0]) return;
    tx_model->begin_trans(false);
    open_system_tables();
    open_system_views();
    Thd* t = curr_thd();
    if (TransCtl* ctl = t->curr_trans ? t->curr_trans : t->own_trans) tx_model->commit_trans(ctl);
}

// A node joining a running cluster takes its part of the processing elements.
static void step_rebuild_pe_tab() {
    if (in_cluster() && !forming() && own_role(CLU_ROLE_WORK)) rebuild_pe_tab();
}

// The unfinished restores are dropped where the catalog is written.
static void step_drop_unfinished_restores() {
    if (active_master_node()) step_restore_cleanup();
}

// The alive storage nodes are counted; this node runs.
static void step_cluster_running() {
    if (!in_cluster()) return;
    int32_t r = 0;
    for (int32_t i = 0; i < stosrv_num; i++)
        if (stosrvs[i] >= 1 && stosrvs[i] <= max_node_num && clu_nodes[stosrvs[i] - 1].state == NODE_ALIVE) r++;
    stosrv_rnum = r;
    clu_proc_stage = 2;
    my_proc_stage = 3;
}

static void step_task_chk() {
    boot_thd.state = 1;
    make_task_chk_thd();
}

// The start-up, in order. Each later layer adds its steps at its place.
static const BootStep boot_steps[] = {
    {"get_sys_info", step_sys_info},
    {"init_thd_mgr", step_thd_mgr},
    {"boot_thread", step_boot_thd},
    {"signals", step_signals},
    {"init_mem_mgr", init_mem_mgr},
    {"init_lexer_keyword", init_lexer_keyword},
    {"work_dir", step_work_dir},
    {"init_err_mgr", init_err_mgr},
    {"load_setups", step_load_setups},
    {"load_trust_info", step_load_trust_info},
    {"load_cluster_setups", step_load_cluster_setups},
    {"ajust_task_sched_grp", step_task_sched_grp},
    {"set_sys_times", set_sys_times},
    // STORAGE_INIT: init_ctl_mgr (catalog), init_space_mgr, init_auth_mgr,
    // init_redo_mgr, init_txlog_system, "init data buffer..." init_buff_mgr
    // "ok.\r\n", init_lbuff_mgr, init_buff_io.
    {"init_ctl_mgr", init_ctl_mgr},
    {"init_space_mgr", storage_init_services},
    {"init_auth_mgr", auth_boot_init},
    {"init_redo_mgr", trans_init_redo},
    {"init_buff_mgr", storage_init_buffers},
    {"directories", step_dirs},
    {"load_type_maps", step_load_type_maps},
    {"load_dl_func", load_dl_func},
    {"load_crypto_alg", load_crypto_alg},
    {"load_crypto_ssl", load_crypto_ssl},
    {"load_cluster_key", step_cluster_key},
    {"init_encryptor_mgr", step_encryptors},
    {"init_datafile_mgr", init_datafile_mgr},
    {"init_id_mgr", init_id_mgr},
    {"init_rand_mgr", init_rand_mgr},
    {"init_dtype_tab", init_dtype_tab},
    {"init_buildin_ops", init_buildin_ops},
    {"init_buildin_mthds", init_buildin_mthds},
    {"init_buildin_aggrs", init_buildin_aggrs},
    {"init_charsets", init_charsets},
    {"init_converts_map", init_converts_map},
    {"init_catalog_cache", step_catalog_cache},
    // lock managers, audit, transaction
    // manager, models, proxies, checkpoints, procedure environment.
    {"init_lock_mgr", trans_init_managers},
    {"init_audit_mgr", audit_boot_init},
    {"init_trans_proxy", step_trans_proxy},
    {"init_proc_env", init_proc_env},
    {"init_task_pool", init_task_pool},
    {"init_ossl_provider", init_ossl_provider},
    {"init_tls_env", init_tls_env},
    {"init_tlcp_env", init_tlcp_env},
    {"init_session_mgr", init_session_mgr},
    // listener registry, analysis.
    {"init_statis_analyze_mgr", step_statis_analyze},
    {"init_sga_mgr", step_sga},
    // init_sys_cooperation; then the global-store manager and the temporary
    // stores and global stores.
    {"init_gstore_mgr", store_boot_init},
    {"init_trace_mgr", init_trace_mgr},
    {"open_command_log", open_command_log},
    {"open_slowsql_log", open_slowsql_log},
    {"init_job_scheduler", init_job_scheduler},
    {"init_table_mgr", init_table_mgr},
    {"init_event_center", init_event_center},
    {"init_modi_sender", init_modi_sender},
    {"init_clu_lost", init_clu_lost},
    {"init_backup_info", step_backup_info},
    // change capture, node loss, backup bookkeeping, pseudo clocks; the boot
    // thread's transaction control block.
    {"init_pesudo_clock_system", trans_init_clocks},
    {"boot_session", step_boot_session},
    {"start_clock_maint_thd", step_start_clock},
    // STORAGE_THREADS: start_buff_thds; then the cluster transport, global
    // locks, remote pipe, execution jobs, deadlock checker.
    {"start_buff_thds", start_buff_thds},
    {"init_upd_comm", step_upd_comm},
    // STORAGE_OPEN: open or create the database (control file, redo,
    // tablespaces, store_open_database, statistics_store_num after the
    // roll-forward), join the cluster, roll back.
    {"open_database", trans_open_database},
    {"init_ov_mgr", store_boot_ov},
    {"join_cluster", step_join_cluster},
    // Rollback of unfinished transactions after a repair, the control
    // record's fresh id mark, the undo spaces.
    {"xlog_rollback", step_after_open},
    {"drop_delay_stores", store_boot_drops},
    {"mount_all_gstores", step_global_stores},
    {"forcibly_checkpoint", step_trans_clocks},
    {"init_system_database", step_system_database},
    {"install_sys_packages", step_sys_packages},
    {"reload_package_done", step_reload_package_done},
    {"link_boot_thd", step_link_boot_thd},
    {"open_system_tables", step_open_system_tables},
    {"init_sto_zone", step_sto_zones},
    {"make_store_maint_thd", make_store_maint_thd},
    {"make_sys_maint_thd", make_sys_maint_thd},
    // make_chkpt_maint_thds (with the deadlock checker), change capture,
    // system and user jobs
    {"make_chkpt_maint_thds", trans_start_threads},
    {"rebuild_pe_tab", step_rebuild_pe_tab},
    {"change_capture", step_change_capture},
    {"drop_unfinished_restores", step_drop_unfinished_restores},
    {"cluster_running", step_cluster_running},
    {"load_system_jobs", load_system_jobs},
    {"load_jobs", step_load_jobs},
    {"get_db_info", step_system_db_info},
    {"start_job_schedule", start_system_jobs},
    {"system_running", step_running},
    {"release_start_pages", trans_release_start_pages},
    {"release_start_buffers", release_start_buffers},
    // The XML libraries before the listener, so that no request can reach
    // an XML routine before they are ready.
    {"init_xerces", init_xerces},
    {"start_net_threads", start_net_threads},
    {"started_event", step_started_event},
    {"make_task_chk_thd", step_task_chk},
};

// ---- shutdown steps -------------------------------------------------------

// The steps under "Closing storages ...", in order.
static void step_close_running_log() { close_running_log(); }
static const BootStep close_storage_steps[] = {
    {"stop_store_maint", stop_store_maint},
    {"close_command_log", close_command_log},
    {"close_slowsql_log", close_slowsql_log},
    {"close_running_log", step_close_running_log},
    // STORAGE_CLOSE: stop_buff_thds (the writer's final flush, then the
    // write-back threads, then the memory thread), stop_wb_thds.
    {"stop_buff_thds", stop_buff_thds},
    {"stop_wb_thds", stop_wb_thds},
    // The redo log's close records the clean stop in the control file.
    {"close_redo_log", trans_close_redo},
    {"close_ctl", close_ctl},
};

static void run_steps(const BootStep* steps, size_t n) {
    for (size_t i = 0; i < n; i++) steps[i].run();
}

// Prints and logs one shutdown stage around its work.
static void stage(const char* text, const BootStep* steps, size_t n) {
    say(text);
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "%s", text);
    run_steps(steps, n);
    say("done.\r\n");
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "%sdone.", text);
}

void exit_system(int status) {
    if (__atomic_exchange_n(&g_b_exiting, 1, __ATOMIC_SEQ_CST)) return;
    say("\r\nSystem is doing cleanup,please wait a moment\r\n");
    trans_shutdown_checkpoint();
    // A signal ends a node of a cluster at once, after that checkpoint: the
    // others go on without it (its next start is a repair).
    if (in_cluster() && status == 4) {
        reg_sys_event("SYS_EXIT", "SYSTEM", "", "single node exit(%d)", status);
        sys_exit(status);
    }
    static const BootStep net_steps[] = {{"stop_net_listen", stop_net_listen}};
    stage("Closing net ...", net_steps, 1);
    static const BootStep job_steps[] = {{"stop_job_schedule", stop_job_schedule}};
    stage("Shutting down job manager...", job_steps, 1);
    // The sessions, then the TLS contexts and the crypto library. A node of a
    // cluster keeps the library until it has passed the cluster barrier:
    // every datagram of the transport is sealed and checked with it.
    static const BootStep session_steps[] = {{"close_all_dbcs", close_all_dbcs},
                                             {"free_tlcp_env", free_tlcp_env},
                                             {"free_tls_env", free_tls_env},
                                             {"unload_dl_func", unload_dl_func}};
    stage("Stopping sessions...", session_steps, in_cluster() ? 3 : 4);
    static const BootStep wait_steps[] = {{"wait_tasks_done", wait_tasks_done}};
    stage("Waiting tasks finish...", wait_steps, 1);
    if (in_cluster()) {
        // The nodes of a cluster stop together (the halt): each has its last
        // checkpoint before any closes its storage, and the master's
        // releases get their retransmissions before it ends.
        stop_store_maint();
        trans_shutdown_checkpoint();
        reg_sys_event("SYS_EXIT", "SYSTEM", "", "Goto cluster barrier");
        cluster_barrier(BARR_START);
        sleep(3);
        reg_sys_event("SYS_EXIT", "SYSTEM", "", "End  cluster barrier");
        unload_dl_func();
    } else {
        trans_shutdown_checkpoint();
    }
    say("Closing storages ...");
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Closing storages ...");
    run_steps(close_storage_steps, sizeof(close_storage_steps) / sizeof(close_storage_steps[0]));
    say("done.\r\n");
    say("System terminated.\r\n");
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Closing storages ...done,System terminated.");
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "exit(%d)", status);
    terminate_xerces();
    sys_exit(status);
}

const BootStep* boot_step_table(size_t* n) {
    *n = sizeof(boot_steps) / sizeof(boot_steps[0]);
    return boot_steps;
}

void boot_system_until(const char* install, const char* work, const char* last) {
    g_install_dir = install;
    g_work_dir = work;
    size_t n = sizeof(boot_steps) / sizeof(boot_steps[0]);
    for (size_t i = 0; i < n; i++) {
        boot_steps[i].run();
        if (!strcmp(boot_steps[i].name, last)) return;
    }
}

void boot_system(const char* install, const char* work) {
    g_install_dir = install;
    g_work_dir = work;
    run_steps(boot_steps, sizeof(boot_steps) / sizeof(boot_steps[0]));
    while (!exit_signal) {
        if (recv_signal) {
            int sig = recv_signal;
            reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recieve signal(%d)", sig);
            signal_exit(4);
            break;
        }
        usleep(100 * 1000);
    }
    exit_system(exit_state);
    sys_exit(exit_state);
}
