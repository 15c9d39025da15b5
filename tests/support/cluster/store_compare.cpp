/*
 * Compares the stores of stopped nodes by letting a separate dumper process read a throwaway copy
 * of each tree. A helper copies one tree, runs the dumper in it and parses its text lines into
 * records grouped by global store. The public entry does this root after root, then checks each
 * group for copy states, doubled stores, row counters and equal digests. A root that cannot be
 * read ends the comparison before any check.
 */
#include "tests/support/cluster/store_compare_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// One local store as the dumper reports it; R lines fill rows, the S line the rest.
struct Copy {
    uint16_t node;
    uint32_t store;
    int state;
    long slots;
    std::string digest;
    long row_num = 0;  // the store's row counter
    long live = -1;    // its live heap rows (-1: not a heap store)
    std::vector<std::string> rows;  // "<block/slot> <digest>"
};

bool run_dump(const std::string& root, uint16_t node, std::map<uint32_t, std::vector<Copy>>& out, std::string& err) {
    const char* bin_dir = getenv("LM_BIN_DIR");
    if (!bin_dir) {
        err = "LM_BIN_DIR is not set";
        return false;
    }
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char tmpl[] = "/tmp/store_cmp_XXXXXX";
    if (!mkdtemp(tmpl)) {
        err = "mkdtemp failed";
        return false;
    }
    std::string tmp = tmpl;
    // The tree without its server program, the zero blocks of its files
    // (a new space's files are written with zeros) left as holes, and the
    // dumper linked in when the file system allows: the copy of a cluster's
    // three trees wrote over a gigabyte, most of it the programs and zeros.
    std::string dump = std::string(bin_dir) + "/cluster_store_dump";
    // A pattern that matches nothing stays as literal text in the shell, so the -e tests skip it.
    std::string cmd = "cd '" + root + "' && for f in * .[!.]*; do [ -e \"$f\" ] || continue; "
                      "if [ \"$f\" = BIN ]; then mkdir -p '" + tmp + "/BIN' && (cd BIN && for g in * .[!.]*; do "
                      "[ -e \"$g\" ] && [ \"$g\" != server ] || continue; cp -a --sparse=always \"$g\" '" + tmp +
                      "/BIN/' || exit 1; done) || exit 1; "
                      "else cp -a --sparse=always \"$f\" '" + tmp + "/' || exit 1; fi; done && "
                      "{ ln '" + dump + "' '" + tmp + "/BIN/store_dump' 2>/dev/null || cp '" + dump + "' '" + tmp +
                      "/BIN/store_dump'; }";
    bool ok = system(cmd.c_str()) == 0;
    std::map<uint32_t, Copy> mine;
    if (ok) {
        // stderr joins the pipe; lines with an unknown tag are ignored. A dumper stopped by the
        // timeout prints no END, and that missing line, not the exit status, marks the failure.
        cmd = "cd '" + tmp + "' && timeout 600 '" + tmp + "/BIN/store_dump' --child '-D" + tmp + "' 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        bool ended = false;
        std::string failed;
        if (f) {
            char line[512];
            while (fgets(line, sizeof line, f)) {
                std::istringstream in(line);
                std::string tag;
                in >> tag;
                if (tag == "R") {
                    uint32_t g, st;
                    long i;
                    std::string where, h;
                    in >> g >> st >> i >> where >> h;
                    Copy& c = mine[st];
                    c.rows.push_back(where + " " + h);
                } else if (tag == "S") {
                    uint32_t g, st;
                    in >> g >> st;
                    Copy& d = mine[st];
                    d.node = node;
                    d.store = st;
                    in >> d.state >> d.slots >> d.digest >> d.row_num >> d.live;
                    // Copies the record with the rows gathered so far, so a store's R lines must
                    // come before its S line.
                    out[g].push_back(d);
                } else if (tag == "END") {
                    ended = true;
                } else if (tag == "FAILED") {
                    failed = line;
                }
            }
            pclose(f);
        }
        if (!ended) {
            err = "the dump of node " + std::to_string(node) + " did not end" + (failed.empty() ? "" : ": " + failed);
            ok = false;
        }
    } else {
        err = "cannot copy the tree of node " + std::to_string(node);
    }
    std::string rm = "rm -rf '" + tmp + "'";
    // A failed removal adds to err but leaves ok alone, so error may hold text after a successful
    // read.
    if (system(rm.c_str()) != 0) err += " (the copy " + tmp + " stays)";
    return ok;
}

}  // namespace

StoreComparison compare_stopped_nodes(const std::vector<std::string>& roots) {
    StoreComparison r;
    std::map<uint32_t, std::vector<Copy>> all;
    // Node numbers start at 1: roots[0] is node 1.
    for (size_t k = 0; k < roots.size(); k++)
        if (!run_dump(roots[k], (uint16_t)(k + 1), all, r.error)) return r;
    r.ok = true;
    for (auto& [g, copies] : all) {
        r.gstores++;
        std::vector<const Copy*> valid;
        std::map<uint16_t, int> on_node;
        for (const Copy& c : copies) {
            if (c.state == 1 || c.state == 2) valid.push_back(&c);
            else r.invalid[g]++;
            // Equality with 2 reports a node once: three local stores there still give one line.
            // Copies in an invalid state count here too.
            if (++on_node[c.node] == 2)
                r.doubled.push_back("gstore " + std::to_string(g) + ": node " + std::to_string(c.node) +
                                    " holds two or more local stores of it");
            if ((c.state == 1 || c.state == 2) && c.live >= 0 && c.live != c.row_num)
                r.miscounts.push_back("gstore " + std::to_string(g) + ": node " + std::to_string(c.node) + " store " +
                                      std::to_string(c.store) + " counts " + std::to_string(c.row_num) +
                                      " rows and holds " + std::to_string(c.live));
        }
        r.copies[g] = (int)valid.size();
        if (valid.size() < 2) continue;
        r.compared++;
        // The first valid copy is the reference for the others, so three copies give at most two
        // lines.
        const Copy* a = valid[0];
        for (size_t i = 1; i < valid.size(); i++) {
            const Copy* b = valid[i];
            // Digest and slot count decide; the rows below only locate the difference. If the row
            // lists agree, the slot counts stay as the text.
            if (a->digest == b->digest && a->slots == b->slots) continue;
            std::string where = "slot count " + std::to_string(a->slots) + " vs " + std::to_string(b->slots);
            // Runs to the longer list: with 2 rows against 3, equal so far, the third is shown
            // against "(none)".
            for (size_t j = 0; j < a->rows.size() || j < b->rows.size(); j++) {
                std::string x = j < a->rows.size() ? a->rows[j] : "(none)";
                std::string y = j < b->rows.size() ? b->rows[j] : "(none)";
                if (x != y) {
                    where = "first at " + x + " vs " + y;
                    break;
                }
            }
            r.differences.push_back("gstore " + std::to_string(g) + ": node " + std::to_string(a->node) + " store " +
                                    std::to_string(a->store) + " and node " + std::to_string(b->node) + " store " +
                                    std::to_string(b->store) + " differ, " + where);
        }
    }
    return r;
}

// An allowed global store is spared only its invalid-copies line; its differences, miscounts and
// doubled stores are still listed.
std::vector<std::string> StoreComparison::problems(const std::vector<uint32_t>& allowed_invalid) const {
    std::vector<std::string> out = differences;
    out.insert(out.end(), miscounts.begin(), miscounts.end());
    out.insert(out.end(), doubled.begin(), doubled.end());
    for (const auto& [g, k] : invalid) {
        bool allowed = false;
        for (uint32_t a : allowed_invalid) allowed = allowed || a == g;
        if (!allowed) out.push_back("gstore " + std::to_string(g) + ": " + std::to_string(k) + " copies not valid");
    }
    return out;
}
