// The mount map: database paths (/DATA/USER1.DBF, /REDO/..., /ARCH/...) to
// operating-system paths and back. The map is a list of mappings read from
// SETUP/mount.ini at start and extended at run time by add_mount, which also
// appends the mapping to the file.
#pragma once

#include <cstddef>
#include <cstdint>

struct List;

// One mapping of the map, and also one entry of a directory listing
// (get_dirs), where next is unused and name holds the entry's file name.
struct PathMap {
    PathMap* next;
    char* db_path;
    char* os_path;
    char name[522];
    uint8_t is_dir;  // set for the mappings of mount.ini (read or added) and for subdirectories
    uint8_t is_sys;  // set only for the mappings of mount.ini
};

// Head of the map, in file order; later mappings go to its end. Entries and
// their texts live in cata_mem until the map is read again.
extern PathMap* fir_mount;
// Where the mount file is, once load_mount_info has run (cata_mem).
extern char* mount_file_path;

// The standard directories by their fixed database paths.
extern char* g_log_dir;   // "/LMLOG"
extern char* g_cata_dir;  // "/CATA"
extern char* g_data_dir;  // "/DATA"
extern char* g_temp_dir;  // "/TEMP"
extern char* g_redo_dir;  // "/REDO"
extern char* g_back_dir;  // "/BACKUP"
extern char* g_arch_dir;  // "/ARCH"
extern char* g_undo_dir;  // "/UNDO"

// Reads dir/../SETUP/mount.ini (without dir: the path of the last load, else
// ../SETUP/mount.ini) into the map, replacing the old map. A missing file is
// created empty (0660) and the map is left as it was. A file that cannot be
// read, is over 16 MiB, holds a NUL byte, a word over 255 bytes or a last
// word without its partner stops the start (status 3, a message naming the
// file and line). Start-up only: it rebuilds the map without the lock.
void load_mount_info(const char* dir);
// Adds a mapping: mount.ini is rewritten whole with one more line (CR LF,
// db_path, six blanks, os_path) unless it holds that pair already, then the
// mapping joins the end of the map. Raises ERR_PATH for a path that is empty,
// longer than 255 bytes or holds a blank, ERR_FILE_FORMAT when the file is
// malformed now, ERR_OPEN_FILE when it cannot be read or replaced; the map
// is unchanged then. Nothing at all before the first load_mount_info.
void add_mount(const char* db_path, const char* os_path);
// add_mount of the eight standard directories with their default OS paths.
void save_mount();

// The OS path mapped to exactly this database path (byte compare), or null.
// The text belongs to the map.
char* find_path_map(const char* db_path);
// The first mapping whose database path covers path (no normalisation).
PathMap* find_dir(const char* path);
// The OS directory of one of the server's own directories ("/DATA",
// "/MODI", ...) as every path under it maps (the first mapping that covers
// it, letter case ignored), written into out (size bytes); false when no
// mapping covers it or the text does not fit.
bool mapped_dir(const char* db_path, char* out, size_t size);
// path with "." and ".." resolved: path itself when nothing is to be done,
// else a new text in the current context. Climbing above the root raises
// ERR_INVALID_PATH.
const char* normalized_db_path(const char* path);
// The OS path of a database path (new text in the current context), or null
// when no mapping covers it. For the server's own files.
char* db_path_to_os_path(const char* path);
// The same for paths that come from statements (data files, directories,
// file built-ins): raises ERR_INVALID_PATH when the real path (symbolic links
// of its existing part resolved) leaves the real path of the mapping's
// directory.
char* db_path_to_os_path_checked(const char* path);
// Whether the real path of the OS path os (symbolic links of its existing
// part resolved) reaches one of the server's own files: ".SYS", ".DBF",
// ".CTL" or ".LOG" in either path (case ignored), one of its own file names,
// a file it holds open (by device and inode, so a hard link counts as well),
// or a place under SETUP, LMLOG, CATA, DATA, REDO, ARCH or UNDO.
bool is_server_file(const char* os);
// The same for a file already open on fd, judged by what was opened: its
// real path as /proc/self/fd gives it (written to real, PATH_MAX bytes) and
// its device and inode by fstat; fd itself and the descriptors marked by
// mark_user_read are not counted among the server's. True as well when the
// descriptor cannot be examined.
bool is_server_fd(int fd, char* real);
// Marks (on) or clears the mark of a descriptor opened only to read a file a
// user named, so that two scans of one file do not refuse each other. The
// open and its mark, and the mark's clearing and the close, are each made
// under user_reads_lock, which the look at the server's descriptors holds
// too: it never meets a user's descriptor between its open and its mark.
void mark_user_read(int fd, bool on);
void user_reads_lock();
void user_reads_unlock();
// Whether real, a real path, lies inside the real OS directory of the
// mapping that covers the database path db_path.
bool inside_mapping(const char* db_path, const char* real);
// The database path of an OS path (new text in the current context), or null.
char* os_path_to_db_path(const char* path);
// A List of PathMap in the current context: the map for "/", else the
// entries of the directory (mapped with the checked form); null when the
// path cannot be listed or the directory is empty.
List* get_dirs(const char* path);
// Removes the directory of a database path with everything in it, never
// following a symbolic link. Refuses (ERR_INVALID_PATH) a mapped directory
// (of mount.ini or added since) or one that holds it, and (ERR_DROP_DFILE) a directory holding a
// file the server has open; stops at the first removal that fails and
// raises ERR_DROP_DFILE. An unmapped or missing directory: nothing happens.
void drop_dir(const char* path);

// dir "/" name, without doubling a "/" at the end of dir (current context).
char* make_path_name(const char* dir, const char* name);
// OS path of an archived redo file: archive directory "/"
// REDO_M<mode>_N<node>_<number>.ARH (current context); null when the archive
// directory is not mapped.
char* build_arch_path(int32_t mode, int32_t number);

// The installation and work directories of a node (current context); null
// when another node answers with nothing. Node 0 or a node that cannot be
// reached raises error 1125.
char* cata_install_dir(int32_t node);
char* cata_work_dir(int32_t node);
