%{
// The one grammar of the server: SQL statements, queries, expressions, type
// names and names. tools/gen_sql_parser.py turns it into sql/gram_gen.cpp.
// Nonterminals and their alternatives stand in a fixed order: the generator
// resolves the remaining conflicts by rule order.
%}

%code requires {
#include "sql/lexer.h"
struct List;
#define PSQL_YYSTYPE_IS_DECLARED 1
#define PSQL_YYLTYPE_IS_DECLARED 1
#define PSQL_YYLTYPE_IS_TRIVIAL 1
}

%code {
#include <cstring>

#include "memory/inline.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_support.h"
#include "sql/parser.h"

#define psql_yylex base_yylex
#define YYMALLOC gram_malloc
#define YYFREE gram_free
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                  \
    do {                                                             \
        if (N) {                                                     \
            (Cur).start_off = YYRHSLOC(Rhs, 1).start_off;            \
            (Cur).start_pos = YYRHSLOC(Rhs, 1).start_pos;            \
            (Cur).end_off = YYRHSLOC(Rhs, N).end_off;                \
            (Cur).end_pos = YYRHSLOC(Rhs, N).end_pos;                \
        } else {                                                     \
            (Cur).start_off = (Cur).end_off = YYRHSLOC(Rhs, 0).end_off; \
            (Cur).start_pos = (Cur).end_pos = YYRHSLOC(Rhs, 0).end_pos; \
        }                                                            \
    } while (0)

void* gram_malloc(size_t n);
void gram_free(void* p);

static void psql_yyerror(PSQL_YYLTYPE*, List**, LexInfo* info, const char* msg) { base_yyerror(info, msg); }

// The assistant form '@' (names) is the only statement that opens with '@'
// and the only one whose value is a bare List, not a node: it has no header
// for the statement list to write a location into.
static bool is_bare_list(const LexInfo* info, const PSQL_YYLTYPE& loc) { return info->text[loc.start_off] == '@'; }

// A routine position written line:column, packed as line x 65536 + column in
// 32 bits; a line past 16 bits wraps as in the form without a column (line
// shifted left 16) instead of overflowing.
static int32_t trace_pos(int32_t line, int32_t column) { return (int32_t)((uint32_t)line * 65536u + (uint32_t)column); }

#define THD (info->thd)
#define LOC(n, l) set_loc(n, l)
// A new node of record T in v, with the location loc.
#define MK(T, v, loc) T* v = makeNode(T, T_##T); set_loc(v, loc)
}

%define api.pure full
%define api.prefix {psql_yy}
%define api.value.type {PSQL_YYSTYPE}
%define api.token.prefix {TK_}
%define api.header.include {"sql/gram_gen.h"}
%define parse.error verbose
%locations
%parse-param {List** result} {LexInfo* info}
%lex-param {LexInfo* info}
/* The shift/reduce conflicts of the grammar, each resolved by shifting; a
   change of the grammar that adds or removes one, or brings a reduce/reduce
   conflict, stops the generator. */
%expect 56

/* Lexer tokens. */
%token <str> IDENT FCONST SCONST HEXCONST BITCONST _HINT_TEXT Op NE LE GE
%token <ival> ICONST
%token TYPECAST ASSIGN TWO_DOT _O_JOIN
%token <str> UNIONJOIN TRIM XMLAGG EXTRACTVALUE EXIST
/* Keywords (sql/keywords.txt). */
%token <str> ABOVE ACCESS ACCOUNT ACTION ADD AFTER AGGREGATE ALL ALL_ROWS ALTER ANALYZE AND ANY
%token <str> AOVERLAPS APPEND ARCHIVELOG ARE ARRAY AS AT AUDIT AUDITOR AUTHID AUTHORIZATION AUTO
%token <str> AUTO_INCREMENT BACKUP BACKWARD BADFILE BCONTAINS BEFORE BETWEEN BINARY BINTERSECTS BIT
%token <str> BLOCK BLOCKS BODY BOTH BOUND BOVERLAPS BREAK BUFFER_POOL BUILD BULK BWITHIN BY CACHE
%token <str> CASCADE CASE CAST CATEGORY CHAIN CHARACTER CHARACTERISTICS CHECK CHECKPOINT CHOOSE
%token <str> CHUNK CLOSE CLUSTER COALESCE COLLATE COLLECT COLUMN COLUMNS COMMENT COMMIT COMMITTED
%token <str> COMPLETE COMPRESS COMPUTE CONNECT CONNECT_NODES CONSTANT CONSTRAINT CONSTRAINTS
%token <str> CONSTRUCTOR CONTAINS CONTENT CONTINUE COPY CORRESPONDING CPU_PER_CALL CPU_PER_SESSION
%token <str> CREATE CREATEDB CREATEUSER CROSS CROSSES CUBE CURRENT CURSOR CURSOR_QUOTA CYCLE
%token <str> DATABASE DATAFILE DATETIME DBA DBA_RECYCLEBIN DEALLOCATE DEC DECLARE DECODE DECRYPT
%token <str> DEFAULT DEFERRABLE DEFERRED DELIMITED DELIMITERS DEMAND DESC DESCRIBE DETERMINISTIC
%token <str> DISABLE DISASSEMBLE DISCORDFILE DISJOINT DISTINCT DO DRIVEN DROP EACH ELEMENT ELSE
%token <str> ELSIF ENABLE ENCODING ENCRYPT ENCRYPTOR ENDCASE ENDFOR ENDIF ENDLOOP EQUALS ESCAPE
%token <str> EVERY EXCEPT EXCEPTION EXCEPTIONS EXCEPTION_INIT EXCLUDE EXCLUSIVE EXECUTE EXISTS EXIT
%token <str> EXPIRE EXPLAIN EXTEND EXTERNAL EXTRACT FAILED_LOGIN_ATTEMPTS FAST FETCH FIELD FIELDS
%token <str> FILTER FINAL FINALLY FIRST FIRST_ROWS FLASHBACK FOLLOWING FOR FORALL FORCE FOREIGN
%token <str> FORWARD FOUND FREELIST FREELISTS FROM FULL FUNCTION G GENERATED GET GET_FORMAT GLOBAL
%token <str> GOTO GRANT GREATEST GROUPING GROUPS GROUP_CONCAT HANDLER HASH HAVING HEAP HIDE HINT
%token <str> HOTSPOT IDENTIFIED IDENTIFIER IDENTITY IF IFNULL ILIKE IMMEDIATE IMPORT INCLUDE
%token <str> INCREMENT INDEX INDEXTYPE INDEX_ASC INDEX_DESC INDEX_FSS INDEX_JOIN INDICATOR INDICES
%token <str> INHERITS INIT INITIAL INITIALLY INITRANS INOUT INSENSITIVE INSERT INSTANTIABLE INSTEAD
%token <str> INTERSECT INTERSECTS INTERVAL INTO IO IS ISNULL ISOLATION ISOPEN JOB JOIN K KEEP KEY
%token <str> KEYSET LABEL LANGUAGE LAST LEADING LEAST LEAVE LEFT LEFTOF LENGTH LESS LEVEL LEVELS
%token <str> LEXER LIBRARY LIKE LIMIT LINK LIST LISTAGG LISTEN LOAD LOB LOCAL LOCATION LOCATOR
%token <str> LOGFILE LOGGING LOGIN LOGOFF LOGON LOGOUT LOOP LOVERLAPS M MATCH MATCHED MATERIALIZED
%token <str> MAXEXTENTS MAXSIZE MAXTRANS MAXVALUE MAXVALUES MAX_CONNECT_TIME MAX_IDLE_TIME
%token <str> MAX_STORE_NUM MEMBER MEMORY MERGE MINEXTENTS MINUS MINVALUE MISSING MODE MODIFY
%token <str> MOVEMENT NAME NAMES NATIONAL NATURAL NCHAR NESTED NEW NEWLINE NEXT NO NOAPPEND
%token <str> NOARCHIVELOG NOAUDIT NOCACHE NOCOMPRESS NOCREATEDB NOCREATEUSER NOCYCLE NODE NOFORCE
%token <str> NOFOUND NOINDEX NOLOGGING NOMAXVALUE NOMINVALUE NONE NOORDER NOPARALLEL NOT NOTFOUND
%token <str> NOTHING NOTIFY NOTNULL NOVALIDATE NOWAIT NULLIF NULLS NUMBER NVARCHAR NVARCHAR2 NVL
%token <str> NVL2 OBJECT OF OFF OFFLINE OFFSET OIDINDEX OIDS OLD ON ONLINE ONLY OPEN OPERATOR OPTION
%token <str> OR ORDER ORDERD ORGANIZATION OTHERVALUES OVER OVERLAPS OWNER PACKAGE PARALLEL
%token <str> PARAMETERS PARTIAL PARTITION PARTITIONS PASSING PASSWORD PASSWORD_LIFE_PERIOD
%token <str> PASSWORD_LOCK_TIME PCTFREE PCTINCREASE PCTUSED PCTVERSION PERIOD PIPE PIPELINED PIVOT
%token <str> PLACING POLICY PRAGMA PREBUILT PRECEDING PRECISION PREPARE PRESERVE PRIMARY PRIOR
%token <str> PRIORITY PRIVATE_SGA PRIVILEGES PROCEDURAL PROCEDURE PROFILE PROTECTED PUBLIC PURGE
%token <str> QUERY QUOTA RAISE RANGE READ READS READS_PER_CALL READS_PER_SESSION REBUILD RECOMPILE
%token <str> RECORD RECORDS RECYCLE RECYCLEBIN REDUCED REF REFERENCES REFERENCING REFRESH REINDEX
%token <str> RELEASE RENAME REOPEN REPLACE REPLICATION RESOURCE RESTART RESTORE RESTRICT RESULT
%token <str> RESULT_CACHE RETURN RETURNING REVERSE REVOKE REWRITE RIGHT RIGHTOF ROLE ROLLBACK ROLLUP
%token <str> ROVERLAPS ROW ROWCOUNT ROWS ROWTYPE RULE RUN SAVEPOINT SCHEMA SCROLL SEGMENT SELECT
%token <str> SELF SEPARATOR SEQUENCE SERIALIZABLE SESSION SESSION_PER_USER SET SETOF SETS SHARE SHOW
%token <str> SHUTDOWN SIBLINGS SLOW SNAPSHOT SOME SPATIAL SPLIT SSO STANDBY START STATEMENT STATIC
%token <str> STATISTICS STEP STOP STORAGE STORE STORE_NODES STREAM SUBPARTITION SUBPARTITIONS
%token <str> SUBTYPE SUCCESSFUL SYNONYM SYSARGS SYSTEM TABLE TABLESPACE TEMP TEMPLATE TEMPORARY
%token <str> TEMPSPACE_QUOTA TERMINATED THAN THEN THROW TIME TIMESTAMP TIMESTAMPADD TIMESTAMPDIFF TO
%token <str> TOP TOTAL_RESOURCE_LIMIT TOUCHES TRACE TRAILING TRAN TRANSACTION TRIGGER TRUNCATE
%token <str> TRUSTED TYPE UNBOUNDED UNDER UNDO UNIFORM UNION UNIQUE UNLIMITED UNLISTEN UNLOCK
%token <str> UNPIVOT UNPROTECTED UNTIL UOVERLAPS UPDATE USE USER USE_HASH USING VACUUM VALID
%token <str> VALIDATE VALUE VALUES VARBIT VARCHAR VARCHAR2 VARRAY VARYING VERBOSE VERSION VIEW
%token <str> VOCABLE WAIT WHEN WHENEVER WHERE WHILE WITH WITHIN WITHOUT WORK WRITE XML XMLATTRIBUTES
%token <str> XMLCAST XMLELEMENT XMLEXISTS XMLFOREST XMLQUERY XMLTABLE ZONE _ABORT _ABSOLUTE _ASC
%token <str> _BEGIN _CALL _CATCH _CONTXT _DATE _DAY _DECIMAL _DELETE _DIR _DOMAIN_ _DOUBLE _EMPTY
%token <str> _END _ERROR _EXPORT _FALSE _FLOAT _GROUP _HOUR _IGNORE _IN _INNER _JSON_ARRAYAGG
%token <str> _JSON_OBJECTAGG _JSON_VALUE _LOCK _MAX _MICROSECOND _MINUTE _MONTH _NULL _NUMERIC _OUT
%token <str> _OUTER _PATH _QUARTER _RAW_ _RELATIVE _REPEATABLE _ROWID _SECOND _SIZE_ _TRUE _TRY
%token <str> _UNKNOWN _WEEK _YEAR

/* Precedence, loosest first. */
%left UNION EXCEPT MINUS
%left INTERSECT
%left OR
%left AND
%right NOT
%nonassoc '<' '>'
%left Op
%left '+' '-'
%left '*' '/'
%left '^' '|' '&'
/* A sign binds tighter than every two-operand form, a cast tighter still. */
%right UMINUS
%left TYPECAST

%type <list> stmtmulti
%type <node> stmt pl_sql_stmt sql_stmt dml_stmt DmlBlock
%type <node> SelectStmt select_with_parens select_no_parens select_clause simple_select
%type <list> with_clauses name_list relation_name_list group_items expr_list_more update_list
%type <list> opt_corresponding sort_clause sortby_list opt_group_clause for_update_clause opt_for_update_clause
%type <list> opt_from_clause from_list base_table_refs target_list update_target_list expr_list
%type <list> opt_win_parti opt_win_order within_group_clause func_params when_clause_list decode_list
%type <list> vector_values array_expr_list opt_array_bounds col_defs
%type <list> position_list substr_list trim_list overlay_list xml_attribute_list xml_attribute_el xml_attributes
%type <node> with_name opt_top opt_connect_by connect_by opt_keep_clause sortby group_item
%type <node> select_limit opt_select_limit select_limit_value select_offset_value
%type <node> opt_parti_clip_clause base_table_ref table_ref joined_table alias_clause relation_expr
%type <node> opt_where_clause opt_having_clause filter_where_clause
%type <str> opt_hint OptUseOp ROp GeomROp target_el_alias
%type <ival> opt_table opt_all opt_distinct opt_nulls_order join_type sub_type opt_match_type
%type <node> bool_expr bool_tf_expr bool_null_expr rela_expr b_expr c_expr in_expr case_expr case_arg
%type <node> case_default when_clause array_expr opt_window opt_win_range window_extent row_range
%type <node> json_expr sconst_or_param json_return_type json_on_empty_error json_on_empty json_on_error
%type <node> const_or_param ident ident_arr target_el update_target_el RParam XML_passing_clause opt_separator
%type <ival> bool_test_type dt_unit fmt_unit
/* names and constants */
%type <str> TokenId ColId ColLabel name name_space Sconst multi_sconst
%type <str> collabel_keyword reserved_keyword unreserved_keyword variable_ident
%type <node> AexprConst Param placeholder
/* type names */
%type <node> TypeName STypename STypename1 ConstTypename ConstTypename1 GenericType Numeric Bit Character
%type <node> ConstDatetime ConstDatetime1
%type <ival> opt_float opt_numeric opt_decimal opt_preci opt_char opt_varying opt_with_timez opt_auto_update
%type <ival> opt_interval opt_sub_label opt_sub_label2
%type <str> character opt_charset opt_collate datetime_time_clause
/* DML */
%type <node> InsertStmt insert_rest insert_into_clause values_el UpdateStmt DeleteStmt del_targ_tab
%type <node> insert_when_clause LockStmt PrepareStmt DeallocateStmt MergeIntoStmt insert_merge opt_delete_where_clause
%type <node> opt_pivot_unpivot_clause pivot_clause unpivot_clause aggr_func expr_opt_as const_expr_item
%type <node> column_list_opt_as xmltable_exprs xmltable_new_column
%type <list> columnList2 aggr_func_list pivot_for_clause column_list pivot_in_clause wildcard_list
%type <list> pivot_in_expr_list unpivot_in_clause unpivot_in_column_list literal_list opt_as_literal
%type <list> xmltable_new_columns
%type <str> opt_as_alias
%type <list> insert_values values_list opt_column_list columnList opt_returning opt_into_list ident_list
%type <list> insert_when_clause_list insert_else_clause insert_into_list
%type <ival> opt_wait dml_opt parallel_opt opt_bulk insert_multi_tab_type opt_lock
/* CREATE TABLE, DROP, transactions */
%type <node> CreateTabStmt CreateAsStmt CreateAsElement table_element columnDef ColConstraint ColConstraintElem
%type <node> ConstraintAttr TableConstraint ConstraintElem opt_serial store_prop opt_store_props store_props
%type <node> DropTabStmt TruncateStmt TransactionStmt
%type <list> table_elements ColQualList OptCreateAs CreateAsList
%type <ival> OptTemp opt_if_not_exists opt_if_exists opt_is_recycle alter_behavior on_commit_del
%type <ival> enable_disable default_on_null key_actions key_delete key_update key_reference
%type <ival> ConstraintAttributeSpec ConstraintDeferrabilitySpec ConstraintTimeSpec opt_chain
%type <str> key_match opt_fk_name opt_comment
%type <node> IntegerOnly
/* procedural blocks */
%type <node> pl_stmt pl_stmt_line StmtBlock Exception_Item VarDef ExceptionDef TypeDefStmt CursorDef VarAssign
%type <node> IfElseStmt ElsIfItem LoopStmt ForStmt ForallStmt dml_stmt1 ThrowStmt CaseStmt When_item GotoStmt
%type <node> BreakStmt ContinueStmt ReturnStmt CallPrepareStmt ExecuteStmt opt_return_into_using CursorStmt
%type <list> pl_stmt_list OptExceptionStmt Exceptions optVarDefList VarDefList Else_list When_list pragmas
%type <ival> opt_constant opt_not_null opt_return opt_limit integer
/* routines, packages, types, domains, cluster */
%type <node> CreProcedureStmt PackDecl PackBody ClassDeclStmt ClassBodyDefStmt AnonyProcedure ProcDecl ProcDef
%type <node> FuncArg oci_parameter PipeRowStmt PackSpecItem member_decl MemberVarDecl MemberFuncDecl MemberFuncDef
%type <node> DropProcedureStmt DropPackStmt DropTypeStmt CreateDomainStmt AlterDomainStmt DropDomainStmt
%type <node> domain_constraint CreateContextStmt DropContextStmt AlterCluStmt ShutdownStmt
%type <list> func_args func_args_list oci_parameters PackSpecs PackMemberProcs opt_pack_inits member_decls
%type <list> MemberFuncDefs opt_domain_constraints domain_constraints
%type <ival> Cre_Rep opt_authid in_out opt_pipelined opt_proc_flags opt_with_context opt_class_flags class_flags
%type <ival> class_flag opt_global
%type <str> opt_name_space func_name
/* users, roles, schemas, SET and SHOW */
%type <node> CreateUserStmt AlterUserStmt user_quota DropUserStmt CreateRoleStmt AlterRoleStmt DropRoleStmt
%type <node> CreateSchemaStmt AlterSchemaStmt DropSchemaStmt VariableSetStmt VarListSetStmt variable_el
%type <node> VariableShowStmt ConstraintsSetStmt CheckPointStmt RecompileStmt EnableStmt
%type <list> user_list user_role_clause opt_user_quotas user_quotas sess_variable_list constraints_set_list
%type <list> constraints_set_namelist
%type <str> opt_alias user_passwd_clause user_valid_clause opt_trust_ip opt_level var_value opt_boolean
%type <str> zone_value opt_encoding opt_encrypt UserId
%type <ival> opt_priority account_lock_clause password_expire_clause size_unit opt_on_node2
%type <ival> constraints_set_mode recompile_obj_type
/* CREATE TABLE: storage, partitions, external tables */
%type <node> opt_phyical_props opt_partitioning_clause opt_subpartitioning_clause range_parti_item list_parti_item
%type <node> constraint_prop which_constraint AssistantStmt TextPattern
%type <list> range_parti_items list_parti_items parti_values opt_constraint_props constraint_props
%type <ival> ena_trans_opt opt_parti_interval opt_validate cascade_opt
%type <str> opt_file_type opt_default_dir opt_badfile opt_discordfile opt_logfile terminated_chars exceptions_opt
%type <str> TextItem Keywords
%type <node> opt_missing_field_value
/* ALTER TABLE, recycle bin, profiles, cursors */
%type <node> AlterTableStmt alter_column_item RecycleStmt RecycleFlashBackStmt RecyclePurgeStmt CreateProfileStmt
%type <node> ProfileItem OpenCursorStmt CloseCursorStmt CheckTabStmt
%type <list> add_columns alter_columns drop_columns alt_columns ProfileList opt_using
%type <ival> keep_index_opt keep_drop_opt opt_rebuild_idx alter_column_type operation_commalist operation
%type <ival> opt_force opt_column recycle_obj_type recycle_allobj_type ProfileValue
/* views, connect policy, login, directories, tablespaces, databases, maintenance */
%type <node> ViewStmt DropViewStmt LoadStmt ConnectPolicyStmt LoginStmt LogoutStmt CreateDirStmt ShowDirStmt
%type <node> DropDirStmt CreatespacStmt DropspacStmt AlterspacStmt CreatedbStmt AlterdbStmt opt_alter_db DropdbStmt
%type <node> ClusterStmt AnalyzeStmt opt_analyze_for VacuumStmt ExplainStmt
%type <ptr> data_file autoextend_clause
%type <list> data_files opt_va_list va_list
%type <ival> view_opt opt_on_node optSpaceType opt_verbose opt_analyze
%type <str> opt_conn_policy database_name space_name file_name
/* links, synonyms, materialised views, sequences, triggers */
%type <node> CreateLinkStmt DropLinkStmt CreateSynonymStmt DropSynonymStmt CreateMViewStmt DropMViewStmt
%type <node> CreateSeqStmt AlterSeqStmt DropSeqStmt CreateTrigStmt OptTrggParamAlias TriggerEvents TriggerOneEvent
%type <node> DropTrigStmt opt_trig_cond
%type <ptr> OptSeqElem
%type <list> OptSeqList opt_trig_var_def
%type <ival> opt_exist_tab opt_build_mode refresh_mode period opt_rewrite opt_keep_tab TriggerActionTime
%type <ival> TriggerForSpec
%type <str> passwd_clause start_time
/* FETCH, sessions, GRANT and REVOKE, indexes, vocabularies, LOBs, RENAME, notifications */
%type <node> FetchStmt DropSessionStmt AbortSessionStmt GrantStmt RevokeStmt sys_privilege grantee IndexStmt
%type <node> index_elem AlterIndexStmt DropIdxStmt ExtendStmt ReindexStmt LoadVocableStmt CompileVocableStmt
%type <node> GetLobStmt RenameStmt NotifyStmt ListenStmt UnlistenStmt
%type <ptr> ftidx_opt full_index_opts full_index_opt_item opt_idx_parti
%type <list> sys_privileges grantee_list index_params
%type <ival> privileges sys_operation obj_type opt_with_grant opt_unique opt_index_order opt_online opt_fast
%type <ival> parallel_opt2
%type <str> index_type_opt opt_name index_name
/* debugging, backup, restore, import, encryption */
%type <node> DisassembleStmt TraceStmt BackupStmt ImportStmt opt_until_time CreateEncryptStmt DropEncryptStmt
%type <node> EncryptStmt DecryptStmt StartEncryptdb
%type <ptr> opt_trans_range opt_path
%type <list> watch_list
%type <ival> opt_backup_level opt_backup_level2 all_node opt_increment op_append_mode opt_reindex opt_import_mode
%type <ival> opt_cascade opt_compress opt_restore_level
%type <str> opt_encryptor opt_rename
/* security policies, audit, storage zones */
%type <node> CreatPolicyStmt AlterPolicyStmt PolicyMemOfCre PolicyMember DropPolicyStmt AlterUserPolicyStmt
%type <node> AlterTabPolicyStmt AuditStmt LocalAuditItems CreateZoneStmt AlterZoneStmt DropZoneStmt CommentStmt
%type <list> PolicyMembers PolicyMemsOfCre optAuditUser
%type <ival> opt_hide GlobalAuditItems GlobalAuditItem ObjAuditItems ObjAuditItem optAuditCond

%%

/* ---- statement list ---- */

stmtblock: stmtmulti { *result = $1; }
    ;

stmtmulti:
      stmtmulti ';' stmt
        {
            if (!$3) { $$ = $1; }
            else {
                if ($1 && !is_bare_list(info, @3)) {
                    RawNode* n = (RawNode*)$3;
                    n->start_off = @2.start_off + 1;
                    n->end_off = @3.end_off;
                    n->end_pos = @3.end_pos;
                    n->start_pos = @1.start_pos;
                }
                $$ = lappend($1, $3);
            }
        }
    | stmtmulti ';' error ';' { $$ = $1; yyerrok; }
    | stmt
        {
            if (!$1) $$ = nullptr;
            else {
                if (!is_bare_list(info, @$)) LOC($1, @$);
                $$ = lcons($1, nullptr);
            }
        }
    ;

stmt:
      LoginStmt
    | LogoutStmt
    | EncryptStmt
    | DecryptStmt
    | CreateEncryptStmt
    | DropEncryptStmt
    | StartEncryptdb
    | NotifyStmt
    | ListenStmt
    | UnlistenStmt
    | TraceStmt
    | DisassembleStmt
    | CreatPolicyStmt
    | AlterPolicyStmt
    | DropPolicyStmt
    | AlterUserPolicyStmt
    | AlterTabPolicyStmt
    | AuditStmt
    | AlterCluStmt
    | ShutdownStmt
    | pl_sql_stmt
    | PrepareStmt
    | DeallocateStmt
    | EnableStmt
    | DropSessionStmt
    | AbortSessionStmt
    | LoadVocableStmt
    | CompileVocableStmt
    | GetLobStmt
    | AssistantStmt
    | ConnectPolicyStmt
    | CreateContextStmt
    | DropContextStmt
    | %empty { $$ = nullptr; }
    ;

pl_sql_stmt:
      CreProcedureStmt
    | PackDecl
    | PackBody
    | ClassDeclStmt
    | ClassBodyDefStmt
    | AnonyProcedure
    | sql_stmt
    | RecycleStmt
    ;

RecycleStmt:
      RecycleFlashBackStmt
    | RecyclePurgeStmt
    ;

sql_stmt:
      AlterSchemaStmt
    | BackupStmt
    | ImportStmt
    | CheckTabStmt
    | AlterTableStmt
    | AlterIndexStmt
    | AlterRoleStmt
    | AlterUserStmt
    | AlterspacStmt
    | AlterZoneStmt
    | OpenCursorStmt
    | CloseCursorStmt
    | CreateTabStmt
    | CreateAsStmt
    | CreateSchemaStmt
    | CreateRoleStmt
    | CreateSeqStmt
    | AlterSeqStmt
    | CreateTrigStmt
    | CreateUserStmt
    | CreateZoneStmt
    | ClusterStmt
    | AnalyzeStmt
    | DropTabStmt
    | DropViewStmt
    | DropSeqStmt
    | DropIdxStmt
    | DropSchemaStmt
    | DropspacStmt
    | DropProcedureStmt
    | DropPackStmt
    | DropTypeStmt
    | TruncateStmt
    | DropRoleStmt
    | DropTrigStmt
    | DropUserStmt
    | DropZoneStmt
    | ExtendStmt
    | ExplainStmt
    | FetchStmt
    | GrantStmt
    | IndexStmt
    | LockStmt
    | RecompileStmt
    | ReindexStmt
    | RenameStmt
    | RevokeStmt
    | dml_stmt
    | DmlBlock
    | CursorStmt
    | TransactionStmt
    | ViewStmt
    | LoadStmt
    | CreatedbStmt
    | AlterdbStmt
    | CreatespacStmt
    | DropdbStmt
    | VacuumStmt
    | CreateLinkStmt
    | DropLinkStmt
    | CreateSynonymStmt
    | DropSynonymStmt
    | CreateMViewStmt
    | DropMViewStmt
    | CreateDirStmt
    | ShowDirStmt
    | DropDirStmt
    | ConstraintsSetStmt
    | CheckPointStmt
    | VariableSetStmt
    | VariableShowStmt
    | CallPrepareStmt
    | ExecuteStmt
    | CreateDomainStmt
    | AlterDomainStmt
    | DropDomainStmt
    | CommentStmt
    | CreateProfileStmt
    | filter_where_clause
    | VarListSetStmt
    ;

/* ---- DML ---- */

DmlBlock: _BEGIN dml_stmt _END { $$ = $2; LOC($$, @$); } ;

dml_stmt:
      SelectStmt parallel_opt opt_wait dml_opt
        {
            SelectStmt* q = (SelectStmt*)$1;
            q->parallel = $2; q->wait = $3; q->stmt_opts = $4;
            THD->dml_flag = 0; $$ = $1;
        }
    | UpdateStmt parallel_opt opt_wait dml_opt
        {
            UpdateStmt* q = (UpdateStmt*)$1;
            q->parallel = $2; q->wait = $3; q->stmt_opts = $4;
            THD->dml_flag = 0; $$ = $1;
        }
    | InsertStmt parallel_opt opt_wait dml_opt
        {
            InsertStmt* q = (InsertStmt*)$1;
            q->parallel = $2; q->wait = $3; q->stmt_opts |= $4;
            THD->dml_flag = 0; $$ = $1;
        }
    | DeleteStmt parallel_opt opt_wait dml_opt
        {
            DeleteStmt* q = (DeleteStmt*)$1;
            q->parallel = $2; q->wait = $3; q->stmt_opts = $4;
            THD->dml_flag = 0; $$ = $1;
        }
    | MergeIntoStmt parallel_opt opt_wait dml_opt
        {
            MergeIntoStmt* q = (MergeIntoStmt*)$1;
            q->parallel = $2; q->wait = $3; q->stmt_opts = $4;
            THD->dml_flag = 0; $$ = $1;
        }
    ;

opt_wait:
      %empty { $$ = -2; }
    | NOWAIT { $$ = 0; }
    | WAIT { $$ = -1; }
    | WAIT ICONST { $$ = $2; }
    ;

dml_opt:
      %empty { $$ = 0; }
    | WITH NO ROLLBACK { $$ = 2; }
    | WITH NO UNDO { $$ = 2; }
    | WITH NOT ROLLBACK { $$ = 2; }
    | WITH NOT UNDO { $$ = 2; }
    ;

parallel_opt:
      %empty { $$ = 1; }
    | NOPARALLEL { $$ = 1; }
    | PARALLEL { $$ = -1; }
    | PARALLEL ICONST { $$ = $2; }
    ;

parallel_opt2:
      %empty { $$ = 1; }
    | NOPARALLEL { $$ = 1; }
    | PARALLEL { $$ = -1; }
    | PARALLEL ICONST { $$ = $2; }
    | PARALLEL ICONST ',' ICONST { $$ = (int32_t)((uint32_t)$4 << 16 | (uint32_t)$2); }
    ;

PrepareStmt:
      PREPARE ColId AS sql_stmt
        {
            PrepareStmt* n = makeNode(PrepareStmt, T_PrepareStmt);
            n->prepared = 1; n->name = $2; n->stmt = $4; $$ = (Node*)n;
        }
    ;

DeallocateStmt:
      DEALLOCATE ColId
        {
            DeallocateStmt* n = makeNode(DeallocateStmt, T_DeallocateStmt);
            n->name = $2; $$ = (Node*)n;
        }
    ;

InsertStmt:
      INSERT INTO relation_expr insert_rest
        { InsertStmt* n = (InsertStmt*)$4; n->relation = $3; $$ = $4; }
    | REPLACE INTO relation_expr insert_rest
        { InsertStmt* n = (InsertStmt*)$4; n->relation = $3; n->stmt_opts = 256; $$ = $4; }
    | INSERT _IGNORE INTO relation_expr insert_rest
        { InsertStmt* n = (InsertStmt*)$5; n->relation = $4; n->stmt_opts = 512; $$ = $5; }
    | INSERT INTO relation_expr insert_rest RETURNING target_list opt_bulk opt_into_list
        {
            InsertStmt* n = (InsertStmt*)$4;
            n->relation = $3; n->returning = $6; n->bulk = (uint8_t)$7; n->into_list = $8; $$ = $4;
        }
    | INSERT insert_multi_tab_type insert_when_clause_list insert_else_clause select_no_parens
        {
            InsertMultiTabStmt* n = makeNode(InsertMultiTabStmt, T_InsertMultiTabStmt);
            n->kind = (uint8_t)$2; n->whens = $3; n->else_list = $4; n->query = (SelectStmt*)$5;
            $$ = (Node*)n;
        }
    | INSERT ALL insert_into_list select_no_parens
        {
            InsertMultiTabStmt* n = makeNode(InsertMultiTabStmt, T_InsertMultiTabStmt);
            InsertWhenClause* w = makeNode(InsertWhenClause, T_InsertWhenClause);
            w->targets = $3;
            n->kind = 1; n->whens = lcons(w, nullptr); n->query = (SelectStmt*)$4;
            $$ = (Node*)n;
        }
    ;

insert_multi_tab_type:
      FIRST { $$ = 0; }
    | ALL { $$ = 1; }
    | %empty { $$ = 1; }
    ;

insert_when_clause_list:
      insert_when_clause_list insert_when_clause { $$ = lappend($1, $2); }
    | insert_when_clause { $$ = lcons($1, nullptr); }
    ;

insert_when_clause:
      WHEN bool_expr THEN insert_into_list
        {
            InsertWhenClause* w = makeNode(InsertWhenClause, T_InsertWhenClause);
            w->cond = $2; w->targets = $4; LOC(w, @$); $$ = (Node*)w;
        }
    ;

insert_else_clause:
      ELSE insert_into_list { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

insert_into_list:
      insert_into_list insert_into_clause { $$ = lappend($1, $2); }
    | insert_into_clause { $$ = lcons($1, nullptr); }
    ;

insert_into_clause:
      INTO relation_expr opt_column_list VALUES '(' values_list ')'
        {
            InsertStmt* n = makeNode(InsertStmt, T_InsertStmt);
            LOC(n, @$); n->relation = $2; n->cols = $3; n->values = $6; $$ = (Node*)n;
        }
    | INTO relation_expr '(' columnList ')'
        {
            InsertStmt* n = makeNode(InsertStmt, T_InsertStmt);
            LOC(n, @$); n->relation = $2; n->cols = $4; $$ = (Node*)n;
        }
    | INTO relation_expr
        {
            InsertStmt* n = makeNode(InsertStmt, T_InsertStmt);
            LOC(n, @$); n->relation = $2; $$ = (Node*)n;
        }
    ;

insert_rest:
      VALUES insert_values
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->values = $2; $$ = (Node*)n; }
    | DEFAULT VALUES
        { $$ = (Node*)makeNode(InsertStmt, T_InsertStmt); }
    | SelectStmt
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->query = (SelectStmt*)$1; $$ = (Node*)n; }
    | '(' columnList ')' VALUES insert_values
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->cols = $2; n->values = $5; $$ = (Node*)n; }
    | '(' columnList ')' SelectStmt
        {
            InsertStmt* n = makeNode(InsertStmt, T_InsertStmt);
            n->cols = $2; n->query = (SelectStmt*)$4; $$ = (Node*)n;
        }
    | VALUES ident
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->record = $2; $$ = (Node*)n; }
    | '(' columnList ')' VALUES ident
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->cols = $2; n->record = $5; $$ = (Node*)n; }
    ;

insert_values:
      '(' values_list ')' { $$ = lcons($2, nullptr); }
    | insert_values '(' values_list ')' { $$ = lappend($1, $3); }
    | insert_values ',' '(' values_list ')' { $$ = lappend($1, $4); }
    ;

values_list:
      values_list ',' values_el { $$ = lappend($1, $3); }
    | values_el { $$ = lcons($1, nullptr); }
    ;

values_el:
      bool_expr { LOC($1, @$); $$ = $1; }
    | DEFAULT { $$ = nullptr; }
    ;

opt_column_list:
      '(' columnList ')' { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

columnList:
      columnList ',' ColLabel { $$ = lappend($1, make_ident($3)); }
    | ColLabel { $$ = lcons(make_ident($1), nullptr); }
    ;

opt_returning:
      %empty { $$ = nullptr; }
    | RETURNING target_list { $$ = $2; }
    ;

opt_bulk:
      %empty { $$ = 0; }
    | BULK COLLECT { $$ = 1; }
    ;

opt_into_list:
      INTO ident_list { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

ident_list:
      ident { $$ = lcons($1, nullptr); }
    | ident_list ',' ident { $$ = lappend($1, $3); }
    ;

DeleteStmt:
      _DELETE del_targ_tab opt_from_clause opt_where_clause opt_returning opt_bulk opt_into_list
        {
            DeleteStmt* n = makeNode(DeleteStmt, T_DeleteStmt);
            n->target = $2; n->from = $3; n->where = $4; n->returning = $5; n->bulk = (uint8_t)$6;
            n->into_list = $7; $$ = (Node*)n;
        }
    | _DELETE del_targ_tab opt_from_clause WHERE CURRENT OF name opt_returning opt_bulk opt_into_list
        {
            DeleteStmt* n = makeNode(DeleteStmt, T_DeleteStmt);
            n->target = $2; n->from = $3; n->cursor = $7; n->returning = $8; n->bulk = (uint8_t)$9;
            n->into_list = $10; $$ = (Node*)n;
        }
    ;

del_targ_tab:
      base_table_ref { $$ = $1; }
    | FROM base_table_ref { $$ = $2; }
    ;

LockStmt:
      _LOCK opt_table relation_name_list opt_lock opt_wait
        {
            LockStmt* n = makeNode(LockStmt, T_LockStmt);
            n->tables = $3; n->mode = $4; n->wait = $5; $$ = (Node*)n;
        }
    ;

opt_lock:
      _IN SHARE MODE { $$ = 1; }
    | _IN EXCLUSIVE MODE { $$ = 2; }
    | _IN ROW SHARE MODE { $$ = 3; }
    | _IN ROW EXCLUSIVE MODE { $$ = 4; }
    | %empty { $$ = 2; }
    ;

UpdateStmt:
      UPDATE base_table_refs SET update_target_list opt_from_clause opt_where_clause opt_returning opt_bulk opt_into_list
        {
            UpdateStmt* n = makeNode(UpdateStmt, T_UpdateStmt);
            n->targets = $2; n->set_list = $4; n->from = $5; n->where = $6; n->returning = $7;
            n->bulk = (uint8_t)$8; n->into_list = $9; $$ = (Node*)n;
        }
    | UPDATE base_table_refs SET update_target_list opt_from_clause WHERE CURRENT OF name opt_returning opt_bulk opt_into_list
        {
            UpdateStmt* n = makeNode(UpdateStmt, T_UpdateStmt);
            n->targets = $2; n->set_list = $4; n->from = $5; n->cursor = $9; n->returning = $10;
            n->bulk = (uint8_t)$11; n->into_list = $12; $$ = (Node*)n;
        }
    | UPDATE base_table_refs SET '(' update_target_list ')' '=' select_with_parens opt_where_clause opt_returning opt_bulk opt_into_list
        {
            UpdateStmt* n = makeNode(UpdateStmt, T_UpdateStmt);
            n->targets = $2; n->set_list = $5; n->row_source = (SelectStmt*)$8; n->where = $9;
            n->returning = $10; n->bulk = (uint8_t)$11; n->into_list = $12; $$ = (Node*)n;
        }
    ;

insert_merge:
      VALUES insert_values
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->values = $2; $$ = (Node*)n; }
    | DEFAULT VALUES
        { $$ = (Node*)makeNode(InsertStmt, T_InsertStmt); }
    | '(' columnList2 ')' VALUES insert_values
        { InsertStmt* n = makeNode(InsertStmt, T_InsertStmt); n->cols = $2; n->values = $5; $$ = (Node*)n; }
    ;

columnList2:
      columnList2 ',' ident { $$ = lappend($1, $3); }
    | ident { $$ = lcons($1, nullptr); }
    ;

MergeIntoStmt:
      MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')' WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause
        { $$ = make_merge(3, $3, $5, $8, $15, $16, $17, $23, $24); }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')' WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause
        { $$ = make_merge(7, $3, $5, $8, $22, $23, $24, $15, $16); }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')' WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause
        { $$ = make_merge(1, $3, $5, $8, $15, $16, $17, nullptr, nullptr); }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')' WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause
        { $$ = make_merge(2, $3, $5, $8, nullptr, nullptr, nullptr, $15, $16); }
    ;

opt_delete_where_clause:
      _DELETE WHERE bool_expr { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

CursorStmt:
      DECLARE ColId func_args CURSOR FOR SelectStmt parallel_opt opt_wait
        {
            SelectStmt* q = (SelectStmt*)$6;
            q->parallel = $7; q->wait = $8;
            MK(CursorDef, c, @$);
            c->name = $2; c->kind = 1; c->params = $3; c->query = q; $$ = (Node*)c;
        }
    | DECLARE ColId func_args CURSOR FOR ColId parallel_opt opt_wait
        {
            MK(CursorDef, c, @$);
            c->name = $2; c->kind = 1; c->params = $3; c->prepared = $6; $$ = (Node*)c;
        }
    ;

/* ---- procedural blocks and statements ---- */

pl_stmt:
      VarAssign
    | IfElseStmt
    | LoopStmt
    | ForStmt
    | ForallStmt
    | ThrowStmt
    | CaseStmt
    | GotoStmt
    | BreakStmt
    | ContinueStmt
    | ReturnStmt
    | _NULL ';' { MK(NullStmt, n, @$); $$ = (Node*)n; }
    | ProcDef ';' { LOC($1, @$); $$ = $1; }
    | sql_stmt ';' { LOC($1, @$); $$ = $1; }
    | RecycleStmt ';' { LOC($1, @$); $$ = $1; }
    | StmtBlock
    | StmtBlock ';'
    | error ';' { MK(NullStmt, n, @$); yyerrok; $$ = (Node*)n; }
    | PipeRowStmt ';'
    ;

pl_stmt_list:
      pl_stmt_line { $$ = lcons($1, nullptr); }
    | pl_stmt_list pl_stmt_line { $$ = lappend($1, $2); }
    ;

pl_stmt_line:
      pl_stmt
    | '<' '<' ColId '>' '>' pl_stmt { MK(LabelStmt, l, @$); l->label = $3; l->stmt = $6; $$ = (Node*)l; }
    | ColId ':' pl_stmt { MK(LabelStmt, l, @$); l->label = $1; l->stmt = $3; $$ = (Node*)l; }
    ;

StmtBlock:
      _BEGIN pl_stmt_list OptExceptionStmt _END
        { MK(StmtBlock, b, @$); b->stmts = $2; b->handlers = $3; $$ = (Node*)b; }
    ;

OptExceptionStmt:
      %empty { $$ = nullptr; }
    | EXCEPTION Exceptions { $$ = $2; }
    | EXCEPTION Exceptions FINALLY pl_stmt_list
        {
            ExceptionItem* e = makeNode(ExceptionItem, T_ExceptionItem);
            e->stmts = $4; $$ = lappend($2, e);
        }
    ;

Exceptions:
      Exception_Item { $$ = lcons($1, nullptr); }
    | Exceptions Exception_Item { $$ = lappend($1, $2); }
    ;

Exception_Item:
      WHEN ColId THEN pl_stmt_list
        { MK(ExceptionItem, e, @$); e->name = $2; e->stmts = $4; $$ = (Node*)e; }
    | WHEN ICONST THEN pl_stmt_list
        { MK(ExceptionItem, e, @$); e->errcode = $2; e->stmts = $4; $$ = (Node*)e; }
    ;

optVarDefList:
      VarDefList { $$ = $1; }
    | DECLARE VarDefList { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

VarDefList:
      VarDef ';' { $$ = $1 ? lcons($1, nullptr) : nullptr; }
    | VarDefList VarDef ';' { $$ = $2 ? lappend($1, $2) : $1; }
    ;

ExceptionDef:
      TokenId EXCEPTION { MK(ExceptionDef, e, @$); e->name = $1; e->errcode = -1; $$ = (Node*)e; }
    | TokenId EXCEPTION integer
        { MK(ExceptionDef, e, @$); e->name = $1; e->errcode = $3 < 0 ? -$3 : $3; $$ = (Node*)e; }
    ;

TypeDefStmt:
      TYPE_SUBTYPE ColId IS TypeName opt_not_null
        {
            MK(TypeDef, t, @$);
            t->name = $2; t->type = (Typenam*)$4; t->not_null = (uint8_t)$5; $$ = (Node*)t;
        }
    ;

TYPE_SUBTYPE:
      TYPE
    | SUBTYPE
    ;

VarDef:
      TokenId opt_constant TypeName opt_not_null
        { $$ = make_vardef($1, $2, $3, $4, nullptr, @$); }
    | TokenId opt_constant TypeName opt_not_null DEFAULT b_expr
        { $$ = make_vardef($1, $2, $3, $4, $6, @$); }
    | TokenId opt_constant TypeName opt_not_null ASSIGN opt_default b_expr
        { $$ = make_vardef($1, $2, $3, $4, $7, @$); }
    | CursorDef
    | ExceptionDef
    | TypeDefStmt
    | PRAGMA EXCEPTION_INIT '(' TokenId ',' integer ')'
        {
            ExceptionItem* e = makeNode(ExceptionItem, T_ExceptionItem);
            e->name = $4; e->errcode = $6 < 0 ? -$6 : $6;
            MK(PragmaDef, p, @$); p->name = $2; p->args = lcons(e, nullptr); $$ = (Node*)p;
        }
    | PRAGMA TokenId { MK(PragmaDef, p, @$); p->name = $2; $$ = (Node*)p; }
    | PRAGMA TokenId '(' pragmas ')' { MK(PragmaDef, p, @$); p->name = $2; p->args = $4; $$ = (Node*)p; }
    ;

pragmas:
      TokenId { $$ = lcons($1, nullptr); }
    | pragmas ',' TokenId { $$ = lappend($1, $3); }
    ;

CursorDef:
      CURSOR name func_args Is_As SelectStmt parallel_opt opt_wait
        {
            SelectStmt* q = (SelectStmt*)$5;
            q->parallel = $6; q->wait = $7;
            MK(CursorDef, c, @$);
            c->name = $2; c->kind = 1; c->params = $3; c->query = q; $$ = (Node*)c;
        }
    ;

opt_constant:
      %empty { $$ = 0; }
    | CONSTANT { $$ = 1; }
    ;

opt_not_null:
      %empty { $$ = 0; }
    | NOT _NULL { $$ = 1; }
    ;

opt_default:
      %empty
    | DEFAULT
    ;

VarAssign:
      ident ASSIGN b_expr ';' { MK(VarAssign, v, @$); v->target = $1; v->value = $3; $$ = (Node*)v; }
    | SET ident '=' b_expr ';' { MK(VarAssign, v, @$); v->target = $2; v->value = $4; $$ = (Node*)v; }
    | SET ident_arr '=' b_expr ';' { MK(VarAssign, v, @$); v->target = $2; v->value = $4; $$ = (Node*)v; }
    ;

IfElseStmt:
      IF bool_expr THEN pl_stmt_list ELSE pl_stmt_list EndIf ';'
        { MK(IfElseStmt, i, @$); i->cond = $2; i->then_stmts = $4; i->else_stmts = $6; $$ = (Node*)i; }
    | IF bool_expr THEN pl_stmt_list EndIf ';'
        { MK(IfElseStmt, i, @$); i->cond = $2; i->then_stmts = $4; $$ = (Node*)i; }
    | IF bool_expr THEN pl_stmt_list Else_list EndIf ';'
        { MK(IfElseStmt, i, @$); i->cond = $2; i->then_stmts = $4; i->elsifs = $5; $$ = (Node*)i; }
    | IF bool_expr THEN pl_stmt_list Else_list ELSE pl_stmt_list EndIf ';'
        {
            MK(IfElseStmt, i, @$);
            i->cond = $2; i->then_stmts = $4; i->elsifs = $5; i->else_stmts = $7; $$ = (Node*)i;
        }
    ;

EndIf:
      _END IF
    | ENDIF
    | _END IF name_space
    | ENDIF name_space
    ;

Else_list:
      ElsIfItem { $$ = lcons($1, nullptr); }
    | Else_list ElsIfItem { $$ = lappend($1, $2); }
    ;

ElsIfItem:
      ELSIF bool_expr THEN pl_stmt_list { MK(ElsIfItem, e, @$); e->cond = $2; e->stmts = $4; $$ = (Node*)e; }
    ;

LoopStmt:
      WHILE bool_expr LOOP pl_stmt_list EndLoop ';'
        { MK(LoopStmt, l, @$); l->cond = $2; l->stmts = $4; $$ = (Node*)l; }
    | WHERE bool_expr LOOP pl_stmt_list EndLoop ';'
        { MK(LoopStmt, l, @$); l->cond = $2; l->stmts = $4; $$ = (Node*)l; }
    | LOOP pl_stmt_list EndLoop ';' { MK(LoopStmt, l, @$); l->stmts = $2; $$ = (Node*)l; }
    ;

EndLoop:
      _END LOOP
    | ENDLOOP
    | ENDLOOP name_space
    | _END LOOP name_space
    ;

ForStmt:
      FOR ColId _IN b_expr TWO_DOT b_expr LOOP pl_stmt_list EndFor ';'
        { MK(ForStmt, f, @$); f->var = $2; f->first = $4; f->last = $6; f->stmts = $8; $$ = (Node*)f; }
    | FOR ColId _IN REVERSE b_expr TWO_DOT b_expr LOOP pl_stmt_list EndFor ';'
        {
            MK(ForStmt, f, @$);
            f->var = $2; f->reverse = 1; f->first = $7; f->last = $5; f->stmts = $9; $$ = (Node*)f;
        }
    | FOR ColId _IN ident LOOP pl_stmt_list EndFor ';'
        {
            MK(ForStmt, f, @$);
            Ident* c = (Ident*)$4;
            f->var = $2; f->cursor_loop = 1; f->cursor = c->name; f->stmts = $6;
            if (c->next) {
                if (c->next->kind != IDENT_CALL) parse_error_at(@4, 577);
                f->cursor_args = c->next->args;
            }
            $$ = (Node*)f;
        }
    | FOR ColId _IN select_with_parens LOOP pl_stmt_list EndFor ';'
        {
            MK(ForStmt, f, @$);
            f->var = $2; f->query = (SelectStmt*)$4; f->stmts = $6; $$ = (Node*)f;
        }
    | FOR error LOOP pl_stmt_list EndFor ';' { MK(ForStmt, f, @$); f->stmts = $4; $$ = (Node*)f; }
    ;

EndFor:
      _END FOR
    | ENDFOR
    | _END LOOP
    | ENDLOOP
    | _END FOR name_space
    | ENDFOR name_space
    | _END LOOP name_space
    | ENDLOOP name_space
    ;

ForallStmt:
      FORALL ColId _IN b_expr TWO_DOT b_expr dml_stmt1 ';'
        {
            MK(ForallStmt, f, @$);
            f->var = $2; f->lower = $4; f->upper = $6; f->stmt = $7; $$ = (Node*)f;
        }
    | FORALL ColId _IN INDICES OF ident BETWEEN b_expr AND b_expr dml_stmt1 ';'
        {
            MK(ForallStmt, f, @$);
            f->var = $2; f->indices_of = $6; f->lower = $8; f->upper = $10; f->stmt = $11; $$ = (Node*)f;
        }
    | FORALL ColId _IN INDICES OF ident dml_stmt1 ';'
        { MK(ForallStmt, f, @$); f->var = $2; f->indices_of = $6; f->stmt = $7; $$ = (Node*)f; }
    | FORALL ColId _IN VALUES OF ident dml_stmt1 ';'
        { MK(ForallStmt, f, @$); f->var = $2; f->values_of = $6; f->stmt = $7; $$ = (Node*)f; }
    ;

dml_stmt1:
      UpdateStmt
    | InsertStmt
    | DeleteStmt
    | ExecuteStmt
    ;

ThrowStmt:
      THROW EXCEPTION ColId ';' { $$ = make_throw($3, nullptr, @$); }
    | THROW ColId ';' { $$ = make_throw($2, nullptr, @$); }
    | RAISE EXCEPTION ColId ';' { $$ = make_throw($3, nullptr, @$); }
    | RAISE ColId ';' { $$ = make_throw($2, nullptr, @$); }
    | THROW EXCEPTION ColId b_expr ';' { $$ = make_throw($3, $4, @$); }
    | THROW ColId b_expr ';' { $$ = make_throw($2, $3, @$); }
    | RAISE EXCEPTION ColId b_expr ';' { $$ = make_throw($3, $4, @$); }
    | RAISE ColId b_expr ';' { $$ = make_throw($2, $3, @$); }
    | RAISE ';' { $$ = make_throw(nullptr, nullptr, @$); }
    ;

CaseStmt:
      CASE case_arg When_list EndCase ';'
        { MK(CaseStmt, c, @$); c->selector = $2; c->whens = $3; $$ = (Node*)c; }
    | CASE case_arg When_list ELSE pl_stmt_list EndCase ';'
        { MK(CaseStmt, c, @$); c->selector = $2; c->whens = $3; c->else_stmts = $5; $$ = (Node*)c; }
    ;

EndCase:
      _END CASE
    | ENDCASE
    ;

When_list:
      When_item { $$ = lcons($1, nullptr); }
    | When_list When_item { $$ = lappend($1, $2); }
    ;

When_item:
      WHEN bool_expr THEN pl_stmt_list { MK(WhenItem, w, @$); w->cond = $2; w->stmts = $4; $$ = (Node*)w; }
    ;

GotoStmt: GOTO ColId ';' { MK(GotoStmt, g, @$); g->label = $2; $$ = (Node*)g; } ;

BreakStmt:
      EXIT ';' { MK(BreakStmt, b, @$); $$ = (Node*)b; }
    | LEAVE ';' { MK(BreakStmt, b, @$); $$ = (Node*)b; }
    | EXIT ColId ';' { MK(BreakStmt, b, @$); b->label = $2; $$ = (Node*)b; }
    | LEAVE ColId ';' { MK(BreakStmt, b, @$); b->label = $2; $$ = (Node*)b; }
    | EXIT WHEN bool_expr ';' { MK(BreakStmt, b, @$); b->cond = $3; $$ = (Node*)b; }
    | LEAVE WHEN bool_expr ';' { MK(BreakStmt, b, @$); b->cond = $3; $$ = (Node*)b; }
    | EXIT ColId WHEN bool_expr ';' { MK(BreakStmt, b, @$); b->label = $2; b->cond = $4; $$ = (Node*)b; }
    | LEAVE ColId WHEN bool_expr ';' { MK(BreakStmt, b, @$); b->label = $2; b->cond = $4; $$ = (Node*)b; }
    ;

ContinueStmt:
      CONTINUE ';' { MK(ContinueStmt, c, @$); $$ = (Node*)c; }
    | CONTINUE ColId ';' { MK(ContinueStmt, c, @$); c->label = $2; $$ = (Node*)c; }
    ;

ReturnStmt:
      RETURN ';' { MK(ReturnStmt, r, @$); $$ = (Node*)r; }
    | RETURN b_expr ';' { MK(ReturnStmt, r, @$); r->value = $2; $$ = (Node*)r; }
    ;

CallPrepareStmt:
      '?' ColLabel { MK(ExePrepareStmt, e, @$); e->name = $2; $$ = (Node*)e; }
    | '?' ColLabel '(' expr_list ')' { MK(ExePrepareStmt, e, @$); e->name = $2; e->args = $4; $$ = (Node*)e; }
    | '?' ColLabel AS CURSOR name RETURN ICONST
        { MK(ExePrepareStmt, e, @$); e->name = $2; e->cursor = $5; e->rows = $7; $$ = (Node*)e; }
    | '?' ColLabel AS CURSOR name
        { MK(ExePrepareStmt, e, @$); e->name = $2; e->cursor = $5; e->rows = 2147483647; $$ = (Node*)e; }
    ;

ExecuteStmt:
      ident { MK(ExecuteStmt, e, @$); e->call = (Ident*)$1; $$ = (Node*)e; }
    | _CALL func_name { MK(ExecuteStmt, e, @$); e->call = make_ident($2); e->limit = -1; $$ = (Node*)e; }
    | EXECUTE func_name { MK(ExecuteStmt, e, @$); e->call = make_ident($2); e->limit = -1; $$ = (Node*)e; }
    | EXECUTE func_name '(' func_params ')'
        { MK(ExecuteStmt, e, @$); e->call = make_call($2, $4); e->limit = -1; $$ = (Node*)e; }
    | _CALL func_name '(' func_params ')'
        { MK(ExecuteStmt, e, @$); e->call = make_call($2, $4); e->limit = -1; $$ = (Node*)e; }
    | EXECUTE IMMEDIATE b_expr opt_return_into_using opt_limit { $$ = make_exec_immediate($3, $4, $5, @$); }
    | _CALL IMMEDIATE b_expr opt_return_into_using opt_limit { $$ = make_exec_immediate($3, $4, $5, @$); }
    ;

opt_return_into_using:
      %empty { $$ = make_riu(nullptr, nullptr, 0); }
    | USING expr_list opt_return INTO ident_list { $$ = make_riu($2, $5, $3); }
    | opt_return INTO ident_list USING expr_list { $$ = make_riu($5, $3, $1); }
    | USING expr_list INTO ident_list { $$ = make_riu($2, $4, 0); }
    | opt_return INTO ident_list { $$ = make_riu(nullptr, $3, $1); }
    | INTO ident_list USING expr_list { $$ = make_riu($4, $2, 0); }
    | INTO ident_list { $$ = make_riu(nullptr, $2, 0); }
    | USING expr_list { $$ = make_riu($2, nullptr, 0); }
    ;

opt_return:
      RETURNING { $$ = 0; }
    | BULK COLLECT { $$ = 1; }
    | RETURNING BULK COLLECT { $$ = 1; }
    ;

opt_limit:
      %empty { $$ = 0; }
    | LIMIT ICONST { $$ = $2; }
    ;

integer:
      ICONST { $$ = $1; }
    | '-' ICONST { $$ = -$2; }
    ;

func_name:
      name_space { $$ = $1; }
    | BETWEEN { $$ = (char*)"BETWEEN"; }
    | ILIKE { $$ = (char*)"ILIKE"; }
    | _IN { $$ = (char*)"IN"; }
    | IS { $$ = (char*)"IS"; }
    | ISNULL { $$ = (char*)"ISNULL"; }
    | LIKE { $$ = (char*)"LIKE"; }
    | NOTNULL { $$ = (char*)"NOTNULL"; }
    ;

/* ---- routines, packages, object types, domains and cluster statements ---- */

Cre_Rep:
      CREATE { $$ = 0; }
    | CREATE NOFORCE { $$ = 0; }
    | CREATE FORCE { $$ = 2; }
    | CREATE OR REPLACE { $$ = 1; }
    | CREATE OR REPLACE NOFORCE { $$ = 1; }
    | CREATE OR REPLACE FORCE { $$ = 3; }
    ;

Is_As:
      IS
    | AS
    ;

AlterCluStmt:
      ALTER CLUSTER ADD NODE ICONST DESCRIBE Sconst
        { MK(AlterCluStmt, a, @$); a->action = 1; a->node = $5; a->describe = $7; $$ = (Node*)a; }
    | ALTER CLUSTER ADD NODE ICONST DESCRIBE IDENT
        { MK(AlterCluStmt, a, @$); a->action = 1; a->node = $5; a->describe = $7; $$ = (Node*)a; }
    | ALTER CLUSTER SET NODE ICONST OFFLINE { MK(AlterCluStmt, a, @$); a->action = 2; a->node = $5; $$ = (Node*)a; }
    | ALTER CLUSTER DROP NODE ICONST { MK(AlterCluStmt, a, @$); a->action = 3; a->node = $5; $$ = (Node*)a; }
    ;

ShutdownStmt:
      SHUTDOWN { $$ = make_shutdown(0, 0); }
    | SHUTDOWN RESTART { $$ = make_shutdown(1, 0); }
    | SHUTDOWN IMMEDIATE { $$ = make_shutdown(0, 1); }
    | SHUTDOWN RESTART IMMEDIATE { $$ = make_shutdown(1, 1); }
    ;

CreateContextStmt:
      Cre_Rep _CONTXT name_space USING name_space
        { MK(CreateContextStmt, c, @$); c->mode = $1; c->name = $3; c->package = $5; $$ = (Node*)c; }
    ;

DropContextStmt:
      DROP _CONTXT name_space { MK(DropStmt, d, @$); d->kind = 24; d->name = $3; $$ = (Node*)d; }
    ;

PackDecl:
      Cre_Rep PACKAGE name_space opt_authid opt_comment Is_As PackSpecs _END
        {
            MK(PackDecl, p, @$);
            p->mode = $1; p->name = $3; p->authid = $4; p->comment = $5; p->items = $7; $$ = (Node*)p;
        }
    | Cre_Rep PACKAGE name_space opt_authid opt_comment Is_As PackSpecs _END name_space
        {
            MK(PackDecl, p, @$);
            p->mode = $1; p->name = $3; p->authid = $4; p->comment = $5; p->items = $7; $$ = (Node*)p;
        }
    ;

PackSpecs:
      PackSpecItem { $$ = lcons($1, nullptr); }
    | PackSpecs PackSpecItem { $$ = $2 ? lappend($1, $2) : $1; }
    ;

PackSpecItem:
      VarDef ';' { $$ = $1; }
    | ProcDecl ';' { $$ = $1; }
    ;

DropPackStmt:
      DROP PACKAGE name_space alter_behavior
        { MK(DropStmt, d, @$); d->kind = 22; d->name = $3; d->cascade = $4 == TK_CASCADE; $$ = (Node*)d; }
    ;

PackBody:
      Cre_Rep PACKAGE BODY name_space Is_As optVarDefList PackMemberProcs opt_pack_inits OptExceptionStmt _END opt_name_space
        {
            MK(PackBody, p, @$);
            p->mode = $1; p->name = $4; p->decls = $6; p->procs = $7; p->inits = $8; p->handlers = $9;
            if ($11) check_end_name(p->name, $11, 575, @$);
            $$ = (Node*)p;
        }
    ;

opt_pack_inits:
      %empty { $$ = nullptr; }
    | _BEGIN pl_stmt_list { $$ = $2; }
    ;

PackMemberProcs:
      ProcDef ';' { $$ = lcons($1, nullptr); }
    | PackMemberProcs ProcDef ';' { $$ = lappend($1, $2); }
    ;

opt_name_space:
      %empty { $$ = nullptr; }
    | name_space { $$ = $1; }
    ;

ClassDeclStmt:
      Cre_Rep TYPE name_space opt_authid Is_As OBJECT '(' member_decls ')' opt_class_flags opt_comment
        { $$ = make_udt($1, $3, $4, 1001, nullptr, $8, $10, 0, nullptr, $11, @$); }
    | Cre_Rep TYPE name_space opt_authid UNDER name_space '(' member_decls ')' opt_class_flags opt_comment
        { $$ = make_udt($1, $3, $4, 1001, $6, $8, $10, 0, nullptr, $11, @$); }
    | Cre_Rep TYPE name_space opt_authid Is_As VARRAY '(' ICONST ')' OF TypeName opt_comment
        { $$ = make_udt($1, $3, $4, 1004, nullptr, nullptr, 0, $8, $11, $12, @$); }
    | Cre_Rep TYPE name_space opt_authid Is_As TABLE OF TypeName opt_comment
        { $$ = make_udt($1, $3, $4, 1005, nullptr, nullptr, 0, 0, $8, $9, @$); }
    ;

opt_authid:
      %empty { $$ = 0; }
    | AUTHID DEFAULT { $$ = 0; }
    | AUTHID USER { $$ = 2; }
    | AUTHID ColId
        {
            if (strcasecmp($2, "CURRENT_USER") == 0) $$ = 2;
            else if (strcasecmp($2, "DEFINER") == 0) $$ = 1;
            else { parse_error_at(@$, 987); $$ = 0; }
        }
    ;

member_decls:
      member_decl { $$ = lcons($1, nullptr); }
    | member_decls ',' member_decl { $$ = lappend($1, $3); }
    ;

member_decl:
      MemberVarDecl
    | MemberFuncDecl
    ;

MemberVarDecl:
      ColId opt_constant TypeName opt_not_null { $$ = make_vardef($1, $2, $3, $4, nullptr, @$); }
    | ColId opt_constant TypeName opt_not_null DEFAULT b_expr { $$ = make_vardef($1, $2, $3, $4, $6, @$); }
    | ColId opt_constant TypeName opt_not_null ASSIGN b_expr { $$ = make_vardef($1, $2, $3, $4, $6, @$); }
    ;

MemberFuncDecl:
      CONSTRUCTOR ProcDecl { $$ = set_member($2, 1, @1); }
    | STATIC ProcDecl { $$ = set_member($2, 2, @1); }
    | MEMBER ProcDecl { $$ = set_member($2, 4, @1); }
    ;

opt_class_flags:
      %empty { $$ = 0; }
    | class_flags { $$ = $1; }
    ;

class_flags:
      class_flag { $$ = $1; }
    | class_flags class_flag { $$ = $1 | $2; }
    ;

class_flag:
      FINAL { $$ = 1; }
    | NOT FINAL { $$ = 0; }
    | INSTANTIABLE { $$ = 0; }
    | NOT INSTANTIABLE { $$ = 2; }
    ;

ClassBodyDefStmt:
      Cre_Rep TYPE BODY name_space Is_As MemberFuncDefs _END opt_name_space
        { MK(UdtBody, u, @$); u->mode = $1; u->name = $4; u->procs = $6; $$ = (Node*)u; }
    ;

MemberFuncDefs:
      MemberFuncDef ';' { $$ = lcons($1, nullptr); }
    | MemberFuncDefs MemberFuncDef ';' { $$ = lappend($1, $2); }
    ;

MemberFuncDef:
      CONSTRUCTOR ProcDef { $$ = set_member($2, 1, @1); }
    | STATIC ProcDef { $$ = set_member($2, 2, @1); }
    | MEMBER ProcDef { $$ = set_member($2, 4, @1); }
    ;

DropTypeStmt:
      DROP TYPE name_space alter_behavior
        { MK(DropStmt, d, @$); d->kind = 11; d->name = $3; d->cascade = $4 == TK_CASCADE; $$ = (Node*)d; }
    ;

CreateDomainStmt:
      CREATE opt_global _DOMAIN_ name_space opt_as TypeName opt_domain_constraints opt_comment
        {
            MK(CreateDomainStmt, d, @$);
            d->global = (uint8_t)$2; d->name = $4; d->type = (Typenam*)$6; d->constraints = $7; d->comment = $8;
            $$ = (Node*)d;
        }
    ;

opt_global:
      %empty { $$ = 0; }
    | LOCAL { $$ = 0; }
    | GLOBAL { $$ = 1; }
    ;

opt_as:
      %empty
    | AS
    | IS
    ;

opt_domain_constraints:
      %empty { $$ = nullptr; }
    | domain_constraints { $$ = $1; }
    ;

domain_constraints:
      domain_constraint { $$ = lcons($1, nullptr); }
    | domain_constraints domain_constraint { $$ = lappend($1, $2); }
    ;

domain_constraint:
      _NULL { $$ = make_domain_cons(CONSTR_NULL, nullptr, nullptr, @$); }
    | NOT _NULL { $$ = make_domain_cons(CONSTR_NOTNULL, nullptr, nullptr, @$); }
    | DEFAULT b_expr { $$ = make_domain_cons(CONSTR_DEFAULT, nullptr, is_null_const($2) ? nullptr : $2, @$); }
    | CHECK '(' bool_expr ')' { $$ = make_domain_cons(CONSTR_CHECK, nullptr, $3, @$); }
    | CONSTRAINT name CHECK '(' bool_expr ')' { $$ = make_domain_cons(CONSTR_CHECK, $2, $5, @$); }
    ;

AlterDomainStmt:
      ALTER _DOMAIN_ name_space SET DEFAULT b_expr
        { MK(AlterDomainStmt, a, @$); a->name = $3; a->action = 1; a->def = $6; $$ = (Node*)a; }
    | ALTER _DOMAIN_ name_space DROP DEFAULT { MK(AlterDomainStmt, a, @$); a->name = $3; a->action = 2; $$ = (Node*)a; }
    | ALTER _DOMAIN_ name_space SET NOT _NULL { MK(AlterDomainStmt, a, @$); a->name = $3; a->action = 3; $$ = (Node*)a; }
    | ALTER _DOMAIN_ name_space SET _NULL { MK(AlterDomainStmt, a, @$); a->name = $3; a->action = 4; $$ = (Node*)a; }
    | ALTER _DOMAIN_ name_space DROP NOT _NULL
        { MK(AlterDomainStmt, a, @$); a->name = $3; a->action = 4; $$ = (Node*)a; }
    | ALTER _DOMAIN_ name_space ADD CHECK '(' bool_expr ')' alter_behavior
        {
            MK(AlterDomainStmt, a, @$);
            a->name = $3; a->action = 5; a->behavior = $9;
            a->constraint = (ConstraintDef*)make_domain_cons(CONSTR_CHECK, nullptr, $7, @$);
            $$ = (Node*)a;
        }
    | ALTER _DOMAIN_ name_space ADD CONSTRAINT name CHECK '(' bool_expr ')' alter_behavior
        {
            MK(AlterDomainStmt, a, @$);
            a->name = $3; a->action = 5; a->cons_name = $6; a->behavior = $11;
            a->constraint = (ConstraintDef*)make_domain_cons(CONSTR_CHECK, $6, $9, @$);
            $$ = (Node*)a;
        }
    | ALTER _DOMAIN_ name_space DROP CONSTRAINT name alter_behavior
        {
            MK(AlterDomainStmt, a, @$);
            a->name = $3; a->action = 6; a->cons_name = $6; a->behavior = $7; $$ = (Node*)a;
        }
    | ALTER _DOMAIN_ name_space OWNER TO UserId
        {
            AlterDomainStmt* a = makeNode(AlterDomainStmt, T_AlterDomainStmt);
            a->name = $3; a->action = 7; a->owner = $6; $$ = (Node*)a;
        }
    ;

CommentStmt:
      COMMENT ON obj_type name_space IS Sconst
        { CommentStmt* c = makeNode(CommentStmt, T_CommentStmt); c->kind = $3; c->name = $4; c->text = $6; $$ = (Node*)c; }
    | COMMENT ON COLUMN name_space IS Sconst
        { CommentStmt* c = makeNode(CommentStmt, T_CommentStmt); c->kind = 6; c->name = $4; c->text = $6; $$ = (Node*)c; }
    ;

DropDomainStmt:
      DROP _DOMAIN_ name_space alter_behavior
        { MK(DropDomainStmt, d, @$); d->name = $3; d->behavior = $4; $$ = (Node*)d; }
    ;

CreProcedureStmt:
      Cre_Rep ProcDef
        { MK(CreProcedureStmt, c, @$); c->mode = $1; c->language = "PLSQL"; c->proc = (ProcDef*)$2; $$ = (Node*)c; }
    | ProcDef
        { MK(CreProcedureStmt, c, @$); c->language = "PLSQL"; c->proc = (ProcDef*)$1; $$ = (Node*)c; }
    ;

ProcDecl:
      FUNCTION opt_if_not_exists name_space func_args RETURN TypeName opt_pipelined opt_authid opt_proc_flags
        {
            MK(ProcDecl, p, @$);
            p->if_not_exists = (uint8_t)$2; p->name = $3; p->params = $4; p->ret = (Typenam*)$6;
            p->pipelined = (uint8_t)$7; p->authid = $8; $$ = (Node*)p;
        }
    | FUNCTION opt_if_not_exists name_space func_args RETURN SELF AS RESULT opt_authid opt_proc_flags
        {
            MK(ProcDecl, p, @$);
            p->if_not_exists = (uint8_t)$2; p->name = $3; p->params = $4; p->member = 1; p->authid = $9;
            $$ = (Node*)p;
        }
    | PROCEDURE opt_if_not_exists name_space func_args opt_authid opt_proc_flags
        {
            MK(ProcDecl, p, @$);
            p->if_not_exists = (uint8_t)$2; p->name = $3; p->params = $4; p->authid = $5; $$ = (Node*)p;
        }
    ;

func_args:
      '(' func_args_list ')' { $$ = $2; }
    | '(' ')' { $$ = nullptr; }
    | %empty { $$ = nullptr; }
    ;

func_args_list:
      FuncArg { $$ = lcons($1, nullptr); }
    | func_args_list ',' FuncArg { $$ = lappend($1, $3); }
    ;

FuncArg:
      ColLabel in_out TypeName { $$ = make_funcarg($1, $2, $3, nullptr, false, @$); }
    | ColLabel TypeName { $$ = make_funcarg($1, 1, $2, nullptr, false, @$); }
    | ColLabel in_out TypeName ASSIGN b_expr { $$ = make_funcarg($1, $2, $3, $5, false, @$); }
    | ColLabel TypeName ASSIGN b_expr { $$ = make_funcarg($1, 1, $2, $4, false, @$); }
    | ColLabel in_out TypeName DEFAULT b_expr { $$ = make_funcarg($1, $2, $3, $5, true, @$); }
    | ColLabel TypeName DEFAULT b_expr { $$ = make_funcarg($1, 1, $2, $4, true, @$); }
    ;

opt_pipelined:
      %empty { $$ = 0; }
    | PIPELINED { $$ = 1; }
    ;

PipeRowStmt: PIPE ROW '(' b_expr ')' { MK(PipeRowStmt, p, @$); p->row = $4; $$ = (Node*)p; } ;

in_out:
      _IN { $$ = 1; }
    | _OUT { $$ = 2; }
    | _IN _OUT { $$ = 3; }
    ;

opt_proc_flags:
      %empty { $$ = 0; }
    | DETERMINISTIC { $$ = 1; }
    ;

ProcDef:
      ProcDecl opt_comment Is_As LANGUAGE TokenId NAME ColId LIBRARY name_space opt_with_context PARAMETERS '(' oci_parameters ')'
        {
            ProcDef* p = make_procdef($1, $2, @$);
            p->language = $5; p->ext_name = $7; p->library = $9; p->with_context = (uint8_t)$10;
            p->call_params = $13; $$ = (Node*)p;
        }
    | ProcDecl opt_comment Is_As LANGUAGE TokenId NAME ColId
        { ProcDef* p = make_procdef($1, $2, @$); p->language = $5; p->ext_name = $7; $$ = (Node*)p; }
    | ProcDecl opt_comment Is_As optVarDefList StmtBlock opt_name_space
        {
            ProcDef* p = make_procdef($1, $2, @$);
            StmtBlock* b = (StmtBlock*)$5;
            p->decls = $4; p->stmts = b->stmts; p->handlers = b->handlers; b->handlers = nullptr;
            if ($6) check_end_name(p->name, $6, 576, @$);
            $$ = (Node*)p;
        }
    ;

opt_with_context:
      %empty { $$ = 0; }
    | WITH _CONTXT { $$ = 1; }
    ;

oci_parameters:
      oci_parameter { $$ = lcons($1, nullptr); }
    | oci_parameters ',' oci_parameter { $$ = lappend($1, $3); }
    ;

oci_parameter:
      _CONTXT { MK(OciParameter, o, @$); o->name = (char*)"CONTXT"; $$ = (Node*)o; }
    | ColLabel TypeName { MK(OciParameter, o, @$); o->name = $1; o->type = (Typenam*)$2; o->kind = 1; $$ = (Node*)o; }
    | ColLabel INDICATOR TypeName
        { MK(OciParameter, o, @$); o->name = $1; o->type = (Typenam*)$3; o->kind = 2; $$ = (Node*)o; }
    | ColLabel LENGTH TypeName
        { MK(OciParameter, o, @$); o->name = $1; o->type = (Typenam*)$3; o->kind = 3; $$ = (Node*)o; }
    ;

AnonyProcedure:
      DECLARE VarDefList StmtBlock { $$ = make_anony($2, $3, @$); }
    | DECLARE StmtBlock { $$ = make_anony(nullptr, $2, @$); }
    | StmtBlock { $$ = make_anony(nullptr, $1, @$); }
    ;

DropProcedureStmt:
      DROP PROCEDURE opt_if_exists name_space alter_behavior
        {
            MK(DropStmt, d, @$);
            d->kind = 7; d->if_exists = (uint8_t)$3; d->name = $4; d->cascade = $5 == TK_CASCADE; $$ = (Node*)d;
        }
    | DROP FUNCTION opt_if_exists name_space alter_behavior
        {
            MK(DropStmt, d, @$);
            d->kind = 7; d->if_exists = (uint8_t)$3; d->name = $4; d->cascade = $5 == TK_CASCADE; $$ = (Node*)d;
        }
    ;

/* ---- users, roles, schemas, SET and SHOW ---- */

CreateUserStmt:
      CREATE USER UserId opt_alias opt_priority user_passwd_clause user_role_clause user_valid_clause account_lock_clause password_expire_clause opt_trust_ip opt_user_quotas opt_encrypt
        {
            CreateUserStmt* u = makeNode(CreateUserStmt, T_CreateUserStmt);
            u->name = $3; u->alias = $4; u->priority = $5; u->password = $6; u->roles = $7; u->valid_until = $8;
            u->lock = $9; u->expire = (uint8_t)$10; u->trust_ip = $11; u->quotas = $12; u->encrypt_key = $13;
            $$ = (Node*)u;
        }
    | CreateUserStmt ZONE BY name_space { ((CreateUserStmt*)$1)->zone = $4; $$ = $1; }
    ;

opt_alias:
      %empty { $$ = nullptr; }
    | LOGIN UserId { $$ = $2; }
    ;

opt_priority:
      %empty { $$ = 0; }
    | PRIORITY ICONST { $$ = $2; }
    ;

account_lock_clause:
      ACCOUNT _LOCK { $$ = 1; }
    | ACCOUNT UNLOCK { $$ = -1; }
    | %empty { $$ = 0; }
    ;

password_expire_clause:
      PASSWORD EXPIRE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

AlterUserStmt:
      ALTER USER UserId opt_alias opt_priority user_passwd_clause user_valid_clause account_lock_clause password_expire_clause opt_trust_ip opt_user_quotas
        {
            AlterUserStmt* u = makeNode(AlterUserStmt, T_AlterUserStmt);
            u->name = $3; u->alias = $4; u->priority = $5; u->password = $6; u->valid_until = $7; u->lock = $8;
            u->expire = (uint8_t)$9; u->trust_ip = $10; u->quotas = $11; $$ = (Node*)u;
        }
    | ALTER USER UserId RENAME TO UserId
        { AlterUserStmt* u = makeNode(AlterUserStmt, T_AlterUserStmt); u->name = $3; u->new_name = $6; $$ = (Node*)u; }
    | ALTER USER UserId SET LOGIN UserId
        { AlterUserStmt* u = makeNode(AlterUserStmt, T_AlterUserStmt); u->name = $3; u->alias = $6; $$ = (Node*)u; }
    ;

user_passwd_clause:
      IDENTIFIED BY Sconst { $$ = db_text_to_utf8($3); }
    | IDENTIFIED BY ColId { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

user_list:
      user_list ',' UserId { $$ = lappend($1, $3); }
    | UserId { $$ = lcons($1, nullptr); }
    ;

user_role_clause:
      DEFAULT ROLE user_list { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

user_valid_clause:
      VALID UNTIL SCONST { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

opt_trust_ip:
      %empty { $$ = nullptr; }
    | SCONST { $$ = $1; }
    ;

opt_user_quotas:
      %empty { $$ = nullptr; }
    | user_quotas { $$ = $1; }
    ;

user_quotas:
      user_quota { $$ = lcons($1, nullptr); }
    | user_quotas user_quota { $$ = lappend($1, $2); }
    ;

user_quota:
      QUOTA ICONST size_unit ON MEMORY { $$ = make_quota("MEMORY", $2, $3, @$); }
    | QUOTA UNLIMITED ON MEMORY { $$ = make_quota("MEMORY", -1, 0, @$); }
    | QUOTA ICONST size_unit ON TEMP TABLESPACE { $$ = make_quota("TEMP_SPACE", $2, $3, @$); }
    | QUOTA UNLIMITED ON TEMP TABLESPACE { $$ = make_quota("TEMP_SPACE", -1, 0, @$); }
    | QUOTA ICONST size_unit ON UNDO TABLESPACE { $$ = make_quota("UNDO_SPACE", $2, $3, @$); }
    | QUOTA UNLIMITED ON UNDO TABLESPACE { $$ = make_quota("UNDO_SPACE", -1, 0, @$); }
    | QUOTA ICONST ON CURSOR { $$ = make_quota("CURSOR", $2, 0, @$); }
    | QUOTA UNLIMITED ON CURSOR { $$ = make_quota("CURSOR", -1, 0, @$); }
    | QUOTA ICONST ON SESSION { $$ = make_quota("SESSION", $2, 0, @$); }
    | QUOTA UNLIMITED ON SESSION { $$ = make_quota("SESSION", -1, 0, @$); }
    | QUOTA ICONST ON IO { $$ = make_quota("IO", $2, 0, @$); }
    | QUOTA UNLIMITED ON IO { $$ = make_quota("IO", -1, 0, @$); }
    | QUOTA ICONST ON PROCEDURE { $$ = make_quota("PROC", $2, 0, @$); }
    | QUOTA UNLIMITED ON PROCEDURE { $$ = make_quota("PROC", -1, 0, @$); }
    | QUOTA ICONST size_unit ON TABLESPACE { $$ = make_quota("SPACE", $2, $3, @$); }
    | QUOTA UNLIMITED ON TABLESPACE { $$ = make_quota("SPACE", -1, 0, @$); }
    ;

size_unit:
      K { $$ = 1024; }
    | M { $$ = 1048576; }
    | G { $$ = 1073741824; }
    ;

opt_encrypt:
      %empty { $$ = nullptr; }
    | ENCRYPT BY Sconst { $$ = db_text_to_utf8($3); }
    ;

DropUserStmt:
      DROP USER UserId alter_behavior
        { MK(DropStmt, d, @$); d->kind = 12; d->name = $3; d->cascade = $4 == TK_CASCADE; $$ = (Node*)d; }
    ;

CreateRoleStmt:
      CREATE ROLE UserId { CreateRoleStmt* r = makeNode(CreateRoleStmt, T_CreateRoleStmt); r->name = $3; $$ = (Node*)r; }
    | CREATE ROLE UserId INIT USER user_list
        {
            CreateRoleStmt* r = makeNode(CreateRoleStmt, T_CreateRoleStmt);
            r->name = $3; r->members = $6; $$ = (Node*)r;
        }
    | CREATE ROLE UserId INITIALLY USER user_list
        {
            CreateRoleStmt* r = makeNode(CreateRoleStmt, T_CreateRoleStmt);
            r->name = $3; r->members = $6; $$ = (Node*)r;
        }
    ;

AlterRoleStmt:
      GRANT ROLE UserId TO user_list
        {
            AlterRoleStmt* r = makeNode(AlterRoleStmt, T_AlterRoleStmt);
            r->name = $3; r->action = 1; r->users = $5; $$ = (Node*)r;
        }
    | REVOKE ROLE UserId FROM user_list
        {
            AlterRoleStmt* r = makeNode(AlterRoleStmt, T_AlterRoleStmt);
            r->name = $3; r->action = -1; r->users = $5; $$ = (Node*)r;
        }
    ;

DropRoleStmt: DROP ROLE UserId { MK(DropStmt, d, @$); d->kind = 13; d->name = $3; $$ = (Node*)d; } ;

CreateSchemaStmt:
      CREATE SCHEMA ColId AUTHORIZATION UserId
        {
            CreateSchemaStmt* c = makeNode(CreateSchemaStmt, T_CreateSchemaStmt);
            c->name = $3; c->owner = $5; $$ = (Node*)c;
        }
    | CREATE SCHEMA ColId
        { CreateSchemaStmt* c = makeNode(CreateSchemaStmt, T_CreateSchemaStmt); c->name = $3; $$ = (Node*)c; }
    | CreateSchemaStmt ZONE BY name_space { ((CreateSchemaStmt*)$1)->zone = $4; $$ = $1; }
    ;

AlterSchemaStmt:
      ALTER SCHEMA name_space RENAME TO name
        {
            AlterSchemaStmt* a = makeNode(AlterSchemaStmt, T_AlterSchemaStmt);
            a->name = $3; a->new_name = $6; $$ = (Node*)a;
        }
    | ALTER SCHEMA ColId OWNER TO ColId
        {
            AlterSchemaStmt* a = makeNode(AlterSchemaStmt, T_AlterSchemaStmt);
            a->name = $3; a->new_owner = $6; $$ = (Node*)a;
        }
    ;

DropSchemaStmt:
      DROP SCHEMA ColId alter_behavior
        { MK(DropStmt, d, @$); d->kind = 3; d->name = $3; d->cascade = $4 == TK_CASCADE; $$ = (Node*)d; }
    ;

VariableSetStmt:
      SET ColId TO var_value opt_on_node2 { $$ = make_set($2, db_text_to_utf8($4), 0, $5); }
    | SET ColId TO ColId opt_on_node2 { $$ = make_set($2, $4, 0, $5); }
    | SET ColId ON opt_on_node2 { $$ = make_set($2, "ON", 0, $4); }
    | SET ColId OFF opt_on_node2 { $$ = make_set($2, "OFF", 0, $4); }
    | ALTER SESSION SET ColId '=' var_value { $$ = make_set($4, $6, 3, 0); }
    | ALTER SESSION SET ColId '=' ColId { $$ = make_set($4, $6, 3, 0); }
    | SET TIME ZONE zone_value { $$ = make_set("TIMEZONE", $4, 3, 0); }
    | SET TRANSACTION ISOLATION LEVEL opt_level { $$ = make_set("ISO_LEVEL", $5, 3, 0); }
    | SET TRANSACTION READ ONLY { $$ = make_set("TRANS_READONLY", "ON", 3, 0); }
    | SET TRANSACTION READ WRITE { $$ = make_set("TRANS_READONLY", "OFF", 3, 0); }
    | SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL opt_level
        { $$ = make_set("SESSION_ISO_LEVEL", $8, 3, 0); }
    | SET SESSION TRANSACTION ISOLATION LEVEL opt_level { $$ = make_set("SESSION_ISO_LEVEL", $6, 3, 0); }
    | SET SESSION AUTHORIZATION SCONST { $$ = make_set("SESSION_USER", $4, 3, 0); }
    | SET SESSION AUTHORIZATION UserId { $$ = make_set("SESSION_USER", $4, 3, 0); }
    | SET NAMES opt_encoding { $$ = make_set("CLIENT_ENCODING", $3, 3, 0); }
    | SET AUTO COMMIT ON { $$ = make_set("AUTO_COMMIT", "ON", 3, 0); }
    | SET AUTO COMMIT OFF { $$ = make_set("AUTO_COMMIT", "OFF", 3, 0); }
    | SET ROLLBACK ALL ON { $$ = make_set("ROLLBACK_ALL", "ON", 0, 0); }
    | SET ROLLBACK ALL OFF { $$ = make_set("ROLLBACK_ALL", "OFF", 0, 0); }
    | SET CURRENT SCHEMA name { $$ = make_set("CURRENT_SCHEMA", $4, 3, 0); }
    | SET CURRENT SCHEMA Sconst { $$ = make_set("CURRENT_SCHEMA", db_text_to_utf8($4), 3, 0); }
    | SET CURRENT SCHEMA DEFAULT { $$ = make_set("CURRENT_SCHEMA", "DEFAULT", 3, 0); }
    | SET SCHEMA name { $$ = make_set("CURRENT_SCHEMA", $3, 3, 0); }
    | SET SCHEMA DEFAULT { $$ = make_set("CURRENT_SCHEMA", "DEFAULT", 3, 0); }
    | SET SCHEMA Sconst { $$ = make_set("CURRENT_SCHEMA", db_text_to_utf8($3), 3, 0); }
    | SET AUDIT ON { $$ = make_set("$ENABLE_AUDIT", "ON", 0, 0); }
    | SET AUDIT OFF { $$ = make_set("$ENABLE_AUDIT", "OFF", 0, 0); }
    | SET _NULL _NULL { $$ = make_set("EMPTY_STR_AS_NULL", "OFF", 0, 0); }
    | SET _NULL SCONST { $$ = make_set("EMPTY_STR_AS_NULL", "ON", 0, 0); }
    ;

opt_on_node2:
      %empty { $$ = -1; }
    | ON LOCAL NODE { $$ = 0; }
    | ON ALL NODE { $$ = -1; }
    | ON NODE ICONST { $$ = $3; }
    ;

opt_level:
      READ ONLY { $$ = (char*)"0"; }
    | READ COMMITTED { $$ = (char*)"1"; }
    | _REPEATABLE READ { $$ = (char*)"2"; }
    | SERIALIZABLE { $$ = (char*)"3"; }
    ;

var_value:
      opt_boolean { $$ = $1; }
    | SCONST { $$ = $1; }
    | ICONST { $$ = int_text($1); }
    | '-' ICONST { $$ = int_text(-(int64_t)$2); }
    | FCONST { $$ = $1; }
    | '-' FCONST { $$ = gram_concat("-", "", $2); }
    | DEFAULT { $$ = (char*)"DEFAULT"; }
    ;

opt_boolean:
      _TRUE { $$ = (char*)"TRUE"; }
    | _FALSE { $$ = (char*)"FALSE"; }
    | ON { $$ = (char*)"ON"; }
    | OFF { $$ = (char*)"OFF"; }
    ;

zone_value:
      Sconst { $$ = db_text_to_utf8($1); }
    | DEFAULT { $$ = nullptr; }
    | LOCAL { $$ = nullptr; }
    ;

opt_encoding:
      Sconst { $$ = db_text_to_utf8($1); }
    | DEFAULT { $$ = nullptr; }
    | %empty { $$ = nullptr; }
    ;

VarListSetStmt:
      SET sess_variable_list
        { VarListSetStmt* v = makeNode(VarListSetStmt, T_VarListSetStmt); v->items = $2; $$ = (Node*)v; }
    ;

sess_variable_list:
      sess_variable_list ',' variable_el { $$ = lappend($1, $3); }
    | variable_el { $$ = lcons($1, nullptr); }
    ;

variable_el:
      '@' variable_ident variable_op b_expr
        { VariableItem* v = makeNode(VariableItem, T_VariableItem); v->name = $2; v->value = $4; $$ = (Node*)v; }
    ;

variable_op:
      '='
    | ASSIGN
    ;

VariableShowStmt:
      SHOW ColId { $$ = make_show($2); }
    | SHOW TIME ZONE { $$ = make_show("TIMEZONE"); }
    | SHOW TRANSACTION ISOLATION LEVEL { $$ = make_show("ISO_LEVEL"); }
    | SHOW AUTO COMMIT { $$ = make_show("AUTO_COMMIT"); }
    | SHOW ROLLBACK ALL { $$ = make_show("ROLLBACK_ALL"); }
    | SHOW CURRENT SCHEMA { $$ = make_show("CURRENT_SCHEMA"); }
    ;

ConstraintsSetStmt:
      SET CONSTRAINTS constraints_set_list constraints_set_mode
        {
            ConstraintsSetStmt* c = makeNode(ConstraintsSetStmt, T_ConstraintsSetStmt);
            c->names = $3; c->deferred = (uint8_t)$4; $$ = (Node*)c;
        }
    ;

constraints_set_list:
      ALL { $$ = nullptr; }
    | constraints_set_namelist { $$ = $1; }
    ;

constraints_set_namelist:
      IDENT { $$ = lcons($1, nullptr); }
    | constraints_set_namelist ',' IDENT { $$ = lappend($1, $3); }
    ;

constraints_set_mode:
      DEFERRED { $$ = 1; }
    | IMMEDIATE { $$ = 0; }
    ;

CheckPointStmt: CHECKPOINT { $$ = (Node*)makeNode(CheckPointStmt, T_CheckPointStmt); } ;

RecompileStmt:
      ALTER recompile_obj_type name_space RECOMPILE
        { RecompileStmt* r = makeNode(RecompileStmt, T_RecompileStmt); r->kind = $2; r->name = $3; $$ = (Node*)r; }
    | ALTER TABLE name_space RECOMPILE
        { RecompileStmt* r = makeNode(RecompileStmt, T_RecompileStmt); r->kind = 5; r->name = $3; $$ = (Node*)r; }
    | ALTER TRIGGER name_space RECOMPILE
        { RecompileStmt* r = makeNode(RecompileStmt, T_RecompileStmt); r->kind = 11; r->name = $3; $$ = (Node*)r; }
    ;

recompile_obj_type:
      VIEW { $$ = 9; }
    | PROCEDURE { $$ = 7; }
    | FUNCTION { $$ = 7; }
    | PACKAGE { $$ = 18; }
    | TYPE { $$ = 19; }
    ;

EnableStmt:
      ALTER TRIGGER name_space enable_disable
        {
            EnableStmt* e = makeNode(EnableStmt, T_EnableStmt);
            e->kind = 11; e->name = $3; e->enabled = (uint8_t)$4; $$ = (Node*)e;
        }
    ;

/* ---- CREATE TABLE ---- */

CreateTabStmt:
      CREATE OptTemp TABLE opt_if_not_exists name_space '(' table_elements ')' on_commit_del ena_trans_opt opt_phyical_props opt_partitioning_clause opt_subpartitioning_clause opt_constraint_props opt_store_props opt_comment opt_encrypt
        {
            CreateTabStmt* n = makeNode(CreateTabStmt, T_CreateTabStmt);
            n->parallel = 1; n->temp = $2; n->if_not_exists = (uint8_t)$4; n->name = $5; n->elements = $7;
            n->on_commit = $9; n->physi = $11; n->parti = $12; n->subparti = $13; n->cons_props = $14;
            n->store = $15; n->comment = $16; n->encrypt_key = $17;
            THD->dml_flag = 0; $$ = (Node*)n;
        }
    ;

CreateAsStmt:
      CREATE OptTemp TABLE opt_if_not_exists name_space OptCreateAs AS SelectStmt
        {
            SelectStmt* q = (SelectStmt*)$8;
            while (q->op != SETOP_NONE && q->left) q = q->left;
            if (q->into_table || q->into_list) parse_error_at(@$, 215);
            q->into_table = $5; q->into_temp = (uint8_t)$2; q->into_cols = $6;
            THD->dml_flag = 0; $$ = $8;
        }
    ;

OptCreateAs:
      '(' CreateAsList ')' { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

CreateAsList:
      CreateAsList ',' CreateAsElement { $$ = lappend($1, $3); }
    | CreateAsElement { $$ = lcons($1, nullptr); }
    ;

CreateAsElement:
      ColId { ColumnDef* c = makeNode(ColumnDef, T_ColumnDef); c->name = $1; $$ = (Node*)c; }
    ;

on_commit_del:
      %empty { $$ = -1; }
    | ON COMMIT _DELETE ROWS { $$ = 1; }
    | ON COMMIT PRESERVE ROWS { $$ = 0; }
    ;

ena_trans_opt:
      %empty { $$ = 1; }
    | DISABLE TRANSACTION { $$ = 0; }
    | ENABLE TRANSACTION { $$ = 2; }
    ;

opt_phyical_props:
      %empty { $$ = (Node*)makeNode(PhysiProp, T_PhysiProp); }
    | ORGANIZATION HEAP { $$ = (Node*)makeNode(PhysiProp, T_PhysiProp); }
    | ORGANIZATION INDEX
        {
            PhysiProp* p = makeNode(PhysiProp, T_PhysiProp);
            p->iot = 1; $$ = (Node*)p;
        }
    | ORGANIZATION INDEX '(' name_list ')'
        {
            PhysiProp* p = makeNode(PhysiProp, T_PhysiProp);
            p->iot = 1; p->iot_keys = $4; $$ = (Node*)p;
        }
    | ORGANIZATION EXTERNAL '(' opt_file_type opt_default_dir LOCATION Sconst ')'
        {
            PhysiProp* p = makeNode(PhysiProp, T_PhysiProp);
            p->external = 1; p->file_type = $4; p->dir = $5; p->location = db_text_to_utf8($7); $$ = (Node*)p;
        }
    | ORGANIZATION EXTERNAL '(' opt_file_type opt_default_dir ACCESS PARAMETERS '(' RECORDS DELIMITED BY terminated_chars FIELDS TERMINATED BY terminated_chars opt_badfile opt_discordfile opt_logfile opt_missing_field_value ')' LOCATION Sconst ')'
        {
            PhysiProp* p = makeNode(PhysiProp, T_PhysiProp);
            p->external = 1; p->file_type = $4; p->dir = $5; p->rec_delim = $12; p->field_term = $16;
            p->bad_file = $17; p->discard_file = $18; p->log_file = $19; p->missing_value = $20; p->location = $23;
            $$ = (Node*)p;
        }
    ;

opt_file_type:
      %empty { $$ = nullptr; }
    | TYPE ColId { $$ = $2; }
    ;

opt_default_dir:
      %empty { $$ = nullptr; }
    | DEFAULT _DIR ColId { $$ = $3; }
    | DEFAULT _DIR Sconst { $$ = db_text_to_utf8($3); }
    ;

opt_badfile:
      %empty { $$ = nullptr; }
    | BADFILE Sconst { $$ = db_text_to_utf8($2); }
    ;

opt_discordfile:
      %empty { $$ = nullptr; }
    | DISCORDFILE Sconst { $$ = db_text_to_utf8($2); }
    ;

opt_logfile:
      %empty { $$ = nullptr; }
    | LOGFILE Sconst { $$ = db_text_to_utf8($2); }
    ;

opt_missing_field_value:
      %empty { $$ = nullptr; }
    | MISSING FIELD VALUES ARE c_expr { $$ = $5; }
    ;

terminated_chars:
      Sconst { $$ = $1; }
    | HEXCONST { $$ = decode_hex_chars($1, @$); }
    | BITCONST { $$ = decode_bit_chars($1, @$); }
    ;

opt_partitioning_clause:
      %empty { $$ = nullptr; }
    | PARTITION BY RANGE '(' name_list ')' opt_parti_interval PARTITIONS '(' range_parti_items ')'
        { $$ = make_parti(1, $5, length($10), nullptr, $10, $7); }
    | PARTITION BY LIST '(' name_list ')' PARTITIONS '(' list_parti_items ')'
        { $$ = make_parti(2, $5, length($9), nullptr, $9, 0); }
    | PARTITION BY HASH '(' name_list ')' PARTITIONS ICONST
        { $$ = make_parti(3, $5, $8, nullptr, nullptr, 0); }
    | PARTITION BY HASH '(' name_list ')' PARTITIONS '(' name_list ')'
        { $$ = make_parti(3, $5, length($9), $9, nullptr, 0); }
    ;

opt_parti_interval:
      %empty { $$ = 0; }
    | INTERVAL ICONST _YEAR { $$ = parti_interval($2, 1, @$); }
    | INTERVAL ICONST _MONTH { $$ = parti_interval($2, 2, @$); }
    | INTERVAL ICONST _DAY { $$ = parti_interval($2, 3, @$); }
    | INTERVAL ICONST _HOUR { $$ = parti_interval($2, 4, @$); }
    ;

opt_subpartitioning_clause:
      %empty { $$ = nullptr; }
    | SUBPARTITION BY HASH '(' name_list ')' SUBPARTITIONS ICONST
        { $$ = make_parti(3, $5, $8, nullptr, nullptr, 0); }
    | SUBPARTITION BY HASH '(' name_list ')' SUBPARTITIONS '(' name_list ')'
        { $$ = make_parti(3, $5, length($9), $9, nullptr, 0); }
    | SUBPARTITION BY LIST '(' name_list ')' SUBPARTITIONS '(' list_parti_items ')'
        { $$ = make_parti(2, $5, length($9), nullptr, $9, 0); }
    | SUBPARTITION BY RANGE '(' name_list ')' SUBPARTITIONS '(' range_parti_items ')'
        { $$ = make_parti(1, $5, length($9), nullptr, $9, 0); }
    ;

range_parti_items:
      range_parti_item { $$ = lcons($1, nullptr); }
    | range_parti_items ',' range_parti_item { $$ = lappend($1, $3); }
    ;

list_parti_items:
      list_parti_item { $$ = lcons($1, nullptr); }
    | list_parti_items ',' list_parti_item { $$ = lappend($1, $3); }
    ;

range_parti_item:
      '(' parti_values ')' { $$ = make_parti_item(nullptr, $2); }
    | '(' MAXVALUES ')' { $$ = make_parti_item(nullptr, nullptr); }
    | ColId VALUES LESS THAN '(' parti_values ')' { $$ = make_parti_item($1, $6); }
    | ColId VALUES LESS THAN '(' MAXVALUES ')' { $$ = make_parti_item($1, nullptr); }
    ;

list_parti_item:
      '(' parti_values ')' { $$ = make_parti_item(nullptr, $2); }
    | ColId VALUES '(' parti_values ')' { $$ = make_parti_item($1, $4); }
    | '(' OTHERVALUES ')' { $$ = make_parti_item(nullptr, nullptr); }
    | ColId VALUES '(' OTHERVALUES ')' { $$ = make_parti_item($1, nullptr); }
    ;

parti_values:
      c_expr { $$ = lcons($1, nullptr); }
    | parti_values ',' c_expr { $$ = lappend($1, $3); }
    ;

AssistantStmt:
      '@' '(' name_list ')' { $$ = (Node*)$3; }
    | LEXER TextPattern { $$ = $2; }
    | HINT ALL_ROWS { $$ = make_assistant(1, nullptr, nullptr); }
    | HINT FIRST_ROWS { $$ = make_assistant(2, nullptr, nullptr); }
    | HINT CHOOSE { $$ = make_assistant(3, nullptr, nullptr); }
    | HINT RULE { $$ = make_assistant(4, nullptr, nullptr); }
    | HINT RESULT_CACHE { $$ = make_assistant(5, nullptr, nullptr); }
    | HINT FULL '(' name_space ')' { $$ = make_assistant(6, lcons($4, nullptr), nullptr); }
    | HINT INDEX '(' name_space name ')' { $$ = make_assistant(7, lcons($4, nullptr), lcons($5, nullptr)); }
    | HINT NOINDEX '(' name_space name ')' { $$ = make_assistant(8, lcons($4, nullptr), lcons($5, nullptr)); }
    | HINT INDEX_JOIN '(' name_space ',' name_space ')'
        { $$ = make_assistant(9, lappend(lcons($4, nullptr), $6), nullptr); }
    | HINT INDEX_ASC { $$ = make_assistant(10, nullptr, nullptr); }
    | HINT INDEX_DESC { $$ = make_assistant(11, nullptr, nullptr); }
    | HINT INDEX_FSS { $$ = make_assistant(12, nullptr, nullptr); }
    | HINT USE_HASH '(' name_space ',' name_space ')'
        { $$ = make_assistant(13, lappend(lcons($4, nullptr), $6), nullptr); }
    | HINT CACHE { $$ = make_assistant(14, nullptr, nullptr); }
    | HINT NOCACHE { $$ = make_assistant(15, nullptr, nullptr); }
    | HINT PARALLEL { $$ = make_assistant(16, nullptr, nullptr); }
    | HINT APPEND { $$ = make_assistant(17, nullptr, nullptr); }
    | HINT NOAPPEND { $$ = make_assistant(18, nullptr, nullptr); }
    | HINT ORDERD { $$ = make_assistant(19, nullptr, nullptr); }
    ;

TextPattern:
      TextPattern '&' TextPattern { $$ = make_pattern('&', $1, $3); }
    | TextPattern ',' TextPattern { $$ = make_pattern('&', $1, $3); }
    | TextPattern '|' TextPattern { $$ = make_pattern('|', $1, $3); }
    | TextPattern '^' TextPattern { $$ = make_pattern('^', $1, $3); }
    | TextPattern '-' TextPattern { $$ = make_pattern('^', $1, $3); }
    | '[' TextItem ']' { $$ = make_pattern('[', $2, nullptr); }
    | TextItem { $$ = make_pattern('t', $1, nullptr); }
    | '(' TextPattern ')' { $$ = $2; }
    ;

TextItem:
      Keywords { $$ = $1; }
    | IDENT { $$ = $1; }
    | FCONST { $$ = $1; }
    | ICONST { $$ = int_text($1); }
    ;

opt_constraint_props:
      %empty { $$ = nullptr; }
    | constraint_props { $$ = $1; }
    ;

constraint_props:
      constraint_prop { $$ = lcons($1, nullptr); }
    | constraint_props constraint_prop { $$ = lappend($1, $2); }
    ;

constraint_prop:
      which_constraint enable_disable opt_validate exceptions_opt cascade_opt
        {
            ConstraintProp* c = (ConstraintProp*)$1;
            c->enabled = (uint8_t)$2; c->validate = (uint8_t)$3; c->exceptions = $4; c->cascade = (uint8_t)$5;
            $$ = $1;
        }
    ;

which_constraint:
      UNIQUE '(' name_list ')'
        { ConstraintProp* c = makeNode(ConstraintProp, T_ConstraintProp); c->kind = 6; c->cols = $3; $$ = (Node*)c; }
    | PRIMARY KEY { ConstraintProp* c = makeNode(ConstraintProp, T_ConstraintProp); c->kind = 5; $$ = (Node*)c; }
    | CONSTRAINT ColId
        { ConstraintProp* c = makeNode(ConstraintProp, T_ConstraintProp); c->name = $2; $$ = (Node*)c; }
    ;

opt_validate:
      %empty { $$ = 1; }
    | VALIDATE { $$ = 1; }
    | NOVALIDATE { $$ = 0; }
    ;

exceptions_opt:
      %empty { $$ = nullptr; }
    | EXCEPTIONS INTO name_space { $$ = $3; }
    ;

cascade_opt:
      %empty { $$ = 0; }
    | CASCADE { $$ = 1; }
    ;

opt_store_props:
      %empty { $$ = nullptr; }
    | store_props { $$ = $1; }
    ;

store_props:
      store_prop { $$ = $1; }
    | store_props store_prop { $$ = (Node*)merge_store_props((StoreProp*)$1, (StoreProp*)$2); }
    ;

store_prop:
      PCTFREE ICONST
        {
            StoreProp* s = makeNode(StoreProp, T_StoreProp);
            s->pctfree = $2;
            if ((uint32_t)s->pctfree > 99) parse_error_at(@$, 60);
            $$ = (Node*)s;
        }
    | PCTUSED ICONST
        {
            StoreProp* s = makeNode(StoreProp, T_StoreProp);
            s->pctfree = 100 - $2;
            if ((uint32_t)s->pctfree > 99) parse_error_at(@$, 61);
            $$ = (Node*)s;
        }
    | HOTSPOT ICONST { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->hotspot = $2; $$ = (Node*)s; }
    | CACHE { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->flags = 2; $$ = (Node*)s; }
    | NOCACHE { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->flags = 4; $$ = (Node*)s; }
    | LOGGING { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->flags = 16; $$ = (Node*)s; }
    | NOLOGGING { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->flags = 32; $$ = (Node*)s; }
    | COMPRESS { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->compress = 1; $$ = (Node*)s; }
    | NOCOMPRESS { $$ = (Node*)makeNode(StoreProp, T_StoreProp); }
    | INITRANS ICONST { $$ = nullptr; }
    | MAXTRANS ICONST { $$ = nullptr; }
    | COMPUTE STATISTICS { $$ = nullptr; }
    | CACHE READS { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->flags = 8; $$ = (Node*)s; }
    | COPY NUMBER ICONST { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->copy_num = $3; $$ = (Node*)s; }
    | PCTVERSION ICONST { $$ = nullptr; }
    | ZONE BY name_space { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->zone_name = $3; $$ = (Node*)s; }
    | ZONE BY ICONST { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->zone_no = $3; $$ = (Node*)s; }
    | ZONE BY LOCAL { StoreProp* s = makeNode(StoreProp, T_StoreProp); s->zone_no = -1; $$ = (Node*)s; }
    ;

opt_comment:
      %empty { $$ = nullptr; }
    | COMMENT SCONST { $$ = $2; }
    ;

OptTemp:
      TEMPORARY { $$ = 1; }
    | TEMP { $$ = 1; }
    | LOCAL TEMPORARY { $$ = 1; }
    | LOCAL TEMP { $$ = 1; }
    | GLOBAL TEMPORARY { $$ = 2; }
    | GLOBAL TEMP { $$ = 2; }
    | %empty { $$ = 0; }
    ;

opt_if_not_exists:
      IF NOT EXISTS { $$ = 1; }
    | %empty { $$ = 0; }
    ;

table_elements:
      table_elements ',' table_element { $$ = $3 ? lappend($1, $3) : $1; }
    | table_element { $$ = $1 ? lcons($1, nullptr) : nullptr; }
    ;

table_element:
      columnDef
    | TableConstraint
    ;

columnDef:
      ColId TypeName opt_serial ColQualList opt_collate opt_comment
        {
            ColumnDef* c = makeNode(ColumnDef, T_ColumnDef);
            LOC(c, @$);
            c->name = $1; c->type = (Typenam*)$2;
            if ($3) { c->serial = 1; c->serial_spec = (SerialSpec*)$3; }
            c->constraints = $4; c->comment = $6;
            if ($5) parse_error_at(@$, 214, $5);
            $$ = (Node*)c;
        }
    ;

opt_serial:
      %empty { $$ = nullptr; }
    | AUTO_INCREMENT
        {
            SerialSpec* s = makeNode(SerialSpec, T_SerialSpec);
            s->start = (Node*)makeInteger(1); s->increment = (Node*)makeInteger(1); $$ = (Node*)s;
        }
    | IDENTITY
        {
            SerialSpec* s = makeNode(SerialSpec, T_SerialSpec);
            s->start = (Node*)makeInteger(1); s->increment = (Node*)makeInteger(1); $$ = (Node*)s;
        }
    | IDENTITY '(' IntegerOnly ',' IntegerOnly ')'
        {
            SerialSpec* s = makeNode(SerialSpec, T_SerialSpec);
            s->start = $3; s->increment = $5; $$ = (Node*)s;
        }
    ;

IntegerOnly:
      ICONST { $$ = (Node*)makeInteger($1); }
    | '-' ICONST { $$ = (Node*)makeInteger(-$2); }
    | FCONST { $$ = (Node*)makeNumeric($1); }
    | '-' FCONST { $$ = (Node*)makeNumeric(gram_concat("-", "", $2)); }
    ;

ColQualList:
      ColQualList ColConstraint { $$ = lappend($1, $2); }
    | %empty { $$ = nullptr; }
    ;

ColConstraint:
      CONSTRAINT name ColConstraintElem
        {
            Node* c = $3;
            if (nodeTag(c) == T_ConstraintDef) ((ConstraintDef*)c)->name = $2;
            else if (nodeTag(c) == T_FkConstraint) ((FkConstraint*)c)->name = $2;
            $$ = c;
        }
    | ColConstraintElem { $$ = $1; }
    | ConstraintAttr { $$ = $1; }
    ;

ColConstraintElem:
      NOT _NULL enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_NOTNULL; c->enabled = (uint8_t)$3; $$ = (Node*)c;
        }
    | _NULL enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_NULL; c->enabled = (uint8_t)$2; $$ = (Node*)c;
        }
    | UNIQUE enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_UNIQUE; c->enabled = (uint8_t)$2; $$ = (Node*)c;
        }
    | PRIMARY KEY enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_PRIMARY; c->enabled = (uint8_t)$3; $$ = (Node*)c;
        }
    | CHECK '(' bool_expr ')' enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_CHECK; c->expr = $3; c->enabled = (uint8_t)$5; $$ = (Node*)c;
        }
    | DEFAULT default_on_null b_expr enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            LOC(c, @$); c->kind = CONSTR_DEFAULT; c->on_null = (uint8_t)$2;
            c->expr = is_null_const($3) ? nullptr : $3;
            c->enabled = (uint8_t)$4; $$ = (Node*)c;
        }
    | REFERENCES name_space opt_column_list key_match key_actions enable_disable
        {
            FkConstraint* f = makeNode(FkConstraint, T_FkConstraint);
            LOC(f, @$); f->ref_table = $2; f->ref_cols = $3; f->match = $4; f->actions = $5;
            f->enabled = (uint8_t)$6; $$ = (Node*)f;
        }
    | FOREIGN KEY opt_fk_name REFERENCES name_space opt_column_list key_match key_actions enable_disable
        {
            FkConstraint* f = makeNode(FkConstraint, T_FkConstraint);
            LOC(f, @$); f->name = $3; f->ref_table = $5; f->ref_cols = $6; f->match = $7; f->actions = $8;
            f->enabled = (uint8_t)$9; $$ = (Node*)f;
        }
    ;

ConstraintAttr:
      DEFERRABLE
        { ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef); c->kind = CONSTR_DEFERRABLE; $$ = (Node*)c; }
    | NOT DEFERRABLE
        { ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef); c->kind = CONSTR_NOT_DEFERRABLE; $$ = (Node*)c; }
    | INITIALLY DEFERRED
        { ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef); c->kind = CONSTR_DEFERRED; $$ = (Node*)c; }
    | INITIALLY IMMEDIATE
        { ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef); c->kind = CONSTR_IMMEDIATE; $$ = (Node*)c; }
    ;

TableConstraint:
      CONSTRAINT name ConstraintElem
        {
            Node* c = $3;
            if (nodeTag(c) == T_ConstraintDef) ((ConstraintDef*)c)->name = $2;
            else if (nodeTag(c) == T_FkConstraint) ((FkConstraint*)c)->name = $2;
            $$ = c;
        }
    | ConstraintElem { $$ = $1; }
    ;

ConstraintElem:
      CHECK '(' bool_expr ')' enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            c->kind = CONSTR_CHECK; c->expr = $3; c->enabled = (uint8_t)$5; $$ = (Node*)c;
        }
    | UNIQUE '(' columnList ')' enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            c->kind = CONSTR_UNIQUE; c->keys = $3; c->enabled = (uint8_t)$5; $$ = (Node*)c;
        }
    | PRIMARY KEY '(' columnList ')' enable_disable
        {
            ConstraintDef* c = makeNode(ConstraintDef, T_ConstraintDef);
            c->kind = CONSTR_PRIMARY; c->keys = $4; c->enabled = (uint8_t)$6; $$ = (Node*)c;
        }
    | FOREIGN KEY opt_fk_name '(' columnList ')' REFERENCES name_space opt_column_list key_match key_actions ConstraintAttributeSpec enable_disable
        {
            FkConstraint* f = makeNode(FkConstraint, T_FkConstraint);
            f->name = $3; f->cols = $5; f->ref_table = $8; f->ref_cols = $9; f->match = $10; f->actions = $11;
            f->deferrable = (uint8_t)($12 & 1); f->deferred = (uint8_t)(($12 >> 1) & 1); f->enabled = (uint8_t)$13;
            $$ = (Node*)f;
        }
    ;

opt_fk_name:
      %empty { $$ = nullptr; }
    | ColId { $$ = $1; }
    ;

key_match:
      MATCH FULL { $$ = (char*)"FULL"; }
    | MATCH PARTIAL { $$ = (char*)"PARTIAL"; }
    | %empty { $$ = (char*)"UNSPECIFIED"; }
    ;

key_actions:
      key_delete { $$ = $1; }
    | key_update { $$ = $1; }
    | key_delete key_update { $$ = $1 | $2; }
    | key_update key_delete { $$ = $1 | $2; }
    | %empty { $$ = 0; }
    ;

key_delete: ON _DELETE key_reference { $$ = $3; } ;

key_update: ON UPDATE key_reference { $$ = $3 << 4; } ;

key_reference:
      NO ACTION { $$ = 0; }
    | RESTRICT { $$ = 1; }
    | CASCADE { $$ = 2; }
    | SET _NULL { $$ = 4; }
    | SET DEFAULT { $$ = 8; }
    ;

ConstraintAttributeSpec:
      ConstraintDeferrabilitySpec { $$ = $1; }
    | ConstraintDeferrabilitySpec ConstraintTimeSpec
        { if ($1 == 0 && $2 == 2) parse_error_at(@$, 146); $$ = $1 | $2; }
    | ConstraintTimeSpec { $$ = $1 == 2 ? 3 : 0; }
    | ConstraintTimeSpec ConstraintDeferrabilitySpec
        { if ($2 == 0 && $1 == 2) parse_error_at(@$, 146); $$ = $1 | $2; }
    | %empty { $$ = 0; }
    ;

ConstraintDeferrabilitySpec:
      NOT DEFERRABLE { $$ = 0; }
    | DEFERRABLE { $$ = 1; }
    ;

ConstraintTimeSpec:
      INITIALLY IMMEDIATE { $$ = 0; }
    | INITIALLY DEFERRED { $$ = 2; }
    ;

enable_disable:
      %empty { $$ = 1; }
    | ENABLE { $$ = 1; }
    | DISABLE { $$ = 0; }
    ;

default_on_null:
      %empty { $$ = 0; }
    | ON _NULL { $$ = 1; }
    | ON _NULL FOR INSERT ONLY { $$ = 1; }
    | ON _NULL FOR INSERT AND UPDATE { $$ = 2; }
    ;

/* ---- ALTER TABLE, recycle bin, profiles, cursors ---- */

AlterTableStmt:
      ALTER TABLE name_space add_columns alter_behavior opt_wait
        { AlterTableStmt* a = alter_table($3, 0, $6); a->cascade = $5 == TK_CASCADE; a->add = $4; $$ = (Node*)a; }
    | ALTER TABLE name_space alter_columns alter_behavior opt_force opt_wait
        {
            AlterTableStmt* a = alter_table($3, 0, $7);
            a->cascade = $5 == TK_CASCADE; a->alter = $4; a->force = (uint8_t)$6; $$ = (Node*)a;
        }
    | ALTER TABLE name_space drop_columns alter_behavior opt_wait
        { AlterTableStmt* a = alter_table($3, 0, $6); a->cascade = $5 == TK_CASCADE; a->drop = $4; $$ = (Node*)a; }
    | ALTER TABLE name_space add_columns alter_columns alter_behavior opt_force opt_wait
        {
            AlterTableStmt* a = alter_table($3, 0, $8);
            a->cascade = $6 == TK_CASCADE; a->add = $4; a->alter = $5; a->force = (uint8_t)$7; $$ = (Node*)a;
        }
    | ALTER TABLE name_space add_columns drop_columns alter_behavior opt_wait
        {
            AlterTableStmt* a = alter_table($3, 0, $7);
            a->cascade = $6 == TK_CASCADE; a->add = $4; a->drop = $5; $$ = (Node*)a;
        }
    | ALTER TABLE name_space alter_columns drop_columns alter_behavior opt_force opt_wait
        {
            AlterTableStmt* a = alter_table($3, 0, $8);
            a->cascade = $6 == TK_CASCADE; a->alter = $4; a->drop = $5; a->force = (uint8_t)$7; $$ = (Node*)a;
        }
    | ALTER TABLE name_space add_columns alter_columns drop_columns alter_behavior opt_force opt_wait
        {
            AlterTableStmt* a = alter_table($3, 0, $9);
            a->cascade = $7 == TK_CASCADE; a->add = $4; a->alter = $5; a->drop = $6; a->force = (uint8_t)$8;
            $$ = (Node*)a;
        }
    | ALTER TABLE name_space MODIFY CONSTRAINT ColId enable_disable opt_validate exceptions_opt cascade_opt keep_index_opt opt_wait
        {
            AlterTableStmt* a = alter_table($3, 2, $12);
            a->cons_names = lcons($6, nullptr); a->enabled = (uint8_t)$7; a->validate = (uint8_t)$8;
            a->exceptions = $9; a->cons_cascade = (uint8_t)$10; a->keep_index = (uint8_t)$11;
            $$ = (Node*)a;
        }
    | ALTER TABLE name_space ENABLE CONSTRAINT name_list keep_index_opt alter_behavior opt_wait
        {
            AlterTableStmt* a = alter_table($3, 4, $9);
            a->cons_names = $6; a->keep_index = (uint8_t)$7; a->cascade = $8 == TK_CASCADE; $$ = (Node*)a;
        }
    | ALTER TABLE name_space DISABLE CONSTRAINT name_list keep_index_opt alter_behavior opt_wait
        {
            AlterTableStmt* a = alter_table($3, 5, $9);
            a->cons_names = $6; a->keep_index = (uint8_t)$7; a->cascade = $8 == TK_CASCADE; $$ = (Node*)a;
        }
    | ALTER TABLE name_space DROP CONSTRAINT name_list keep_drop_opt alter_behavior opt_wait
        {
            AlterTableStmt* a = alter_table($3, 3, $9);
            a->cons_names = $6; a->keep_index = (uint8_t)$7; a->cascade = $8 == TK_CASCADE; $$ = (Node*)a;
        }
    | ALTER TABLE name_space OWNER TO UserId opt_wait
        { AlterTableStmt* a = alter_table($3, 6, $7); a->owner = $6; $$ = (Node*)a; }
    | ALTER TABLE name_space SET ONLINE opt_wait { $$ = (Node*)alter_table($3, 12, $6); }
    | ALTER TABLE name_space ENABLE operation_commalist opt_wait
        { AlterTableStmt* a = alter_table($3, 10, $6); a->operations = $5; $$ = (Node*)a; }
    | ALTER TABLE name_space DISABLE operation_commalist opt_wait
        { AlterTableStmt* a = alter_table($3, 11, $6); a->operations = $5; $$ = (Node*)a; }
    | ALTER TABLE name_space SET OFFLINE opt_wait { $$ = (Node*)alter_table($3, 13, $6); }
    | ALTER TABLE name_space SET PARTITION ColId ONLINE opt_wait
        { AlterTableStmt* a = alter_table($3, 14, $8); a->partition = $6; $$ = (Node*)a; }
    | ALTER TABLE name_space SET PARTITION ColId OFFLINE opt_wait
        { AlterTableStmt* a = alter_table($3, 15, $8); a->partition = $6; $$ = (Node*)a; }
    | ALTER TABLE name_space DROP PARTITION ColId opt_rebuild_idx opt_wait
        { AlterTableStmt* a = alter_table($3, 8, $8); a->partition = $6; a->rebuild_index = (uint8_t)$7; $$ = (Node*)a; }
    | ALTER TABLE name_space TRUNCATE PARTITION ColId opt_rebuild_idx opt_wait
        { AlterTableStmt* a = alter_table($3, 9, $8); a->partition = $6; a->rebuild_index = (uint8_t)$7; $$ = (Node*)a; }
    | ALTER TABLE name_space ADD PARTITION ColId VALUES '(' parti_values ')' opt_wait
        {
            AlterTableStmt* a = alter_table($3, 7, $11);
            a->partition = $6; a->parti_kind = 2; a->parti_values = $9; $$ = (Node*)a;
        }
    | ALTER TABLE name_space ADD PARTITION ColId VALUES LESS THAN '(' parti_values ')' opt_wait
        {
            AlterTableStmt* a = alter_table($3, 7, $13);
            a->partition = $6; a->parti_kind = 1; a->parti_values = $11; $$ = (Node*)a;
        }
    | ALTER TABLE name_space REBUILD HEAP opt_wait { $$ = (Node*)alter_table($3, 16, $6); }
    | ALTER TABLE name_space SET SLOW MODIFY ON opt_wait { $$ = (Node*)alter_table($3, 17, $8); }
    | ALTER TABLE name_space SET SLOW MODIFY OFF opt_wait { $$ = (Node*)alter_table($3, 18, $8); }
    | ALTER TABLE name_space SET CACHE BY '(' name_list ')' opt_wait
        { AlterTableStmt* a = alter_table($3, 19, $10); a->cache_cols = $8; $$ = (Node*)a; }
    | ALTER TABLE name_space SET CACHE OFF opt_wait { $$ = (Node*)alter_table($3, 20, $7); }
    | ALTER TABLE name_space REOPEN opt_wait { $$ = (Node*)alter_table($3, 21, $5); }
    ;

add_columns:
      ADD opt_column table_elements { $$ = $3; }
    | ADD opt_column '(' table_elements ')' { $$ = $4; }
    ;

alter_columns:
      ALTER opt_column alt_columns { $$ = $3; }
    | ALTER opt_column '(' alt_columns ')' { $$ = $4; }
    | MODIFY opt_column alt_columns { $$ = $3; }
    | MODIFY opt_column '(' alt_columns ')' { $$ = $4; }
    ;

drop_columns: DROP COLUMN name_list { $$ = $3; } ;

keep_index_opt:
      %empty { $$ = 1; }
    | KEEP INDEX { $$ = 1; }
    | DROP INDEX { $$ = 0; }
    ;

keep_drop_opt:
      %empty { $$ = 0; }
    | KEEP INDEX { $$ = 1; }
    | DROP INDEX { $$ = 0; }
    ;

opt_rebuild_idx:
      %empty { $$ = 0; }
    | REBUILD GLOBAL INDEX { $$ = 1; }
    ;

alt_columns:
      alter_column_item { $$ = lcons($1, nullptr); }
    | columnDef { $$ = lcons($1, nullptr); }
    | alt_columns ',' alter_column_item { $$ = lappend($1, $3); }
    | alt_columns ',' columnDef { $$ = lappend($1, $3); }
    ;

alter_column_item:
      ColId SET DEFAULT default_on_null b_expr { $$ = alter_column(0, $1, $4, $5); }
    | ColId DEFAULT default_on_null b_expr { $$ = alter_column(0, $1, $3, $4); }
    | ColId alter_column_type { $$ = alter_column($2, $1, 0, nullptr); }
    ;

alter_column_type:
      DROP DEFAULT { $$ = 1; }
    | SET NOT _NULL { $$ = 2; }
    | SET NOTNULL { $$ = 2; }
    | SET _NULL { $$ = 3; }
    | DROP NOT _NULL { $$ = 3; }
    | DROP NOTNULL { $$ = 3; }
    ;

operation_commalist:
      operation { $$ = $1; }
    | operation_commalist ',' operation { $$ = $1 | $3; }
    ;

operation:
      SELECT { $$ = 1; }
    | INSERT { $$ = 4; }
    | UPDATE { $$ = 2; }
    | _DELETE { $$ = 8; }
    | EXECUTE { $$ = 32; }
    | REFERENCES { $$ = 16; }
    | ALTER { $$ = 128; }
    | DROP { $$ = 256; }
    | INDEX { $$ = 64; }
    | TRIGGER { $$ = 512; }
    | VACUUM { $$ = 1024; }
    ;

opt_force:
      FORCE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

opt_column:
      COLUMN { $$ = TK_COLUMN; }
    | %empty { $$ = 0; }
    ;

RecycleFlashBackStmt:
      FLASHBACK TABLE name_space TO BEFORE DROP
        { MK(RecycleFlashBackStmt, r, @$); r->kind = 1; r->name = $3; $$ = (Node*)r; }
    | FLASHBACK TABLE name_space TO BEFORE DROP RENAME TO ColId
        { MK(RecycleFlashBackStmt, r, @$); r->kind = 1; r->name = $3; r->new_name = $9; $$ = (Node*)r; }
    ;

RecyclePurgeStmt:
      PURGE recycle_obj_type name_space { MK(RecyclePurgeStmt, r, @$); r->what = $2; r->name = $3; $$ = (Node*)r; }
    | PURGE recycle_allobj_type { MK(RecyclePurgeStmt, r, @$); r->what = $2; $$ = (Node*)r; }
    ;

recycle_obj_type:
      TABLE { $$ = 1; }
    | INDEX { $$ = 2; }
    ;

recycle_allobj_type:
      RECYCLEBIN { $$ = 3; }
    | DBA_RECYCLEBIN { $$ = 4; }
    ;

CreateProfileStmt:
      CREATE PROFILE name_space LIMIT ProfileList
        { CreateProfileStmt* c = makeNode(CreateProfileStmt, T_CreateProfileStmt); c->items = $5; $$ = (Node*)c; }
    ;

ProfileList:
      ProfileItem { $$ = lcons($1, nullptr); }
    | ProfileList ProfileItem { $$ = lappend($1, $2); }
    ;

ProfileItem:
      SESSION_PER_USER ProfileValue { $$ = profile_item(1, $2); }
    | CPU_PER_SESSION ProfileValue { $$ = profile_item(2, $2); }
    | CPU_PER_CALL ProfileValue { $$ = profile_item(3, $2); }
    | MAX_CONNECT_TIME ProfileValue { $$ = profile_item(4, $2); }
    | MAX_IDLE_TIME ProfileValue { $$ = profile_item(5, $2); }
    | READS_PER_SESSION ProfileValue { $$ = profile_item(6, $2); }
    | READS_PER_CALL ProfileValue { $$ = profile_item(7, $2); }
    | TOTAL_RESOURCE_LIMIT ProfileValue { $$ = profile_item(8, $2); }
    | PRIVATE_SGA ProfileValue { $$ = profile_item(9, $2); }
    | MAX_STORE_NUM ProfileValue { $$ = profile_item(10, $2); }
    | CONNECT_NODES ProfileValue { $$ = profile_item(11, $2); }
    | STORE_NODES ProfileValue { $$ = profile_item(12, $2); }
    | TEMPSPACE_QUOTA ProfileValue { $$ = profile_item(13, $2); }
    | CURSOR_QUOTA ProfileValue { $$ = profile_item(14, $2); }
    | FAILED_LOGIN_ATTEMPTS ProfileValue { $$ = profile_item(15, $2); }
    | PASSWORD_LIFE_PERIOD ProfileValue { $$ = profile_item(16, $2); }
    | PASSWORD_LOCK_TIME ProfileValue { $$ = profile_item(17, $2); }
    ;

ProfileValue:
      ICONST { $$ = $1; }
    | DEFAULT { $$ = 0; }
    | UNLIMITED { $$ = -1; }
    ;

OpenCursorStmt:
      OPEN ColId { MK(OpenCursorStmt, o, @$); o->name = $2; $$ = (Node*)o; }
    | OPEN ColId '(' expr_list ')' { MK(OpenCursorStmt, o, @$); o->name = $2; o->args = $4; $$ = (Node*)o; }
    | OPEN ColId FOR b_expr opt_using
        { MK(OpenCursorStmt, o, @$); o->name = $2; o->sql = $4; o->args = $5; $$ = (Node*)o; }
    | OPEN ColId FOR select_no_parens opt_using
        { MK(OpenCursorStmt, o, @$); o->name = $2; o->query = (SelectStmt*)$4; o->args = $5; $$ = (Node*)o; }
    ;

opt_using:
      %empty { $$ = nullptr; }
    | USING expr_list { $$ = $2; }
    ;

CloseCursorStmt:
      CLOSE { $$ = (Node*)makeNode(CloseCursorStmt, T_CloseCursorStmt); }
    | CLOSE ColId { CloseCursorStmt* c = makeNode(CloseCursorStmt, T_CloseCursorStmt); c->name = $2; $$ = (Node*)c; }
    ;

CheckTabStmt:
      CHECK TABLE name_list { CheckTabStmt* c = makeNode(CheckTabStmt, T_CheckTabStmt); c->tables = $3; $$ = (Node*)c; }
    ;

/* ---- views, connect policy, login, directories, tablespaces, databases ---- */

ViewStmt:
      Cre_Rep VIEW opt_if_not_exists name_space opt_column_list AS SelectStmt view_opt opt_comment
        { $$ = make_view($1, $3, $4, $5, $7, $8, $9, @$); }
    | Cre_Rep VIEW opt_if_not_exists name_space opt_column_list AS joined_table view_opt opt_comment
        { $$ = make_view($1, $3, $4, $5, (Node*)makeSelectStmt4JoinNode($7), $8, $9, @$); }
    | Cre_Rep VIEW opt_if_not_exists name_space opt_column_list AS '(' joined_table ')' alias_clause view_opt opt_comment
        {
            ((JoinNode*)$8)->alias = (AliasNode*)$10;
            $$ = make_view($1, $3, $4, $5, (Node*)makeSelectStmt4JoinNode($8), $11, $12, @$);
        }
    ;

view_opt:
      %empty { $$ = 0; }
    | WITH READ ONLY { $$ = 1; }
    | WITH CHECK OPTION { $$ = 2; }
    ;

DropViewStmt:
      DROP VIEW opt_if_exists name_space alter_behavior
        {
            DropStmt* d = makeNode(DropStmt, T_DropStmt);
            d->kind = 6; d->if_exists = (uint8_t)$3; d->name = $4; d->cascade = $5 == TK_CASCADE; $$ = (Node*)d;
        }
    ;

LoadStmt: LOAD file_name { LoadStmt* l = makeNode(LoadStmt, T_LoadStmt); l->file = $2; $$ = (Node*)l; } ;

file_name: Sconst { $$ = db_text_to_utf8($1); } ;

opt_conn_policy:
      %empty { $$ = nullptr; }
    | TO Sconst { $$ = db_text_to_utf8($2); }
    ;

ConnectPolicyStmt:
      ALTER CONNECT POLICY ADD ENABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
        { $$ = make_conn_policy(1, 1, $6, $8, $10, $11, 0, $12); }
    | ALTER CONNECT POLICY ADD DISABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
        { $$ = make_conn_policy(1, 2, $6, $8, $10, $11, 0, $12); }
    | ALTER CONNECT POLICY DROP ENABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
        { $$ = make_conn_policy(2, 1, $6, $8, $10, $11, 0, $12); }
    | ALTER CONNECT POLICY DROP DISABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
        { $$ = make_conn_policy(2, 2, $6, $8, $10, $11, 0, $12); }
    | ALTER CONNECT POLICY DROP ALL ENABLE opt_on_node
        { $$ = make_conn_policy(2, 1, nullptr, nullptr, nullptr, nullptr, 1, $7); }
    | ALTER CONNECT POLICY DROP ALL ENABLE LOGIN Sconst opt_on_node
        { $$ = make_conn_policy(2, 1, nullptr, $8, nullptr, nullptr, 1, $9); }
    | ALTER CONNECT POLICY DROP ALL ENABLE Sconst LOGIN Sconst opt_on_node
        { $$ = make_conn_policy(2, 1, $7, $9, nullptr, nullptr, 1, $10); }
    | ALTER CONNECT POLICY DROP ALL DISABLE opt_on_node
        { $$ = make_conn_policy(2, 2, nullptr, nullptr, nullptr, nullptr, 1, $7); }
    | ALTER CONNECT POLICY DROP ALL DISABLE LOGIN Sconst opt_on_node
        { $$ = make_conn_policy(2, 2, nullptr, $8, nullptr, nullptr, 1, $9); }
    | ALTER CONNECT POLICY DROP ALL DISABLE Sconst LOGIN Sconst opt_on_node
        { $$ = make_conn_policy(2, 2, $7, $9, nullptr, nullptr, 1, $10); }
    | ALTER CONNECT POLICY DROP ALL opt_on_node
        { $$ = make_conn_policy(2, 3, nullptr, nullptr, nullptr, nullptr, 1, $6); }
    ;

LoginStmt:
      USE ColId { LoginStmt* l = makeNode(LoginStmt, T_LoginStmt); l->db = $2; $$ = (Node*)l; }
    | USE ColId PASSWORD '=' Sconst
        { LoginStmt* l = makeNode(LoginStmt, T_LoginStmt); l->db = $2; l->password = db_text_to_utf8($5); $$ = (Node*)l; }
    | USE ColId USER '=' UserId PASSWORD '=' Sconst
        {
            LoginStmt* l = makeNode(LoginStmt, T_LoginStmt);
            l->db = $2; l->user = $5; l->password = db_text_to_utf8($8); $$ = (Node*)l;
        }
    ;

LogoutStmt: LOGOUT DATABASE { $$ = (Node*)makeNode(LogoutStmt, T_LogoutStmt); } ;

CreateDirStmt: CREATE _DIR Sconst opt_on_node { $$ = make_dir(T_CreateDirStmt, $3, $4); } ;

ShowDirStmt: SHOW _DIR Sconst opt_on_node { $$ = make_dir(T_ShowDirStmt, $3, $4); } ;

DropDirStmt: DROP _DIR Sconst opt_on_node { $$ = make_dir(T_DropDirStmt, $3, $4); } ;

CreatespacStmt:
      CREATE optSpaceType TABLESPACE space_name opt_on_node DATAFILE data_files
        {
            CreatespacStmt* c = makeNode(CreatespacStmt, T_CreatespacStmt);
            c->kind = $2; c->name = $4; c->node = $5; c->files = $7; $$ = (Node*)c;
        }
    ;

optSpaceType:
      %empty { $$ = 2; }
    | TEMP { $$ = 4; }
    | TEMPORARY { $$ = 4; }
    ;

opt_on_node:
      %empty { $$ = 0; }
    | ON ALL NODE { $$ = -1; }
    | ON NODE ICONST { $$ = $3; }
    ;

data_files:
      data_file { $$ = lcons($1, nullptr); }
    | data_files ',' data_file { $$ = lappend($1, $3); }
    ;

data_file:
      Sconst { $$ = make_datafile(-1, -1, -1); ((DataFileDef*)$$)->path = db_text_to_utf8($1); }
    | Sconst autoextend_clause { ((DataFileDef*)$2)->path = db_text_to_utf8($1); $$ = $2; }
    ;

autoextend_clause:
      AUTO EXTEND OFF { $$ = make_datafile(0, 0, 0); }
    | _SIZE_ ICONST size_unit AUTO EXTEND OFF
        { int64_t z = (int64_t)$2 * $3; $$ = make_datafile(z, 0, z); }
    | _SIZE_ ICONST size_unit MAXSIZE UNLIMITED { $$ = make_datafile((int64_t)$2 * $3, -1, -1); }
    | _SIZE_ ICONST size_unit MAXSIZE ICONST size_unit
        { $$ = make_datafile((int64_t)$2 * $3, -1, (int64_t)$5 * $6); }
    | _SIZE_ ICONST size_unit NEXT ICONST size_unit MAXSIZE UNLIMITED
        { $$ = make_datafile((int64_t)$2 * $3, (int64_t)$5 * $6, -1); }
    | _SIZE_ ICONST size_unit NEXT ICONST size_unit MAXSIZE ICONST size_unit
        { $$ = make_datafile((int64_t)$2 * $3, (int64_t)$5 * $6, (int64_t)$8 * $9); }
    | NEXT ICONST size_unit MAXSIZE ICONST size_unit { $$ = make_datafile(0, (int64_t)$2 * $3, (int64_t)$5 * $6); }
    | MAXSIZE ICONST size_unit { $$ = make_datafile(0, -1, (int64_t)$2 * $3); }
    | NEXT ICONST size_unit { $$ = make_datafile(0, (int64_t)$2 * $3, 0); }
    ;

DropspacStmt:
      DROP TABLESPACE space_name
        { DropStmt* d = makeNode(DropStmt, T_DropStmt); d->kind = 2; d->name = $3; $$ = (Node*)d; }
    ;

AlterspacStmt:
      ALTER TABLESPACE space_name opt_on_node ADD DATAFILE data_file
        {
            AlterspacStmt* a = makeNode(AlterspacStmt, T_AlterspacStmt);
            a->name = $3; a->node = $4; a->action = '+'; a->file = (DataFileDef*)$7; $$ = (Node*)a;
        }
    | ALTER TABLESPACE space_name opt_on_node ALTER DATAFILE data_file
        {
            AlterspacStmt* a = makeNode(AlterspacStmt, T_AlterspacStmt);
            a->name = $3; a->node = $4; a->action = 'a'; a->file = (DataFileDef*)$7; $$ = (Node*)a;
        }
    ;

CreatedbStmt:
      CREATE DATABASE opt_if_not_exists database_name
        {
            CreatedbStmt* c = makeNode(CreatedbStmt, T_CreatedbStmt);
            c->if_not_exists = (uint8_t)$3; c->name = $4; $$ = (Node*)c;
        }
    | CreatedbStmt CHARACTER SET ColId { ((CreatedbStmt*)$1)->charset = $4; $$ = $1; }
    | CreatedbStmt CHARACTER SET Sconst { ((CreatedbStmt*)$1)->charset = db_text_to_utf8($4); $$ = $1; }
    | CreatedbStmt TIME ZONE Sconst { ((CreatedbStmt*)$1)->timezone = db_text_to_utf8($4); $$ = $1; }
    | CreatedbStmt _MAX USER ICONST { ((CreatedbStmt*)$1)->max_users = $4; $$ = $1; }
    | CreatedbStmt _MAX CONNECT ICONST { ((CreatedbStmt*)$1)->max_conns = $4; $$ = $1; }
    | CreatedbStmt _MAX _SIZE_ ICONST size_unit
        { ((CreatedbStmt*)$1)->max_size = db_max_size($4, $5, @$); $$ = $1; }
    | CreatedbStmt _MAX TABLE ICONST { ((CreatedbStmt*)$1)->max_tables = $4; $$ = $1; }
    | CreatedbStmt _MAX VIEW ICONST { ((CreatedbStmt*)$1)->max_views = $4; $$ = $1; }
    | CreatedbStmt _MAX SEQUENCE ICONST { ((CreatedbStmt*)$1)->max_seqs = $4; $$ = $1; }
    | CreatedbStmt _MAX TRIGGER ICONST { ((CreatedbStmt*)$1)->max_triggers = $4; $$ = $1; }
    | CreatedbStmt _MAX PROCEDURE ICONST { ((CreatedbStmt*)$1)->max_procs = $4; $$ = $1; }
    | CreatedbStmt _MAX PACKAGE ICONST { ((CreatedbStmt*)$1)->max_packages = $4; $$ = $1; }
    | CreatedbStmt _MAX TYPE ICONST { ((CreatedbStmt*)$1)->max_types = $4; $$ = $1; }
    | CreatedbStmt _MAX JOB ICONST { ((CreatedbStmt*)$1)->max_jobs = $4; $$ = $1; }
    | CreatedbStmt ENABLE ENCRYPT { ((CreatedbStmt*)$1)->encrypt = 1; $$ = $1; }
    | CreatedbStmt DISABLE ENCRYPT { ((CreatedbStmt*)$1)->encrypt = 0; $$ = $1; }
    | CreatedbStmt ENABLE POLICY { ((CreatedbStmt*)$1)->policy = 1; $$ = $1; }
    | CreatedbStmt DISABLE POLICY { ((CreatedbStmt*)$1)->policy = 0; $$ = $1; }
    | CreatedbStmt ENABLE AUDIT { ((CreatedbStmt*)$1)->audit = 1; $$ = $1; }
    | CreatedbStmt DISABLE AUDIT { ((CreatedbStmt*)$1)->audit = 0; $$ = $1; }
    | CreatedbStmt ENCRYPT BY Sconst { ((CreatedbStmt*)$1)->encrypt_key = db_text_to_utf8($4); $$ = $1; }
    | CreatedbStmt ZONE BY name_space { ((CreatedbStmt*)$1)->zone = $4; $$ = $1; }
    ;

AlterdbStmt: ALTER DATABASE database_name opt_alter_db { ((AlterdbStmt*)$4)->name = $3; $$ = $4; } ;

opt_alter_db:
      RENAME TO database_name { AlterdbStmt* a = alter_db(1); a->new_name = $3; $$ = (Node*)a; }
    | _MAX USER NUMBER ICONST { AlterdbStmt* a = alter_db(32); a->max_users = $4; $$ = (Node*)a; }
    | TIME ZONE Sconst { AlterdbStmt* a = alter_db(4); a->timezone = db_text_to_utf8($3); $$ = (Node*)a; }
    | _MAX CONNECT ICONST { AlterdbStmt* a = alter_db(64); a->max_conns = $3; $$ = (Node*)a; }
    | _MAX _SIZE_ ICONST size_unit { AlterdbStmt* a = alter_db(16); a->max_size = db_max_size($3, $4, @$); $$ = (Node*)a; }
    | _MAX TABLE ICONST { AlterdbStmt* a = alter_db(128); a->max_tables = $3; $$ = (Node*)a; }
    | _MAX VIEW ICONST { AlterdbStmt* a = alter_db(512); a->max_views = $3; $$ = (Node*)a; }
    | _MAX SEQUENCE ICONST { AlterdbStmt* a = alter_db(1024); a->max_seqs = $3; $$ = (Node*)a; }
    | _MAX TRIGGER ICONST { AlterdbStmt* a = alter_db(256); a->max_triggers = $3; $$ = (Node*)a; }
    | _MAX PROCEDURE ICONST { AlterdbStmt* a = alter_db(2048); a->max_procs = $3; $$ = (Node*)a; }
    | _MAX PACKAGE ICONST { AlterdbStmt* a = alter_db(4096); a->max_packages = $3; $$ = (Node*)a; }
    | _MAX TYPE ICONST { AlterdbStmt* a = alter_db(8192); a->max_types = $3; $$ = (Node*)a; }
    | _MAX JOB ICONST { AlterdbStmt* a = alter_db(16384); a->max_jobs = $3; $$ = (Node*)a; }
    | COMMENT SCONST { AlterdbStmt* a = alter_db(8); a->comment = $2; $$ = (Node*)a; }
    ;

DropdbStmt:
      DROP DATABASE opt_if_exists database_name
        {
            DropStmt* d = makeNode(DropStmt, T_DropStmt);
            d->kind = 1; d->if_exists = (uint8_t)$3; d->name = $4; $$ = (Node*)d;
        }
    ;

ClusterStmt:
      ALTER TABLE name_space CLUSTER BY name_list
        { MK(ClusterStmt, c, @$); c->table = $3; c->cols = $6; $$ = (Node*)c; }
    ;

AnalyzeStmt:
      ANALYZE TABLE name_space COMPUTE STATISTICS opt_analyze_for
        {
            AnalyzeStmt* a = (AnalyzeStmt*)$6;
            set_loc(a, @$); a->table = $3; $$ = (Node*)a;
        }
    | ANALYZE TABLE TypeName { MK(ColumnDef, c, @$); c->type = (Typenam*)$3; $$ = (Node*)c; }
    ;

opt_analyze_for:
      %empty { AnalyzeStmt* a = makeNode(AnalyzeStmt, T_AnalyzeStmt); a->scope = 1; $$ = (Node*)a; }
    | FOR ALL COLUMNS { AnalyzeStmt* a = makeNode(AnalyzeStmt, T_AnalyzeStmt); a->scope = 1; $$ = (Node*)a; }
    | FOR COLUMNS '(' name_list ')'
        { AnalyzeStmt* a = makeNode(AnalyzeStmt, T_AnalyzeStmt); a->scope = 1; a->cols = $4; $$ = (Node*)a; }
    ;

VacuumStmt:
      VACUUM opt_verbose opt_analyze
        { MK(VacuumStmt, v, @$); v->verbose = (uint8_t)$2; v->analyze = (uint8_t)$3; $$ = (Node*)v; }
    | VACUUM opt_verbose opt_analyze name_space opt_va_list
        {
            MK(VacuumStmt, v, @$);
            v->verbose = (uint8_t)$2; v->analyze = (uint8_t)$3; v->table = $4; v->cols = $5; $$ = (Node*)v;
        }
    ;

opt_verbose:
      VERBOSE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

opt_analyze:
      ANALYZE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

opt_va_list:
      '(' va_list ')' { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

va_list:
      name { $$ = lcons($1, nullptr); }
    | va_list ',' name { $$ = lappend($1, $3); }
    ;

ExplainStmt:
      EXPLAIN opt_verbose dml_stmt
        { ExplainStmt* e = makeNode(ExplainStmt, T_ExplainStmt); e->verbose = (uint8_t)$2; e->stmt = $3; $$ = (Node*)e; }
    ;

/* ---- links, synonyms, materialised views, sequences, triggers ---- */

CreateLinkStmt:
      Cre_Rep PUBLIC DATABASE LINK name CONNECT TO Sconst USER SCONST passwd_clause USING SCONST
        { $$ = make_link(1, $5, nullptr, $8, $10, $11, $13); }
    | Cre_Rep PUBLIC DATABASE LINK name CONNECT TO Sconst USER SCONST passwd_clause
        { $$ = make_link(1, $5, nullptr, $8, $10, $11, nullptr); }
    | Cre_Rep PUBLIC DATABASE LINK name FOR name CONNECT TO Sconst USER SCONST passwd_clause USING SCONST
        { $$ = make_link(1, $5, $7, $10, $12, $13, $15); }
    | Cre_Rep PUBLIC DATABASE LINK name FOR name USER SCONST passwd_clause USING SCONST
        { $$ = make_link(1, $5, $7, nullptr, $9, $10, $12); }
    | CREATE DATABASE LINK name FOR name USER SCONST passwd_clause USING SCONST
        { $$ = make_link(0, $4, $6, nullptr, $8, $9, $11); }
    | CREATE DATABASE LINK name CONNECT TO Sconst USER SCONST passwd_clause
        { $$ = make_link(0, $4, nullptr, $7, $9, $10, nullptr); }
    | CREATE DATABASE LINK name CONNECT TO Sconst USER SCONST passwd_clause USING SCONST
        { $$ = make_link(0, $4, nullptr, $7, $9, $10, $12); }
    | CREATE DATABASE LINK name FOR name CONNECT TO Sconst USER SCONST passwd_clause USING SCONST
        { $$ = make_link(0, $4, $6, $9, $11, $12, $14); }
    ;

passwd_clause: IDENTIFIED BY Sconst { $$ = db_text_to_utf8($3); } ;

DropLinkStmt:
      DROP DATABASE LINK name { MK(DropStmt, d, @$); d->kind = 14; d->name = $4; $$ = (Node*)d; }
    ;

CreateSynonymStmt:
      Cre_Rep SYNONYM name_space FOR name_space
        {
            CreateSynonymStmt* c = makeNode(CreateSynonymStmt, T_CreateSynonymStmt);
            c->mode = $1; c->name = $3; c->target = $5; $$ = (Node*)c;
        }
    | Cre_Rep PUBLIC SYNONYM name_space FOR name_space
        {
            CreateSynonymStmt* c = makeNode(CreateSynonymStmt, T_CreateSynonymStmt);
            c->mode = $1; c->name = $4; c->target = $6; c->is_public = 1; $$ = (Node*)c;
        }
    ;

DropSynonymStmt:
      DROP SYNONYM name_space { MK(DropStmt, d, @$); d->kind = 15; d->name = $3; $$ = (Node*)d; }
    | DROP PUBLIC SYNONYM name_space { MK(DropStmt, d, @$); d->kind = 16; d->name = $4; $$ = (Node*)d; }
    ;

CreateMViewStmt:
      CREATE MATERIALIZED VIEW name_space opt_exist_tab opt_column_list opt_phyical_props opt_build_mode refresh_mode start_time period opt_rewrite AS SelectStmt opt_comment
        { $$ = make_mview($4, $5, $6, $7, $8, $9, $10, $11, $12, $14, $15, @$); }
    | CREATE SNAPSHOT name_space opt_exist_tab opt_column_list opt_phyical_props opt_build_mode refresh_mode start_time period opt_rewrite AS SelectStmt opt_comment
        { $$ = make_mview($3, $4, $5, $6, $7, $8, $9, $10, $11, $13, $14, @$); }
    ;

DropMViewStmt:
      DROP MATERIALIZED VIEW name_space opt_keep_tab
        { MK(DropStmt, d, @$); d->kind = 17; d->name = $4; d->keep_table = (uint8_t)$5; $$ = (Node*)d; }
    | DROP SNAPSHOT name_space opt_keep_tab
        { MK(DropStmt, d, @$); d->kind = 17; d->name = $3; d->keep_table = (uint8_t)$4; $$ = (Node*)d; }
    ;

opt_exist_tab:
      %empty { $$ = 0; }
    | ON PREBUILT TABLE { $$ = 1; }
    | ON PREBUILT TABLE WITHOUT REDUCED PRECISION { $$ = 1; }
    | ON PREBUILT TABLE WITH REDUCED PRECISION { $$ = 2; }
    ;

opt_build_mode:
      %empty { $$ = 0; }
    | BUILD IMMEDIATE { $$ = 1; }
    | BUILD DEFERRED { $$ = 0; }
    ;

refresh_mode:
      %empty { $$ = 0; }
    | REFRESH FORCE { $$ = 0; }
    | REFRESH FORCE ON DEMAND { $$ = 0; }
    | REFRESH FORCE ON COMMIT { $$ = 1; }
    | REFRESH FAST { $$ = 16; }
    | REFRESH FAST ON DEMAND { $$ = 16; }
    | REFRESH FAST ON COMMIT { $$ = 17; }
    | REFRESH COMPLETE { $$ = 32; }
    | REFRESH FORCE WITH PRIMARY KEY { $$ = 0; }
    | REFRESH FORCE ON DEMAND WITH PRIMARY KEY { $$ = 0; }
    | REFRESH FORCE ON COMMIT WITH PRIMARY KEY { $$ = 1; }
    | REFRESH FAST WITH PRIMARY KEY { $$ = 16; }
    | REFRESH FAST ON DEMAND WITH PRIMARY KEY { $$ = 16; }
    | REFRESH FAST ON COMMIT WITH PRIMARY KEY { $$ = 17; }
    | REFRESH COMPLETE WITH PRIMARY KEY { $$ = 32; }
    | REFRESH FORCE ON DEMAND WITH _ROWID { $$ = 256; }
    | REFRESH FORCE ON COMMIT WITH _ROWID { $$ = 257; }
    | REFRESH FAST WITH _ROWID { $$ = 272; }
    | REFRESH FAST ON DEMAND WITH _ROWID { $$ = 272; }
    | REFRESH FAST ON COMMIT WITH _ROWID { $$ = 273; }
    | REFRESH COMPLETE WITH _ROWID { $$ = 288; }
    ;

start_time:
      %empty { $$ = (char*)"NOW"; }
    | START WITH Sconst { $$ = db_text_to_utf8($3); }
    ;

period:
      %empty { $$ = 0; }
    | PERIOD ICONST dt_unit { $$ = mview_period($2, $3, @$); }
    ;

opt_rewrite:
      %empty { $$ = 0; }
    | DISABLE QUERY REWRITE { $$ = 0; }
    | ENABLE QUERY REWRITE { $$ = 1; }
    | ENABLE GLOBAL QUERY REWRITE { $$ = 2; }
    ;

opt_keep_tab:
      %empty { $$ = 0; }
    | KEEP TABLE { $$ = 1; }
    ;

CreateSeqStmt:
      CREATE SEQUENCE opt_if_not_exists name_space OptSeqList opt_comment
        {
            CreateSeqStmt* c = makeNode(CreateSeqStmt, T_CreateSeqStmt);
            c->if_not_exists = (uint8_t)$3; c->name = $4; c->options = $5; c->comment = $6; $$ = (Node*)c;
        }
    ;

AlterSeqStmt:
      ALTER SEQUENCE name_space OptSeqList
        { AlterSeqStmt* a = makeNode(AlterSeqStmt, T_AlterSeqStmt); a->name = $3; a->options = $4; $$ = (Node*)a; }
    ;

OptSeqList:
      OptSeqList OptSeqElem { $$ = lappend($1, $2); }
    | %empty { $$ = nullptr; }
    ;

OptSeqElem:
      INCREMENT BY var_value { $$ = seq_option(1, $3); }
    | MAXVALUE var_value { $$ = seq_option(2, $2); }
    | NOMAXVALUE { $$ = seq_option(3, nullptr); }
    | MINVALUE var_value { $$ = seq_option(4, $2); }
    | NOMINVALUE { $$ = seq_option(5, nullptr); }
    | START WITH var_value { $$ = seq_option(6, $3); }
    | CYCLE { $$ = seq_option(7, nullptr); }
    | NOCYCLE { $$ = seq_option(8, nullptr); }
    | NO CYCLE { $$ = seq_option(8, nullptr); }
    | CACHE var_value { $$ = seq_option(9, $2); }
    | NOCACHE { $$ = seq_option(10, "1"); }
    | ORDER { $$ = seq_option(11, nullptr); }
    | NOORDER { $$ = seq_option(12, nullptr); }
    ;

DropSeqStmt:
      DROP SEQUENCE opt_if_exists name_space alter_behavior
        {
            MK(DropStmt, d, @$);
            d->kind = 5; d->if_exists = (uint8_t)$3; d->name = $4; d->cascade = $5 == TK_CASCADE; $$ = (Node*)d;
        }
    ;

CreateTrigStmt:
      Cre_Rep TRIGGER opt_if_not_exists name_space TriggerActionTime TriggerEvents ON name_space OptTrggParamAlias TriggerForSpec { THD->pl_text = 1; } opt_trig_cond opt_comment opt_trig_var_def StmtBlock opt_name_space
        {
            MK(CreateTrigStmt, t, @$);
            TriggerEvent* ev = (TriggerEvent*)$6;
            TriggerAlias* al = (TriggerAlias*)$9;
            StmtBlock* b = (StmtBlock*)$15;
            t->mode = $1; t->language = "PLSQL"; t->if_not_exists = (uint8_t)$3; t->name = $4; t->table = $8;
            t->obj_kind = "TABLE_OR_VIEW"; t->time = $5; t->events = ev->events; t->update_cols = ev->cols;
            t->new_alias = al->new_alias; t->old_alias = al->old_alias; t->row = $10; t->when = $12;
            t->comment = $13; t->decls = $14; t->stmts = b->stmts; t->handlers = b->handlers; b->handlers = nullptr;
            if ($16) check_end_name($4, $16, 579, @$);
            $$ = (Node*)t;
        }
    | Cre_Rep TRIGGER opt_if_not_exists name_space AFTER LOGON ON DATABASE { THD->pl_text = 1; } opt_comment opt_trig_var_def StmtBlock opt_name_space
        {
            MK(CreateTrigStmt, t, @$);
            StmtBlock* b = (StmtBlock*)$12;
            t->mode = $1; t->language = "PLSQL"; t->if_not_exists = (uint8_t)$3; t->name = $4;
            t->obj_kind = "DATABASE"; t->time = 4; t->events = 8; t->comment = $10; t->decls = $11;
            t->stmts = b->stmts; t->handlers = b->handlers; b->handlers = nullptr;
            if ($13) check_end_name($4, $13, 579, @$);
            $$ = (Node*)t;
        }
    ;

OptTrggParamAlias:
      %empty { $$ = trigger_alias(nullptr, nullptr); }
    | REFERENCING NEW AS ColId { $$ = trigger_alias($4, nullptr); }
    | REFERENCING OLD AS ColId { $$ = trigger_alias(nullptr, $4); }
    | REFERENCING NEW AS ColId OLD AS ColId { $$ = trigger_alias($4, $7); }
    | REFERENCING OLD AS ColId NEW AS ColId { $$ = trigger_alias($7, $4); }
    ;

opt_trig_cond:
      %empty { $$ = nullptr; }
    | WHEN bool_expr { $$ = $2; }
    ;

opt_trig_var_def:
      %empty { $$ = nullptr; }
    | DECLARE VarDefList { $$ = $2; }
    ;

TriggerActionTime:
      BEFORE { $$ = 1; }
    | AFTER { $$ = 4; }
    | INSTEAD OF { $$ = 2; }
    ;

TriggerEvents:
      TriggerOneEvent { $$ = $1; }
    | TriggerEvents OR TriggerOneEvent
        {
            TriggerEvent* a = (TriggerEvent*)$1;
            TriggerEvent* b = (TriggerEvent*)$3;
            if (a->events & b->events) parse_error_at(@$, 580);
            a->events |= b->events; a->cols = lconc(a->cols, b->cols); $$ = $1;
        }
    ;

TriggerOneEvent:
      INSERT { $$ = trigger_event(1, nullptr); }
    | _DELETE { $$ = trigger_event(4, nullptr); }
    | UPDATE { $$ = trigger_event(2, nullptr); }
    | UPDATE OF name_list { $$ = trigger_event(2, $3); }
    | UPDATE OF '(' name_list ')' { $$ = trigger_event(2, $4); }
    ;

TriggerForSpec:
      %empty { $$ = 2; }
    | FOR EACH ROW { $$ = 1; }
    | FOR STATEMENT { $$ = 2; }
    ;

DropTrigStmt:
      DROP TRIGGER opt_if_exists name_space
        { MK(DropStmt, d, @$); d->kind = 10; d->if_exists = (uint8_t)$3; d->name = $4; $$ = (Node*)d; }
    ;

/* ---- FETCH, sessions, GRANT and REVOKE, indexes, vocabularies, LOBs, RENAME, notifications ---- */

FetchStmt:
      FETCH name opt_bulk opt_into_list opt_limit
        {
            MK(FetchStmt, f, @$);
            f->cursor = $2; f->bulk = (uint8_t)$3; f->into_list = $4; f->limit = $5; $$ = (Node*)f;
        }
    | FETCH integer FROM name { MK(FetchStmt, f, @$); f->rows = $2; f->cursor = $4; $$ = (Node*)f; }
    ;

DropSessionStmt:
      DROP SESSION ICONST { MK(DropSessionStmt, d, @$); d->session = $3; $$ = (Node*)d; }
    | DROP SESSION ICONST IMMEDIATE { MK(DropSessionStmt, d, @$); d->session = $3; d->immediate = 1; $$ = (Node*)d; }
    ;

AbortSessionStmt: _ABORT SESSION ICONST { MK(AbortSessionStmt, a, @$); a->session = $3; $$ = (Node*)a; } ;

GrantStmt:
      GRANT privileges ON name_space TO grantee_list opt_with_grant
        { $$ = make_acl(1, $7, $2, 0, $4, nullptr, nullptr, $6, 0); }
    | GRANT privileges ON TABLE name_space TO grantee_list opt_with_grant
        { $$ = make_acl(1, $8, $2, 5, $5, nullptr, nullptr, $7, 0); }
    | GRANT privileges ON VIEW name_space TO grantee_list opt_with_grant
        { $$ = make_acl(1, $8, $2, 9, $5, nullptr, nullptr, $7, 0); }
    | GRANT privileges ON PROCEDURE name_space TO grantee_list opt_with_grant
        { $$ = make_acl(1, $8, $2, 7, $5, nullptr, nullptr, $7, 0); }
    | GRANT privileges ON SEQUENCE name_space TO grantee_list opt_with_grant
        { $$ = make_acl(1, $8, $2, 8, $5, nullptr, nullptr, $7, 0); }
    | GRANT sys_privileges _IN SCHEMA name TO grantee_list opt_with_grant
        { $$ = make_acl(1, $8, 0, 0, nullptr, $5, $2, $7, 0); }
    | GRANT sys_privileges TO grantee_list opt_with_grant
        { $$ = make_acl(1, $5, 0, 0, nullptr, nullptr, $2, $4, 0); }
    | GRANT operation_commalist '(' name_list ')' ON name_space TO grantee_list opt_with_grant
        { $$ = make_attr_acl(1, $10, $2, $4, $7, $9, 0); }
    | GRANT operation_commalist '(' name_list ')' ON TABLE name_space TO grantee_list opt_with_grant
        { $$ = make_attr_acl(1, $11, $2, $4, $8, $10, 0); }
    ;

privileges:
      ALL PRIVILEGES { $$ = -1; }
    | ALL { $$ = -1; }
    | operation_commalist { $$ = $1; }
    ;

sys_privileges:
      sys_privilege { $$ = lcons($1, nullptr); }
    | sys_privileges ',' sys_privilege { $$ = lappend($1, $3); }
    ;

sys_privilege:
      DBA { $$ = sys_priv(8388607, 0); }
    | SSO { $$ = sys_priv(1073741824, 0); }
    | AUDITOR { $$ = sys_priv(268435456, 0); }
    | BACKUP DATABASE { $$ = sys_priv(2048, 0); }
    | BACKUP { $$ = sys_priv(2048, 0); }
    | RESTORE { $$ = sys_priv(4096, 0); }
    | RESTORE DATABASE { $$ = sys_priv(4096, 0); }
    | TRACE { $$ = sys_priv(524288, 0); }
    | sys_operation obj_type { $$ = sys_priv($1, $2); }
    ;

sys_operation:
      CREATE { $$ = 128; }
    | CREATE ANY { $$ = 256; }
    | ALTER ANY { $$ = 512; }
    | DROP ANY { $$ = 1024; }
    | SELECT ANY { $$ = 1; }
    | INSERT ANY { $$ = 4; }
    | UPDATE ANY { $$ = 2; }
    | _DELETE ANY { $$ = 8; }
    | EXECUTE ANY { $$ = 32; }
    | REFERENCES ANY { $$ = 16; }
    | VACUUM ANY { $$ = 8192; }
    | ENCRYPT ANY { $$ = 131072; }
    ;

obj_type:
      DATABASE { $$ = 1; }
    | SCHEMA { $$ = 4; }
    | TABLE { $$ = 5; }
    | SEQUENCE { $$ = 8; }
    | INDEX { $$ = 10; }
    | VIEW { $$ = 9; }
    | PROCEDURE { $$ = 7; }
    | PACKAGE { $$ = 18; }
    | TRIGGER { $$ = 11; }
    | TABLESPACE { $$ = 2; }
    | UNDO SEGMENT { $$ = 3; }
    | DATABASE LINK { $$ = 12; }
    | REPLICATION { $$ = 13; }
    | SNAPSHOT { $$ = 14; }
    | SYNONYM { $$ = 15; }
    | PUBLIC SYNONYM { $$ = 35; }
    | USER { $$ = 16; }
    | ROLE { $$ = 17; }
    | JOB { $$ = 22; }
    | _DIR { $$ = 20; }
    | OBJECT { $$ = 19; }
    ;

grantee_list:
      grantee { $$ = lcons($1, nullptr); }
    | grantee_list ',' grantee { $$ = lappend($1, $3); }
    ;

grantee:
      ROLE UserId { Grantee* g = makeNode(Grantee, T_Grantee); g->kind = 'R'; g->name = $2; $$ = (Node*)g; }
    | UserId { Grantee* g = makeNode(Grantee, T_Grantee); g->kind = 'U'; g->name = $1; $$ = (Node*)g; }
    ;

opt_with_grant:
      WITH GRANT OPTION { $$ = 1; }
    | %empty { $$ = 0; }
    ;

RevokeStmt:
      REVOKE privileges ON name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 0, $4, nullptr, nullptr, $6, $7 == TK_CASCADE); }
    | REVOKE GRANT OPTION FOR privileges ON name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 1, $5, 0, $7, nullptr, nullptr, $9, $10 == TK_CASCADE); }
    | REVOKE privileges ON TABLE name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 5, $5, nullptr, nullptr, $7, $8 == TK_CASCADE); }
    | REVOKE privileges ON VIEW name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 9, $5, nullptr, nullptr, $7, $8 == TK_CASCADE); }
    | REVOKE privileges ON PROCEDURE name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 7, $5, nullptr, nullptr, $7, $8 == TK_CASCADE); }
    | REVOKE privileges ON PACKAGE name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 18, $5, nullptr, nullptr, $7, $8 == TK_CASCADE); }
    | REVOKE privileges ON SEQUENCE name_space FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, $2, 8, $5, nullptr, nullptr, $7, $8 == TK_CASCADE); }
    | REVOKE GRANT OPTION FOR sys_privileges FROM grantee_list alter_behavior
        { $$ = make_acl(0, 1, 0, 0, nullptr, nullptr, $5, $7, $8 == TK_CASCADE); }
    | REVOKE sys_privileges FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, 0, 0, nullptr, nullptr, $2, $4, $5 == TK_CASCADE); }
    | REVOKE sys_privileges _IN SCHEMA name FROM grantee_list alter_behavior
        { $$ = make_acl(0, 0, 0, 0, nullptr, $5, $2, $7, $8 == TK_CASCADE); }
    | REVOKE GRANT OPTION FOR sys_privileges _IN SCHEMA name FROM grantee_list alter_behavior
        { $$ = make_acl(0, 1, 0, 0, nullptr, $8, $5, $10, $11 == TK_CASCADE); }
    | REVOKE operation_commalist '(' name_list ')' ON name_space FROM grantee_list alter_behavior
        { $$ = make_attr_acl(0, 0, $2, $4, $7, $9, $10 == TK_CASCADE); }
    | REVOKE GRANT OPTION FOR operation_commalist '(' name_list ')' ON name_space FROM grantee_list alter_behavior
        { $$ = make_attr_acl(0, 1, $5, $7, $10, $12, $13 == TK_CASCADE); }
    | REVOKE operation_commalist '(' name_list ')' ON TABLE name_space FROM grantee_list alter_behavior
        { $$ = make_attr_acl(0, 0, $2, $4, $8, $10, $11 == TK_CASCADE); }
    ;

IndexStmt:
      CREATE opt_unique INDEX opt_if_not_exists index_name ON name_space '(' index_params ')' index_type_opt ftidx_opt opt_idx_parti opt_online parallel_opt2 opt_wait
        {
            IndexStmt* i = makeNode(IndexStmt, T_IndexStmt);
            i->unique = (uint8_t)$2; i->if_not_exists = (uint8_t)$4; i->name = $5; i->table = $7; i->elems = $9;
            i->type = $11;
            if ($12) {
                FtIndexOpts* f = (FtIndexOpts*)$12;
                i->vocable = f->vocable; i->filter = f->filter; i->lexer = f->lexer; i->vocable_count = f->count;
            }
            IndexPartiProp* p = (IndexPartiProp*)$13;
            i->scope = p->scope; i->parti = p->parti; i->subparti = p->subparti;
            i->online = (uint8_t)$14;
            i->parallel = (int32_t)((uint32_t)$15 & 0xFFFF); i->parallel2 = (int16_t)((uint32_t)$15 >> 16);
            i->wait = $16; $$ = (Node*)i;
        }
    ;

opt_unique:
      %empty { $$ = 0; }
    | UNIQUE { $$ = 1; }
    ;

index_type_opt:
      %empty { $$ = (char*)"DEFAULT"; }
    | INDEXTYPE IS ColId { $$ = $3; }
    ;

ftidx_opt:
      %empty { $$ = nullptr; }
    | full_index_opts { $$ = $1; }
    ;

full_index_opts:
      full_index_opt_item { $$ = $1; }
    | full_index_opts full_index_opt_item
        {
            FtIndexOpts* a = (FtIndexOpts*)$1;
            FtIndexOpts* b = (FtIndexOpts*)$2;
            if (b->vocable) a->vocable = b->vocable;
            if (b->filter) a->filter = b->filter;
            if (b->lexer) a->lexer = b->lexer;
            if (b->count) a->count = b->count;
            $$ = $1;
        }
    ;

full_index_opt_item:
      USING VOCABLE TABLE Sconst { FtIndexOpts* f = ft_opts(); f->vocable = db_text_to_utf8($4); $$ = f; }
    | FOR EVERY ICONST VOCABLE { FtIndexOpts* f = ft_opts(); f->count = $3; $$ = f; }
    | USING FILTER Sconst { FtIndexOpts* f = ft_opts(); f->filter = db_text_to_utf8($3); $$ = f; }
    | USING LEXER Sconst { FtIndexOpts* f = ft_opts(); f->lexer = db_text_to_utf8($3); $$ = f; }
    ;

index_params:
      index_params ',' index_elem { $$ = lappend($1, $3); }
    | index_elem { $$ = lcons($1, nullptr); }
    ;

index_elem:
      ColId opt_index_order { IndexElem* e = makeNode(IndexElem, T_IndexElem); e->name = $1; e->desc = $2; $$ = (Node*)e; }
    | func_name '(' expr_list ')' opt_index_order
        {
            IndexElem* e = makeNode(IndexElem, T_IndexElem);
            e->name = $1; e->args = $3; e->desc = $5; $$ = (Node*)e;
        }
    ;

opt_index_order:
      %empty { $$ = 0; }
    | _ASC { $$ = 0; }
    | DESC { $$ = 1; }
    ;

opt_online:
      %empty { $$ = 0; }
    | ONLINE { $$ = 1; }
    | OFFLINE { $$ = 0; }
    ;

opt_idx_parti:
      %empty { $$ = idx_parti(-1, nullptr, nullptr); }
    | LOCAL { $$ = idx_parti(0, nullptr, nullptr); }
    | GLOBAL opt_partitioning_clause opt_subpartitioning_clause { $$ = idx_parti(1, $2, $3); }
    ;

LoadVocableStmt: LOAD VOCABLE TABLE SCONST { MK(LoadVocableStmt, l, @$); l->name = $4; $$ = (Node*)l; } ;

CompileVocableStmt:
      RECOMPILE VOCABLE TABLE SCONST { MK(CompileVocableStmt, c, @$); c->name = $4; $$ = (Node*)c; }
    | RECOMPILE VOCABLE TABLE SCONST AUTO LOAD
        { MK(CompileVocableStmt, c, @$); c->name = $4; c->auto_load = 1; $$ = (Node*)c; }
    ;

GetLobStmt:
      GET LOB Sconst OFFSET ICONST LIMIT ICONST
        { MK(GetLobStmt, g, @$); g->ref = $3; g->offset = $5; g->limit = $7; $$ = (Node*)g; }
    ;

AlterIndexStmt:
      ALTER INDEX name_space ADD PARTITION ColId VALUES '(' parti_values ')' opt_wait
        { $$ = alter_index($3, 7, $11, $6, 2, $9, nullptr); }
    | ALTER INDEX name_space ADD PARTITION ColId VALUES LESS THAN '(' parti_values ')' opt_wait
        { $$ = alter_index($3, 7, $13, $6, 1, $11, nullptr); }
    | ALTER INDEX name_space SLOW MODIFY ON opt_wait { $$ = alter_index($3, 17, $7, nullptr, 0, nullptr, nullptr); }
    | ALTER INDEX name_space SLOW MODIFY OFF opt_wait { $$ = alter_index($3, 18, $7, nullptr, 0, nullptr, nullptr); }
    | ALTER INDEX name_space RENAME TO name opt_wait { $$ = alter_index($3, 22, $7, nullptr, 0, nullptr, $6); }
    ;

DropIdxStmt:
      DROP INDEX opt_if_exists name_space
        { MK(DropStmt, d, @$); d->kind = 8; d->if_exists = (uint8_t)$3; d->name = $4; $$ = (Node*)d; }
    ;

ExtendStmt:
      EXTEND INDEX index_name opt_where_clause
        { ExtendStmt* e = makeNode(ExtendStmt, T_ExtendStmt); e->index = $3; e->cond = $4; $$ = (Node*)e; }
    ;

ReindexStmt:
      REINDEX name_space opt_force opt_fast opt_online parallel_opt2 opt_wait
        { $$ = make_reindex(1, $2, nullptr, $3, $4, $5, $6, $7); }
    | REINDEX name_space '.' '*' opt_force opt_fast opt_online parallel_opt2 opt_wait
        { $$ = make_reindex(2, $2, nullptr, $5, $6, $7, $8, $9); }
    | REINDEX name_space PARTITION name_space opt_force opt_fast opt_online parallel_opt2 opt_wait
        { $$ = make_reindex(1, $2, $4, $5, $6, $7, $8, $9); }
    ;

opt_fast:
      FAST { $$ = 1; }
    | %empty { $$ = 0; }
    ;

RenameStmt:
      ALTER TABLE name_space RENAME opt_column opt_name TO name alter_behavior
        {
            RenameStmt* r = makeNode(RenameStmt, T_RenameStmt);
            r->table = $3; r->old_name = $6; r->new_name = $8; r->cascade = $9 == TK_CASCADE; $$ = (Node*)r;
        }
    ;

opt_name:
      name { $$ = $1; }
    | %empty { $$ = nullptr; }
    ;

NotifyStmt:
      NOTIFY name_space { NotifyStmt* n = makeNode(NotifyStmt, T_NotifyStmt); n->channel = $2; $$ = (Node*)n; }
    | NOTIFY name_space Sconst
        {
            NotifyStmt* n = makeNode(NotifyStmt, T_NotifyStmt);
            n->channel = $2; n->payload = db_text_to_utf8($3); $$ = (Node*)n;
        }
    ;

ListenStmt: LISTEN name_space { ListenStmt* l = makeNode(ListenStmt, T_ListenStmt); l->channel = $2; $$ = (Node*)l; } ;

UnlistenStmt:
      UNLISTEN name_space { ListenStmt* l = makeNode(ListenStmt, T_UnlistenStmt); l->channel = $2; $$ = (Node*)l; }
    | UNLISTEN '*' { ListenStmt* l = makeNode(ListenStmt, T_UnlistenStmt); l->channel = (char*)"*"; $$ = (Node*)l; }
    ;

/* ---- debugging, backup, restore, import, encryption ---- */

DisassembleStmt:
      DISASSEMBLE name_space { DisassembleStmt* d = makeNode(DisassembleStmt, T_DisassembleStmt); d->name = $2; $$ = (Node*)d; }
    ;

TraceStmt:
      TRACE _BEGIN { $$ = make_trace(1); }
    | TRACE _END { $$ = make_trace(2); }
    | TRACE SESSION ICONST { TraceStmt* t = (TraceStmt*)make_trace(3); t->session = $3; $$ = (Node*)t; }
    | TRACE STEP { $$ = make_trace(4); }
    | TRACE NEXT { $$ = make_trace(5); }
    | TRACE _OUT { $$ = make_trace(6); }
    | TRACE _OUT BREAK { $$ = make_trace(7); }
    | TRACE RUN { $$ = make_trace(8); }
    | TRACE RUN BREAK { $$ = make_trace(9); }
    | TRACE RUN TO ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(10); t->routine = $6; t->pos = $4 << 16; $$ = (Node*)t; }
    | TRACE RUN TO ICONST ':' ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(10); t->routine = $8; t->pos = trace_pos($4, $6); $$ = (Node*)t; }
    | TRACE BREAK { $$ = make_trace(11); }
    | TRACE CONTINUE { $$ = make_trace(12); }
    | TRACE STOP { $$ = make_trace(13); }
    | TRACE ADD BREAK ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(14); t->routine = $6; t->pos = $4 << 16; $$ = (Node*)t; }
    | TRACE ADD BREAK ICONST ':' ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(14); t->routine = $8; t->pos = trace_pos($4, $6); $$ = (Node*)t; }
    | TRACE DROP BREAK ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(15); t->routine = $6; t->pos = $4 << 16; $$ = (Node*)t; }
    | TRACE DROP BREAK ICONST ':' ICONST OF name_space
        { TraceStmt* t = (TraceStmt*)make_trace(15); t->routine = $8; t->pos = trace_pos($4, $6); $$ = (Node*)t; }
    | TRACE SET ident TO AexprConst
        { TraceStmt* t = (TraceStmt*)make_trace(17); t->var = $3; t->value = $5; $$ = (Node*)t; }
    | TRACE GET watch_list { TraceStmt* t = (TraceStmt*)make_trace(18); t->watch = $3; $$ = (Node*)t; }
    ;

watch_list:
      b_expr { $$ = lcons($1, nullptr); }
    | watch_list ',' b_expr { $$ = lappend($1, $3); }
    ;

BackupStmt:
      _EXPORT DATABASE opt_trans_range opt_encryptor opt_compress parallel_opt
        { $$ = make_backup(6, nullptr, $3, nullptr, $4, $5, $6); }
    | _EXPORT TABLE name_space opt_trans_range opt_encryptor opt_compress parallel_opt
        { $$ = make_backup(7, $3, $4, nullptr, $5, $6, $7); }
    | BACKUP opt_backup_level opt_increment opt_path opt_online opt_encryptor opt_compress parallel_opt all_node
        {
            BackupStmt* b = (BackupStmt*)make_backup($2, nullptr, nullptr, $4, $6, $7, $8);
            b->increment = (uint8_t)$3; b->online = (uint8_t)$5; b->all_nodes = (uint8_t)$9; $$ = (Node*)b;
        }
    | BACKUP opt_backup_level2 name_space opt_path opt_encryptor opt_compress all_node
        {
            BackupStmt* b = (BackupStmt*)make_backup($2, $3, nullptr, $4, $5, $6, 0);
            b->all_nodes = (uint8_t)$7; $$ = (Node*)b;
        }
    ;

opt_backup_level:
      SYSTEM { $$ = 0; }
    | DATABASE { $$ = 1; }
    ;

opt_backup_level2:
      USER { $$ = 2; }
    | SCHEMA { $$ = 3; }
    | TABLE { $$ = 4; }
    ;

all_node:
      %empty { $$ = 0; }
    | ALL NODE { $$ = 1; }
    ;

opt_trans_range:
      %empty { $$ = trans_range(0, -1); }
    | TRANSACTION BETWEEN ICONST AND ICONST { $$ = trans_range($3, $5); }
    | TRANSACTION BETWEEN ICONST AND FCONST { $$ = trans_range($3, atoi8($5)); }
    | TRANSACTION BETWEEN FCONST AND ICONST { $$ = trans_range(atoi8($3), $5); }
    | TRANSACTION BETWEEN FCONST AND FCONST { $$ = trans_range(atoi8($3), atoi8($5)); }
    ;

opt_increment:
      %empty { $$ = 0; }
    | ALL { $$ = 0; }
    | INCREMENT { $$ = 1; }
    ;

opt_path:
      TO Sconst { $$ = backup_path(0, $2); }
    | APPEND TO Sconst { $$ = backup_path(1, $3); }
    ;

ImportStmt:
      IMPORT op_append_mode TABLE name_space FROM STREAM opt_import_mode
        { ImportStmt* i = make_import(5, $4); i->append_mode = $2; i->import_mode = $7; $$ = (Node*)i; }
    | IMPORT op_append_mode TABLE name_space FROM STREAM RECORDS DELIMITED BY terminated_chars FIELDS TERMINATED BY terminated_chars opt_import_mode
        {
            ImportStmt* i = make_import(5, $4);
            i->append_mode = $2; i->rec_delim = $10; i->field_term = $14; i->import_mode = $15; $$ = (Node*)i;
        }
    | IMPORT op_append_mode TABLE name_space FROM SelectStmt
        { ImportStmt* i = make_import(5, $4); i->append_mode = $2; i->query = (SelectStmt*)$6; $$ = (Node*)i; }
    | IMPORT op_append_mode TABLE name_space '(' columnList ')' FROM SelectStmt
        {
            ImportStmt* i = make_import(5, $4);
            i->append_mode = $2; i->cols = $6; i->query = (SelectStmt*)$9; $$ = (Node*)i;
        }
    | RESTORE SYSTEM FROM Sconst opt_encryptor opt_until_time parallel_opt
        {
            ImportStmt* i = (ImportStmt*)$6;
            i->kind = 0; i->path = db_text_to_utf8($4); i->encryptor = $5; i->parallel = $7; $$ = (Node*)i;
        }
    | RESTORE DATABASE name_space FROM Sconst opt_encryptor opt_reindex parallel_opt all_node
        {
            ImportStmt* i = make_import(1, $3);
            i->path = db_text_to_utf8($5); i->encryptor = $6; i->reindex = (uint8_t)$7; i->parallel = $8;
            i->all_nodes = (uint8_t)$9; $$ = (Node*)i;
        }
    | RESTORE opt_restore_level name_space opt_rename FROM Sconst opt_encryptor parallel_opt opt_reindex all_node
        {
            ImportStmt* i = make_import($2, $3);
            i->new_name = $4; i->path = db_text_to_utf8($6); i->encryptor = $7; i->parallel = $8;
            i->reindex = (uint8_t)$9; i->all_nodes = (uint8_t)$10; $$ = (Node*)i;
        }
    | RESTORE ALL TABLE FROM Sconst opt_encryptor parallel_opt
        {
            ImportStmt* i = make_import(2, nullptr);
            i->path = db_text_to_utf8($5); i->encryptor = $6; i->parallel = $7; $$ = (Node*)i;
        }
    | LOAD op_append_mode TABLE name_space FROM STREAM parallel_opt2
        { ImportStmt* i = make_import(6, $4); i->append_mode = $2; i->parallel = $7; $$ = (Node*)i; }
    | LOAD op_append_mode TABLE name_space FROM STREAM RECORDS DELIMITED BY terminated_chars FIELDS TERMINATED BY terminated_chars parallel_opt2
        {
            ImportStmt* i = make_import(6, $4);
            i->append_mode = $2; i->rec_delim = $10; i->field_term = $14; i->parallel = $15; $$ = (Node*)i;
        }
    ;

op_append_mode:
      %empty { $$ = 1; }
    | APPEND { $$ = 1; }
    | REPLACE { $$ = 2; }
    ;

opt_reindex:
      %empty { $$ = 0; }
    | WITH REINDEX { $$ = 1; }
    ;

opt_import_mode:
      %empty { $$ = 1; }
    | USE MODE ICONST { $$ = $3; }
    ;

opt_cascade:
      %empty { $$ = 0; }
    | CASCADE { $$ = 1; }
    ;

opt_encryptor:
      %empty { $$ = nullptr; }
    | ENCRYPTOR IS Sconst { $$ = db_text_to_utf8($3); }
    ;

opt_compress:
      %empty { $$ = 1; }
    | NOCOMPRESS { $$ = 0; }
    | COMPRESS { $$ = 1; }
    ;

opt_restore_level:
      USER { $$ = 2; }
    | SCHEMA { $$ = 3; }
    | TABLE { $$ = 4; }
    ;

opt_rename:
      %empty { $$ = nullptr; }
    | RENAME TO name_space { $$ = $3; }
    ;

opt_until_time:
      %empty { $$ = (Node*)make_import(0, nullptr); }
    | UNTIL CURRENT TIME { ImportStmt* i = make_import(0, nullptr); i->until_time = (char*)"NOW"; $$ = (Node*)i; }
    | UNTIL TIME Sconst { ImportStmt* i = make_import(0, nullptr); i->until_time = db_text_to_utf8($3); $$ = (Node*)i; }
    | UNTIL TRANSACTION ICONST { ImportStmt* i = make_import(0, nullptr); i->until_trans = $3; $$ = (Node*)i; }
    | UNTIL TRANSACTION FCONST { ImportStmt* i = make_import(0, nullptr); i->until_trans = atoi8($3); $$ = (Node*)i; }
    ;

CreateEncryptStmt:
      CREATE ENCRYPTOR Sconst BY Sconst
        {
            CreateEncryptStmt* c = makeNode(CreateEncryptStmt, T_CreateEncryptStmt);
            c->name = db_text_to_utf8($3); c->key = db_text_to_utf8($5); $$ = (Node*)c;
        }
    ;

EncryptStmt:
      ENCRYPT DATABASE BY ICONST opt_cascade opt_force { $$ = make_encrypt(1, nullptr, $4, nullptr, $5, $6, @$); }
    | ENCRYPT USER UserId BY ICONST opt_cascade opt_force { $$ = make_encrypt(2, $3, $5, nullptr, $6, $7, @$); }
    | ENCRYPT TABLE name_space BY ICONST opt_force { $$ = make_encrypt(3, $3, $5, nullptr, 0, $6, @$); }
    | ENCRYPT DATABASE BY Sconst opt_cascade opt_force
        { $$ = make_encrypt(1, nullptr, 0, db_text_to_utf8($4), $5, $6, @$); }
    | ENCRYPT USER UserId BY Sconst opt_cascade opt_force
        { $$ = make_encrypt(2, $3, 0, db_text_to_utf8($5), $6, $7, @$); }
    | ENCRYPT TABLE name_space BY Sconst opt_force { $$ = make_encrypt(3, $3, 0, db_text_to_utf8($5), 0, $6, @$); }
    ;

DecryptStmt:
      DECRYPT ALL { DecryptStmt* d = makeNode(DecryptStmt, T_DecryptStmt); d->tables = lcons(nullptr, nullptr); $$ = (Node*)d; }
    | DECRYPT TABLE relation_name_list { DecryptStmt* d = makeNode(DecryptStmt, T_DecryptStmt); d->tables = $3; $$ = (Node*)d; }
    ;

DropEncryptStmt: DROP ENCRYPTOR { $$ = (Node*)makeNode(DropEncryptStmt, T_DropEncryptStmt); } ;

StartEncryptdb:
      START DATABASE WITH PASSWORD Sconst
        { StartEncryptdb* s = makeNode(StartEncryptdb, T_StartEncryptdb); s->password = db_text_to_utf8($5); $$ = (Node*)s; }
    ;

/* ---- security policies, audit, storage zones ---- */

CreatPolicyStmt:
      CREATE POLICY name { CreatePolicyStmt* c = makeNode(CreatePolicyStmt, T_CreatePolicyStmt); c->name = $3; $$ = (Node*)c; }
    | CREATE POLICY name PolicyMemsOfCre
        { CreatePolicyStmt* c = makeNode(CreatePolicyStmt, T_CreatePolicyStmt); c->name = $3; c->members = $4; $$ = (Node*)c; }
    ;

AlterPolicyStmt:
      ALTER POLICY name PolicyMembers
        { AlterPolicyStmt* a = makeNode(AlterPolicyStmt, T_AlterPolicyStmt); a->name = $3; a->members = $4; $$ = (Node*)a; }
    ;

PolicyMembers:
      PolicyMember { $$ = lcons($1, nullptr); }
    | PolicyMembers ',' PolicyMember { $$ = lappend($1, $3); }
    ;

PolicyMemsOfCre:
      PolicyMemOfCre { $$ = lcons($1, nullptr); }
    | PolicyMemsOfCre ',' PolicyMemOfCre { $$ = lappend($1, $3); }
    ;

PolicyMemOfCre:
      ADD LEVEL name AS ICONST { PolicyMemberNode* m = policy_member(2); m->level = $3; m->level_no = $5; $$ = (Node*)m; }
    | ADD CATEGORY name { PolicyMemberNode* m = policy_member(4); m->category = $3; $$ = (Node*)m; }
    ;

PolicyMember:
      RENAME TO name { PolicyMemberNode* m = policy_member(1); m->new_name = $3; $$ = (Node*)m; }
    | ADD LEVEL name AS ICONST { PolicyMemberNode* m = policy_member(2); m->level = $3; m->level_no = $5; $$ = (Node*)m; }
    | ALTER LEVEL name RENAME TO name
        { PolicyMemberNode* m = policy_member(3); m->level = $3; m->new_level = $6; $$ = (Node*)m; }
    | ADD CATEGORY name { PolicyMemberNode* m = policy_member(4); m->category = $3; $$ = (Node*)m; }
    | ALTER CATEGORY name RENAME TO name
        { PolicyMemberNode* m = policy_member(5); m->category = $3; m->new_category = $6; $$ = (Node*)m; }
    | DROP CATEGORY name { PolicyMemberNode* m = policy_member(6); m->category = $3; $$ = (Node*)m; }
    | DROP LEVEL name { PolicyMemberNode* m = policy_member(7); m->level = $3; $$ = (Node*)m; }
    ;

DropPolicyStmt: DROP POLICY name { DropStmt* d = makeNode(DropStmt, T_DropStmt); d->kind = 20; d->name = $3; $$ = (Node*)d; } ;

AlterUserPolicyStmt:
      ALTER USER POLICY name ADD name LEVEL name { $$ = user_policy(1, $4, $6, $8, nullptr); }
    | ALTER USER POLICY name ADD name LEVEL name CATEGORY name_list { $$ = user_policy(1, $4, $6, $8, $10); }
    | ALTER USER POLICY name ALTER name LEVEL name { $$ = user_policy(2, $4, $6, $8, nullptr); }
    | ALTER USER POLICY name ALTER name CATEGORY name_list { $$ = user_policy(3, $4, $6, nullptr, $8); }
    | ALTER USER POLICY name DROP name { $$ = user_policy(4, $4, $6, nullptr, nullptr); }
    ;

AlterTabPolicyStmt:
      ALTER TABLE POLICY name_space ADD name COLUMN ColId opt_hide LABEL Sconst
        {
            AlterTabPolicyStmt* a = makeNode(AlterTabPolicyStmt, T_AlterTabPolicyStmt);
            a->action = 1; a->table = $4; a->name2 = $6; a->column = $8; a->hide = (uint8_t)$9;
            a->label = db_text_to_utf8($11); $$ = (Node*)a;
        }
    | ALTER TABLE POLICY name_space ALTER ColId opt_hide
        {
            AlterTabPolicyStmt* a = makeNode(AlterTabPolicyStmt, T_AlterTabPolicyStmt);
            a->action = 2; a->table = $4; a->name2 = $6; a->hide = (uint8_t)$7; $$ = (Node*)a;
        }
    | ALTER TABLE POLICY name_space DROP name
        {
            AlterTabPolicyStmt* a = makeNode(AlterTabPolicyStmt, T_AlterTabPolicyStmt);
            a->action = 3; a->table = $4; a->name2 = $6; $$ = (Node*)a;
        }
    ;

opt_hide:
      %empty { $$ = 0; }
    | HIDE { $$ = 1; }
    | NOT HIDE { $$ = 0; }
    ;

AuditStmt:
      AUDIT GlobalAuditItems optAuditUser optAuditCond { $$ = make_audit(nullptr, 1, 1, $2, $3, $4); }
    | AUDIT LocalAuditItems optAuditUser optAuditCond { $$ = make_audit($2, 2, 1, 0, $3, $4); }
    | NOAUDIT GlobalAuditItems optAuditUser optAuditCond { $$ = make_audit(nullptr, 1, 2, $2, $3, $4); }
    | NOAUDIT LocalAuditItems optAuditUser optAuditCond { $$ = make_audit($2, 2, 2, 0, $3, $4); }
    ;

GlobalAuditItems:
      GlobalAuditItem { $$ = $1; }
    | GlobalAuditItems ',' GlobalAuditItem { $$ = $1 | $3; }
    ;

GlobalAuditItem:
      SYSARGS { $$ = 1 << 0; }
    | DATABASE { $$ = 1 << 2; }
    | STORAGE ZONE { $$ = (int32_t)(1u << 31); }
    | LOGIN { $$ = 1 << 1; }
    | CONNECT { $$ = 1 << 1; }
    | USER { $$ = 1 << 3; }
    | ROLE { $$ = 1 << 4; }
    | GRANT { $$ = 1 << 12; }
    | REVOKE { $$ = 1 << 13; }
    | AUDIT { $$ = 1 << 14; }
    | NOAUDIT { $$ = 1 << 15; }
    | SCHEMA { $$ = 1 << 5; }
    | TABLE { $$ = 1 << 6; }
    | VIEW { $$ = 1 << 7; }
    | INDEX { $$ = 1 << 8; }
    | PROCEDURE { $$ = 1 << 9; }
    | PACKAGE { $$ = 1 << 26; }
    | TYPE { $$ = 1 << 27; }
    | DATABASE LINK { $$ = 1 << 28; }
    | SYNONYM { $$ = 1 << 29; }
    | TRIGGER { $$ = 1 << 10; }
    | SEQUENCE { $$ = 1 << 11; }
    | TABLESPACE { $$ = 1 << 25; }
    | POLICY { $$ = 1 << 22; }
    | USER POLICY { $$ = 1 << 23; }
    | TABLE POLICY { $$ = 1 << 24; }
    | INSERT TABLE { $$ = 1 << 16; }
    | INSERT ANY TABLE { $$ = 1 << 16; }
    | UPDATE TABLE { $$ = 1 << 17; }
    | UPDATE ANY TABLE { $$ = 1 << 17; }
    | _DELETE TABLE { $$ = 1 << 18; }
    | _DELETE ANY TABLE { $$ = 1 << 18; }
    | SELECT TABLE { $$ = 1 << 19; }
    | SELECT ANY TABLE { $$ = 1 << 19; }
    | _LOCK TABLE { $$ = 1 << 20; }
    | _LOCK ANY TABLE { $$ = 1 << 20; }
    | EXECUTE PROCEDURE { $$ = 1 << 21; }
    | EXECUTE ANY PROCEDURE { $$ = 1 << 21; }
    ;

LocalAuditItems:
      ALL ON name_space { $$ = make_audit(nullptr, 0, 0, -1, nullptr, 0); ((AuditStmt*)$$)->object = $3; }
    | ObjAuditItems ON name_space { $$ = make_audit(nullptr, 0, 0, $1, nullptr, 0); ((AuditStmt*)$$)->object = $3; }
    ;

ObjAuditItems:
      ObjAuditItem { $$ = $1; }
    | ObjAuditItems ',' ObjAuditItem { $$ = $1 | $3; }
    ;

ObjAuditItem:
      INSERT { $$ = 1 << 16; }
    | UPDATE { $$ = 1 << 17; }
    | _DELETE { $$ = 1 << 18; }
    | SELECT { $$ = 1 << 19; }
    | EXECUTE { $$ = 1 << 21; }
    ;

optAuditUser:
      %empty { $$ = nullptr; }
    | BY name_list { $$ = $2; }
    ;

optAuditCond:
      %empty { $$ = 3; }
    | WHENEVER SUCCESSFUL { $$ = 1; }
    | WHENEVER NO SUCCESSFUL { $$ = 2; }
    ;

CreateZoneStmt:
      CREATE ZONE name_space NODE SCONST opt_comment
        { CreateZoneStmt* z = makeNode(CreateZoneStmt, T_CreateZoneStmt); z->name = $3; z->nodes = $5; z->comment = $6; $$ = (Node*)z; }
    | CREATE ZONE name_space NODE SCONST opt_comment LOCAL
        {
            CreateZoneStmt* z = makeNode(CreateZoneStmt, T_CreateZoneStmt);
            z->name = $3; z->nodes = $5; z->comment = $6; z->local = 1; $$ = (Node*)z;
        }
    ;

AlterZoneStmt:
      ALTER ZONE name_space RENAME name_space { AlterZoneStmt* z = alter_zone($3, 0); z->new_name = $5; $$ = (Node*)z; }
    | ALTER ZONE name_space ADD NODE ICONST { AlterZoneStmt* z = alter_zone($3, 1); z->node = $6; $$ = (Node*)z; }
    | ALTER ZONE name_space DROP NODE ICONST cascade_opt
        { AlterZoneStmt* z = alter_zone($3, 2); z->node = $6; z->cascade = (uint8_t)$7; $$ = (Node*)z; }
    | ALTER ZONE name_space DISABLE NODE ICONST { AlterZoneStmt* z = alter_zone($3, 4); z->node = $6; $$ = (Node*)z; }
    | ALTER ZONE name_space ENABLE NODE ICONST { AlterZoneStmt* z = alter_zone($3, 5); z->node = $6; $$ = (Node*)z; }
    | ALTER ZONE name_space ALTER COMMENT SCONST { AlterZoneStmt* z = alter_zone($3, 3); z->comment = $6; $$ = (Node*)z; }
    ;

DropZoneStmt: DROP ZONE name_space { DropZoneStmt* d = makeNode(DropZoneStmt, T_DropZoneStmt); d->name = $3; $$ = (Node*)d; } ;

/* ---- DROP TABLE, TRUNCATE ---- */

DropTabStmt:
      DROP TABLE opt_if_exists name_space alter_behavior opt_is_recycle
        {
            DropStmt* n = makeNode(DropStmt, T_DropStmt);
            LOC(n, @$); n->kind = 4; n->if_exists = (uint8_t)$3; n->name = $4;
            n->cascade = $5 == TK_CASCADE; n->purge = (uint8_t)$6;
            THD->dml_flag = 0; $$ = (Node*)n;
        }
    ;

opt_if_exists:
      %empty { $$ = 0; }
    | IF EXISTS { $$ = 1; }
    ;

opt_is_recycle:
      %empty { $$ = 0; }
    | PURGE { $$ = 1; }
    ;

alter_behavior:
      %empty { $$ = TK_RESTRICT; }
    | CASCADE { $$ = TK_CASCADE; }
    | RESTRICT { $$ = TK_RESTRICT; }
    | CASCADE CONSTRAINTS { $$ = TK_CASCADE; }
    ;

TruncateStmt:
      TRUNCATE opt_table name_space opt_wait
        {
            TruncateStmt* n = makeNode(TruncateStmt, T_TruncateStmt);
            n->name = $3; n->wait = $4; $$ = (Node*)n;
        }
    ;

/* ---- transactions ---- */

TransactionStmt:
      _ABORT opt_trans { $$ = make_trans(TRANS_ROLLBACK, nullptr); }
    | _BEGIN opt_trans { $$ = make_trans(TRANS_BEGIN, nullptr); }
    | START opt_trans { $$ = make_trans(TRANS_BEGIN, nullptr); }
    | COMMIT opt_trans { $$ = make_trans(TRANS_COMMIT, nullptr); }
    | COMMIT opt_trans opt_chain { $$ = make_trans(TRANS_COMMIT, nullptr); }
    | ROLLBACK opt_trans { $$ = make_trans(TRANS_ROLLBACK, nullptr); }
    | ROLLBACK opt_trans opt_chain { $$ = make_trans(TRANS_ROLLBACK, nullptr); }
    | ROLLBACK TO ColId { $$ = make_trans(TRANS_ROLLBACK, $3); }
    | ROLLBACK TO SAVEPOINT ColId { $$ = make_trans(TRANS_ROLLBACK, $4); }
    | RELEASE SAVEPOINT ColId { $$ = make_trans(TRANS_RELEASE, $3); }
    | SAVEPOINT ColId { $$ = make_trans(TRANS_SAVEPOINT, $2); }
    ;

opt_trans:
      WORK
    | TRAN
    | TRANSACTION
    | %empty
    ;

opt_chain:
      AND NO CHAIN { $$ = 0; }
    | AND CHAIN { parse_error_at(@$, 245); $$ = 1; }
    ;

/* ---- queries ---- */

SelectStmt:
      select_no_parens
    | select_with_parens
    | with_clauses select_no_parens { ((SelectStmt*)$2)->with_list = $1; $$ = $2; }
    ;

with_clauses:
      WITH with_name AS select_with_parens
        {
            SubqryNode* s = makeNode(SubqryNode, T_SubqryNode);
            s->query = (SelectStmt*)$4; s->alias = (AliasNode*)$2; $$ = lcons(s, nullptr);
        }
    | with_clauses ',' with_name AS select_with_parens
        {
            SubqryNode* s = makeNode(SubqryNode, T_SubqryNode);
            s->query = (SelectStmt*)$5; s->alias = (AliasNode*)$3; $$ = lappend($1, s);
        }
    | WITH ProcDef ';'
        {
            MK(CreProcedureStmt, c, @$);
            c->mode = 1; c->language = "PLSQL"; c->proc = (ProcDef*)$2; $$ = lcons(c, nullptr);
        }
    ;

with_name:
      ColId '(' name_list ')'
        { AliasNode* a = makeNode(AliasNode, T_AliasNode); a->name = $1; a->names = $3; $$ = (Node*)a; }
    | ColId
        { AliasNode* a = makeNode(AliasNode, T_AliasNode); a->name = $1; $$ = (Node*)a; }
    ;

select_with_parens:
      '(' select_no_parens parallel_opt opt_wait ')'
        {
            SelectStmt* q = (SelectStmt*)$2;
            q->parallel = $3; q->wait = $4; LOC(q, @$); $$ = $2;
        }
    | '(' select_with_parens ')' { LOC($2, @$); $$ = $2; }
    | '(' with_clauses select_no_parens ')'
        { ((SelectStmt*)$3)->with_list = $2; LOC($3, @$); $$ = $3; }
    ;

select_no_parens:
      simple_select
    | select_clause sort_clause opt_for_update_clause opt_select_limit
        {
            LimitNode* l = (LimitNode*)$4;
            insertSelectOptions((SelectStmt*)$1, $2, $3, l->offset, l->limit, l->comma);
            LOC($1, @$); $$ = $1;
        }
    | select_clause for_update_clause opt_select_limit
        {
            LimitNode* l = (LimitNode*)$3;
            insertSelectOptions((SelectStmt*)$1, nullptr, $2, l->offset, l->limit, l->comma);
            LOC($1, @$); $$ = $1;
        }
    | select_clause select_limit
        {
            LimitNode* l = (LimitNode*)$2;
            insertSelectOptions((SelectStmt*)$1, nullptr, nullptr, l->offset, l->limit, l->comma);
            LOC($1, @$); $$ = $1;
        }
    | select_clause FOR SNAPSHOT OF ICONST AFTER ICONST START AT ICONST opt_select_limit
        {
            SelectStmt* q = (SelectStmt*)$1;
            q->for_snapshot = 1; q->snap_of = $5; q->snap_after = $7; q->snap_start = $10;
            LimitNode* l = (LimitNode*)$11;
            insertSelectOptions(q, nullptr, nullptr, l->offset, l->limit, l->comma);
            LOC($1, @$); $$ = $1;
        }
    ;

select_clause:
      simple_select
    | select_with_parens
    ;

simple_select:
      SELECT opt_hint opt_top opt_distinct target_list opt_bulk opt_into_list opt_from_clause opt_where_clause opt_connect_by opt_group_clause opt_having_clause
        {
            SelectStmt* q = makeNode(SelectStmt, T_SelectStmt);
            LOC(q, @$);
            q->hint = $2; q->limit = $3; q->distinct = (uint8_t)$4; q->targets = $5; q->bulk = (uint8_t)$6;
            q->into_list = $7; q->from = $8; q->where = $9;
            if ($10) {
                ConnectByClause* c = (ConnectByClause*)$10;
                q->connect_by = c->connect_by; q->start_with = c->start_with; q->nocycle = c->nocycle;
                q->keep = c->keep; q->start_first = c->start_first;
            }
            q->group = $11; q->having = $12;
            q->src_text = info->text; q->src_charset = info->charset;
            $$ = (Node*)q;
        }
    | select_clause UNION opt_all opt_corresponding select_clause
        { $$ = make_setop(SETOP_UNION, $3, $1, $5, $4, @$); }
    | select_clause INTERSECT opt_all opt_corresponding select_clause
        { $$ = make_setop(SETOP_INTERSECT, $3, $1, $5, $4, @$); }
    | select_clause EXCEPT opt_all opt_corresponding select_clause
        { $$ = make_setop(SETOP_EXCEPT, $3, $1, $5, $4, @$); }
    | select_clause MINUS opt_all opt_corresponding select_clause
        { $$ = make_setop(SETOP_EXCEPT, $3, $1, $5, $4, @$); }
    ;

opt_connect_by:
      %empty { $$ = nullptr; }
    | connect_by { $$ = $1; }
    ;

connect_by:
      CONNECT BY bool_expr START WITH bool_expr opt_keep_clause
        { $$ = make_connect_by($3, $6, 0, 0, $7); }
    | CONNECT BY NOCYCLE bool_expr START WITH bool_expr opt_keep_clause
        { $$ = make_connect_by($4, $7, 1, 0, $8); }
    | START WITH bool_expr CONNECT BY bool_expr opt_keep_clause
        { $$ = make_connect_by($6, $3, 0, 1, $7); }
    | START WITH bool_expr CONNECT BY NOCYCLE bool_expr opt_keep_clause
        { $$ = make_connect_by($7, $3, 1, 1, $8); }
    | CONNECT BY bool_expr opt_keep_clause
        { $$ = make_connect_by($3, nullptr, 0, 0, $4); }
    | CONNECT BY NOCYCLE bool_expr opt_keep_clause
        { $$ = make_connect_by($4, nullptr, 1, 0, $5); }
    ;

opt_keep_clause:
      %empty { $$ = nullptr; }
    | KEEP bool_expr { $$ = $2; }
    ;

opt_corresponding:
      %empty { $$ = nullptr; }
    | CORRESPONDING { $$ = lcons(nullptr, nullptr); }
    | CORRESPONDING BY name_list { $$ = $3; }
    ;

opt_top:
      %empty { $$ = nullptr; }
    | TOP ICONST { $$ = (Node*)makeInteger($2); }
    | TOP FCONST { if (!($$ = limit_big($2))) YYERROR; LOC((ConstNode*)$$, @2); }
    ;

opt_hint:
      %empty { $$ = nullptr; }
    | _HINT_TEXT { $$ = $1; }
    ;

opt_table:
      TABLE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

opt_all:
      ALL { $$ = 1; }
    | DISTINCT { $$ = 0; }
    | %empty { $$ = 0; }
    ;

opt_distinct:
      DISTINCT { $$ = 1; }
    | ALL { $$ = 0; }
    | %empty { $$ = 0; }
    ;

sort_clause:
      ORDER BY sortby_list { $$ = $3; }
    | ORDER SIBLINGS BY sortby_list
        {
            SortByNode* s = makeNode(SortByNode, T_SortByNode);
            s->op = (char*)"<"; s->expr = (Node*)make_ident("CONNECT_BY_SIBLINGS");
            $$ = lcons(s, $4);
        }
    ;

sortby_list:
      sortby { $$ = lcons($1, nullptr); }
    | sortby_list ',' sortby { $$ = lappend($1, $3); }
    ;

sortby:
      b_expr OptUseOp opt_nulls_order
        {
            SortByNode* s = makeNode(SortByNode, T_SortByNode);
            s->op = $2; s->expr = $1; s->nulls = $3; $$ = (Node*)s;
        }
    ;

OptUseOp:
      USING ROp { $$ = $2; }
    | _ASC { $$ = (char*)"<"; }
    | DESC { $$ = (char*)">"; }
    | %empty { $$ = (char*)"<"; }
    ;

opt_nulls_order:
      NULLS FIRST { $$ = 1; }
    | NULLS LAST { $$ = 2; }
    | %empty { $$ = 0; }
    ;

select_limit:
      LIMIT select_offset_value ',' select_limit_value { $$ = make_limit(1, $4, $2); }
    | LIMIT select_limit_value OFFSET select_offset_value { $$ = make_limit(0, $2, $4); }
    | LIMIT select_limit_value { $$ = make_limit(0, $2, nullptr); }
    ;

opt_select_limit:
      select_limit { $$ = $1; }
    | %empty { $$ = make_limit(0, nullptr, nullptr); }
    ;

select_limit_value:
      ICONST { $$ = limit_count($1); }
    | FCONST { if (!($$ = limit_big($1))) YYERROR; LOC((ConstNode*)$$, @$); }
    | ALL { $$ = nullptr; }
    | Param { $$ = $1; }
    | ':' ICONST { Ident* i = make_placeholder(nullptr, $2); LOC(i, @$); $$ = (Node*)i; }
    | ':' ColId { Ident* i = next_placeholder($2); LOC(i, @$); $$ = (Node*)i; }
    ;

select_offset_value:
      ICONST { $$ = limit_count($1); }
    | FCONST { if (!($$ = limit_big($1))) YYERROR; LOC((ConstNode*)$$, @$); }
    | Param { $$ = $1; }
    | ':' ICONST { Ident* i = make_placeholder(nullptr, $2); LOC(i, @$); $$ = (Node*)i; }
    | ':' ColId { Ident* i = next_placeholder($2); LOC(i, @$); $$ = (Node*)i; }
    ;

relation_name_list:
      name_space { $$ = lcons($1, nullptr); }
    | relation_name_list ',' name_space { $$ = lappend($1, $3); }
    ;

name_list:
      name { $$ = lcons($1, nullptr); }
    | name_list ',' name { $$ = lappend($1, $3); }
    ;

opt_group_clause:
      _GROUP BY group_items { $$ = $3; }
    | %empty { $$ = nullptr; }
    ;

group_items:
      group_item { $$ = lcons($1, nullptr); }
    | group_items ',' group_item { $$ = lappend($1, $3); }
    ;

group_item:
      b_expr { $$ = $1; }
    | ROLLUP '(' group_items ')' { $$ = make_grouping(1, $3); }
    | CUBE '(' group_items ')' { $$ = make_grouping(2, $3); }
    | GROUPING SETS '(' group_items ')' { $$ = make_grouping(3, $4); }
    | '(' expr_list_more ')' { $$ = make_grouping(4, $2); }
    | '(' ')' { $$ = make_grouping(4, nullptr); }
    ;

expr_list_more:
      b_expr ',' b_expr { $$ = lappend(lcons($1, nullptr), $3); }
    | expr_list_more ',' b_expr { $$ = lappend($1, $3); }
    ;

opt_having_clause:
      HAVING bool_expr { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

opt_for_update_clause:
      for_update_clause { $$ = $1; }
    | %empty { $$ = nullptr; }
    ;

for_update_clause:
      FOR UPDATE OF update_list { $$ = $4; }
    | FOR READ ONLY { $$ = nullptr; }
    | FOR UPDATE { $$ = lcons(nullptr, nullptr); }
    ;

update_list:
      name_space { $$ = lcons($1, nullptr); }
    | update_list ',' name_space { $$ = lappend($1, $3); }
    ;

opt_from_clause:
      %empty { $$ = nullptr; }
    | FROM from_list { $$ = $2; }
    ;

from_list:
      from_list ',' table_ref { $$ = lappend($1, $3); }
    | table_ref { $$ = lcons($1, nullptr); }
    ;

opt_parti_clip_clause:
      %empty { $$ = nullptr; }
    | PARTITION '(' name_list ')' { $$ = make_clip(0, $3); }
    | SUBPARTITION '(' name_list ')' { $$ = make_clip(1, $3); }
    ;

opt_pivot_unpivot_clause:
      pivot_clause { $$ = $1; }
    | unpivot_clause { $$ = $1; }
    | %empty { $$ = nullptr; }
    ;

pivot_clause:
      PIVOT XML '(' aggr_func_list pivot_for_clause pivot_in_clause ')' alias_clause
        { $$ = make_pivot(1, $4, $5, $6, $8); }
    | PIVOT '(' aggr_func_list pivot_for_clause pivot_in_clause ')' alias_clause
        { $$ = make_pivot(0, $3, $4, $5, $7); }
    | PIVOT XML '(' aggr_func_list pivot_for_clause pivot_in_clause ')'
        { $$ = make_pivot(1, $4, $5, $6, nullptr); }
    | PIVOT '(' aggr_func_list pivot_for_clause pivot_in_clause ')'
        { $$ = make_pivot(0, $3, $4, $5, nullptr); }
    ;

unpivot_clause:
      UNPIVOT INCLUDE NULLS '(' column_list pivot_for_clause unpivot_in_clause ')' alias_clause
        { $$ = make_unpivot(1, $5, $6, $7, $9); }
    | UNPIVOT EXCLUDE NULLS '(' column_list pivot_for_clause unpivot_in_clause ')' alias_clause
        { $$ = make_unpivot(0, $5, $6, $7, $9); }
    | UNPIVOT '(' column_list pivot_for_clause unpivot_in_clause ')' alias_clause
        { $$ = make_unpivot(0, $3, $4, $5, $7); }
    | UNPIVOT INCLUDE NULLS '(' column_list pivot_for_clause unpivot_in_clause ')'
        { $$ = make_unpivot(1, $5, $6, $7, nullptr); }
    | UNPIVOT EXCLUDE NULLS '(' column_list pivot_for_clause unpivot_in_clause ')'
        { $$ = make_unpivot(0, $5, $6, $7, nullptr); }
    | UNPIVOT '(' column_list pivot_for_clause unpivot_in_clause ')'
        { $$ = make_unpivot(0, $3, $4, $5, nullptr); }
    ;

aggr_func_list:
      aggr_func_list ',' aggr_func { $$ = lappend($1, $3); }
    | aggr_func { $$ = lcons($1, nullptr); }
    ;

aggr_func:
      c_expr opt_as_alias
        {
            TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
            LOC(t, @$); t->alias = $2; t->value = $1; $$ = (Node*)t;
        }
    ;

opt_as_alias:
      %empty { $$ = nullptr; }
    | AS ColLabel { $$ = $2; }
    | ColId { $$ = $1; }
    ;

pivot_for_clause: FOR column_list { $$ = $2; } ;

column_list:
      '(' columnList ')' { $$ = $2; }
    | ColLabel { $$ = lcons(make_ident($1), nullptr); }
    ;

pivot_in_clause:
      _IN '(' wildcard_list ')' { $$ = $3; }
    | _IN '(' select_no_parens ')' { $$ = lcons($3, nullptr); }
    | _IN '(' pivot_in_expr_list ')' { $$ = $3; }
    ;

wildcard_list:
      wildcard_list ',' ANY { $$ = lappend($1, make_ident($3)); }
    | ANY { $$ = lcons(make_ident($1), nullptr); }
    ;

pivot_in_expr_list:
      expr_opt_as { $$ = lcons($1, nullptr); }
    | pivot_in_expr_list ',' expr_opt_as { $$ = lappend($1, $3); }
    ;

expr_opt_as:
      const_expr_item opt_as_alias { $$ = make_in_item($1, $2, @$); }
    ;

const_expr_item:
      b_expr { $$ = $1; }
    | '(' expr_list_more ')'
        { RowItemNode* r = makeNode(RowItemNode, T_RowItemNode); LOC(r, @$); r->items = $2; $$ = (Node*)r; }
    ;

unpivot_in_clause: _IN '(' unpivot_in_column_list ')' { $$ = $3; } ;

unpivot_in_column_list:
      column_list_opt_as { $$ = lcons($1, nullptr); }
    | unpivot_in_column_list ',' column_list_opt_as { $$ = lappend($1, $3); }
    ;

column_list_opt_as:
      const_expr_item opt_as_literal { $$ = make_in_item($1, $2, @$); }
    ;

literal_list:
      AexprConst { $$ = lcons($1, nullptr); }
    | literal_list ',' AexprConst { $$ = lappend($1, $3); }
    ;

opt_as_literal:
      %empty { $$ = nullptr; }
    | AS '(' literal_list ')' { $$ = $3; }
    | AS AexprConst { $$ = lcons($2, nullptr); }
    ;

base_table_refs:
      base_table_ref { $$ = lcons($1, nullptr); }
    | base_table_refs ',' base_table_ref { $$ = lappend($1, $3); }
    ;

base_table_ref:
      relation_expr opt_pivot_unpivot_clause { $$ = pivot_clause_to_subquery($1, $2); }
    | relation_expr alias_clause opt_pivot_unpivot_clause
        { ((TabNode*)$1)->alias = (AliasNode*)$2; $$ = pivot_clause_to_subquery($1, $3); }
    ;

table_ref:
      base_table_ref
    | select_with_parens opt_pivot_unpivot_clause
        {
            SubqryNode* s = makeNode(SubqryNode, T_SubqryNode);
            s->query = (SelectStmt*)$1; $$ = pivot_clause_to_subquery((Node*)s, $2);
        }
    | select_with_parens alias_clause opt_pivot_unpivot_clause
        {
            SubqryNode* s = makeNode(SubqryNode, T_SubqryNode);
            s->query = (SelectStmt*)$1; s->alias = (AliasNode*)$2; $$ = pivot_clause_to_subquery((Node*)s, $3);
        }
    | '(' relation_expr ')' { $$ = $2; }
    | '(' relation_expr ')' alias_clause { ((TabNode*)$2)->alias = (AliasNode*)$4; $$ = $2; }
    | joined_table
    | '(' joined_table ')' alias_clause { ((JoinNode*)$2)->alias = (AliasNode*)$4; $$ = $2; }
    | TABLE '(' c_expr ')'
        { TabNode* t = makeNode(TabNode, T_TabNode); LOC(t, @$); t->table_expr = $3; $$ = (Node*)t; }
    | TABLE '(' c_expr ')' alias_clause
        {
            TabNode* t = makeNode(TabNode, T_TabNode);
            LOC(t, @$); t->table_expr = $3; t->alias = (AliasNode*)$5; $$ = (Node*)t;
        }
    | TABLE select_with_parens
        {
            TabNode* t = makeNode(TabNode, T_TabNode);
            LOC(t, @$); t->table_expr = (Node*)make_sublink(SUBLINK_EXPR, nullptr, nullptr, $2, @2); $$ = (Node*)t;
        }
    | TABLE select_with_parens alias_clause
        {
            TabNode* t = makeNode(TabNode, T_TabNode);
            LOC(t, @$); t->table_expr = (Node*)make_sublink(SUBLINK_EXPR, nullptr, nullptr, $2, @2);
            t->alias = (AliasNode*)$3; $$ = (Node*)t;
        }
    | XMLTABLE '(' xmltable_exprs ')' { LOC($3, @$); $$ = $3; }
    | XMLTABLE '(' xmltable_exprs ')' alias_clause
        { ((TabNode*)$3)->alias = (AliasNode*)$5; LOC($3, @$); $$ = $3; }
    ;

xmltable_exprs:
      c_expr PASSING c_expr COLUMNS xmltable_new_columns { $$ = make_xmltable($1, $3, $5); }
    ;

xmltable_new_columns:
      xmltable_new_column { $$ = lcons($1, nullptr); }
    | xmltable_new_columns ',' xmltable_new_column { $$ = lappend($1, $3); }
    ;

xmltable_new_column:
      name STypename _PATH c_expr
        {
            XmlTableColumn* c = makeNode(XmlTableColumn, T_XmlTableColumn);
            c->name = $1; c->path = $4; c->type = (Typenam*)$2; $$ = (Node*)c;
        }
    ;

joined_table:
      '(' joined_table ')' { $$ = $2; }
    | table_ref CROSS JOIN table_ref { $$ = make_join(JOIN_INNER, 0, $1, $4, nullptr, nullptr); }
    | table_ref UNIONJOIN table_ref { $$ = make_join(JOIN_UNION, 0, $1, $3, nullptr, nullptr); }
    | table_ref join_type JOIN table_ref USING '(' name_list ')' opt_pivot_unpivot_clause
        { $$ = pivot_clause_to_subquery(make_join($2, 0, $1, $4, $7, nullptr), $9); }
    | table_ref join_type JOIN table_ref ON bool_expr opt_pivot_unpivot_clause
        { $$ = pivot_clause_to_subquery(make_join($2, 0, $1, $4, nullptr, $6), $7); }
    | table_ref JOIN table_ref USING '(' name_list ')' opt_pivot_unpivot_clause
        { $$ = pivot_clause_to_subquery(make_join(JOIN_INNER, 0, $1, $3, $6, nullptr), $8); }
    | table_ref JOIN table_ref ON bool_expr opt_pivot_unpivot_clause
        { $$ = pivot_clause_to_subquery(make_join(JOIN_INNER, 0, $1, $3, nullptr, $5), $6); }
    | table_ref NATURAL join_type JOIN table_ref { $$ = make_join($3, 1, $1, $5, nullptr, nullptr); }
    | table_ref NATURAL JOIN table_ref { $$ = make_join(JOIN_INNER, 1, $1, $4, nullptr, nullptr); }
    ;

alias_clause:
      AS ColId '(' name_list ')' { $$ = (Node*)make_alias($2, $4); }
    | AS ColId { $$ = (Node*)make_alias($2, nullptr); }
    | ColId '(' name_list ')' { $$ = (Node*)make_alias($1, $3); }
    | ColId { $$ = (Node*)make_alias($1, nullptr); }
    ;

join_type:
      FULL join_outer { $$ = JOIN_FULL; }
    | LEFT join_outer { $$ = JOIN_LEFT; }
    | RIGHT join_outer { $$ = JOIN_RIGHT; }
    | _INNER { $$ = JOIN_INNER; }
    ;

join_outer:
      _OUTER
    | %empty
    ;

relation_expr:
      name_space opt_parti_clip_clause
        {
            TabNode* t = makeNode(TabNode, T_TabNode);
            LOC(t, @$); t->name = $1; t->clip = (PartiClip*)$2; $$ = (Node*)t;
        }
    | name_space '@' name
        {
            TabNode* t = makeNode(TabNode, T_TabNode);
            LOC(t, @$); t->name = $1; t->link = $3; $$ = (Node*)t;
        }
    ;

opt_where_clause:
      WHERE bool_expr { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

filter_where_clause: WHERE bool_expr { $$ = $2; } ;

/* ---- expressions ---- */

bool_expr:
      bool_tf_expr { LOC($1, @$); $$ = $1; }
    | bool_expr AND bool_expr { OperNode* o = make_op(OPER_AND, nullptr, $1, $3); LOC(o, @$); $$ = (Node*)o; }
    | bool_expr OR bool_expr { OperNode* o = make_op(OPER_OR, nullptr, $1, $3); LOC(o, @$); $$ = (Node*)o; }
    | NOT bool_expr { OperNode* o = make_op(OPER_NOT, nullptr, nullptr, $2); LOC(o, @$); $$ = (Node*)o; }
    ;

bool_tf_expr:
      bool_null_expr { LOC($1, @$); $$ = $1; }
    | bool_null_expr IS bool_test_type
        {
            BoolTestNode* b = makeNode(BoolTestNode, T_BoolTestNode);
            LOC(b, @$); b->arg = $1; b->test = $3; $$ = (Node*)b;
        }
    ;

bool_test_type:
      _TRUE { $$ = IS_TRUE; }
    | NOT _TRUE { $$ = IS_NOT_TRUE; }
    | _FALSE { $$ = IS_FALSE; }
    | NOT _FALSE { $$ = IS_NOT_FALSE; }
    | _UNKNOWN { $$ = IS_UNKNOWN; }
    | NOT _UNKNOWN { $$ = IS_NOT_UNKNOWN; }
    ;

bool_null_expr:
      rela_expr { LOC($1, @$); $$ = $1; }
    | bool_null_expr ISNULL { $$ = op_at(OPER_IS_NULL, nullptr, $1, nullptr, @$); }
    | bool_null_expr IS _NULL { $$ = op_at(OPER_IS_NULL, nullptr, $1, nullptr, @$); }
    | bool_null_expr NOTNULL { $$ = op_at(OPER_NOT_NULL, nullptr, $1, nullptr, @$); }
    | bool_null_expr IS NOT _NULL { $$ = op_at(OPER_NOT_NULL, nullptr, $1, nullptr, @$); }
    | b_expr ROp rela_expr
        {
            if (is_null_const($1) || is_null_const($3)) {
                ConstNode* c = make_bool_const(255);
                LOC(c, @$); $$ = (Node*)c;
            } else {
                $$ = op_at(OPER_OP, $2, $1, $3, @$);
            }
        }
    | b_expr ROp b_expr _O_JOIN
        { OperNode* o = make_op(OPER_OP, $2, $1, $3); o->outer = 1; LOC(o, @$); $$ = (Node*)o; }
    ;

rela_expr:
      b_expr { LOC($1, @$); $$ = $1; }
    | b_expr LIKE b_expr { $$ = op_at(OPER_OP, "LIKE", $1, $3, @$); }
    | b_expr _O_JOIN LIKE b_expr
        { OperNode* o = make_op(OPER_OP, "LIKE", $1, $4); o->outer = 3; LOC(o, @$); $$ = (Node*)o; }
    | b_expr LIKE b_expr ESCAPE sconst_or_param
        { OperNode* o = make_op(OPER_OP, "LIKE", $1, $3); o->escape = $5; LOC(o, @$); $$ = (Node*)o; }
    | b_expr NOT LIKE b_expr { $$ = op_at(OPER_OP, "NOTLIKE", $1, $4, @$); }
    | b_expr NOT LIKE b_expr ESCAPE sconst_or_param
        { OperNode* o = make_op(OPER_OP, "NOTLIKE", $1, $4); o->escape = $6; LOC(o, @$); $$ = (Node*)o; }
    | b_expr ILIKE b_expr { $$ = op_at(OPER_OP, "ILIKE", $1, $3, @$); }
    | b_expr ILIKE b_expr ESCAPE sconst_or_param
        { OperNode* o = make_op(OPER_OP, "ILIKE", $1, $3); o->escape = $5; LOC(o, @$); $$ = (Node*)o; }
    | b_expr NOT ILIKE b_expr { $$ = op_at(OPER_OP, "NOTILIKE", $1, $4, @$); }
    | b_expr NOT ILIKE b_expr ESCAPE sconst_or_param
        { OperNode* o = make_op(OPER_OP, "NOTILIKE", $1, $4); o->escape = $6; LOC(o, @$); $$ = (Node*)o; }
    | b_expr BETWEEN b_expr AND b_expr { $$ = make_between(0, $1, $3, $5, @$); }
    | b_expr NOT BETWEEN b_expr AND b_expr { $$ = make_between(1, $1, $4, $6, @$); }
    | b_expr _IN select_with_parens
        { $$ = (Node*)make_sublink(SUBLINK_ANY, "=", lcons($1, nullptr), $3, @$); }
    | b_expr _IN '(' expr_list ')' { $$ = make_in(0, $1, $4, @$); }
    | b_expr _IN in_expr { $$ = op_at(OPER_OP, "=", $1, $3, @$); }
    | b_expr NOT _IN select_with_parens
        { $$ = (Node*)make_sublink(SUBLINK_ALL, "<>", lcons($1, nullptr), $4, @$); }
    | b_expr NOT _IN '(' expr_list ')' { $$ = make_in(1, $1, $5, @$); }
    | b_expr NOT _IN in_expr { $$ = op_at(OPER_OP, "<>", $1, $4, @$); }
    | b_expr ROp sub_type select_with_parens
        { $$ = (Node*)make_sublink($3, $2, lcons($1, nullptr), $4, @$); }
    | EXISTS select_with_parens { $$ = (Node*)make_sublink(SUBLINK_EXISTS, nullptr, nullptr, $2, @$); }
    | UNIQUE select_with_parens { $$ = (Node*)make_sublink(SUBLINK_UNIQUE, nullptr, nullptr, $2, @$); }
    | b_expr GeomROp b_expr { $$ = op_at(OPER_OP, $2, $1, $3, @$); }
    | b_expr _O_JOIN ROp b_expr
        { OperNode* o = make_op(OPER_OP, $3, $1, $4); o->outer = 3; LOC(o, @$); $$ = (Node*)o; }
    | '(' expr_list_more ')' _IN select_with_parens
        { $$ = (Node*)make_sublink(SUBLINK_ANY, "=", $2, $5, @$); }
    | '(' expr_list_more ')' _IN '(' vector_values ')'
        {
            RowInListNode* r = makeNode(RowInListNode, T_RowInListNode);
            LOC(r, @$); r->row = $2; r->rows = $6; $$ = (Node*)r;
        }
    | '(' expr_list_more ')' NOT _IN select_with_parens
        { $$ = (Node*)make_sublink(SUBLINK_ALL, "<>", $2, $6, @$); }
    | '(' expr_list_more ')' NOT _IN '(' vector_values ')'
        {
            RowInListNode* r = makeNode(RowInListNode, T_RowInListNode);
            LOC(r, @$); r->is_not = 1; r->row = $2; r->rows = $7; $$ = (Node*)r;
        }
    | '(' expr_list_more ')' ROp sub_type select_with_parens
        { $$ = (Node*)make_sublink($5, $4, $2, $6, @$); }
    | '(' expr_list_more ')' ROp select_with_parens
        { $$ = (Node*)make_sublink(SUBLINK_ROWCOMPARE, $4, $2, $5, @$); }
    | '(' expr_list_more ')' MATCH opt_match_type select_with_parens
        {
            SubLinkNode* s = make_sublink(SUBLINK_MATCH, nullptr, $2, $6, @$);
            s->match_type = $5; $$ = (Node*)s;
        }
    | '(' expr_list_more ')' ROp '(' expr_list ')'
        { set_err_pos(@$); Node* n = makeRowExpr($4, $2, $6); if (n) LOC(n, @$); $$ = n; }
    | '(' expr_list_more ')' ISNULL
        { set_err_pos(@$); Node* n = makeRowIsNull($2); if (n) LOC(n, @$); $$ = n; }
    | '(' expr_list_more ')' IS _NULL
        { set_err_pos(@$); Node* n = makeRowIsNull($2); if (n) LOC(n, @$); $$ = n; }
    | '(' expr_list_more ')' IS NOT _NULL
        { set_err_pos(@$); Node* n = makeRowNotNull($2); if (n) LOC(n, @$); $$ = n; }
    | '(' expr_list_more ')' NOTNULL
        { set_err_pos(@$); Node* n = makeRowNotNull($2); if (n) LOC(n, @$); $$ = n; }
    | '(' expr_list_more ')' OVERLAPS '(' expr_list_more ')'
        {
            if (length($2) != 2) parse_error_at(@$, 151);
            if (length($6) != 2) parse_error_at(@$, 152);
            Ident* i = make_call("OVERLAPS", lconc($2, $6));
            LOC(i, @$); $$ = (Node*)i;
        }
    ;

array_expr:
      '[' expr_list ']' { $$ = make_array($2, @1.start_off); }
    | '[' array_expr_list ']' { $$ = make_array($2, @1.start_off); }
    | '[' ']' { $$ = make_array(nullptr, @1.start_off); }
    ;

array_expr_list:
      array_expr { $$ = lcons($1, nullptr); }
    | array_expr_list ',' array_expr { $$ = lappend($1, $3); }
    ;

vector_values:
      '(' expr_list_more ')' { $$ = lcons($2, nullptr); }
    | vector_values ',' '(' expr_list_more ')' { $$ = lappend($1, $4); }
    ;

b_expr:
      c_expr
    | PRIOR c_expr { PriorNode* p = makeNode(PriorNode, T_PriorNode); p->arg = $2; $$ = (Node*)p; }
    | c_expr MEMBER OF '(' b_expr ')'
        {
            MemberOfExpr* m = makeNode(MemberOfExpr, T_MemberOfExpr);
            LOC(m, @$); m->value = $1; m->collection = $5; $$ = (Node*)m;
        }
    | b_expr '+' b_expr { $$ = op_at(OPER_OP, "+", $1, $3, @$); }
    | b_expr '-' b_expr { $$ = op_at(OPER_OP, "-", $1, $3, @$); }
    | b_expr '*' b_expr { $$ = op_at(OPER_OP, "*", $1, $3, @$); }
    | b_expr '/' b_expr { $$ = op_at(OPER_OP, "/", $1, $3, @$); }
    | b_expr '^' b_expr { $$ = op_at(OPER_OP, "^", $1, $3, @$); }
    | b_expr '|' b_expr { $$ = op_at(OPER_OP, "|", $1, $3, @$); }
    | b_expr '&' b_expr { $$ = op_at(OPER_OP, "&", $1, $3, @$); }
    | b_expr '<' '<' b_expr %prec '<' { $$ = op_at(OPER_OP, "<<", $1, $4, @$); }
    | b_expr '>' '>' b_expr %prec '>' { $$ = op_at(OPER_OP, ">>", $1, $4, @$); }
    | b_expr Op b_expr { $$ = op_at(OPER_OP, $2, $1, $3, @$); }
    ;

c_expr:
      '(' bool_expr ')' { $$ = $2; }
    | c_expr TYPECAST STypename1 opt_array_bounds
        { ((Typenam*)$3)->array_bounds = $4; $$ = make_cast($1, $3, @$); }
    | CONTAINS '(' b_expr ',' b_expr ')'
        { OperNode* o = make_op(OPER_OP, "CONTAINS", $3, $5); o->call_syntax = 1; LOC(o, @$); $$ = (Node*)o; }
    | CONTAINS '(' b_expr ',' b_expr ',' AexprConst ')'
        {
            OperNode* o = make_op(OPER_OP, "CONTAINS", $3, $5);
            o->escape = $7; o->call_syntax = 1; LOC(o, @$); $$ = (Node*)o;
        }
    | GeomROp '(' b_expr ',' b_expr ')'
        { OperNode* o = make_op(OPER_OP, $1, $3, $5); o->call_syntax = 1; LOC(o, @$); $$ = (Node*)o; }
    | Op c_expr { $$ = op_at(OPER_OP, $1, nullptr, $2, @$); }
    | '+' c_expr %prec UMINUS { LOC($2, @$); $$ = $2; }
    | '-' c_expr %prec UMINUS { $$ = op_at(OPER_OP, "-", nullptr, $2, @$); }
    | '~' c_expr { $$ = op_at(OPER_OP, "~", nullptr, $2, @$); }
    | ident { LOC($1, @$); $$ = $1; }
    | ident_arr { LOC($1, @$); $$ = $1; }
    | Param { LOC($1, @$); $$ = $1; }
    | AexprConst
    | CAST '(' b_expr AS STypename opt_array_bounds ')'
        { ((Typenam*)$5)->array_bounds = $6; $$ = make_cast($3, $5, @$); }
    | case_expr
    | json_expr
    | USER { Ident* i = make_ident("CURRENT_USER"); LOC(i, @$); $$ = (Node*)i; }
    | USER '(' ')' { Ident* i = make_ident("CURRENT_USER"); LOC(i, @$); $$ = (Node*)i; }
    | select_with_parens { $$ = (Node*)make_sublink(SUBLINK_EXPR, nullptr, nullptr, $1, @$); }
    | ARRAY array_expr { LOC($2, @$); $$ = $2; }
    | COALESCE '(' expr_list ')' { $$ = make_args(T_CoalesceNode, $3, @$); }
    | LEAST '(' expr_list ')' { $$ = make_args((NodeTag)116, $3, @$); }
    | GREATEST '(' expr_list ')' { $$ = make_args((NodeTag)117, $3, @$); }
    | XMLCAST '(' b_expr AS STypename ')'
        {
            XmlCastNode* x = makeNode(XmlCastNode, T_XmlCastNode);
            LOC(x, @$); x->arg = $3; x->type = (Typenam*)$5; $$ = (Node*)x;
        }
    | error { Ident* i = make_ident("@Error@"); LOC(i, @$); $$ = (Node*)i; }
    | ident OVER '(' opt_win_parti opt_win_order opt_win_range ')'
        {
            WindowExpr* w = makeNode(WindowExpr, T_WindowExpr);
            LOC(w, @$); w->func = (Ident*)$1; w->partition = $4; w->order = $5;
            if ($6) window_copy_frame(w, (WindowExpr*)$6);
            $$ = (Node*)w;
        }
    | ident '%' ROWCOUNT { $$ = make_cursor_attr($1, "ROWCOUNT", @$); }
    | ident '%' FOUND { $$ = make_cursor_attr($1, "FOUND", @$); }
    | ident '%' NOFOUND { $$ = make_cursor_attr($1, "NOFOUND", @$); }
    | ident '%' NOTFOUND { $$ = make_cursor_attr($1, "NOFOUND", @$); }
    | ident '%' ISOPEN { $$ = make_cursor_attr($1, "ISOPEN", @$); }
    | '@' variable_ident
        {
            VariableItem* v = makeNode(VariableItem, T_VariableItem);
            LOC(v, @$); v->name = $2; $$ = (Node*)v;
        }
    ;

variable_ident: ColLabel { $$ = $1; } ;

opt_window:
      %empty { $$ = nullptr; }
    | OVER '(' opt_win_parti opt_win_order opt_win_range ')'
        {
            WindowExpr* w = makeNode(WindowExpr, T_WindowExpr);
            LOC(w, @$); w->partition = $3; w->order = $4;
            if ($5) window_copy_frame(w, (WindowExpr*)$5);
            $$ = (Node*)w;
        }
    ;

opt_win_parti:
      %empty { $$ = nullptr; }
    | PARTITION BY expr_list { $$ = $3; }
    ;

opt_win_order:
      %empty { $$ = nullptr; }
    | ORDER BY sortby_list { $$ = $3; }
    ;

opt_win_range:
      %empty { $$ = nullptr; }
    | ROWS window_extent { WindowExpr* w = (WindowExpr*)$2; w->flags |= WIN_ROWS; LOC(w, @$); $$ = $2; }
    | RANGE window_extent { WindowExpr* w = (WindowExpr*)$2; w->flags |= WIN_RANGE; LOC(w, @$); $$ = $2; }
    ;

window_extent:
      row_range { $$ = (Node*)window_single((WindowExpr*)$1, @$); }
    | BETWEEN row_range AND row_range
        { $$ = (Node*)window_between((WindowExpr*)$2, (WindowExpr*)$4, @$); }
    ;

row_range:
      UNBOUNDED PRECEDING { $$ = make_bound(WIN_S_UNB_PREC, -2147483647, nullptr); }
    | UNBOUNDED FOLLOWING { $$ = make_bound(WIN_S_UNB_FOLL, 2147483647, nullptr); }
    | CURRENT ROW { $$ = make_bound(WIN_S_CURRENT, 0, nullptr); }
    | b_expr PRECEDING { $$ = make_bound(WIN_S_PREC, 0, $1); }
    | b_expr FOLLOWING { $$ = make_bound(WIN_S_FOLL, 0, $1); }
    ;

within_group_clause:
      WITHIN _GROUP '(' ORDER BY sortby_list ')' { $$ = $6; }
    | %empty { $$ = nullptr; }
    ;

expr_list:
      b_expr { $$ = lcons($1, nullptr); }
    | expr_list ',' b_expr { $$ = lappend($1, $3); }
    | expr_list USING b_expr { $$ = lappend($1, $3); }
    ;

in_expr:
      ColId { Ident* i = make_ident($1); LOC(i, @$); $$ = (Node*)i; }
    | ident '.' ColLabel { ident_append((Ident*)$1, make_ident($3)); LOC($1, @$); $$ = $1; }
    | ident '(' func_params ')' { ident_append((Ident*)$1, make_call_part($3)); LOC($1, @$); $$ = $1; }
    | CAST '(' b_expr AS STypename opt_array_bounds ')'
        { ((Typenam*)$5)->array_bounds = $6; $$ = make_cast($3, $5, @$); }
    | USER { Ident* i = make_ident("CURRENT_USER"); LOC(i, @$); $$ = (Node*)i; }
    | AexprConst
    | case_expr
    ;

case_expr:
      DECODE '(' case_arg ',' decode_list ')' { $$ = make_case($3, $5, nullptr, @$); }
    | DECODE '(' case_arg ',' decode_list ',' b_expr ')' { $$ = make_case($3, $5, $7, @$); }
    | CASE case_arg when_clause_list case_default _END { $$ = make_case($2, $3, $4, @$); }
    | NVL '(' b_expr ',' b_expr ')' { $$ = make_nvl(0, $3, $5, nullptr, @$); }
    | NVL2 '(' b_expr ',' b_expr ',' b_expr ')' { $$ = make_nvl(0, $3, $7, $5, @$); }
    | IFNULL '(' b_expr ',' b_expr ')' { $$ = make_nvl(1, $3, $5, nullptr, @$); }
    | NULLIF '(' b_expr ',' b_expr ')'
        {
            WhenClause* w = makeNode(WhenClause, T_WhenClause);
            w->cond = (Node*)make_op(OPER_OP, "=", $3, $5); w->result = (Node*)make_null_const();
            $$ = make_case(nullptr, lcons(w, nullptr), $3, @$);
        }
    | IF '(' bool_expr ',' bool_expr ',' bool_expr ')'
        {
            IfExprNode* f = makeNode(IfExprNode, T_IfExprNode);
            LOC(f, @$); f->cond = $3; f->then_val = $5; f->else_val = $7; $$ = (Node*)f;
        }
    ;

when_clause_list:
      when_clause_list when_clause { $$ = lappend($1, $2); }
    | when_clause { $$ = lcons($1, nullptr); }
    ;

decode_list:
      b_expr ',' b_expr
        {
            WhenClause* w = makeNode(WhenClause, T_WhenClause);
            w->cond = $1; w->result = $3; $$ = lcons(w, nullptr);
        }
    | decode_list ',' b_expr ',' b_expr
        {
            WhenClause* w = makeNode(WhenClause, T_WhenClause);
            w->cond = $3; w->result = $5; $$ = lappend($1, w);
        }
    ;

when_clause:
      WHEN bool_expr THEN bool_expr
        {
            WhenClause* w = makeNode(WhenClause, T_WhenClause);
            LOC(w, @$); w->cond = $2; w->result = $4; $$ = (Node*)w;
        }
    ;

case_default:
      ELSE bool_expr { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

case_arg:
      b_expr { $$ = $1; }
    | %empty { $$ = nullptr; }
    ;

json_expr:
      _JSON_VALUE '(' b_expr ',' sconst_or_param json_return_type json_on_empty_error ')'
        {
            JsonValueExpr* j = makeNode(JsonValueExpr, T_JsonValueExpr);
            JsonOnEmptyError* b = (JsonOnEmptyError*)$7;
            LOC(j, @$); j->doc = $3; j->path = $5; j->returning = (Typenam*)$6;
            j->on_empty = b->on_empty; j->on_error = b->on_error; $$ = (Node*)j;
        }
    | _JSON_ARRAYAGG '(' b_expr ')' opt_window
        {
            JsonArrayAggExpr* j = makeNode(JsonArrayAggExpr, T_JsonArrayAggExpr);
            LOC(j, @$); j->arg = $3; j->window = (WindowExpr*)$5; $$ = (Node*)j;
        }
    | _JSON_OBJECTAGG '(' b_expr ',' b_expr ')' opt_window
        {
            JsonObjectAggExpr* j = makeNode(JsonObjectAggExpr, T_JsonObjectAggExpr);
            LOC(j, @$); j->key = $3; j->value = $5; j->window = (WindowExpr*)$7; $$ = (Node*)j;
        }
    ;

sconst_or_param:
      SCONST { ConstNode* c = make_str_const(CONST_STRING, $1); LOC(c, @$); $$ = (Node*)c; }
    | placeholder { $$ = $1; }
    ;

json_return_type:
      RETURNING TypeName { $$ = $2; }
    | %empty
        {
            Typenam* t = make_typenam("CHAR", 512);
            t->varying = 1; LOC(t, @$); $$ = (Node*)t;
        }
    ;

json_on_empty_error:
      %empty { $$ = make_json_pair(nullptr, nullptr); }
    | json_on_empty { $$ = make_json_pair($1, nullptr); }
    | json_on_error { $$ = make_json_pair(nullptr, $1); }
    | json_on_empty json_on_error { $$ = make_json_pair($1, $2); }
    ;

json_on_empty:
      _NULL ON _EMPTY { $$ = make_json_behavior((Node*)make_null_const()); }
    | DEFAULT const_or_param ON _EMPTY { $$ = make_json_behavior($2); }
    | _ERROR ON _EMPTY { $$ = make_json_behavior(nullptr); }
    ;

json_on_error:
      _NULL ON _ERROR { $$ = make_json_behavior((Node*)make_null_const()); }
    | DEFAULT const_or_param ON _ERROR { $$ = make_json_behavior($2); }
    | _ERROR ON _ERROR { $$ = make_json_behavior(nullptr); }
    ;

const_or_param:
      AexprConst { $$ = $1; }
    | placeholder { $$ = $1; }
    ;

sub_type:
      ANY { $$ = SUBLINK_ANY; }
    | SOME { $$ = SUBLINK_ANY; }
    | ALL { $$ = SUBLINK_ALL; }
    ;

opt_match_type:
      %empty { $$ = 0; }
    | UNIQUE { $$ = 0x10000; }
    | UNIQUE PARTIAL { $$ = 0x10001; }
    | UNIQUE FULL { $$ = 0x10002; }
    | PARTIAL { $$ = 1; }
    | FULL { $$ = 2; }
    ;

ROp:
      '<' { $$ = (char*)"<"; }
    | '>' { $$ = (char*)">"; }
    | '=' { $$ = (char*)"="; }
    | LE { $$ = (char*)"<="; }
    | GE { $$ = (char*)">="; }
    | NE { $$ = (char*)"<>"; }
    ;

GeomROp:
      TOUCHES { $$ = (char*)"TOUCHS"; }
    | DISJOINT { $$ = (char*)"DISJOIN"; }
    | CROSSES { $$ = (char*)"CROSSES"; }
    | INTERSECTS { $$ = (char*)"INTERSECTS"; }
    | EQUALS { $$ = (char*)"EQUALS"; }
    | BCONTAINS { $$ = (char*)"BCONTAINS"; }
    | BWITHIN { $$ = (char*)"BWITHIN"; }
    | BINTERSECTS { $$ = (char*)"BINTERSECTS"; }
    | BOVERLAPS { $$ = (char*)"BOVERLAPS"; }
    | ABOVE { $$ = (char*)"ABOVE"; }
    | UNDER { $$ = (char*)"UNDER"; }
    | LEFTOF { $$ = (char*)"LEFTOF"; }
    | RIGHTOF { $$ = (char*)"RIGHTOF"; }
    | LOVERLAPS { $$ = (char*)"LOVERLAPS"; }
    | ROVERLAPS { $$ = (char*)"ROVERLAPS"; }
    | AOVERLAPS { $$ = (char*)"AOVERLAPS"; }
    | UOVERLAPS { $$ = (char*)"UOVERLAPS"; }
    ;

/* ---- identifiers, calls and select lists ---- */

ident:
      ':' ColId { Ident* i = next_placeholder($2); LOC(i, @$); $$ = (Node*)i; }
    | ':' ICONST { Ident* i = make_placeholder(nullptr, $2); LOC(i, @$); $$ = (Node*)i; }
    | ColId { Ident* i = make_ident($1); LOC(i, @$); $$ = (Node*)i; }
    | COLUMN { Ident* i = make_ident("COLUMN"); LOC(i, @$); $$ = (Node*)i; }
    | SELF { Ident* i = make_ident("SELF"); LOC(i, @$); $$ = (Node*)i; }
    | ISNULL { Ident* i = make_ident("ISNULL"); LOC(i, @$); $$ = (Node*)i; }
    | NOTNULL { Ident* i = make_ident("NOTNULL"); LOC(i, @$); $$ = (Node*)i; }
    | ident '.' ColLabel { ident_append((Ident*)$1, make_ident($3)); LOC($1, @$); $$ = $1; }
    | ident '(' func_params ')' within_group_clause
        {
            Ident* c = make_call_part($3);
            c->order = $5; ident_append((Ident*)$1, c); LOC($1, @$); $$ = $1;
        }
    | ident '(' RParam USING sconst_or_param ')'
        { Ident* i = convert_call((Ident*)$1, $3, $5, @$); LOC(i, @$); $$ = (Node*)i; }
    | ident '(' RParam USING ColId ')'
        {
            Ident* i = convert_call((Ident*)$1, $3, (Node*)make_str_const(CONST_STRING, $5), @$);
            LOC(i, @$); $$ = (Node*)i;
        }
    | OVERLAPS '(' func_params ')' { Ident* i = make_call("OVERLAPS", $3); LOC(i, @$); $$ = (Node*)i; }
    | LEFT '(' func_params ')' { Ident* i = make_call("LEFT", $3); LOC(i, @$); $$ = (Node*)i; }
    | RIGHT '(' func_params ')' { Ident* i = make_call("RIGHT", $3); LOC(i, @$); $$ = (Node*)i; }
    | _DATE '(' func_params ')' { Ident* i = make_call("DATE", $3); LOC(i, @$); $$ = (Node*)i; }
    | TIME '(' func_params ')' { Ident* i = make_call("TIME", $3); LOC(i, @$); $$ = (Node*)i; }
    | INTERVAL '(' func_params ')' { Ident* i = make_call("INTERVAL", $3); LOC(i, @$); $$ = (Node*)i; }
    | TIMESTAMP '(' func_params ')' { Ident* i = make_call("TIMESTAMP", $3); LOC(i, @$); $$ = (Node*)i; }
    | ident '(' ALL expr_list ')' within_group_clause
        {
            Ident* c = make_call_part($4);
            c->order = $6; ident_append((Ident*)$1, c); LOC($1, @$); $$ = $1;
        }
    | ident '(' DISTINCT expr_list ')' within_group_clause
        {
            Ident* c = make_call_part($4);
            c->distinct = 1; c->order = $6; ident_append((Ident*)$1, c); LOC($1, @$); $$ = $1;
        }
    | ident '(' '*' ')'
        {
            Ident* c = make_call_part(lcons(make_int_const(1), nullptr));
            c->star = 1; ident_append((Ident*)$1, c); LOC($1, @$); $$ = $1;
        }
    | EXTRACT '(' _YEAR FROM b_expr ')' { $$ = call_at("EXTRACT_YEAR", lcons($5, nullptr), @$); }
    | EXTRACT '(' _MONTH FROM b_expr ')' { $$ = call_at("EXTRACT_MONTH", lcons($5, nullptr), @$); }
    | EXTRACT '(' _DAY FROM b_expr ')' { $$ = call_at("EXTRACT_DAY", lcons($5, nullptr), @$); }
    | EXTRACT '(' _HOUR FROM b_expr ')' { $$ = call_at("EXTRACT_HOUR", lcons($5, nullptr), @$); }
    | EXTRACT '(' _MINUTE FROM b_expr ')' { $$ = call_at("EXTRACT_MINUTE", lcons($5, nullptr), @$); }
    | EXTRACT '(' _SECOND FROM b_expr ')' { $$ = call_at("EXTRACT_SECOND", lcons($5, nullptr), @$); }
    | TIMESTAMPADD '(' dt_unit ',' func_params ')'
        { $$ = call_at("TIMESTAMPADD", lcons(make_int_const($3), $5), @$); }
    | TIMESTAMPDIFF '(' dt_unit ',' func_params ')'
        { $$ = call_at("TIMESTAMPDIFF", lcons(make_int_const($3), $5), @$); }
    | GET_FORMAT '(' fmt_unit ',' func_params ')'
        { $$ = call_at("GET_FORMAT", lcons(make_int_const($3), $5), @$); }
    | ident '(' overlay_list ')'
        {
            static const char* const names[] = {"OVERLAY", nullptr};
            Ident* i = special_call((Ident*)$1, names, "OVERLAY", $3, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' position_list ')'
        {
            static const char* const names[] = {"POSITION", nullptr};
            Ident* i = special_call((Ident*)$1, names, "POSITION", $3, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' substr_list ')'
        {
            static const char* const names[] = {"SUBSTRING", "SUBSTR", "MID", nullptr};
            Ident* i = special_call((Ident*)$1, names, "SUBSTR", $3, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' BOTH trim_list ')'
        {
            static const char* const names[] = {"TRIM", nullptr};
            Ident* i = special_call((Ident*)$1, names, "TRIM", $4, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' LEADING trim_list ')'
        {
            static const char* const names[] = {"TRIM", nullptr};
            Ident* i = special_call((Ident*)$1, names, "LTRIM", $4, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' TRAILING trim_list ')'
        {
            static const char* const names[] = {"TRIM", nullptr};
            Ident* i = special_call((Ident*)$1, names, "RTRIM", $4, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | ident '(' trim_list ')'
        {
            static const char* const names[] = {"TRIM", "SUBSTRING", "SUBSTR", "MID", nullptr};
            Ident* i = special_call((Ident*)$1, names, nullptr, $3, @$); LOC(i, @$); $$ = (Node*)i;
        }
    | XMLFOREST '(' xml_attribute_list ')' { $$ = call_at("XMLFOREST", $3, @$); }
    | XMLELEMENT '(' ColLabel ')'
        { $$ = call_at("XMLELEMENT", lcons(make_str_const(CONST_STRING, $3), nullptr), @$); }
    | XMLELEMENT '(' ColLabel ',' xml_attributes ')'
        { $$ = call_at("XMLELEMENT", lcons(make_str_const(CONST_STRING, $3), $5), @$); }
    | XMLELEMENT '(' ColLabel ',' xml_attributes ',' b_expr ')'
        { $$ = call_at("XMLELEMENT", lappend(lcons(make_str_const(CONST_STRING, $3), $5), $7), @$); }
    | XMLELEMENT '(' ColLabel ',' b_expr ')'
        {
            List* a = lcons(make_str_const(CONST_STRING, $3), nullptr);
            a = lappend(lappend(a, make_null_const()), $5);
            $$ = call_at("XMLELEMENT", a, @$);
        }
    | EXTRACT '(' b_expr ',' b_expr ')' { $$ = call_at("EXTRACT", lappend(lcons($3, nullptr), $5), @$); }
    | EXTRACTVALUE '(' b_expr ',' b_expr ')'
        { $$ = call_at("EXTRACTVALUE", lappend(lcons($3, nullptr), $5), @$); }
    | XMLQUERY '(' b_expr XML_passing_clause RETURNING CONTENT ')'
        { $$ = call_at("XMLQUERY", lappend(lcons($3, nullptr), $4), @$); }
    | XMLEXISTS '(' b_expr XML_passing_clause ')'
        { $$ = call_at("XMLEXISTS", lappend(lcons($3, nullptr), $4), @$); }
    | GROUP_CONCAT '(' opt_distinct expr_list opt_win_order opt_separator ')'
        {
            List* a = lcons(make_call("CONCAT", $4), nullptr);
            if ($6) a = lappend(a, $6);
            Ident* i = make_call("GROUP_CONCAT", a);
            i->next->order = $5; i->next->distinct = (uint8_t)$3;
            LOC(i, @$); $$ = (Node*)i;
        }
    ;

ident_arr:
      ColId '[' func_params ']'
        {
            IdentArray* a = makeNode(IdentArray, T_IdentArray);
            LOC(a, @$); a->kind = IDENT_CALL; a->name = $1; a->args = $3; $$ = (Node*)a;
        }
    | ident_arr '[' func_params ']' within_group_clause
        {
            IdentArray* a = makeNode(IdentArray, T_IdentArray);
            a->kind = IDENT_CALL; a->args = $3;
            IdentArray* last = (IdentArray*)$1;
            while (last->next_sub) last = last->next_sub;
            last->next_sub = a;
            LOC($1, @$); $$ = $1;
        }
    ;

position_list: b_expr _IN b_expr { $$ = lappend(lcons($3, nullptr), $1); } ;

substr_list:
      b_expr FROM b_expr FOR b_expr { $$ = lappend(lappend(lcons($1, nullptr), $3), $5); }
    | b_expr FOR b_expr FROM b_expr { $$ = lappend(lappend(lcons($1, nullptr), $5), $3); }
    | b_expr FOR b_expr { $$ = lappend(lappend(lcons($1, nullptr), make_int_const(1)), $3); }
    ;

trim_list:
      b_expr FROM b_expr { $$ = lappend(lcons($3, nullptr), $1); }
    | FROM b_expr { $$ = lcons($2, nullptr); }
    ;

overlay_list:
      b_expr PLACING b_expr FROM b_expr FOR b_expr
        { $$ = lappend(lappend(lappend(lcons($1, nullptr), $3), $5), $7); }
    | b_expr PLACING b_expr FROM b_expr { $$ = lappend(lappend(lcons($1, nullptr), $3), $5); }
    ;

opt_separator:
      %empty { $$ = nullptr; }
    | SEPARATOR sconst_or_param { $$ = $2; }
    ;

xml_attributes:
      XMLATTRIBUTES '(' xml_attribute_list ')'
        {
            Ident* i = make_call("XMLATTRIBUTES", $3);
            i->kind = IDENT_CALL; $$ = lcons(i, nullptr);
        }
    ;

xml_attribute_list:
      xml_attribute_el { $$ = $1; }
    | xml_attribute_list ',' xml_attribute_el { $$ = lconc($1, $3); }
    ;

xml_attribute_el:
      b_expr AS name { $$ = lappend(lcons(make_str_const(CONST_STRING, $3), nullptr), $1); }
    | ident
        {
            Ident* i = (Ident*)$1;
            const char* nm = i->next && i->next->name ? i->next->name : i->name;
            $$ = lappend(lcons(make_str_const(CONST_STRING, gram_strdup(nm)), nullptr), $1);
        }
    ;

XML_passing_clause: PASSING b_expr { $$ = $2; } ;

target_list:
      target_list ',' target_el { $$ = lappend($1, $3); }
    | target_el { $$ = lcons($1, nullptr); }
    ;

target_el:
      bool_expr target_el_alias
        {
            TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
            LOC(t, @$); t->alias = $2; t->value = $1; $$ = (Node*)t;
        }
    | ident '.' '*'
        {
            char* names = ident_to_names((Ident*)$1);
            if (!names) parse_error_at(@$, 581);
            AliasNode* a = make_alias(names, lcons((void*)"*", nullptr));
            TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
            LOC(t, @$); t->value = a; $$ = (Node*)t;
        }
    | '*'
        {
            TargetElNode* t = makeNode(TargetElNode, T_TargetElNode);
            LOC(t, @$); t->value = make_alias((char*)"*", nullptr); $$ = (Node*)t;
        }
    ;

target_el_alias:
      %empty { $$ = nullptr; }
    | AS ColLabel { $$ = $2; }
    | ColId { $$ = $1; }
    | opt_alias_as SCONST { $$ = alias_text($2); }
    ;

opt_alias_as:
      %empty
    | AS
    ;

update_target_list:
      update_target_el { $$ = lcons($1, nullptr); }
    | update_target_list ',' update_target_el { $$ = lappend($1, $3); }
    ;

update_target_el:
      ident '=' bool_expr { $$ = make_update_target($1, $3, @$); }
    | ident '=' DEFAULT { $$ = make_update_target($1, nullptr, @$); }
    | ident { $$ = make_update_target($1, nullptr, @$); }
    | ident_arr '=' b_expr { $$ = make_update_target($1, $3, @$); }
    ;

dt_unit:
      _YEAR { $$ = 0; }
    | _QUARTER { $$ = 1; }
    | _MONTH { $$ = 2; }
    | _WEEK { $$ = 3; }
    | _DAY { $$ = 4; }
    | _HOUR { $$ = 5; }
    | _MINUTE { $$ = 6; }
    | _SECOND { $$ = 7; }
    | _MICROSECOND { $$ = 9; }
    ;

fmt_unit:
      _DATE { $$ = 0; }
    | DATETIME { $$ = 1; }
    | TIMESTAMP { $$ = 1; }
    | TIME { $$ = 2; }
    ;

func_params:
      RParam { $$ = lcons($1, nullptr); }
    | func_params ',' RParam
        {
            if (!$1) parse_error_at(@$, 578);
            $$ = lappend($1, $3);
        }
    | RParam ':' RParam { $$ = lappend(lcons($1, nullptr), $3); }
    | %empty { $$ = nullptr; }
    ;

RParam:
      b_expr { $$ = $1; }
    | name '=' '>' b_expr
        {
            RParam* r = makeNode(RParam, T_RParam);
            r->name = $1; r->value = $4; $$ = (Node*)r;
        }
    ;

/* ---- type names ---- */

TypeName:
      STypename opt_array_bounds { ((Typenam*)$1)->array_bounds = $2; LOC($1, @$); $$ = $1; }
    | STypename ARRAY '[' ICONST ']'
        { ((Typenam*)$1)->array_bounds = lcons(makeInteger($4), nullptr); LOC($1, @$); $$ = $1; }
    | STypename ARRAY
        { ((Typenam*)$1)->array_bounds = lcons(makeInteger(-1), nullptr); LOC($1, @$); $$ = $1; }
    | TABLE OF STypename
        {
            Typenam* t = make_typenam(nullptr, 0);
            LOC(t, @$); t->kind = TYPENAM_TABLE; t->elem_type = (Typenam*)$3; $$ = (Node*)t;
        }
    | TABLE OF STypename INDEX BY STypename
        {
            Typenam* t = make_typenam(nullptr, 0);
            LOC(t, @$); t->kind = TYPENAM_INDEX_BY; t->elem_type = (Typenam*)$3; t->index_type = (Typenam*)$6;
            $$ = (Node*)t;
        }
    | VARRAY '(' ICONST ')' OF STypename
        {
            Typenam* t = make_typenam(nullptr, 0);
            LOC(t, @$); t->kind = TYPENAM_VARRAY; t->limit = $3; t->elem_type = (Typenam*)$6; $$ = (Node*)t;
        }
    | VARYING ARRAY '(' ICONST ')' OF STypename
        {
            Typenam* t = make_typenam(nullptr, 0);
            LOC(t, @$); t->kind = TYPENAM_VARRAY; t->limit = $4; t->elem_type = (Typenam*)$7; $$ = (Node*)t;
        }
    ;

col_defs:
      MemberVarDecl { $$ = lcons($1, nullptr); }
    | col_defs ',' MemberVarDecl { $$ = lappend($1, $3); }
    ;

opt_array_bounds:
      opt_array_bounds '[' ']' { $$ = lappend($1, makeInteger(-1)); }
    | opt_array_bounds '[' ICONST ']' { $$ = lappend($1, makeInteger($3)); }
    | %empty { $$ = nullptr; }
    ;

STypename:
      ConstTypename
    | GenericType
    | name_space '%' ROWTYPE { $$ = ref_typenam(TYPENAM_ROWTYPE, $1, @$); }
    | name_space '%' ROW TYPE { $$ = ref_typenam(TYPENAM_ROWTYPE, $1, @$); }
    | name_space '%' TYPE { $$ = ref_typenam(TYPENAM_TYPE, $1, @$); }
    | ROWTYPE OF name_space { $$ = ref_typenam(TYPENAM_ROWTYPE, $3, @$); }
    | ROW TYPE OF name_space { $$ = ref_typenam(TYPENAM_ROWTYPE, $4, @$); }
    | TYPE OF name_space { $$ = ref_typenam(TYPENAM_TYPE, $3, @$); }
    | REF CURSOR { $$ = ref_typenam(TYPENAM_REF_CURSOR, nullptr, @$); }
    | RECORD '(' col_defs ')' { $$ = record_typenam($3, @$); }
    ;

STypename1:
      ConstTypename1
    | GenericType
    ;

ConstTypename:
      Numeric
    | Bit
    | Character
    | ConstDatetime
    | _RAW_ { $$ = (Node*)make_typenam("BINARY", -1); }
    | _RAW_ '(' ICONST ')' { $$ = (Node*)make_typenam("BINARY", $3); }
    | BINARY { $$ = (Node*)make_typenam("BINARY", -1); }
    | BINARY '(' ICONST ')' { $$ = (Node*)make_typenam("BINARY", $3); }
    ;

ConstTypename1:
      Numeric
    | Bit
    | Character
    | ConstDatetime1
    | BINARY { $$ = (Node*)make_typenam("BINARY", -1); }
    ;

GenericType: name_space { $$ = (Node*)generic_typenam($1); } ;

Numeric:
      _FLOAT opt_float { $$ = (Node*)make_typenam("FLOAT", -1); }
    | _DOUBLE { $$ = (Node*)make_typenam("DOUBLE", -1); }
    | _DECIMAL opt_decimal { $$ = (Node*)make_typenam("NUMERIC", $2); }
    | DEC opt_decimal { $$ = (Node*)make_typenam("NUMERIC", $2); }
    | _NUMERIC opt_numeric { $$ = (Node*)make_typenam("NUMERIC", $2); }
    | NUMBER opt_decimal { $$ = (Node*)make_typenam("NUMERIC", $2); }
    ;

opt_float:
      '(' ICONST ')'
        {
            if ($2 < 1) parse_error_at(@$, 80);
            else if ($2 > 128) parse_error_at(@$, 81);
            $$ = $2;
        }
    | %empty { $$ = -1; }
    ;

opt_numeric:
      '(' ICONST ',' ICONST ')' { $$ = check_numeric($2, $4, true, false, @$); }
    | '(' ICONST ')' { $$ = check_numeric($2, 0, false, false, @$); }
    | %empty { $$ = 12 << 16; }
    ;

opt_decimal:
      '(' ICONST ',' ICONST ')' { $$ = check_numeric($2, $4, true, true, @$); }
    | '(' ICONST ')' { $$ = check_numeric($2, 0, false, true, @$); }
    | '(' '*' ',' ICONST ')'
        {
            if ($4 > 12) parse_error_at(@$, 85, $4, 12);
            $$ = 12 << 16 | $4;
        }
    | '(' ICONST ',' '*' ')'
        {
            if ($2 < 1 || $2 > 38) parse_error_at(@$, 84, $2, 38);
            if ($2 <= 2) parse_error_at(@$, 85, 3, $2);
            $$ = $2 << 16 | 3;
        }
    | '(' '*' ')' { $$ = 12 << 16; }
    | '(' '*' ',' '*' ')' { $$ = 12 << 16 | 3; }
    | %empty { $$ = 12 << 16; }
    ;

Bit:
      BIT opt_preci { Typenam* t = make_typenam("BIT", $2 == -1 ? 1 : $2); $$ = (Node*)t; }
    | BIT VARYING opt_preci { Typenam* t = make_typenam("VARBIT", $3); t->varying = 1; $$ = (Node*)t; }
    | VARBIT opt_preci { Typenam* t = make_typenam("VARBIT", $2); t->varying = 1; $$ = (Node*)t; }
    ;

Character:
      character opt_charset opt_preci
        {
            Typenam* t = make_typenam("CHAR", $3);
            t->charset = $2; t->varying = strcasecmp($1, "CHAR") != 0; $$ = (Node*)t;
        }
    ;

character:
      CHARACTER opt_varying { $$ = (char*)($2 ? "VARCHAR" : "CHAR"); }
    | VARCHAR { $$ = (char*)"VARCHAR"; }
    | NVARCHAR { $$ = (char*)"VARCHAR"; }
    | VARCHAR2 { $$ = (char*)"VARCHAR"; }
    | NVARCHAR2 { $$ = (char*)"VARCHAR"; }
    | NCHAR opt_varying { $$ = (char*)($2 ? "VARCHAR" : "CHAR"); }
    | NATIONAL CHARACTER opt_varying { $$ = (char*)($3 ? "VARCHAR" : "CHAR"); }
    ;

opt_varying:
      VARYING { $$ = 1; }
    | %empty { $$ = 0; }
    ;

opt_preci:
      %empty { $$ = -1; }
    | '(' ICONST opt_char ')'
        {
            if ($2 < 1) parse_error_at(@$, 88);
            else if ($2 > 60000) parse_error_at(@$, 89, 60000);
            $$ = $2;
        }
    ;

opt_char:
      CHARACTER { $$ = 0; }
    | %empty { $$ = 0; }
    ;

opt_charset:
      CHARACTER SET ColId { $$ = $3; }
    | CHARACTER SET Sconst { $$ = db_text_to_utf8($3); }
    | %empty { $$ = nullptr; }
    ;

opt_collate:
      COLLATE ColId { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

ConstDatetime:
      TIMESTAMP opt_sub_label opt_with_timez opt_auto_update
        {
            Typenam* t = datetime_typenam("TIMESTAMP", $2, $3, @$);
            t->ts_mode = $4 ? 'u' : 'i'; $$ = (Node*)t;
        }
    | TIME opt_sub_label opt_with_timez { $$ = (Node*)datetime_typenam("TIME", $2, $3, @$); }
    | _DATE { $$ = (Node*)date_typenam(); }
    | DATETIME opt_sub_label opt_with_timez { $$ = (Node*)datetime_typenam("DATETIME", $2, $3, @$); }
    | INTERVAL opt_interval { $$ = (Node*)make_typenam(interval_type_name($2), $2 & 0x0FFFFFFF); }
    ;

opt_auto_update:
      %empty { $$ = 0; }
    | AUTO UPDATE { $$ = 1; }
    ;

ConstDatetime1:
      _DATE { $$ = (Node*)date_typenam(); }
    | datetime_time_clause opt_sub_label opt_with_timez { $$ = (Node*)datetime_typenam($1, $2, $3, @$); }
    | INTERVAL opt_interval { $$ = (Node*)make_typenam(interval_type_name($2), $2 & 0x0FFFFFFF); }
    ;

datetime_time_clause:
      DATETIME { $$ = $1; }
    | TIME { $$ = $1; }
    | TIMESTAMP { $$ = $1; }
    ;

opt_with_timez:
      WITH TIME ZONE { $$ = 1; }
    | WITHOUT TIME ZONE { $$ = 0; }
    | %empty { $$ = 0; }
    ;

opt_interval:
      _YEAR opt_sub_label { $$ = interval_word(1, $2, 0, @$); }
    | _MONTH opt_sub_label { $$ = interval_word(2, $2, 0, @$); }
    | _YEAR opt_sub_label TO _MONTH { $$ = interval_word(3, $2, 0, @$); }
    | _DAY opt_sub_label { $$ = interval_word(4, $2, 0, @$); }
    | _HOUR opt_sub_label { $$ = interval_word(5, $2, 0, @$); }
    | _MINUTE opt_sub_label { $$ = interval_word(6, $2, 0, @$); }
    | _SECOND opt_sub_label2 { $$ = interval_word(7, $2 >> 16, $2 & 0xFFFF, @$); }
    | _DAY opt_sub_label TO _HOUR { $$ = interval_word(8, $2, 0, @$); }
    | _DAY opt_sub_label TO _MINUTE { $$ = interval_word(9, $2, 0, @$); }
    | _DAY opt_sub_label TO _SECOND opt_sub_label { $$ = interval_word(10, $2, $5, @$); }
    | _HOUR opt_sub_label TO _MINUTE { $$ = interval_word(11, $2, 0, @$); }
    | _HOUR opt_sub_label TO _SECOND opt_sub_label { $$ = interval_word(12, $2, $5, @$); }
    | _MINUTE opt_sub_label TO _SECOND opt_sub_label { $$ = interval_word(13, $2, $5, @$); }
    ;

opt_sub_label:
      %empty { $$ = -1; }
    | '(' ICONST ')' { if ($2 > 10) parse_error_at(@$, 961); $$ = $2; }
    ;

opt_sub_label2:
      %empty { $$ = 9 << 16 | 6; }
    | '(' ICONST ')' { if ($2 > 12) parse_error_at(@$, 961); $$ = $2 << 16 | 6; }
    | '(' ICONST ',' ICONST ')'
        { if ($2 > 12 || $4 > 9) parse_error_at(@$, 961); $$ = $2 << 16 | $4; }
    ;

/* ---- names and constants ---- */

TokenId:
      IDENT { $$ = $1; }
    | unreserved_keyword { $$ = $1; }
    ;

ColId:
      TokenId { $$ = $1; }
    | LANGUAGE { $$ = $1; }
    | SUBTYPE { $$ = $1; }
    | TYPE { $$ = $1; }
    ;

ColLabel:
      ColId { $$ = $1; }
    | collabel_keyword { $$ = $1; }
    | reserved_keyword { $$ = $1; }
    ;

UserId: ColLabel { $$ = $1; } ;

database_name: TokenId { $$ = $1; } ;

index_name: TokenId { $$ = $1; } ;

space_name: TokenId { $$ = $1; } ;

name:
      ColId | BOTH | CASE | CLUSTER | CONSTRUCTOR | DECLARE | _FALSE | FETCH | FUNCTION | GET_FORMAT
    | _JSON_VALUE | _JSON_ARRAYAGG | _JSON_OBJECTAGG | LIMIT | MEMBER | IFNULL | INITIALLY | PRAGMA
    | PRIMARY | PROCEDURE | RENAME | STATIC | TIMESTAMPADD | TIMESTAMPDIFF | TRAILING | UNBOUNDED | WHERE
    ;

name_space:
      name
    | SELF '.' name { $$ = gram_concat("SELF", ".", $3); }
    | name_space '.' name
        {
            if (strlen($1) + strlen($3) + 4 > 384) parse_error_at(@$, 305, 384);
            $$ = gram_concat($1, ".", $3);
        }
    ;

Sconst:
      SCONST { $$ = $1; }
    | NEWLINE { $$ = gram_strdup("\n"); }
    ;

multi_sconst:
      Sconst { $$ = $1; }
    | multi_sconst Sconst { $$ = gram_concat($1, "", $2); }
    ;

AexprConst:
      ICONST { ConstNode* c = make_int_const($1); LOC(c, @$); $$ = (Node*)c; }
    | FCONST { ConstNode* c = make_str_const(CONST_NUMERIC, $1); LOC(c, @$); $$ = (Node*)c; }
    | multi_sconst { ConstNode* c = make_str_const(CONST_STRING, $1); LOC(c, @$); $$ = (Node*)c; }
    | HEXCONST { ConstNode* c = make_str_const(CONST_HEX, $1); LOC(c, @$); $$ = (Node*)c; }
    | BITCONST { ConstNode* c = make_str_const(CONST_BIT, $1); LOC(c, @$); $$ = (Node*)c; }
    | INTERVAL Sconst opt_interval { $$ = interval_const(make_str_const(CONST_STRING, $2), $3, @$); }
    | INTERVAL '+' Sconst opt_interval { $$ = interval_const(make_str_const(CONST_STRING, $3), $4, @$); }
    | INTERVAL '-' Sconst opt_interval
        { $$ = interval_const(make_str_const(CONST_STRING, negate_interval_text($3)), $4, @$); }
    | INTERVAL ICONST opt_interval { $$ = interval_const(make_int_const($2), $3, @$); }
    | INTERVAL '-' ICONST opt_interval { $$ = interval_const(make_int_const(-$3), $4, @$); }
    | _TRUE { ConstNode* c = make_bool_const(1); LOC(c, @$); $$ = (Node*)c; }
    | _FALSE { ConstNode* c = make_bool_const(0); LOC(c, @$); $$ = (Node*)c; }
    | _NULL { ConstNode* c = make_null_const(); LOC(c, @$); $$ = (Node*)c; }
    | _DATE SCONST { $$ = typed_const($2, "DATE", 0, @$); }
    | TIME opt_with_timez SCONST { $$ = typed_const($3, $2 ? "TIME WITH TIME ZONE" : "TIME", 3, @$); }
    | TIMESTAMP opt_with_timez SCONST
        { $$ = typed_const($3, $2 ? "DATETIME WITH TIME ZONE" : "DATETIME", 6, @$); }
    ;

Param: '?' { Ident* i = next_placeholder(nullptr); LOC(i, @$); $$ = (Node*)i; } ;

placeholder:
      ':' ColId { Ident* i = next_placeholder($2); LOC(i, @$); $$ = (Node*)i; }
    | ':' ICONST { Ident* i = make_placeholder(nullptr, $2); LOC(i, @$); $$ = (Node*)i; }
    | Param { $$ = $1; }
    ;

collabel_keyword:
      _ABORT | CAST | CHARACTER | COALESCE | CONSTRAINT | CROSS | CURRENT | COMMENT | CUBE
    | DEFERRABLE | _END | EXCEPT | EXPLAIN | MINUS | FOREIGN | FINALLY | ILIKE | _INNER | ISNULL
    | JOIN | LEADING | LEFT | LISTEN | LOCAL | LEAST | NATURAL | NCHAR | NOTNULL | NULLIF | NOWAIT
    | NOCYCLE | OFF | REFERENCES | RIGHT | ROLLUP | SETOF | SOME | SHUTDOWN | SELF | TRANSACTION
    | TRAN | TOP | _TRUE | USING | VACUUM | WHEN | GREATEST | WAIT | WORK | PRIOR
    ;

reserved_keyword:
      ALL | ALTER | ANALYZE | AND | ANY | ARRAY | AUTHID | AS | _ASC | BETWEEN | BINARY | BIT
    | VARBIT | BOTH | CASE | CHECK | CLUSTER | CONNECT | COLUMN | CONSTANT | CONSTRUCTOR | COMPRESS
    | CREATE | _DATE | DATETIME | DECLARE | _DECIMAL | DEFAULT | _DELETE | DEC | DESC | DISTINCT
    | DROP | _DOUBLE | ELSE | EXISTS | _FALSE | FETCH | _FLOAT | FOR | FROM | FUNCTION | GET_FORMAT
    | GRANT | _GROUP | HAVING | _IN | IFNULL | INDEX | INITIALLY | INTERSECT | INTO | IMMEDIATE
    | IS | _JSON_ARRAYAGG | _JSON_OBJECTAGG | _JSON_VALUE | LINK | LIMIT | LIKE | _LOCK | NOT
    | _NULL | _NUMERIC | NUMBER | NVARCHAR | NVARCHAR2 | MEMBER | ON | OR | ORDER | _OUT | PRAGMA
    | PRIMARY | PROCEDURE | _RAW_ | RENAME | SELECT | SEPARATOR | SET | STATIC | TABLE | THEN | TO
    | TRAILING | TRIGGER | TIME | TIMESTAMP | TIMESTAMPADD | TIMESTAMPDIFF | UNBOUNDED | UNION
    | UNIQUE | UPDATE | VALUES | VARCHAR | VARCHAR2 | VERBOSE | VIEW | WHERE | XMLCAST
    ;

unreserved_keyword:
      _ABSOLUTE | ACCESS | ACTION | ADD | AFTER | AGGREGATE | ARCHIVELOG | ARE | AT | AUTHORIZATION
    | ACCOUNT | AUTO | AUTO_INCREMENT | APPEND | AUDITOR | ALL_ROWS | BACKWARD | BEFORE | BACKUP
    | BADFILE | BLOCK | BLOCKS | BUFFER_POOL | BREAK | BODY | BOUND | BUILD | BY | _CALL | _CATCH
    | CACHE | CATEGORY | CHUNK | COLLECT | COMPUTE | CONTAINS | CONTENT | CURSOR_QUOTA | COLLATE
    | COPY | CORRESPONDING | COMPLETE | CHAIN | CHARACTERISTICS | COMMITTED | CONSTRAINTS
    | CREATEDB | CREATEUSER | CYCLE | COLUMNS | CPU_PER_SESSION | CPU_PER_CALL | CONNECT_NODES
    | CHOOSE | _CONTXT | _DOMAIN_ | DATABASE | DEFERRED | DELIMITERS | _DAY | _DIR | DO | DRIVEN
    | DEALLOCATE | DETERMINISTIC | DISASSEMBLE | DATAFILE | DBA | DBA_RECYCLEBIN | DECRYPT
    | DESCRIBE | DISCORDFILE | DELIMITED | DEMAND | DISABLE | EACH | ENCODING | ESCAPE | EXCLUSIVE
    | EXECUTE | EVERY | EXCEPTIONS | EXIST | EXPIRE | _EXPORT | ENABLE | ELEMENT | ENCRYPTOR
    | ENCRYPT | EXCLUDE | EXTEND | EXTERNAL | FORCE | FORWARD | FAILED_LOGIN_ATTEMPTS | FINAL
    | FLASHBACK | FOLLOWING | FORALL | FREELIST | FREELISTS | FILTER | FIRST | FIELDS | FIELD
    | FAST | FOUND | FIRST_ROWS | G | GET | GLOBAL | GROUPING | GOTO | GROUPS | GROUP_CONCAT
    | GENERATED | HANDLER | HIDE | HINT | HEAP | HASH | HOTSPOT | _HOUR | IDENTIFIED | IMPORT
    | INDICES | INIT | INITIAL | INITRANS | INOUT | INSENSITIVE | INSTANTIABLE | INDICATOR
    | INCREMENT | INHERITS | INSERT | INSTEAD | ISOLATION | INDEX_JOIN | INDEX_ASC | INDEX_DESC
    | INDEX_FSS | IDENTITY | IDENTIFIER | INCLUDE | INDEXTYPE | IO | ISOPEN | _IGNORE | JOB | K
    | KEEP | KEY | KEYSET | LEVEL | LOCATION | LOB | LOGGING | LOGOFF | LOGON | LOGFILE | LEVELS
    | LAST | LENGTH | LESS | LOGIN | LOGOUT | LOCATOR | LABEL | LOAD | LIBRARY | LIST | LISTAGG
    | MATCHED | MAXEXTENTS | MAXTRANS | MINEXTENTS | MODIFY | MATCH | MAXVALUE | MINVALUE | MODE
    | M | MATERIALIZED | MAX_STORE_NUM | MAX_CONNECT_TIME | MAX_IDLE_TIME | MEMORY | MERGE
    | MISSING | MAXSIZE | MOVEMENT | _MONTH | _MINUTE | _MICROSECOND | _MAX | NAMES | NO
    | NOCREATEDB | NOCREATEUSER | NOMAXVALUE | NOMINVALUE | NOTHING | NOTIFY | NESTED | NOAUDIT
    | NOCOMPRESS | NODE | NOLOGGING | NOVALIDATE | NOFORCE | NOFOUND | NOTFOUND | NOCACHE | NOORDER
    | NULLS | NOAPPEND | NOINDEX | NAME | NEW | NEXT | NOARCHIVELOG | NATIONAL | NONE | OIDS
    | OPERATOR | OPTION | OWNER | OF | OFFSET | OPEN | ONLY | OBJECT | ONLINE | OFFLINE | OIDINDEX
    | ORGANIZATION | ORDERD | OLD | OVERLAPS | _OUTER | PASSWORD | PARTIAL | PASSWORD_LIFE_PERIOD
    | PASSWORD_LOCK_TIME | PCTINCREASE | PCTVERSION | PERIOD | PIPE | PIPELINED | PIVOT | PRECISION
    | PRECEDING | PREPARE | PRIVILEGES | PROCEDURAL | PROTECTED | PARTITIONS | PASSING | PARAMETERS
    | PACKAGE | _PATH | PCTFREE | PCTUSED | PRIORITY | PROFILE | PUBLIC | PREBUILT | PRIVATE_SGA
    | PLACING | PRESERVE | PURGE | _QUARTER | QUERY | QUOTA | RECYCLEBIN | REINDEX | _RELATIVE
    | REVOKE | ROW | RULE | READS | RANGE | RECYCLE | RESTORE | RESULT_CACHE | ROWTYPE | RECORD
    | RECOMPILE | REPLICATION | RESTART | READ | ROLE | ROWCOUNT | READS_PER_SESSION
    | READS_PER_CALL | ROWS | REF | REPLACE | REFERENCING | RESOURCE | REBUILD | RECORDS | REOPEN
    | RESULT | REFRESH | REDUCED | REWRITE | RUN | _REPEATABLE | _ROWID | RELEASE | SCHEMA
    | SESSION | SEQUENCE | SERIALIZABLE | SHARE | STATEMENT | SAVEPOINT | SCROLL | SNAPSHOT
    | STATISTICS | STORE | SUCCESSFUL | SYNONYM | SHOW | _SECOND | SEGMENT | SETS | STEP | STREAM
    | SIBLINGS | SLOW | SESSION_PER_USER | STORE_NODES | STANDBY | SSO | STOP | SPATIAL | SPLIT
    | SYSARGS | SYSTEM | STORAGE | SUBPARTITIONS | _SIZE_ | TEMP | TEMPLATE | TEMPORARY | TRUSTED
    | TOTAL_RESOURCE_LIMIT | TEMPSPACE_QUOTA | TABLESPACE | THROW | TRUNCATE | TRACE | TRIM | THAN
    | TERMINATED | _TRY | UNTIL | UNPROTECTED | UNLIMITED | UNIFORM | UNDO | _UNKNOWN | UNLISTEN
    | UNLOCK | UNPIVOT | USE_HASH | VALID | VALIDATE | VARRAY | VALUE | VERSION | VOCABLE | _WEEK
    | WHENEVER | WRITE | XML | _YEAR | ZONE | _EMPTY | _ERROR
    ;

Keywords:
      reserved_keyword | unreserved_keyword | collabel_keyword | _BEGIN | _HINT_TEXT | ABOVE | AOVERLAPS
    | ASSIGN { $$ = (char*)":="; } | AUDIT | BCONTAINS | BINTERSECTS | HEXCONST | BITCONST | BOVERLAPS | BULK
    | BWITHIN | CASCADE | CHECKPOINT | CLOSE | COMMIT | CONTINUE | CROSSES | CURSOR | DECODE | DISJOINT | ELSIF
    | ENDCASE | ENDFOR | ENDIF | ENDLOOP | EQUALS | EXCEPTION | EXIT | EXTRACT | FULL | IF | INTERSECTS | INTERVAL
    | LEAVE | LEFTOF | LEXER | LOOP | LOVERLAPS | MAXVALUES | NEWLINE | NOPARALLEL | NVL | NVL2 | OTHERVALUES
    | OVER | PARALLEL | PARTITION | POLICY | RAISE | RESTRICT | RETURN | RETURNING | REVERSE | RIGHTOF | ROLLBACK
    | ROVERLAPS | SCONST | START | SUBPARTITION | TOUCHES | UNDER | UNIONJOIN | UOVERLAPS | USE | USER | VARYING
    | WHILE | WITH | WITHIN | WITHOUT | XMLAGG | XMLATTRIBUTES | XMLELEMENT | XMLEXISTS | XMLFOREST | XMLQUERY
    | XMLTABLE
    ;
