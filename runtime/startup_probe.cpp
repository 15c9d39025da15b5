// Probes of the machine: page size, CPUs and NUMA nodes, network hardware
// address. The NUMA layout is read from sysfs, never through a shell.
#include "runtime/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/msg_trans.h"
#include "runtime/thd.h"

// Answers start-up questions about the machine by asking the kernel directly. The CPU layout goes
// from small sysfs text files through a list parser into a CpuInfo table; get_cpu_info fills the
// shared cpu_info this way and prints it. The network address comes from socket ioctls instead. A
// failed CPU or address probe is reported, and the process goes on.
void get_sys_info(SysInfo* info) { info->page_size = getpagesize(); }

int get_cpu_load() { return 50; }

// Reads a sysfs CPU list such as "0-3,8,10-11" and adds each CPU to node.
static void add_cpu_list(const char* text, int node, CpuInfo* info) {
    const char* p = text;
    while (*p) {
        char* end;
        long a = strtol(p, &end, 10);
        // No digits here means an empty list, as for a node with memory but no CPUs, or unexpected
        // text; either ends the parse.
        if (end == p) break;
        // A lone number is a range of one: "0-3,8" adds 0, 1, 2, 3 and then 8.
        long b = a;
        p = end;
        if (*p == '-') {
            b = strtol(p + 1, &end, 10);
            if (end == p + 1) break;
            p = end;
        }
        // CPU numbers above 63 are left out, and a full node row takes no more, so cpu_num counts
        // only the CPUs stored.
        for (long c = a; c <= b && c <= 63; c++) {
            if (info->node_cpus[node] >= CPU_PER_NODE_MAX) break;
            info->cpus[node][info->node_cpus[node]++] = (int32_t)c;
            info->cpu_num++;
        }
        while (*p == ',' || *p == '\n' || *p == ' ') p++;
    }
}

static bool read_small_file(const char* path, char* buf, size_t n) {
    FILE* f = fopen(path, "r");
    if (!f) return false;
    // One byte stays free for the terminator; longer content is cut.
    size_t got = fread(buf, 1, n - 1, f);
    fclose(f);
    buf[got] = 0;
    return true;
}

bool read_cpu_info(const char* sys_root, CpuInfo* info) {
    memset(info, 0, sizeof(*info));
    char path[512], buf[4096];
    bool any_node = false;
    for (int node = 0; node < CPU_NODE_MAX; node++) {
        snprintf(path, sizeof(path), "%s/node/node%d/cpulist", sys_root, node);
        // Node numbers can have gaps, so a missing file skips that node and does not end the scan.
        if (!read_small_file(path, buf, sizeof(buf))) continue;
        any_node = true;
        add_cpu_list(buf, node, info);
    }
    if (!any_node) {
        // A kernel without NUMA support: every online CPU is on node 0.
        snprintf(path, sizeof(path), "%s/cpu/online", sys_root);
        if (!read_small_file(path, buf, sizeof(buf))) return false;
        add_cpu_list(buf, 0, info);
    }
    for (int node = 0; node < CPU_NODE_MAX; node++)
        if (info->node_cpus[node] > 0) info->node_num++;
    return true;
}

void get_cpu_info() {
    fputs(get_xmsg("CPU info:\r\n", false), stdout);
    if (!read_cpu_info("/sys/devices/system", &cpu_info)) {
        fputs(get_xmsg("\tUnable to  read CPU info\r\n", false), stdout);
        fflush(stdout);
        return;
    }
    for (int node = 0; node < CPU_NODE_MAX; node++) {
        if (cpu_info.node_cpus[node] == 0) continue;
        printf("\tNode %d:", node);
        for (int i = 0; i < cpu_info.node_cpus[node]; i++) printf(" %d", cpu_info.cpus[node][i]);
        printf("\r\n");
    }
    fflush(stdout);
}

int get_network_mac(unsigned char mac[6]) {
    memset(mac, 0, 6);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    struct ifreq reqs[64];
    struct ifconf conf;
    conf.ifc_len = sizeof(reqs);
    conf.ifc_req = reqs;
    int found = 0;
    if (ioctl(s, SIOCGIFCONF, &conf) == 0) {
        int n = conf.ifc_len / (int)sizeof(struct ifreq);
        for (int i = 0; i < n && !found; i++) {
            if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
            struct ifreq r;
            memset(&r, 0, sizeof(r));
            // The request goes into a fresh ifreq because the address and the hardware address
            // share one union, which the ioctl overwrites.
            memcpy(r.ifr_name, reqs[i].ifr_name, IFNAMSIZ);
            if (ioctl(s, SIOCGIFHWADDR, &r) != 0) continue;
            const unsigned char* hw = (const unsigned char*)r.ifr_hwaddr.sa_data;
            bool zero = true;
            for (int k = 0; k < 6; k++) zero = zero && hw[k] == 0;
            // Loopback reports an all-zero address, which identifies no machine.
            if (zero) continue;
            memcpy(mac, hw, 6);
            found = 1;
        }
    }
    close(s);
    return found;
}
