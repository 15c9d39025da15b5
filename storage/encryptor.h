// Encryptors (named keys of storage encryption), their catalogue file
// LUMO.ENC, and the block cipher that enciphers the blocks of bound stores
// on their way to disk. See storage/README.md, "Storage encryption".
#pragma once

#include <cstdint>

struct Block;
struct DBC;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

enum { ENCRYPTOR_MAX = 255, ENCRYPTOR_NAME_MAX = 64, ENCRYPTOR_KEY_MAX = 64 };

// Boot, after the crypto provider is bound and before any data file is
// read: the key file SETUP/encryptor.key and LUMO.ENC, made with a new
// database (no control file yet), required otherwise; a start that cannot
// have them stops with status 3 naming the file.
void init_encryptor_mgr(const char* install_dir);
// The same over explicit paths (the component tests): new_db allows the
// two files to be created when missing.
void encryptor_boot(const char* key_path, const char* enc_path, bool new_db);
// Forgets the table and the keys (the component tests, between cases).
void encryptor_reset();

// XORs a buffer with the catalogue keystream from position 0.
void encrypt_fbuff(char* buf, int64_t len);
// Rewrites LUMO.ENC from the table (temporary file, sync, rename, directory
// sync); raises on a failed write, leaving the old file in place.
void save_encryptors();

// CREATE ENCRYPTOR: 1173 for a name or key length outside 1..64, 1169 past
// 255 encryptors, 1174 for a name in use. Returns the new id.
int32_t create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len);
// The id of a name (compared as bytes, case-sensitive), or 0.
int32_t get_encryptor_id(const char* name, int32_t len);
// Raises 1171 unless 1 <= id <= the highest id in use.
void exist_encryptor(int32_t id);
// The name of an id in use, or null.
const char* get_encryptor_name(int32_t id);
// The highest id in use (the number of encryptors, the system one included).
int32_t encryptor_count();

// Enciphers (or deciphers: the same transformation) bytes 12 .. len - 1 of a
// block image in place, under the encryptor named in its byte 11, keyed by
// the encryptor's key, the space id, the block number and the stamp in
// bytes 8-9. False, with the image unchanged, when the id has no entry.
bool encrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no);
bool decrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no);

// The rows of SYS_ENCRYPTORS (no keys; the system encryptor is not listed).
void sys_encryptor_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The names of ids 2 .. count, in id order, for SHOW ENCRYPTORS; the caller
// gets count entries into names (id i at names[i]).
int32_t list_encryptors(const char* names[ENCRYPTOR_MAX + 1]);
