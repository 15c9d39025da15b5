// The debugger's part of releasing a session: its tracer reference goes, so
// that a traced session never waits for a debugging session that is gone,
// and a debugging session's traced run ends. The tracers belong to the
// procedural layer, above this one: without it no session has a tracer.
#define LM_CALL_UP  // the debugger is an upper layer (runtime/seam.h)
#include "procedural/trace.h"
#include "session/dbc.h"
#include "session/manager.h"

void stop_session_trace(DBC* d) {
    if (d && d->tracer && trace_stop) trace_stop(d);
}
