// The row-source and row-filter jobs on a server booted in the test
// program: a stand-in producer feeds the one-input jobs, and the file-table
// jobs read the rows the serial scan of the same file reads; the rows go to
// a local result job as every job's rows do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/jobs/scan_ej.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
#include "sql/exec/vt_scan.h"
#include "storage/row.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// The counter is atomic and lives as long as the program, so each call gives a query id no earlier
// call here gave. A job left registered by one case is then not found by the rows of the next.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{5000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// The node id is cut to 16 bits before it is widened, so the upper half of the result is zero
// whatever type or sign the id has.
uint32_t me_pe() { return (uint32_t)(uint16_t)my_node_id; }

// Rows 1..n of one BIGINT column (a NULL where null_at says), to the job at aim.
struct ProducerEj : DataEj {
    // Number of rows to send; their values are 1 to n.
    int n;
    // Counted from 1 like the rows, so 0 stands for no NULL at all.
    int null_at;
    ProducerEj(uint64_t qid, uint16_t step, uint16_t aim, int rows, int nul)
        : DataEj(qid, step, aim, 0, 1, EJM_SINGLE, 0, 0, nullptr, me_pe(), 0, nullptr, 0, nullptr, nullptr), n(rows),
          null_at(nul) {
        type = 990;
    }
    // Sends the rows in rising order and then ends the stream once, also when n is 0. With n = 8
    // and null_at = 5 the receiver gets 1, 2, 3, 4, NULL, 6, 7, 8.
    void execute(char* work) override {
        char buf[64];
        for (int i = 1; i <= n; i++) {
            LMVar c{};
            if (i == null_at)
                SetNull(&c);
            else
                set_i8(&c, i);
            // The length goes in as the room in buf and comes out as the size of the row, so it
            // has to be set again for every row. Otherwise the second row would be given only the
            // size of the first as its room.
            int len = (int)sizeof buf;
            SRow* r = make_srow(&c, 1, buf, len);
            eject_srow(work, r, len);
        }
        end_eject();
    }
};

// Every row a result job received, its columns of the given types as
// text, "-" for NULL.
std::vector<std::string> drain(EjResult* r, std::vector<TypeID> types) {
    // The rows stay in the order they arrived in, so the cases that use this check order as well
    // as content.
    std::vector<std::string> got;
    while (SRow* row = r->get_srow(1)) {
        std::string s;
        // The type list may be longer or shorter than the row. The one-input cases pass two types,
        // yet only the ROWNUM case has a second column; a column past the list is read as text.
        for (int i = 0; i < srow_cols(row); i++) {
            LMVar c{};
            srow_get_col(row, i, &c);
            if (i) s += "|";
            if (var_is_null(&c))
                s += "-";
            else if (i < (int)types.size() && types[i] == TYPE_I8)
                s += std::to_string(c.value.i8);
            else if (i < (int)types.size() && types[i] == TYPE_I4)
                s += std::to_string(c.value.i4);
            else
                s += std::string(var_data(&c), c.len);
        }
        got.push_back(s);
    }
    return got;
}

// Makes the end station of a query: a job that is never executed, only read with drain. It must be
// registered before a job aimed at its step runs, as the rows are delivered to it by query id and
// step.
EjResult* result_of(uint64_t qid, uint16_t step) {
    EjResult* r = make_job<EjResult>(qid, step, (uint8_t)0);
    // One producer, because exactly one job under test is aimed at this step.
    r->inputs[0].producers = 1;
    // Marked as started so that the first row to arrive does not start it as a task; the calling
    // thread reads it instead.
    r->started = 1;
    reg_ejector(r);
    return r;
}

// Runs a job in this thread over a zeroed work area of its size.
void run_job(DataEj* j) {
    // The size is the job's own, so the job must be fully built before it comes here. execute and
    // clear work on the same bytes, which go away when this function returns.
    std::vector<char> work(j->work_size + 64, 0);
    j->execute(work.data());
    j->clear(work.data());
}

Eval* i8c(int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I8);
}

// Builds "column 0 op v" over BIGINT. The operator is looked up by its name and both operand
// types, so the column node and the constant must be BIGINT too.
Eval* cmp_col(const char* op, int64_t v) {
    Operator* o = get_operator(op, get_type(TYPE_I8), get_type(TYPE_I8));
    Eval* e = make_oper_node(curr_mem(), o, make_field_val_col(curr_mem(), 0, TYPE_I8), i8c(v), nullptr);
    // The result type is set by hand on the finished node, since a filter is a truth value and not
    // a BIGINT like its operands.
    e->type = TYPE_BOOL;
    return e;
}

class ScanEjInproc : public testing::Test {
protected:
    // Set only once the boot has gone through; SetUp tests it before every test.
    static bool up;
    static void SetUpTestSuite() {
        // gtest calls this again for each round of a repeated run, while the server is to be
        // booted once per process.
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_scanej_", "", nullptr));
        up = true;
    }
    // A fatal failure here keeps the test body from running, so after a failed boot each test
    // fails at once and does not call into a server that is not up.
    void SetUp() override { ASSERT_TRUE(up); }
};
bool ScanEjInproc::up = false;

// ---- one-input jobs ----------------------------------------------------------------

TEST_F(ScanEjInproc, OneInputJobsFilterLimitAndNumber) {
    struct Case {
        const char* what;
        int rows;
        int null_at;
        // Called on the server thread and not when the table is built, because the expressions are
        // allocated in that thread's current memory context.
        std::function<DataEj*(uint64_t)> make;
        std::vector<std::string> want;
        // Whether the job stops before its input does. Offset 2 and limit 3 over ten rows skip 1
        // and 2, pass 3, 4 and 5 and end early; offset 1 and limit 5 over two rows pass only 2 and
        // run out of input, so the flag stays false.
        bool early_end;
    } cases[] = {
        {"FilterEj: only TRUE passes (a NULL key does not)", 8, 5,
         [](uint64_t q) { return (DataEj*)make_job<FilterEj>(single_job_head(q, 20, 30, 0, nullptr, cmp_col(">", 3)), 1); },
         {"4", "6", "7", "8"}, false},
        {"FilterEj without a filter", 3, 0, [](uint64_t q) { return (DataEj*)make_job<FilterEj>(single_job_head(q, 20, 30), 1); },
         {"1", "2", "3"}, false},
        {"LimitScanEj offset 2 limit 3", 10, 0,
         [](uint64_t q) { return (DataEj*)make_job<LimitScanEj>(single_job_head(q, 20, 30), 2, 3, 1); }, {"3", "4", "5"}, true},
        {"LimitScanEj limit 0", 10, 0, [](uint64_t q) { return (DataEj*)make_job<LimitScanEj>(single_job_head(q, 20, 30), 0, 0, 1); },
         {}, true},
        {"LimitScanEj past the input", 2, 0,
         [](uint64_t q) { return (DataEj*)make_job<LimitScanEj>(single_job_head(q, 20, 30), 1, 5, 1); }, {"2"}, false},
        {"SubQryEj: ROWNUM <= 2 with the same stop condition", 6, 0,
         [](uint64_t q) {
             // The filter, the stop condition and the second output column each get a ROWNUM node
             // of their own, so no node is shared between the three expressions.
             Eval* rn = make_rownum_node(curr_mem(), nullptr);
             Eval* rn2 = make_rownum_node(curr_mem(), nullptr);
             Eval* rn3 = make_rownum_node(curr_mem(), nullptr);
             // ROWNUM is compared as INT here, unlike the BIGINT column beside it; drain is given
             // INT for the second column for the same reason.
             Operator* le = get_operator("<=", get_type(TYPE_I4), get_type(TYPE_I4));
             LMVar two{};
             set_i4(&two, 2);
             // Wraps one ROWNUM node as "ROWNUM <= 2". It is called once for the filter and once
             // for the stop condition, so both have the same bound: of six rows, the first two
             // come out with numbers 1 and 2.
             auto cond = [&](Eval* r) {
                 Eval* e = make_oper_node(curr_mem(), le, r, make_const_node(curr_mem(), &two, TYPE_I4), nullptr);
                 e->type = TYPE_BOOL;
                 return e;
             };
             auto** projs = (Eval**)mc_alloc0(curr_mem(), 2 * sizeof(Eval*));
             projs[0] = make_field_val_col(curr_mem(), 0, TYPE_I8);
             projs[1] = rn3;
             return (DataEj*)make_job<SubQryEj>(single_job_head(q, 20, 30, 2, projs, cond(rn)), cond(rn2), 1);
         },
         {"1|1", "2|2"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        bool early = false;
        // Stays -1 unless the body runs to its end or catches an error, so a body that never ran
        // cannot pass for success.
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            // The result job at step 30 and the job under test at step 20 are both registered
            // before anything runs, as each is the target of the step before it.
            EjResult* res = result_of(q, 30);
            DataEj* job = c.make(q);
            job->started = 1;  // run here, never as a task: its first row would start one
            reg_ejector(job);
            // Step 10 sends to step 20. The producer itself is not registered, because no job
            // sends rows to it.
            ProducerEj* p = make_job<ProducerEj>(q, 10, 20, c.rows, c.null_at);
            try {
                // The three stages run one after the other in this thread: all the producer's rows
                // wait in the job's input before the job starts, and all its output waits in the
                // result job before drain reads it.
                run_job(p);
                run_job(job);
                // Has to be read before drop_job takes the job away.
                early = job->early_end;
                got = drain(res, {TYPE_I8, TYPE_I4});
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            // Reached after success and after a caught error alike, so neither path leaves a job
            // behind for the next case.
            drop_job(p);
            drop_job(job);
            drop_job(res);
        })) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(early, c.early_end) << c.what;
    }
}

// ---- file tables -------------------------------------------------------------------

// A file table over a file of the test's (a log table's kind: its OS path).
FileTable* file_table(const std::string& path, int format, std::vector<TypeID> types) {
    MemCtx* m = curr_mem();
    // The memory is zeroed, so whatever is not set below stays null or 0. That includes db_path,
    // which the caller fills in for an external table.
    auto* t = (FileTable*)mc_alloc0(m, sizeof(FileTable));
    t->table.field_num = (int32_t)types.size();
    t->table.fields = (Field*)mc_alloc0(m, (uint32_t)(sizeof(Field) * types.size()));
    for (size_t i = 0; i < types.size(); i++) {
        t->table.fields[i].type = get_type(types[i]);
        t->table.fields[i].scale = -1;
    }
    t->format = format;
    // One byte more than the path in zeroed memory gives the terminator that memcpy does not copy.
    char* p = (char*)mc_alloc0(m, (uint32_t)path.size() + 1);
    memcpy(p, path.data(), path.size());
    t->file_path = p;
    // The separators are string literals, which live as long as the program, so the table can hold
    // plain pointers to them.
    t->row_sep = "\r\n";
    t->col_sep = ",";
    return t;
}

// The rows the serial scan of the table gives, as drain shows them.
std::vector<std::string> serial_rows(Scan* s, int ncols, TypeID first = TYPE_I4) {
    // The thread's counter must still hold the size that building this scan left in it, so nothing
    // may reset it between the constructor and this call.
    std::vector<char> work(curr_thd()->work_area_size + 64, 0);
    std::vector<std::string> out;
    s->init(work.data());
    // A false from begin means there are no rows. stop and clean below run in that case too.
    if (s->begin(work.data()))
        while (s->next(work.data())) {
            std::string r;
            // The cells lie in the work area and are turned into text before the next row is
            // fetched. Only the first column can be an INT; the others are read as text.
            LMVar* cells = s->wk(work.data())->cells;
            for (int i = 0; i < ncols; i++) {
                if (i) r += "|";
                LMVar& c = cells[i];
                if (var_is_null(&c))
                    r += "-";
                else if (i == 0 && first == TYPE_I4)
                    r += std::to_string(c.value.i4);
                else
                    r += std::string(var_data(&c), c.len);
            }
            out.push_back(r);
        }
    s->stop(work.data());
    s->clean(work.data());
    return out;
}

// Binary mode keeps the bytes as given, which matters for the \r\n separators and the framed rows.
// A directory in the name has to exist already.
std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = inproc_root() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// Packs the cells into a row and puts its length, two bytes in the machine's byte order, both
// before and after it. A row of 20 bytes thus becomes a record of 24.
std::string frame(const std::vector<LMVar>& cells) {
    char buf[256];
    int len = (int)sizeof buf;
    // make_srow wants cells it may write to, so it gets a copy and the caller's vector stays as it
    // was.
    std::vector<LMVar> c = cells;
    make_srow(c.data(), (int)c.size(), buf, len);
    uint16_t l = (uint16_t)len;
    std::string s((const char*)&l, 2);
    s.append(buf, (size_t)len);
    s.append((const char*)&l, 2);
    return s;
}

TEST_F(ScanEjInproc, FileTableJobsReadWhatTheSerialScanReads) {
    // A two-byte row separator whose first byte also stands alone, a row with
    // fewer fields, an empty field, and a mark at the start.
    std::string text = std::string("\xEF\xBB\xBF") + "1,one\r\n2,t\rwo\r\n3\r\n4,\r\n5,five\r\n";
    LMVar a{}, b{};
    set_i4(&a, 7);
    SetData(&b, "seven", 5);
    LMVar c{}, d{};
    // Only the first cell of this row is given a value; the second is left as initialised and is
    // expected back as NULL, giving "8|-".
    set_i4(&c, 8);
    std::string heap = frame({a, b}) + frame({c, d});
    ReleaseVar(&b);
    // Only the first five bytes of this record are used: the leading length and three bytes of the
    // row, as a writer stopped halfway would leave them.
    std::string cut = frame({a, b});
    LMVar e{}, f{};
    set_i4(&e, 9);
    std::string broken = frame({c, d}) + frame({e, f});
    broken[broken.size() - 1] ^= 1;  // the last record's trailing length
    // A sound record after the broken one puts the mismatch inside the file, where it must raise a
    // format error and cannot be taken for an unfinished tail.
    std::string bad_inside = broken + frame({c, d});
    // The parent comes first, and both come before the case table, whose initialisers already
    // write a file into EXT.
    mkdir((inproc_root() + "/BACKUP").c_str(), 0700);
    mkdir((inproc_root() + "/BACKUP/EXT").c_str(), 0700);
    struct Case {
        const char* what;
        std::string file;
        const char* db_path;  // an external table's; null: a log table's file
        bool text;
        // In the first case the three bytes at the start must not show up in column one, the lone
        // \r stays part of "t\rwo", and both the missing field of row 3 and the empty field of row
        // 4 read as NULL.
        std::vector<std::string> want;
        int err;
    } cases[] = {
        {"TextScanEj", write_file("scanej.txt", text), nullptr, true, {"1|one", "2|t\rwo", "3|-", "4|-", "5|five"}, 0},
        {"TextScanEj: a log file's last row without its separator waits",
         write_file("scanej2.txt", "1,a\r\n2,b"), nullptr, true, {"1|a"}, 0},
        {"TextScanEj: an external file's last row ends with the file",
         write_file("BACKUP/EXT/scanej3.txt", "1,a\r\n2,b"), "/BACKUP/EXT/scanej3.txt", true, {"1|a", "2|b"}, 0},
        {"HeapScanEj", write_file("scanej.row", heap), nullptr, false, {"7|seven", "8|-"}, 0},
        {"HeapScanEj: a record cut short at the end", write_file("scanej2.row", heap + cut.substr(0, 5)), nullptr,
         false, {"7|seven", "8|-"}, 0},
        {"HeapScanEj: a broken frame inside the file", write_file("scanej3.row", bad_inside), nullptr, false, {},
         ERR_FILE_FORMAT},
    };
    for (const Case& k : cases) {
        std::vector<std::string> got, serial;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            FileTable* t = file_table(k.file, k.text ? FILE_FMT_TEXT : FILE_FMT_FRAMED, {TYPE_I4, TYPE_CHAR});
            t->db_path = k.db_path;
            MemCtx* m = curr_mem();
            Eval** projs = (Eval**)mc_alloc0(m, 2 * sizeof(Eval*));
            projs[0] = make_field_val_col(m, 0, TYPE_I4);
            projs[1] = make_field_val_col(m, 1, TYPE_CHAR);
            EjResult* res = result_of(q, 30);
            // Building a job or a scan counts its work area in this thread-wide number. It is set
            // to 0 before each of the two, so that neither size includes the other.
            curr_thd()->work_area_size = 0;
            DataEj* job = k.text ? (DataEj*)make_job<TextScanEj>(single_job_head(q, 20, 30, 2, projs), t)
                                 : (DataEj*)make_job<HeapScanEj>(single_job_head(q, 20, 30, 2, projs), t);
            job->started = 1;
            curr_thd()->work_area_size = 0;
            // The scan gets an array of its own holding the same two expression nodes, so both
            // readers project the same columns.
            Eval** tg = (Eval**)mc_alloc0(m, 2 * sizeof(Eval*));
            tg[0] = projs[0];
            tg[1] = projs[1];
            // Built in place in memory of the context, so no delete follows; the memory goes with
            // the context.
            Scan* s = k.text ? (Scan*)new (mc_alloc0(m, sizeof(TextScan))) TextScan(m, t, tg, 2, nullptr, 1)
                             : (Scan*)new (mc_alloc0(m, sizeof(HeapScan))) HeapScan(m, t, tg, 2, nullptr, 1);
            // Kept apart from err, and in a try block of its own, so that the job still runs when
            // the serial scan fails and the two outcomes can be compared.
            int serial_err = -1;
            try {
                serial = serial_rows(s, 2);
                serial_err = 0;
            } catch (const LMEx&) {
                serial_err = curr_thd()->err_index;
            }
            try {
                run_job(job);
                got = drain(res, {TYPE_I4, TYPE_CHAR});
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            // Both readers must end alike, either without an error or with the same one.
            EXPECT_EQ(serial_err, err) << k.what;
            drop_job(job);
            drop_job(res);
        })) << k.what;
        EXPECT_EQ(err, k.err) << k.what;
        // After an expected error there is no row list to compare, since neither list is assigned
        // when its reader throws.
        if (k.err) continue;
        EXPECT_EQ(got, k.want) << k.what;
        EXPECT_EQ(got, serial) << k.what;
    }
}

// A virtual table's job reads the rows its serial scan reads: DUAL's one
// row and the data types' list.
TEST_F(ScanEjInproc, VirtualTableJobsReadWhatTheSerialScanReads) {
    for (int32_t id : {(int32_t)VTAB_DUAL, 107}) {
        std::vector<std::string> got, serial;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            MemCtx* m = curr_mem();
            Eval** projs = (Eval**)mc_alloc0(m, sizeof(Eval*));
            // One text column is enough for both tables; serial_rows is told TYPE_CHAR below, as
            // it would otherwise read the first column as an INT.
            projs[0] = make_field_val_col(m, 0, TYPE_CHAR);
            EjResult* res = result_of(q, 30);
            curr_thd()->work_area_size = 0;
            DataEj* job = make_job<VTScanEj>(single_job_head(q, 20, 30, 1, projs), id);
            job->started = 1;
            curr_thd()->work_area_size = 0;
            Scan* s = new (mc_alloc0(m, sizeof(VTScan))) VTScan(m, id, projs, 1, nullptr, 1);
            try {
                serial = serial_rows(s, 1, TYPE_CHAR);
                run_job(job);
                got = drain(res, {TYPE_CHAR});
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            drop_job(job);
            drop_job(res);
        })) << id;
        EXPECT_EQ(err, 0) << id;
        // Two empty lists would also compare equal, so the job has to show at least one row.
        EXPECT_FALSE(got.empty()) << id;
        EXPECT_EQ(got, serial) << id;
    }
}

}  // namespace
