// CREATE, ALTER and DROP ZONE: storage zones, by the system database's
// administrator, on the active master node (forwarded there from any other
// node), serialised by the system database's lock.
#pragma once

struct AlterZoneStmt;
struct CreateZoneStmt;
struct DropZoneStmt;

void ddl_create_sto_zone(CreateZoneStmt* stmt);
void ddl_alter_sto_zone(AlterZoneStmt* stmt);
void ddl_drop_sto_zone(DropZoneStmt* stmt);
