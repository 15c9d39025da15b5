// ARRAY values over the wire against a fresh server: array columns of
// several element families, element and slice reads and assignments, the
// text form, the functions and operators and their errors, each a statement
// and the first value it answers ("E<code>" for an error).
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* sql;
    const char* want;
};

class ArrayE2E : public ServerTest {
  protected:
    ArrayE2E() : ServerTest("e2e_array_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
};

#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

TEST_F(ArrayE2E, ColumnsElementsSlicesAndRestart) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case setup[] = {
        {"CREATE TABLE arr_t(id INTEGER, a INTEGER[], n NUMERIC(10,2)[], v VARCHAR[], d DATE[], "
         "i INTERVAL DAY TO SECOND[], c CLOB[])", ""},
        {"INSERT INTO arr_t VALUES(1, '{1,2,3,4}', '{1.005,2}', '{a,\"b c\",NULL}', '{2024-01-02,2024-03-04}', "
         "'{\"1 00:00:00.5\",\"2 01:02:03\"}', '{x,yy}')", ""},
        {"INSERT INTO arr_t(id, a, v) VALUES(2, ARRAY[10,20,30], ARRAY['p','q'])", ""},
        {"INSERT INTO arr_t(id, a) VALUES(3, ARRAY[[1,2],[3,4]])", ""},
        {"INSERT INTO arr_t(id, a) VALUES(4, NULL)", ""},
    };
    TABLE(r, setup);
    const Case reads[] = {
        {"SELECT a FROM arr_t WHERE id = 1", "{1,2,3,4}"},
        {"SELECT n FROM arr_t WHERE id = 1", "{1.01,2}"},
        {"SELECT v FROM arr_t WHERE id = 1", "{a,\"b c\",NULL}"},
        // Elements print through their type's text cast (the session's format).
        {"SELECT d FROM arr_t WHERE id = 1", "{\"2024-01-02 00:00:00\",\"2024-03-04 00:00:00\"}"},
        {"SELECT d[2] = DATE '2024-03-04' FROM arr_t WHERE id = 1", "T"},
        {"SELECT i FROM arr_t WHERE id = 1", "{\"1 00:00:00.5\",\"2 01:02:03\"}"},
        {"SELECT c FROM arr_t WHERE id = 1", "{x,yy}"},
        {"SELECT a[2] FROM arr_t WHERE id = 1", "2"},
        {"SELECT a[9] IS NULL FROM arr_t WHERE id = 1", "T"},
        {"SELECT a[2:3] FROM arr_t WHERE id = 1", "{2,3}"},
        {"SELECT a[3:2] FROM arr_t WHERE id = 1", "{}"},
        {"SELECT v[2] FROM arr_t WHERE id = 1", "b c"},
        {"SELECT a FROM arr_t WHERE id = 2", "{10,20,30}"},
        {"SELECT v FROM arr_t WHERE id = 2", "{p,q}"},
        {"SELECT a FROM arr_t WHERE id = 3", "{{1,2},{3,4}}"},
        {"SELECT a[2][1] FROM arr_t WHERE id = 3", "3"},
        {"SELECT a FROM arr_t WHERE id = 4", "-"},
        {"SELECT ARRAY[1,2] FROM dual", "{1,2}"},
        {"SELECT ARRAY[ARRAY[1,2],ARRAY[3,4]] FROM dual", "{{1,2},{3,4}}"},
        {"SELECT ARRAY[1,2.5] FROM dual", "{1,2.5}"},
    };
    TABLE(r, reads);
    const Case updates[] = {
        {"UPDATE arr_t SET a[2] = 20 WHERE id = 1", ""},
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4}"},
        {"UPDATE arr_t SET a[6] = 6 WHERE id = 1", ""},
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4,NULL,6}"},
        {"UPDATE arr_t SET a[2:3] = '{7,8}' WHERE id = 2", ""},
        {"SELECT a FROM arr_t WHERE id = 2", "{10,7,8}"},
        {"UPDATE arr_t SET a[0] = 0 WHERE id = 2", ""},
        {"SELECT a FROM arr_t WHERE id = 2", "[0:3]={0,10,7,8}"},
        {"UPDATE arr_t SET a[1][2] = 9 WHERE id = 3", ""},
        {"SELECT a FROM arr_t WHERE id = 3", "{{1,9},{3,4}}"},
        // The row writer names the column whose new value failed (1398 inside).
        {"UPDATE arr_t SET a[3][1] = 9 WHERE id = 3", "E19230"},
        {"UPDATE arr_t SET v[2] = 'z' WHERE id = 2", ""},
        {"SELECT v FROM arr_t WHERE id = 2", "{p,z}"},
    };
    TABLE(r, updates);
    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();  // the status of an orderly stop
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case after[] = {
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4,NULL,6}"},
        {"SELECT a FROM arr_t WHERE id = 2", "[0:3]={0,10,7,8}"},
        {"SELECT i FROM arr_t WHERE id = 1", "{\"1 00:00:00.5\",\"2 01:02:03\"}"},
        {"SELECT c FROM arr_t WHERE id = 1", "{x,yy}"},
        {"SELECT n FROM arr_t WHERE id = 1", "{1.01,2}"},
    };
    TABLE(r, after);
}

}  // namespace
