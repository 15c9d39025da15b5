// ANALYZE TABLE ... COMPUTE STATISTICS: the statistics of a table's columns
// computed now.
#pragma once

struct AnalyzeStmt;

void ddl_analyze_table(AnalyzeStmt* stmt);
