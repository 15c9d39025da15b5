// Checks of stored bytes against a scalar type, for readers that take bytes
// from outside the row writer (a file of rows, a member of a packed value
// read back from a backup) and must not trust them as they come.
#pragma once

#include <cstdint>

struct TType;

enum : int { STORED_BAD = 0, STORED_OK = 1, STORED_UNCHECKED = 2 };

// Whether n stored bytes are a value of the scalar type: STORED_OK for a
// character or binary string, a NUMERIC of a sound form (2 to 17 bytes, a
// scale within the precision, no overflow mark), a bit string holding its
// bit count, or a fixed-width value (BOOLEAN to GUID) of exactly its width
// within the range its type stores; STORED_BAD when they are not;
// STORED_UNCHECKED for a type whose every stored form is not known here
// (large objects, arrays, documents, geometry, user-defined types, ...).
int stored_form_check(const TType* type, const uint8_t* d, uint32_t n);

// The same, then within the declared length, bit count or precision typmod
// (<= 0, or -1 for NUMERIC: none): a character string of at most typmod
// characters before its trailing blanks and zeros (the thread's character
// set, its database's), a binary string of at most typmod bytes, a bit
// string of at most typmod bits, a NUMERIC at its declared scale and of at
// most its precision's digits. False for bad bytes; a type the check does
// not know passes.
bool stored_value_fits(const TType* type, int32_t typmod, const char* d, uint32_t n);

// A character value as a column of at most chars characters (<= 0: any
// number) stores it: *unpadded gets its length without the trailing blanks
// and zeros (the padding of a fixed-width value), and the result is the
// bytes of its first chars characters of those, counted in the thread's
// character set (its database's; UTF-8 without one). The two are equal
// when the value fits.
uint32_t char_stored_len(const char* d, uint32_t n, int32_t chars, uint32_t* unpadded);
