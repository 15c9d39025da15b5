// The SQL digest and crypto functions over the wire against a fresh server:
// one table of known answers and refusals, the AES modes and key sizes
// round trip, SM2 with a key pair made by the server, and the command log
// without the keys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// Sends SQL text to a running server and compares the first value of each answer with an expected
// string. ask() reduces a result, a NULL or an error to one short string, so values and refusals
// fit in the same tables of Case rows. Each test starts its server, logs in and then works through
// that one connection; the SM2 tests build later statements from keys and signatures that earlier
// ones returned.
std::string hex(const char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // The cast matters where char is signed: a byte such as 0xe4 would otherwise shift to a
    // negative index. The high half goes first, giving "e4".
    for (size_t i = 0; i < n; i++) s += d[(uint8_t)p[i] >> 4], s += d[(uint8_t)p[i] & 15];
    return s;
}

// "E<code>" of a failed statement; else the first value: "-" for NULL, "T"
// or "F" for a BOOLEAN, "#<hex>" for a BINARY, the text of anything else.
std::string ask(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    // A statement without columns, such as CREATE or UPDATE, leaves v empty, so the tests compare
    // with "" to see that it succeeded. A SELECT that finds no row gives the same empty string.
    if (res->ok && dl_get_col_num(res) > 0) {
        Record* row = dl_next_record(res);
        if (row) {
            LMVar* c = &rec_cells(row)[0];
            int t = dl_get_col_typeid(res, 0);
            if (var_is_null(c)) v = "-";
            else if (t == 2) v = c->value.u8 ? "T" : "F";
            else if (t == 5) v = std::to_string(c->value.i4);
            else if (t == 6) v = std::to_string(c->value.i8);
            else if (t == 33) v = "#" + hex(var_data(c), c->len);  // BINARY
            else v = std::string(var_data(c), c->len);
            // The first value is already copied into v, so the remaining rows can be read and
            // dropped here, leaving none of this result pending before the next statement on the
            // connection.
            while (dl_next_record(res)) {
            }
        }
    }
    // Tested again after the rows were read, so that an error met while fetching replaces the
    // value already in v.
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        // rfind with position 0 can match only at the start, which makes it a prefix test. From
        // "[E10034] ..." the closing bracket is at 7 and substr(1, 6) leaves "E10034". Text of
        // another shape is returned whole behind "?", so that a failed comparison shows it.
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return v;
}

// want uses the notation of ask(), so "-" expects NULL and "E10034" expects the statement to fail
// with that code.
struct Case {
    std::string sql;
    std::string want;
};

class CryptoSqlE2E : public ServerTest {
  protected:
    CryptoSqlE2E() : ServerTest("e2e_cryfn_") {}
};

// 32 characters fill an AES-256 key exactly, and the 16 of IV fill one AES block; the tests below
// cut or lengthen the key from here.
const char* K32 = "0123456789abcdef0123456789abcdef";
const char* IV = "ivivivivivivivIV";

}  // namespace

TEST_F(CryptoSqlE2E, DigestsAesSm3Sm4AndRandomBytes) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const std::string sm4k = "X'0123456789abcdeffedcba9876543210'";
    // With a zero IV the first CBC block equals the bare cipher's output, so it can be compared
    // with the published single-block SM4 example.
    const std::string zero16 = "X'00000000000000000000000000000000'";
    // Besides known digests the rows fix the limits: PBKDF2 takes 1000 to 65535 rounds and refuses
    // 999 and 65536, and RANDOM_BYTES gives NULL for 0, accepts 1024 and refuses 1025.
    // STANDARD_HASH returns a BINARY holding the digest's hex digits as text, so its expected
    // value is hexed twice. SM4 decryption of the first block alone gives NULL, because the
    // padding block is gone. The last row names the exact library version and changes with it.
    const Case cases[] = {
        {"SELECT MD5('abc')", "900150983CD24FB0D6963F7D28E17F72"},
        {"SELECT MD5(X'616263')", "#900150983cd24fb0d6963f7d28e17f72"},  // the BINARY form stays
        {"SELECT MD5(CAST(NULL AS VARCHAR(10)))", "-"},
        {"SELECT SHA1('abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SELECT SHA('abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SELECT SHA2('abc', 224)", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SELECT SHA2('abc', 0) = SHA2('abc', 256)", "T"},
        {"SELECT LENGTH(SHA2('abc', 512))", "128"},
        {"SELECT SHA2('abc', 160)", "-"},
        {"SELECT SHA2('abc', 7)", "-"},
        {"SELECT STANDARD_HASH('abc')", "#" + hex("a9993e364706816aba3e25717850c26c9cd0d89d", 40)},
        {"SELECT STANDARD_HASH('abc', 'md5')", "#" + hex("900150983cd24fb0d6963f7d28e17f72", 32)},
        {"SELECT STANDARD_HASH('abc', 'sha')", "E10034"},
        {"SELECT STANDARD_HASH('abc', 'md5', 1)", "E10034"},
        // AES: the published cipher under the key text; the default mode is
        // AES-128-ECB, which pads a whole block onto 16 bytes.
        {"SELECT HEX(AES_ENCRYPT('hello world', '0123456789abcdef'))", "8169BED4EF49A8874559C5B200DAADE7"},
        {"SELECT HEX(AES_ENCRYPT('hello world', '" + std::string(K32) + "', 'AES-256-CBC', '" + IV + "'))",
         "7E46B2BE4BED092E029BE61E9BF3154A"},
        {"SELECT LENGTHB(AES_ENCRYPT('0123456789abcdef', 'k'))", "32"},
        {"SELECT LENGTHB(AES_ENCRYPT('12345', 'k', 'aes-128-cfb', '" + std::string(IV) + "'))", "5"},
        {"SELECT AES_ENCRYPT('x', 'k', 'aes-256-cbc')", "E10034"},
        {"SELECT AES_ENCRYPT('x', 'k', 'aes-256-xyz')", "E10034"},
        {"SELECT AES_ENCRYPT('x')", "E10034"},
        {"SELECT AES_ENCRYPT('x', NULL)", "-"},
        {"SELECT AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2')", "E10034"},
        {"SELECT AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2_hmac', 's', '999')", "E10034"},
        {"SELECT AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2_hmac', 's', '65536')", "E10034"},
        {"SELECT AES_DECRYPT(AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2_hmac', 's', '1000'), 'k', NULL, NULL, "
         "'PBKDF2_HMAC', 's', '1000')",
         "x"},
        {"SELECT AES_DECRYPT(AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2_hmac', 's', '65535'), 'k', NULL, NULL, "
         "'pbkdf2_hmac', 's', '65535')",
         "x"},
        {"SELECT AES_ENCRYPT('x', 'k', NULL, NULL, 'pbkdf2_hmac') = AES_ENCRYPT('x', 'k')", "F"},
        {"SELECT AES_DECRYPT(AES_ENCRYPT('x', 'k', NULL, NULL, 'hkdf', 's', 'i'), 'k', NULL, NULL, 'hkdf', 's', 'i')",
         "x"},
        // SM3 and SM4
        {"SELECT SM3_DIGEST(X'616263')", "#66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"SELECT SM3_DIGEST(X'')", "E10034"},
        {"SELECT SM3_DIGEST(NULL)", "-"},
        {"SELECT SM4_CBC_ENCRYPT(" + sm4k + ", " + zero16 + ", " + sm4k + ")",
         "#681edf34d206965e86b3e94f536e4246677d307e844d7aa24579d556490dc7aa"},
        {"SELECT SM4_CBC_DECRYPT(" + sm4k + ", " + zero16 +
             ", X'681edf34d206965e86b3e94f536e4246677d307e844d7aa24579d556490dc7aa')",
         "#0123456789abcdeffedcba9876543210"},
        {"SELECT SM4_CBC_DECRYPT(" + sm4k + ", " + zero16 + ", X'681edf34d206965e86b3e94f536e4246')", "-"},
        {"SELECT SM4_CBC_ENCRYPT(X'0123', " + zero16 + ", X'00')", "E10034"},
        {"SELECT SM4_GCM_ENCRYPT(" + sm4k + ", X'000000000000000000000000', NULL, X'00')", "E18071"},
        {"SELECT SM4_GCM_ENCRYPT(" + sm4k + ", X'000000000000000000000000', X'00', X'00')", "E10034"},
        {"SELECT RANDOM_BYTES(0)", "-"},
        {"SELECT LENGTH(RAWTOHEX(RANDOM_BYTES(1024)))", "2048"},
        {"SELECT RANDOM_BYTES(1025)", "E10034"},
        {"SELECT RANDOM_BYTES(-1)", "E10034"},
        {"SELECT RANDOM_BYTES(16) = RANDOM_BYTES(16)", "F"},
        {"SELECT CRYPTO_LIB()", "OpenSSL 3.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(r, c.sql), c.want) << c.sql;

    // Four modes, three key sizes: each round trips, a key above 32 bytes
    // acts as its first 32, and AES-128 reads only the first 16.
    for (const char* mode : {"ECB", "CBC", "CFB", "OFB"}) {
        for (const char* bits : {"128", "192", "256"}) {
            // Names such as aes-128-ECB mix the cases, so they also need the server to accept a
            // mode in either case.
            std::string m = std::string("aes-") + bits + "-" + mode;
            std::string args = std::string("'") + K32 + "', '" + m + "', '" + IV + "'";
            // The encryption stays a nested SQL expression, so the ciphertext goes straight into
            // the decryption or comparison and never has to be written as a literal.
            std::string enc = "AES_ENCRYPT('some plain text', " + args + ")";
            EXPECT_EQ(ask(r, "SELECT AES_DECRYPT(" + enc + ", " + args + ")"), "some plain text") << m;
            std::string longer = std::string("'") + K32 + "EXTRA', '" + m + "', '" + IV + "'";
            EXPECT_EQ(ask(r, "SELECT " + enc + " = AES_ENCRYPT('some plain text', " + longer + ")"), "T") << m;
        }
    }
    // The opening quote is left unclosed here; the statement below adds "zzzz" and the closing
    // quote. That key differs from K32 from the 17th character on, so equal ciphertexts show that
    // the rest is ignored.
    std::string k16 = std::string("'") + std::string(K32).substr(0, 16);
    EXPECT_EQ(ask(r, "SELECT AES_ENCRYPT('t', '" + std::string(K32) + "', 'AES-128-ECB') = AES_ENCRYPT('t', " +
                         k16 + "zzzz', 'AES-128-ECB')"),
              "T");
}

TEST_F(CryptoSqlE2E, Sm2KeysSignaturesAndEncryption) {
    start("reg_command = true;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    std::string pair = ask(r, "SELECT SM2_KEY_GEN()");
    // "#" and 192 hex digits are 96 bytes: 32 of private key, then 64 of public key. Stopping here
    // keeps an error code from being cut into keys below.
    ASSERT_EQ(pair.size(), 1u + 192u) << pair;
    std::string sk = "X'" + pair.substr(1, 64) + "'", pk = "X'" + pair.substr(65, 128) + "'";
    std::string msg = "X'6d657373616765'";
    std::string sig4 = ask(r, "SELECT SM2_SIGN(" + sk + ", " + pk + ", NULL, " + msg + ")");
    ASSERT_EQ(sig4.size(), 129u) << sig4;
    std::string s4 = "X'" + sig4.substr(1) + "'";
    // This is SQL text, not a value: the server computes the digest from the public key, the
    // default ID and the message wherever e is inserted. It is what the two-argument SM2_SIGN and
    // three-argument SM2_VERIFY take in place of ID and message.
    std::string e = "SM2_H_DIGEST(SM2_Z_DIGEST(" + pk + ", NULL), " + msg + ")";
    std::string sig2 = ask(r, "SELECT SM2_SIGN(" + sk + ", " + e + ")");
    ASSERT_EQ(sig2.size(), 129u) << sig2;
    std::string s2 = "X'" + sig2.substr(1) + "'";
    std::string flipped = sig4.substr(1);
    // The digit always changes and stays valid hex of the same length, so the signature reaches
    // verification and gives FALSE, not a refusal of its form.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    std::string ct = ask(r, "SELECT SM2_ENCRYPT(" + pk + ", X'7365637265742064617461')");
    ASSERT_GT(ct.size(), 100u) << ct;
    std::string damaged = ct.substr(1);
    damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
    // Three outcomes are kept apart: a well-formed but wrong signature is FALSE, a NULL argument
    // or a ciphertext that fails to decrypt is NULL, and a key of the wrong length or an empty ID
    // or plaintext is an error. A NULL ID stands for the 16-byte one written out in the second
    // row.
    const Case cases[] = {
        {"SELECT SM2_VERIFY(" + pk + ", NULL, " + msg + ", " + s4 + ")", "T"},
        {"SELECT SM2_VERIFY(" + pk + ", X'31323334353637383132333435363738', " + msg + ", " + s4 + ")", "T"},
        {"SELECT SM2_VERIFY(" + pk + ", " + e + ", " + s4 + ")", "T"},  // the two forms agree
        {"SELECT SM2_VERIFY(" + pk + ", NULL, " + msg + ", " + s2 + ")", "T"},
        {"SELECT SM2_VERIFY(" + pk + ", NULL, X'6f74686572', " + s4 + ")", "F"},
        {"SELECT SM2_VERIFY(" + pk + ", NULL, " + msg + ", X'" + flipped + "')", "F"},
        {"SELECT SM2_VERIFY(" + pk + ", NULL, " + msg + ", NULL)", "-"},
        {"SELECT SM2_VERIFY(" + pk + ", X'', " + msg + ", " + s4 + ")", "E10034"},
        {"SELECT SM2_Z_DIGEST(" + pk + ", NULL) = SM2_Z_DIGEST(" + pk + ", X'31323334353637383132333435363738')",
         "T"},
        {"SELECT SM2_Z_DIGEST(" + pk + ", X'31') = SM2_Z_DIGEST(" + pk + ", NULL)", "F"},
        {"SELECT SM2_DECRYPT(" + sk + ", X'" + ct.substr(1) + "')", "#7365637265742064617461"},
        {"SELECT SM2_DECRYPT(" + sk + ", X'" + damaged + "')", "-"},
        {"SELECT SM2_SIGN(X'" + pair.substr(1, 62) + "', " + e + ")", "E10034"},  // 31 bytes
        {"SELECT SM2_SIGN(" + sk + ", NULL)", "-"},
        {"SELECT SM2_ENCRYPT(X'00', X'01')", "E10034"},
        {"SELECT SM2_ENCRYPT(" + pk + ", X'')", "E10034"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(r, c.sql), c.want) << c.sql;

    // The keys and the private key are masked in the command log.
    std::ifstream cmds(srv.root + "/LMLOG/COMMAND.LOG");
    std::string log((std::istreambuf_iterator<char>(cmds)), std::istreambuf_iterator<char>());
    // Proves that the statements were logged at all; with a missing or empty log the two searches
    // for key digits below would pass without meaning.
    EXPECT_NE(log.find("SM2_SIGN("), std::string::npos);
    EXPECT_EQ(log.find(pair.substr(1, 64)), std::string::npos);
    EXPECT_EQ(log.find(pair.substr(65, 128)), std::string::npos);
}

// Every key pair of many, and every signature made with a sample of them
// (each a 1 in 256 chance of a field below 2^248), is whole: no NULL, the
// full length, and each signature verifies. The component test signs
// 10,000 times with one key; here the keys vary as well.
TEST_F(CryptoSqlE2E, ManyKeyPairsGiveNoNull) {
    start("max_trans_modify = 0;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // The widths are exact: 32 + 64 bytes for a key pair and 64 for a signature.
    ASSERT_EQ(ask(r, "CREATE TABLE kp(n INT, k BINARY(96), s BINARY(64))"), "");
    ASSERT_EQ(ask(r, "INSERT INTO kp VALUES (1, NULL, NULL)"), "");
    // 1, 2, 4, ... 8192 rows: 16,384 in all.
    for (int i = 0; i < 14; i++) ASSERT_EQ(ask(r, "INSERT INTO kp SELECT n, NULL, NULL FROM kp"), "");
    ASSERT_EQ(ask(r, "UPDATE kp SET k = SM2_KEY_GEN()"), "");
    // NULL needs its own count, because the length comparison in the next query is not true for a
    // NULL and would pass over it.
    EXPECT_EQ(ask(r, "SELECT COUNT(*) FROM kp WHERE k IS NULL"), "0");
    EXPECT_EQ(ask(r, "SELECT COUNT(*) FROM kp WHERE LENGTH(RAWTOHEX(k)) <> 192"), "0");
    // As many distinct pairs as rows also shows that SM2_KEY_GEN ran anew for each row of the
    // single UPDATE.
    EXPECT_EQ(ask(r, "SELECT COUNT(DISTINCT RAWTOHEX(k)) FROM kp"), "16384");

    // The sixteenth of the pairs whose private key starts with a 0 digit,
    // about 64 of them with a whole leading zero byte.
    const std::string sk = "HEXTORAW(SUBSTR(RAWTOHEX(k), 1, 64))", pk = "HEXTORAW(SUBSTR(RAWTOHEX(k), 65, 128))";
    const std::string sample = " WHERE SUBSTR(RAWTOHEX(k), 1, 1) = '0'";
    // The row's own pair serves as the message, so both key and message vary. Rows outside the
    // sample keep the NULL they were inserted with.
    ASSERT_EQ(ask(r, "UPDATE kp SET s = SM2_SIGN(" + sk + ", " + pk + ", NULL, k)" + sample), "");
    std::string signed_n = ask(r, "SELECT COUNT(s) FROM kp");
    // One row in 16 is expected, about 1024 of 16,384, so 700 leaves wide room for chance. If the
    // query failed, atoi would read its error code as 0 and the check would fail.
    EXPECT_GT(std::atoi(signed_n.c_str()), 700);
    // COUNT(s) skips NULLs while COUNT(*) counts the whole sample, so they agree only if each
    // sampled row got a signature.
    EXPECT_EQ(ask(r, "SELECT COUNT(*) FROM kp" + sample), signed_n);  // none NULL
    EXPECT_NE(ask(r, "SELECT COUNT(*) FROM kp WHERE s IS NOT NULL AND SUBSTR(RAWTOHEX(k), 1, 2) = '00'"), "0");
    // The conditions must hold together for as many rows as were signed, so one short or
    // unverifiable signature lowers the count and fails the test. The message and the NULL ID have
    // to match those used for signing.
    EXPECT_EQ(ask(r, "SELECT COUNT(*) FROM kp WHERE s IS NOT NULL AND LENGTH(RAWTOHEX(s)) = 128 AND SM2_VERIFY(" + pk +
                         ", NULL, k, s)"),
              signed_n);
}
