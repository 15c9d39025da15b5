// The table-function job: the members of a collection a table function
// returned (a VARRAY or a nested table), streamed as rows into a parallel
// plan. The table-function scan builds it on its own node around the
// collection it computed.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

struct PlsObj;
struct Record;

enum : uint32_t { EJ_FUNC_T = 856 };

// Members in subscript order, deleted ones passed over. Scalar members are
// the one column of the row; with element members (objects or records) a
// NULL member is passed over and the others give their fields as the
// columns. The element record has col_num cells, the columns of the
// element type (a member with more fields gives its first col_num). Each
// row the filter passes is projected and sent. No collection: no row.
class FuncTEj : public DataEj {
public:
    FuncTEj(const EjHead& h, PlsObj* coll, bool elem_members, int32_t col_num);
    void execute(char* work) override;

    int32_t elem_members;
    PlsObj* coll;
    int32_t col_num;
    Record* rec;

private:
    bool present(LMVar* member);
};
