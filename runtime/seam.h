// Seams: a routine (or variable) that a lower layer reaches without linking
// the layer that owns it is declared once, in the owner's header, marked
// LM_UP. A caller below the owner defines LM_CALL_UP before its first
// include and so holds a weak reference (null when the owner is not in the
// program, and the caller refuses or says why the absence is harmless);
// every other includer, the owner's definition included, sees a plain
// declaration. Caller and owner read the same declaration, so a signature
// that drifts fails to compile or to link instead of leaving the name unbound.
#pragma once

#ifdef LM_CALL_UP
#define LM_UP __attribute__((weak))
#else
#define LM_UP
#endif
