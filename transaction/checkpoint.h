// Checkpoints: the slot ring, smooth and forced checkpoints and their threads.
#pragma once

#include <cstdint>

enum { CHKPT_SLOTS = 720 };

struct ChkptSlot {
    uint32_t flush_clock;  // sys_clock + 50 when made
    uint32_t minute;       // sys_time / 60 when made
    uint64_t xpos;         // xlog_put_pos when made
};

extern ChkptSlot chkpt_ctls[CHKPT_SLOTS];
extern uint32_t min_chk_no;
extern uint32_t max_chk_no;

void init_checkpoint();
void create_checkpoint();
void smoothly_checkpoint();
void forcibly_checkpoint(bool full);
int sys_checkpoint();
void wakeup_chkpt_maint();
// Whether clock a is newer than b across a 32-bit wrap.
bool clock_newer(uint32_t a, uint32_t b);
void chkpt_gather_daem(void*);
// One second of the checkpoint thread (tick counts them): the smooth
// checkpoint every tenth, otherwise a forced one at the redo barrier or once
// the log holds more than a file past the checkpoint position.
void chkpt_maint_tick(int tick);
void chkpt_maint_daem(void*);
