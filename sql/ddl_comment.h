// COMMENT ON: the COMMENTS column of a catalogue object's row.
#pragma once

struct CommentStmt;

void ddl_comment(CommentStmt* stmt);
