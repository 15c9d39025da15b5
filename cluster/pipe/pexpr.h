// The pipe's own expression format: the values, search keys and planned
// expressions that pipe operations (remote scans, row-position lookups, heap
// row calls, index builds) write straight into a pipe's byte stream.
//
// Every field is raw and in host order, back to back, with no length prefix
// but where said:
//   value record  the 32-byte cell image (the buffer fields and the pointer
//                 of out-of-line data zeroed), then, when the cell is not
//                 NULL and out of line, exactly len data bytes; a LOB-form
//                 descriptor cell (BLOB, CLOB, JSON, arrays: inline,
//                 referenced, owned or stored) as a 16-byte descriptor cell,
//                 the descriptor in the owned form without an address
//                 (kind '+', character set, body length, zero data word) and
//                 the body (a stored LOB's read from its store first)
//   key           u16 column count c, then per column u16 type (the
//                 descending mark 0x8000 kept), i16 bound marker (-1 MIN,
//                 0 a value, +1 MAX) and the column's value record
//   expression    u16 code (0: no expression, nothing follows), u16 result
//                 type, then the node's fields (pexpr.cpp's table); a node
//                 that does not read the current row travels as code 935
//                 and the value it computes to on the sending node
// Readers build what they read in the thread's current memory context and
// refuse, with 578 before anything is used, what no writer sends: a
// descriptor other than the owned form without an address, a descriptor
// cell not of 16 bytes, a length above PEXPR_VAL_MAX, a key of more
// columns than the reader allows, an unknown code, a count above its bound,
// a tree deeper than PEXPR_DEPTH_MAX, a comparing node (MAX, MIN, LEAST,
// GREATEST, a row IN's columns) of a type without a compare handler, an
// absent operand (code 0) where the evaluator computes one.
//
// Not carried (the writer refuses with 19067, and the caller's pipe is
// aborted): object values (procedural objects, varrays, nested tables: a
// graph of the sender's memory), a LOB body above PEXPR_VAL_MAX, calls of
// stored functions with arguments, and a row-
// reading node inside a kind that travels only as a value (an array or
// object constructor over columns, a row IN whose items read the row).
#pragma once

#include <cstdint>

struct RpcPipe;
struct Eval;
struct LMVar;
struct Key;

enum {
    PEXPR_VAL_MAX = 64 << 20,  // data bytes of one value record
    PEXPR_DEPTH_MAX = 200,     // nesting of one expression tree
    PEXPR_LIST_MAX = 65535,    // items of one list node
    PEXPR_KEY_MAX = 32,        // columns of a search key
    ERR_PEXPR_BAD = 578,       // 10034: a field no writer sends
    ERR_PEXPR_OPER = 1138,     // 5242 "RFC参数发送错误": an operator without a number
};

void rpc_send_var(RpcPipe* pipe, const LMVar* cell);
// A cell rebuilt to own its data (inline up to 8 bytes).
void rpc_read_var(RpcPipe* pipe, LMVar* cell);

// A null key travels as count 0.
void rpc_send_key(RpcPipe* pipe, const Key* key);
// Refuses a count below 0 or above max_cols; count 0 reads back as a key
// of no columns.
Key* rpc_read_key(RpcPipe* pipe, int max_cols = PEXPR_KEY_MAX);

// Writes the tree; work is the sending operator's work area (for the nodes
// computed as values). freeze: an output column of another operator is
// computed now and sent as a value; clear, it travels as code 900 with the
// column and the operator's step (which only a job rebuilt with its plan
// can resolve: this reader refuses it).
void rpc_send_eval(char* work, RpcPipe* pipe, Eval* expr, bool freeze);
Eval* rpc_read_eval(RpcPipe* pipe);

// The caller's character set as its registry number, and the switch of the
// serving task thread to it (578 outside 1 to the number of sets).
void rpc_send_charset(RpcPipe* pipe);
void rpc_read_charset(RpcPipe* pipe);
