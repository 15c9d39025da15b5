// The stream import under its two settings changed: with stream import
// off only row-by-row IMPORT runs (batch IMPORT and LOAD are refused before
// the stream starts), and with malformed rows traced and skipped a skipped
// row still counts in the recorded position.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// The first column of the only row, read to the end of the result.
int64_t scalar(RDBC* r, const char* sql) {
    DBLkResult* res = dl_direct_execute(r, sql);
    int64_t v = -1;
    if (!res->ok) return v;
    for (Record* row; (row = dl_next_record(res));) v = rec_cells(row)[0].value.i8;
    return v;
}

class ImportStreamOptsE2E : public ServerTest {
  protected:
    ImportStreamOptsE2E() : ServerTest("e2e_impo_", "Dba pass 1") { share_server(); }
};

TEST_F(ImportStreamOptsE2E, StreamImportOffAndSkippedRows) {
    start("enable_stream_import = false;\r\nstream_import_error = 1;\r\n");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_TRUE(dl_direct_execute(r, "CREATE TABLE T (ID INT, V VARCHAR(10))")->ok);
    const char* fields = " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";
    for (std::string sql : {std::string("IMPORT TABLE T") + fields, std::string("LOAD TABLE T") + fields}) {
        StreamRun run = run_stream(r, sql, 0, "");
        EXPECT_FALSE(run.asked) << sql;
        EXPECT_NE(wire_error(run.reply).find("[E19067"), std::string::npos) << sql;
    }
    std::string body = import_frame("1,a") + import_frame("2,b,c") + import_frame("3,c") + stream_end();
    StreamRun run = run_stream(r, std::string("IMPORT TABLE T") + fields + " USE MODE 2", 5500, body);
    ASSERT_FALSE(run.closed);
    EXPECT_EQ(run.reply.back().tag, 'K');
    EXPECT_TRUE(run.warnings().empty());  // traced, not answered
    EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM T"), 2);
    // The skipped row counts in the recorded position.
    EXPECT_EQ(scalar(r, "SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 5500"), 3);
}

}  // namespace
