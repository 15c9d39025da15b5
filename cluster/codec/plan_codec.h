// Plans and expressions inside inter-node call messages (the codec of the
// call messages, cluster/marshal.h): the writers append one structure to a
// message being built, the readers rebuild it in the current memory context.
// The object table is the thread's: the writer and the reader of one message
// call msg_objs_reset first, and a reader calls msg_objs_finish after the
// message's last structure.
//
// Not in the tree yet: these are seams (runtime/seam.h, seams.txt); the job
// creation calls (cluster/ej_create.h) refuse with ERR_NO_SUPPORT, before
// anything is sent, a job head that carries an expression while they are
// unbound.
#pragma once

#include <cstdint>

#include "cluster/marshal.h"
#include "runtime/seam.h"

struct Eval;

LM_UP void msg_objs_reset();
LM_UP void msg_objs_finish();
// An expression tree (a null one as the single i16 0).
LM_UP void msg_put_eval(char* work, MsgWriter& w, Eval* e);
LM_UP Eval* msg_get_eval(MsgReader& r);
