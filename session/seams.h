// The users' layer and the catalog access core, as the session variables
// (and others) call them: their owners' declarations.
#pragma once

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/schema.h"
