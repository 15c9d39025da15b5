// The files a first start makes, listed as it makes them (first_start.lst
// at the top of the installation), so that a first start that stops
// part-way (a full disk, a kill) does not leave a database whose every
// later start refuses for a file it finds already there.
#pragma once

// The first start of the database begins: the files a previous first start
// listed and did not finish with are removed, each named on the console and
// in the event log; then a new, empty list. A list that is not the server's
// own (another owner, writable by others, not a regular file) refuses the
// start, saying why.
void first_start_begin();
// Records os_path (an operating-system path) on the list, on disk, before
// the caller creates the file; nothing outside a first start. Raises 3018
// (or 42) when the list cannot be written.
void first_start_made(const char* os_path);
// The control file now records the database: the list goes.
void first_start_done();
