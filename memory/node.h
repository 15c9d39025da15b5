// Tree nodes. Every tree the server builds for a statement (raw parse trees,
// analysed queries and expressions, planner paths, planned statements,
// executor expressions, procedural declarations and statements) is made of
// nodes: plain records whose first field is a NodeTag naming the kind. Code
// that walks a tree switches on the tag and reads the record as that kind.
// Each kind's layout belongs to the subsystem that makes it; nodes are
// allocated zero-filled as ordinary context blocks and freed with the context.
//
// Tag numbers are fixed (they are switched on everywhere and executor
// expressions and plans cross between nodes of the cluster in serialised
// form):
//   11-15 type descriptors        100-146 raw expressions and clauses
//   150-157 Value kinds           200 Query; 202-214 analysed relations, items
//   215-267 analysed expressions  301-317 access paths
//   400-487 raw statements        602-615 raw DDL clauses
//   700-753 raw procedural nodes  820-821 index-scan set items
//   879-889 planned statements    890-950 executor expressions
//   951-958 raw statements        959 a planner record
// Only tags whose kind has a type name of its own are named here; the
// subsystems that define the other kinds name them.
#pragma once

#include <cstdint>

struct MemCtx;

enum NodeTag : int32_t {
    // Value kinds
    T_ValueImage = 150,  // a 16-byte value image being filled by a copy; never left in a tree
    T_TinyInt = 151,
    T_Integer = 152,
    T_Numeric = 153,
    T_String = 154,
    T_HexString = 155,
    T_BitString = 156,
    T_Null = 157,        // only as the kind of a constant inside a larger node

    // raw expression and clause nodes
    T_Ident = 109,
    T_ArrayExpr = 125,
    T_IndexElem = 141,
    T_FkConstraint = 146,

    // analysed statement and relations
    T_Query = 200,
    T_RSubJoin = 203,
    T_RSubQry = 204,
    T_RSetOp = 205,
    T_PartiClip = 214,

    // analysed expressions
    T_ExprConst = 223,
    T_ExprParam = 225,
    T_ExprOp = 228,
    T_ExprBetween = 229,
    T_ExprCoalesce = 235,
    T_ExprLeast = 236,
    T_ExprGreatest = 237,
    T_ExprSubLink = 239,
    T_ExprIn = 260,
    T_ExprVIn = 261,

    // access paths
    T_PathTabScan = 301,

    // raw statements
    T_PrepareStmt = 402,
    T_SelectStmt = 409,
    T_AlterTableStmt = 411,
    T_AlterIndexStmt = 412,
    T_ChangeACLStmt = 414,
    T_ChangeAttrACLStmt = 415,
    T_OpenCursorStmt = 416,
    T_CreateTabStmt = 420,
    T_DropStmt = 421,
    T_TruncateStmt = 422,
    T_CommentStmt = 423,
    T_FetchStmt = 425,
    T_IndexStmt = 426,
    T_RecompileStmt = 431,
    T_EnableStmt = 432,
    T_GetLobStmt = 435,
    T_RecycleFlashBackStmt = 436,
    T_RecyclePurgeStmt = 437,
    T_RenameStmt = 439,
    T_ViewStmt = 444,
    T_CreatedbStmt = 448,
    T_AlterdbStmt = 449,
    T_CreatespacStmt = 450,
    T_CreateDirStmt = 451,
    T_ShowDirStmt = 452,
    T_DropDirStmt = 453,
    T_CreateSeqStmt = 456,
    T_AlterSeqStmt = 457,
    T_CreateDomainStmt = 460,
    T_AlterDomainStmt = 461,
    T_DropDomainStmt = 462,
    T_CreateTrigStmt = 463,
    T_CreateUserStmt = 467,
    T_AlterUserStmt = 470,
    T_LockStmt = 472,
    T_CreateRoleStmt = 474,
    T_AlterRoleStmt = 475,
    T_ReindexStmt = 476,
    T_CreatePolicyStmt = 479,
    T_AlterPolicyStmt = 480,
    T_AlterUserPolicyStmt = 482,
    T_AlterTabPolicyStmt = 483,
    T_AuditStmt = 484,
    T_DropSessionStmt = 485,
    T_ConnectPolicyStmt = 487,

    // raw DDL clauses
    T_EncryptStmt = 604,
    T_CreateSchemaStmt = 607,
    T_AlterSchemaStmt = 608,
    T_AlterspacStmt = 609,
    T_PartiProp = 612,

    // raw procedural-language nodes
    T_PackDecl = 700,
    T_PackBody = 701,
    T_UdtDecl = 702,
    T_UdtBody = 703,
    T_CreProcedureStmt = 704,
    T_ProcDef = 706,
    T_Typenam = 716,
    T_TypeDef = 717,
    T_CursorDef = 718,
    T_LabelStmt = 719,
    T_VarAssign = 722,
    T_IfElseStmt = 723,
    T_LoopStmt = 725,
    T_ForStmt = 726,
    T_ForallStmt = 727,
    T_ExceptionDef = 728,
    T_ThrowStmt = 729,
    T_CaseStmt = 731,
    T_GotoStmt = 733,
    T_BreakStmt = 734,
    T_ReturnStmt = 735,
    T_ContinueStmt = 736,
    T_ExecuteStmt = 737,
    T_ExePrepareStmt = 739,
    T_DisassembleStmt = 740,
    T_TraceStmt = 741,
    T_PipeRowStmt = 743,
    T_ImportStmt = 746,
    T_CreateLinkStmt = 750,
    T_CreateSynonymStmt = 751,

    // planned statements
    T_InsertNode = 884,
    T_InsertMultiTabNode = 885,
    T_SelectNode = 886,
    T_UpdateNode = 887,
    T_DeleteNode = 888,
    T_MergeIntoNode = 889,

    // raw statements, second range
    T_CreateZoneStmt = 953,
    T_AlterZoneStmt = 954,
    T_DropZoneStmt = 955,
};

struct Node {
    NodeTag type;
};

inline NodeTag nodeTag(const void* n) { return ((const Node*)n)->type; }

// The literal node: a kind (150..157) and an 8-byte datum.
struct Value {
    NodeTag type;
    union {
        int8_t bval;   // T_TinyInt
        int32_t ival;  // T_Integer (upper half zero)
        char* str;     // T_Numeric .. T_BitString: the literal's text
        int64_t raw;
    } val;
};
static_assert(sizeof(Value) == 16, "a value image is 16 bytes");

// size bytes, zero-filled, tag in the first field: from the current context,
// a given one (null: g_mem), g_mem, or the catalog context.
Node* newNode(int32_t size, NodeTag tag);
Node* mcNewNode(MemCtx* mem, int32_t size, NodeTag tag);
Node* gNewNode(int32_t size, NodeTag tag);
Node* cataNewNode(int32_t size, NodeTag tag);

// Value nodes in the current context; the text forms keep the caller's
// pointer (no copy).
Value* makeInteger(int32_t v);
Value* makeNumeric(char* text);
Value* makeString(char* text);
Value* makeHexString(char* text);
Value* makeBitString(char* text);

// The value as an integer: the integer of an integer kind, otherwise the
// text read as [-]digits ('-' may appear anywhere and negates; any other
// character gives 0; empty or missing text gives 0).
int64_t longVal(const Value* v);
