// The GET_DDL built-ins' argument rules over a stand-in catalogue: NULLs,
// the name length limits, the splitting of dotted names, missing schemas and
// objects, system objects, the kinds that answer an empty text and the kind
// words and selectors that choose the table. The catalogue look-ups below
// replace the real ones (the link lets these win) and record what the
// handlers asked for; the CREATE texts themselves are tested end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/backup.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {
std::string g_opened;  // the last name open_table was asked for
}  // namespace

int32_t get_schema_id(int32_t, const char* name) { return strcmp(name, "NOPE") == 0 ? -1 : 7; }
char* get_schema_name(int32_t, int32_t) { return (char*)"CUR"; }
ObjInfo get_all_obj_info(int32_t, int32_t schema, const char* name) {
    ObjInfo o{};
    o.schema_id = schema;
    o.obj_name = (char*)name;
    if (strcmp(name, "MISSING") == 0) return o;
    o.obj_type = strcmp(name, "V1") == 0 ? 9 : strcmp(name, "IX") == 0 ? 10 : 5;
    o.is_sys = strcmp(name, "SYS_TABLES") == 0;
    o.obj_id = 500;
    return o;
}
Table* open_table(int32_t, const char* name, int32_t, int32_t) {
    g_opened = name;
    return nullptr;
}
Table* open_table(int32_t, int32_t, int32_t) {
    g_opened = "#id";
    return nullptr;
}

namespace {

// "E<code>" of the error raised, "NULL", or the text of the CLOB result.
std::string call(void (*fn)(SysFuncArgs*, LMVar*), std::initializer_list<const char*> args) {
    LMVar cells[3] = {};
    TypeID types[3] = {TYPE_CHAR, TYPE_CHAR, TYPE_CHAR};
    int n = 0;
    for (const char* a : args) {
        if (a) {
            cells[n].flags = VAR_NOT_NULL | VAR_OUT_LINE;
            cells[n].len = (uint32_t)strlen(a);
            cells[n].value.ptr = (void*)a;
        }
        n++;
    }
    SysFuncArgs fa{n, types, cells};
    LMVar result{};
    g_opened.clear();
    try {
        fn(&fa, &result);
    } catch (const LMEx& e) {
        return "E" + std::to_string(curr_thd()->err_code);
    }
    if (var_is_null(&result)) return "NULL";
    Blob* b = lob_of(&result);
    if (!b) return "?";
    return std::string(b->ptr ? b->ptr : "", b->length);
}

TEST(GetDdl, NamesKindsAndSelectors) {
    curr_thd()->db_id = 1;
    std::string long_name(392, 'A');
    std::string long_part = std::string(128, 'B') + ".T";
    struct Case {
        void (*fn)(SysFuncArgs*, LMVar*);
        std::initializer_list<const char*> args;
        const char* want;
        const char* opened;  // the name the table opener got ("" none)
    } cases[] = {
        {bldin_get_ddl, {nullptr}, "NULL", ""},
        {bldin_get_ddl, {long_name.c_str()}, "E19077", ""},
        {bldin_get_ddl, {"A.B.C.D"}, "E5043", ""},
        {bldin_get_ddl, {long_part.c_str()}, "E19077", ""},
        {bldin_get_ddl, {"NOPE.T"}, "E4002", ""},
        {bldin_get_ddl, {"MISSING"}, "E9017", ""},
        {bldin_get_ddl, {"SYS_TABLES"}, "E9016", ""},
        {bldin_get_ddl, {"V1"}, "", ""},
        {bldin_get_ddl, {"S.T"}, "E5021", "#id"},  // a table by its object, not its text
        {bldin_get_ddl, {"DB.S.T"}, "E5021", "#id"},
        {bldin_get_ddl, {"S.IX"}, "E5021", "S.IX"},
        {bldin_get_ddl_p3, {nullptr, "T", nullptr}, "NULL", ""},
        {bldin_get_ddl_p3, {"table", nullptr, nullptr}, "NULL", ""},
        {bldin_get_ddl_p3, {"table", "T", nullptr}, "E5021", "CUR.T"},
        {bldin_get_ddl_p3, {"Index", "T", "S"}, "E5021", "S.T"},
        {bldin_get_ddl_p3, {"VIEW", "T", "S"}, "", ""},
        {bldin_get_ddl_p3, {"PROCEDURE", "T", "S"}, "", ""},
        {bldin_get_ddl_p3, {"SEQUENCE", "T", "S"}, "E19067", ""},
        {bldin_get_ddl_p3, {"TABLES", "T", "S"}, "E19067", ""},
        {bldin_get_ddl_index, {nullptr, "ALL"}, "NULL", ""},
        {bldin_get_ddl_index, {"T", nullptr}, "E5021", "T"},
        {bldin_get_ddl_index, {"T", ""}, "E5021", "T"},
        {bldin_get_ddl_index, {"T", "a"}, "E5021", "T"},
        {bldin_get_ddl_index, {"T", "all"}, "E5021", "T"},
        {bldin_get_ddl_index, {"T", "ALLX"}, "", ""},
        {bldin_get_ddl_index, {"T", "IX1"}, "", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(c.fn, c.args), c.want);
        EXPECT_EQ(g_opened, c.opened);
    }
}

}  // namespace
