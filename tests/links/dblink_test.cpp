// The insides of the database links that no server is needed for: the
// sealed form of link passwords and the quoting of remote identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "memory/memctx.h"
#include "sources/crypto/crypto.h"

namespace {

// Tests three parts of the database links that run without a server: sealing of link passwords,
// quoting of remote names, and the mapping of ODBC column types to server types and fetch forms. A
// global test environment loads the crypto functions before the first test and unloads them after
// the last. The quoting and mapping tests walk tables of cases and print the input of a case that
// fails.
class CryptoEnv : public testing::Environment {
  public:
    void SetUp() override {
        load_dl_func();
        load_crypto_alg();
    }
    void TearDown() override { unload_dl_func(); }
};
// Runs during static initialisation, before the tests start. googletest takes ownership of the
// environment and deletes it, so nothing here frees it.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new CryptoEnv);

// Byte i is seed + 7 * i modulo 256, so seeds 1 and 2 give keys that differ in every byte: 1, 8,
// 15 against 2, 9, 16.
void fill_key(uint8_t* k, uint8_t seed) {
    for (int i = 0; i < LINK_KEY_LEN; i++) k[i] = (uint8_t)(seed + i * 7);
}

// Every length up to the limit comes back whole under its key, and only
// under its key; the stored bytes never hold the password.
TEST(LinkSeal, RoundTripAndOtherKey) {
    uint8_t k1[LINK_KEY_LEN], k2[LINK_KEY_LEN];
    fill_key(k1, 1);
    fill_key(k2, 2);
    // The lengths cover the empty password, both sides of 16 and the longest accepted one, 63.
    for (int len : {0, 1, 15, 16, 17, 62, 63}) {
        std::string pwd(len, 'p');
        // A changing pattern (A to Z, then A again) makes shifted or reordered bytes fail the
        // comparison, which a run of one letter would not.
        for (int i = 0; i < len; i++) pwd[i] = (char)('A' + i % 26);
        uint8_t sealed[LINK_SEALED_MAX];
        int n = link_seal(k1, pwd.data(), len, sealed);
        ASSERT_GT(n, 0) << len;
        ASSERT_LE(n, LINK_SEALED_MAX) << len;
        // Shorter passwords are left out: one byte may turn up in the sealed bytes by chance, and
        // an empty needle matches anywhere.
        if (len >= 4) EXPECT_EQ(memmem(sealed, (size_t)n, pwd.data(), (size_t)len), nullptr) << len;
        char out[LINK_SEALED_MAX];
        // The result is the password length, so an empty password gives 0 and stays distinct from
        // the refusal, -1.
        ASSERT_EQ(link_unseal(k1, sealed, n, out), len) << len;
        EXPECT_EQ(std::string(out, (size_t)len), pwd);
        // The terminating zero is written after the password and is not counted in the result.
        EXPECT_EQ(out[len], 0);
        EXPECT_EQ(link_unseal(k2, sealed, n, out), -1) << len;
        // Two seals of one password differ (a fresh IV each).
        uint8_t again[LINK_SEALED_MAX];
        // Both seals must have the same size, or the comparison over n bytes below would mean
        // nothing.
        ASSERT_EQ(link_seal(k1, pwd.data(), len, again), n);
        EXPECT_NE(memcmp(sealed, again, (size_t)n), 0);
    }
    uint8_t sealed[LINK_SEALED_MAX];
    std::string long_pwd(64, 'x');
    // One byte past the limit is refused as a whole, not cut to 63.
    EXPECT_EQ(link_seal(k1, long_pwd.data(), 64, sealed), -1);
}

// Damaged or foreign bytes are refused, never deciphered into garbage.
TEST(LinkSeal, DamagedBytesAreRefused) {
    uint8_t key[LINK_KEY_LEN];
    fill_key(key, 9);
    uint8_t sealed[LINK_SEALED_MAX];
    int n = link_seal(key, "Secret_1", 8, sealed);
    ASSERT_GT(n, 0);
    char out[LINK_SEALED_MAX];
    // Each round damages one byte of a fresh copy, near the start, around offset 16 or at the very
    // end. The XOR flips a single bit, so the byte is sure to change.
    for (int at : {0, 1, 16, 17, n - 1}) {
        uint8_t bad[LINK_SEALED_MAX];
        memcpy(bad, sealed, (size_t)n);
        bad[at] ^= 0x40;
        EXPECT_EQ(link_unseal(key, bad, n, out), -1) << at;
    }
    // The bytes are intact here and only the length is wrong. Cutting 16 bytes keeps the remainder
    // modulo 16, so a check of the alignment alone would not catch that case.
    for (int len : {0, 1, 48, n - 1, n - 16}) EXPECT_EQ(link_unseal(key, sealed, len, out), -1) << len;
    EXPECT_EQ(link_unseal(key, nullptr, 0, out), -1);
    const char plain[] = "SYSDBA";
    EXPECT_EQ(link_unseal(key, (const uint8_t*)plain, 6, out), -1);
}

// quote_ident treats the whole text as one name, while quote_object splits it at each dot and
// quotes the parts. Inner quotes are doubled, so they cannot end the name early. Empty parts are
// kept: ".." becomes three empty names.
TEST(LinkQuote, IdentifiersAndObjects) {
    struct Case {
        const char* in;
        const char* ident;
        const char* object;
    } cases[] = {
        {"EMP", "\"EMP\"", "\"EMP\""},
        {"HR.EMP", "\"HR.EMP\"", "\"HR\".\"EMP\""},
        {"A.B.D", "\"A.B.D\"", "\"A\".\"B\".\"D\""},
        {"x\"; DROP TABLE T; --", "\"x\"\"; DROP TABLE T; --\"", "\"x\"\"; DROP TABLE T; --\""},
        {"\"\"", "\"\"\"\"\"\"", "\"\"\"\"\"\""},
        {"..", "\"..\"", "\"\".\"\".\"\""},
        {"", "\"\"", "\"\""},
    };
    MemCtx* mem = curr_mem();
    for (const Case& c : cases) {
        EXPECT_STREQ(quote_ident(mem, c.in), c.ident) << c.in;
        EXPECT_STREQ(quote_object(mem, c.in), c.object) << c.in;
    }
}

}  // namespace

namespace {

// The server type, modifier and fetch form of each ODBC column type.
TEST(OdbcTypes, Mapping) {
    // A known type name overrides the type number: 4 with an interval name gives the interval.
    // Names are case-sensitive in places, as "bool" against "BOOL" shows. Unsigned integers move
    // to the next wider type, and -5 to NUMERIC.
    struct Case {
        int data_type;
        const char* type_name;
        bool is_unsigned;
        const char* server;
    } cases[] = {
        {1, "", false, "CHAR"},          {12, "bool", false, "BOOLEAN"},
        {12, "BOOL", false, "CHAR"},     {1, "BOOLEAN", false, "BOOLEAN"},
        {12, "timetz", false, "TIME WITH TIME ZONE"},
        {2, "", false, "NUMERIC"},       {3, "DECIMAL", false, "NUMERIC"},
        {4, "int4", false, "INTEGER"},   {4, "int4", true, "BIGINT"},
        {4, "INTERVAL DAY TO SECOND", false, "INTERVAL DAY TO SECOND"},
        {5, "", false, "SMALLINT"},      {5, "", true, "INTEGER"},
        {6, "float8", false, "DOUBLE"},  {7, "real", false, "FLOAT"},
        {8, "", false, "DOUBLE"},        {93, "timestamptz", false, "DATETIME WITH TIME ZONE"},
        {93, "TIMESTAMP WITH TIME ZONE", false, "DATETIME WITH TIME ZONE"},
        {93, "", false, "DATETIME"},     {9, "", false, "DATETIME"},
        {91, "", false, "DATE"},         {92, "", false, "TIME"},
        {92, "TIME WITH TIME ZONE", false, "TIME WITH TIME ZONE"},
        {-1, "", false, "CLOB"},         {-10, "", false, "CLOB"},
        {-7, "", false, "BOOLEAN"},      {-6, "", false, "TINYINT"},
        {-6, "", true, "SMALLINT"},      {-5, "", false, "BIGINT"},
        {-5, "", true, "NUMERIC"},       {-4, "", false, "BLOB"},
        {-2, "", false, "BINARY"},       {-3, "", false, "BINARY"},
        {-9, "", false, "CHAR"},         {-8, "", false, "CHAR"},
        {10, "", false, "CHAR"},         {-11, "", false, "CHAR"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(odbc_server_type(c.data_type, c.type_name, c.is_unsigned), c.server)
            << c.data_type << " " << c.type_name;
    // Precision sits above the low 16 bits and scale in them: 10 * 65536 + 2 = 655362.
    EXPECT_EQ(odbc_server_len(3, 10, 2, false), 655362);
    // An unsigned 64-bit value has up to 20 digits, hence precision 20 and scale 0.
    EXPECT_EQ(odbc_server_len(-5, 20, 0, true), 20 << 16);
    EXPECT_EQ(odbc_server_len(12, 30, 0, false), 30);
    // The form follows from the driver's type and the target together: target 24 gives 4 from type
    // 4 but 110 from type 1.
    struct Form {
        int sql_type, target;
        bool is_unsigned;
        int form;
    } forms[] = {
        {12, 2, false, -6}, {1, 2, false, -6},  {1, 12, false, 94}, {1, 14, false, 95}, {12, 12, false, 94},
        {6, 9, false, 8},   {6, 10, false, 6},  {7, 9, false, 7},   {93, 14, false, 95}, {93, 13, false, 93},
        {-5, 6, false, -5}, {-5, 7, true, 2},   {92, 15, false, 101}, {92, 16, false, 107}, {92, 27, false, 106}, {92, 11, false, 92},
        {4, 5, false, 4},
        // A zoned, interval or LOB target gets its own form whatever the
        // driver describes; a plain count stays an integer; a LOB column
        // into a plain target is read as text or bytes.
        {92, 12, false, 94}, {4, 14, false, 95}, {12, 14, false, 95}, {4, 24, false, 4}, {1, 24, false, 110},
        {12, 32, false, -1}, {-1, 32, false, -1}, {-1, 30, false, 12}, {-4, 34, false, -4}, {-4, 33, false, -3},
        {-1, 0, false, -1},
    };
    for (const Form& f : forms)
        EXPECT_EQ(odbc_fetch_form(f.sql_type, f.target, f.is_unsigned), f.form) << f.sql_type << " " << f.target;
}

}  // namespace
