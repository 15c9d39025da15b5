// Numeric conversions the string casts call: NUMERIC text from the DECIMAL
// unit, the integer text parser and the shortest float printers.
#pragma once

#include "types/numeric/decimal.h"
#include "types/numeric/float_text.h"
#include "types/numeric/integer.h"
