// System, session, server-file, message, pinyin, label and binary-format
// built-ins. Each is a method of the registry (sys_register.cpp) and keeps
// no state of its own.
#pragma once

#include "types/core/ttype.h"

// who, where and when
void get_curr_schema(SysFuncArgs* a, LMVar* r);
void get_curr_user(SysFuncArgs* a, LMVar* r);
void get_sys_user(SysFuncArgs* a, LMVar* r);
void get_curr_dbname(SysFuncArgs* a, LMVar* r);
void get_curr_ip(SysFuncArgs* a, LMVar* r);
void get_curr_nodeid(SysFuncArgs* a, LMVar* r);
void get_max_node_num(SysFuncArgs* a, LMVar* r);
void get_store_node_num(SysFuncArgs* a, LMVar* r);
void get_gather_node_num(SysFuncArgs* a, LMVar* r);
void get_boot_time(SysFuncArgs* a, LMVar* r);
void get_uptime(SysFuncArgs* a, LMVar* r);
void get_curr_datetime(SysFuncArgs* a, LMVar* r);
void get_curr_date(SysFuncArgs* a, LMVar* r);
void get_curr_time(SysFuncArgs* a, LMVar* r);
void get_utctimestamp(SysFuncArgs* a, LMVar* r);
void get_utcdate(SysFuncArgs* a, LMVar* r);
void get_utctime(SysFuncArgs* a, LMVar* r);
void get_curr_timestamp(SysFuncArgs* a, LMVar* r);
void get_trans_timestamp(SysFuncArgs* a, LMVar* r);
void get_statement_timestamp(SysFuncArgs* a, LMVar* r);
void time_of_day(SysFuncArgs* a, LMVar* r);
void get_err_code(SysFuncArgs* a, LMVar* r);
void get_err_str(SysFuncArgs* a, LMVar* r);
void get_err_str_by_code(SysFuncArgs* a, LMVar* r);
void get_version(SysFuncArgs* a, LMVar* r);
void get_work_path(SysFuncArgs* a, LMVar* r);
void get_install_path(SysFuncArgs* a, LMVar* r);
void get_userenv(SysFuncArgs* a, LMVar* r);
void sys_context(SysFuncArgs* a, LMVar* r);
void get_type_space(SysFuncArgs* a, LMVar* r);
void get_pi(SysFuncArgs* a, LMVar* r);
void get_dbts(SysFuncArgs* a, LMVar* r);

// binary formatting
void format_gsto_nos(SysFuncArgs* a, LMVar* r);
void format_gsto_nos2(SysFuncArgs* a, LMVar* r);
void format_binary_to_number(SysFuncArgs* a, LMVar* r);

// server files and messages
void file_exists(SysFuncArgs* a, LMVar* r);
void dir_exists(SysFuncArgs* a, LMVar* r);
void os_file_exists(SysFuncArgs* a, LMVar* r);
void get_os_path(SysFuncArgs* a, LMVar* r);
void file_len(SysFuncArgs* a, LMVar* r);
void drop_file(SysFuncArgs* a, LMVar* r);
void drop_os_file(SysFuncArgs* a, LMVar* r);
void move_file(SysFuncArgs* a, LMVar* r);
void move_os_file(SysFuncArgs* a, LMVar* r);
void send_msg(SysFuncArgs* a, LMVar* r);
void test_backf_type(SysFuncArgs* a, LMVar* r);
void write_msg(SysFuncArgs* a, LMVar* r);

// pinyin: flags bit 0 a blank after each syllable, bit 1 a blank before a
// syllable that follows copied bytes; returns the output's length.
int utf8_charset_pinyin_interval(const char* src, const char* src_end, int flags, char* out);
void str_to_py(SysFuncArgs* a, LMVar* r);
void str_to_py1(SysFuncArgs* a, LMVar* r);

// label conversions
void str_to_label(SysFuncArgs* a, LMVar* r);
void lm_label(SysFuncArgs* a, LMVar* r);
void label_to_str(SysFuncArgs* a, LMVar* r);
void label_str_cmp(SysFuncArgs* a, LMVar* r);
