// CREATE ENCRYPTOR and ENCRYPT TABLE, USER and DATABASE (sql/ddl_encrypt.cpp).
#pragma once

struct CreateEncryptStmt;
struct EncryptStmt;

void ddl_create_encryptor(CreateEncryptStmt* stmt);
void ddl_encrypt(EncryptStmt* stmt);
