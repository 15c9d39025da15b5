// Who may log in from where: the trust lists read from SETUP/trust.ini
// (white entries admit a database, user and address range, black entries
// refuse them; the black list is consulted first), the changes of ALTER
// CONNECT POLICY applied to them, and the cache of addresses whose logins
// failed too often, which the listener consults at accept.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "memory/xlist.h"

// One trust rule. An address range of 0 to 0 stands for every address.
// Entries and their texts live in g_mem.
struct TrustEntry {
    XList link;        // in white_ip_list or black_ip_list, in file order
    uint32_t start_ip;  // first address, host order (a.b.c.d = a<<24|b<<16|c<<8|d)
    uint32_t end_ip;    // last address, inclusive
    char* user;         // user name, or "everyone"
    char* db;           // database name, or "everydb"
};

extern XList white_ip_list;
extern XList black_ip_list;
// Guards both lists and the file. Never held with another lock of the
// session layer; a receive thread may take it under its list mutex.
extern pthread_mutex_t trust_ip_mutex;
// Where trust.ini is, once load_trust_info has run (g_mem).
extern char* trust_path;

// action and list of a connect-policy change.
enum { CONN_POLICY_ADD = 1, CONN_POLICY_DROP = 2 };
enum { TRUST_WHITE = 1, TRUST_BLACK = 2, TRUST_BOTH = 3 };

// Reads dir/../SETUP/trust.ini into the lists; a missing file is created
// (0660) with the default text, which trusts every login. A malformed file
// logs SYS_START_ERR and ends the process with status 3.
void load_trust_info(const char* dir);
// 1 when a login to db as user from ip (host order) may proceed, else 0.
int check_trust(const char* db, const char* user, int64_t ip);
// Rewrites trust.ini from the lists (white entries, then black ones).
void save_trust_setups();
// 1 and the range [start, end] when first (and last, when given) are a valid
// range: "anywhere", or dotted IPv4 addresses with last not below first.
int parse_ip_addrs(const char* first, const char* last, uint32_t* start, uint32_t* end);
// Applies one connect-policy change on this node and saves the file when it
// changed anything. ADD needs both user and db (else error 1039).
void alter_conn_policy(uint32_t start, uint32_t end, const char* user, const char* db, int action, int list,
                       bool all);

// What reading a trust.ini text found; load_trust_info ends the process on
// anything but TRUST_PARSE_OK.
enum TrustParse { TRUST_PARSE_OK, TRUST_FORMAT_ERR, TRUST_IP_ERR };
// Parses the whole file text, appending its entries to white and black.
// On an error the entries appended so far stay on the lists.
TrustParse parse_trust_text(const char* text, size_t len, XList* white, XList* black);
// Unlinks and frees every entry of a list.
void free_trust_list(XList* list);

// ---- failed-login cache ----

// Failed logins counted for one address.
struct ForbidEntry {
    ForbidEntry* next;   // next entry of the same bucket
    int64_t ip;          // host order
    int32_t fail_count;
    int64_t last_fail;   // sys_time of the latest counted failure
};

// Failures older than this many seconds no longer refuse an address.
enum { FORBID_SECS = 180, FORBID_BUCKETS = 64 };

extern ForbidEntry* forbid_hash_tab[FORBID_BUCKETS];  // bucket: ip % 64
extern pthread_mutex_t forbid_mutex;                  // guards forbid_hash_tab

// Counts one failed login of ip.
void cache_add_forbid(int64_t ip);
// 1 when connections from ip are refused now (conn_fail_cnt failures, the
// latest at most FORBID_SECS seconds ago), else 0.
int test_forbid(int64_t ip);
