// One bound parameter of the running request, as the request reader leaves
// them in the thread's `params` (param_num entries per group): the layout is
// the request reader's own.
#pragma once

#include "session/request.h"
