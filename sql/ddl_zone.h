// CREATE, ALTER and DROP ZONE: storage zones, by the system database's
// administrator, on the active master node (forwarded there from any other
// node), serialised by the system database's lock.
#pragma once

#include <cstdint>

struct AlterZoneStmt;
struct CreateZoneStmt;
struct DropZoneStmt;

void ddl_create_sto_zone(CreateZoneStmt* stmt);
void ddl_alter_sto_zone(AlterZoneStmt* stmt);
void ddl_drop_sto_zone(DropZoneStmt* stmt);

// The statement forwarded to node, the active master (remote calls 154 to
// 156, with the caller's user and database): returns when it ran there,
// raises its error; 1125 when node is 0 or not alive.
void rfc_create_sto_zone(int32_t node, CreateZoneStmt* stmt);
void rfc_alter_sto_zone(int32_t node, AlterZoneStmt* stmt);
void rfc_drop_sto_zone(int32_t node, DropZoneStmt* stmt);
// Registers their handlers (start-up).
void init_zone_rfc_ops();
