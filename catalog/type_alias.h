// Type-name aliases: the small map, read at start from SETUP/types.ini, that
// lets users write type names of other dialects (INT, VARCHAR2, RAW ...) for
// the server's own ones. The grammar passes every plain type name through
// xlateSqlType before the type is looked up.
#pragma once

// One alias of the map; entries and texts live in cata_mem.
struct TypeAlias {
    TypeAlias* next;
    char* alias;
    char* target;
};

// Head of the map, in file order (null: no aliases). The first entry of an
// alias wins.
extern TypeAlias* type_alias_map;

// Loads (or reloads) the map from dir + "/../SETUP/types.ini"; with a null
// dir, from the path of the last call, else "../SETUP/types.ini". A missing
// file is created (0660) with the default aliases first. When the file can be
// neither opened nor created the map is left as it was. Raises nothing; a
// word over 255 bytes stops the start (status 3, the file named on the
// console and in the event log).
// Start-up only: a reload frees the old map without a lock.
void load_type_maps(const char* dir);

// The target of the first alias equal to name (ASCII letters compared
// without case, whatever the catalog case setting), or name itself (the same
// pointer) when none matches. The target belongs to the map.
const char* xlateSqlType(const char* name);
