// CREATE [OR REPLACE] [FORCE] PROCEDURE and FUNCTION. DROP PROCEDURE and
// DROP FUNCTION go through ddl_drop_obj (sql/ddl.h).
#pragma once

#include <cstdint>

struct CreProcedureStmt;

void ddl_cre_procedure(CreProcedureStmt* stmt);

// CREATE [OR REPLACE] [FORCE] PACKAGE and PACKAGE BODY (ddl_pack.cpp). The
// header is checked (511, 512, 1074 and compile errors fail it unless FORCE)
// and stored; replacing it empties the body. The body is compiled against
// the stored header (errors fail it with 514 unless FORCE, which stores it
// with ALL_OK false and notice 514); a body without a header is 513. DROP
// PACKAGE goes through ddl_drop_obj.
struct PackDecl;
struct PackBody;
void ddl_cre_package(PackDecl* stmt);
void ddl_cre_package_body(PackBody* stmt);
// CREATE TYPE of a varray or nested-table type (ddl_type.cpp); object types
// and TYPE BODY are refused with 19067. DROP TYPE goes through ddl_drop_obj.
struct UdtDecl;
void ddl_cre_type(UdtDecl* stmt);
struct UdtBody;
void ddl_cre_type_body(UdtBody* stmt);
// Creates (or replaces) a package from the texts of its CREATE PACKAGE and
// CREATE PACKAGE BODY statements (body may be null), each run as its
// statement would be, as the current user in the current schema.
void create_package(const char* spec_text, const char* body_text);

// Shared by the code-object statements: the statement's own text in UTF-8,
// and [db.][schema.]name split (each part under 128 bytes, the schema
// checked).
struct RawNode;
struct DdlObjName {
    int32_t schema;
    const char* schema_text;  // the schema as written, or null
    char* name;
};
char* ddl_stmt_text(const RawNode* stmt);
DdlObjName ddl_split_name(int32_t db, const char* text);
