package com.lumo.tarnajdbc;

import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.Arrays;

/** The natives of lmssl against tables of cases; prints "N passed, M failed". */
public final class SSLTest {
    static int passed, failed;

    static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    interface Call {
        void run() throws Throwable;
    }

    static void expectThrows(String what, Class<?> kind, Call c) {
        try {
            c.run();
            check(what + " (no exception)", false);
        } catch (Throwable t) {
            check(what + " (" + t + ")", kind.isInstance(t));
        }
    }

    static BigInteger fromLE(byte[] b, int off) {
        byte[] be = new byte[33];
        for (int i = 0; i < 32; i++) be[32 - i] = b[off + i];
        return new BigInteger(be);
    }

    static byte[] toLE(BigInteger v) {
        byte[] be = v.toByteArray();
        byte[] le = new byte[32];
        for (int i = 0; i < 32 && i < be.length; i++) le[i] = be[be.length - 1 - i];
        return le;
    }

    static byte[] insert7(byte[] t) {
        int b = t.length / 30;
        byte[] out = new byte[t.length + 2 * b];
        for (int i = 0, o = 0; i < t.length; i++) {
            out[o++] = t[i];
            if (i % 30 == 29) {
                out[o++] = 7;
                out[o++] = 7;
            }
        }
        return out;
    }

    static void getKeyCases() {
        for (String pw : new String[] {"", "x", "SYSDBA", "a much longer password than the key itself, with é"}) {
            byte[] a = SSL.getKey(pw), b = SSL.getKey(pw);
            check("getKey(" + pw + ") length", a != null && a.length == 32);
            check("getKey(" + pw + ") top bit", a != null && (a[31] & 0x80) == 0);
            check("getKey(" + pw + ") two calls differ", a != null && !Arrays.equals(a, b));
        }
    }

    static void encryptConnCases() {
        SecureRandom rnd = new SecureRandom();
        BigInteger e = BigInteger.valueOf(65537), n, d;
        for (;;) {
            BigInteger p = BigInteger.probablePrime(128, rnd), q = BigInteger.probablePrime(128, rnd);
            n = p.multiply(q);
            BigInteger phi = p.subtract(BigInteger.ONE).multiply(q.subtract(BigInteger.ONE));
            if (n.bitLength() == 256 && !p.equals(q) && e.gcd(phi).equals(BigInteger.ONE)) {
                d = e.modInverse(phi);
                break;
            }
        }
        SSL.Key h = new SSL.Key();
        h.key = SSL.getKey("SYSDBA");
        h.public_key = toLE(e);
        h.trail_key = toLE(n);
        int[][] table = {{0, 64}, {29, 64}, {30, 96}, {31, 96}, {65, 128}, {1024, 1152}};
        for (int[] c : table) {
            byte[] text = new byte[c[0]];
            for (int i = 0; i < text.length; i++) text[i] = (byte) ('a' + i % 26);
            byte[] out = SSL.encrypt_conn(h, new String(text), c[0]);
            check("encrypt_conn(" + c[0] + ") length", out != null && out.length == c[1]);
            if (out == null) continue;
            byte[] want = new byte[out.length];
            System.arraycopy(h.key, 0, want, 0, 32);
            byte[] ins = insert7(text);
            System.arraycopy(ins, 0, want, 32, ins.length);
            byte[] got = new byte[out.length];
            for (int off = 0; off < out.length; off += 32)
                System.arraycopy(toLE(fromLE(out, off).modPow(d, n)), 0, got, off, 32);
            check("encrypt_conn(" + c[0] + ") deciphers to key, text, NUL, zeros", Arrays.equals(want, got));
        }
        String s = "a".repeat(2000);
        Object[][] nulls = {{s, 1025}, {s, -1}, {"short", 6}, {"é", 3}};
        for (Object[] c : nulls)
            check("encrypt_conn(len " + c[1] + ") is null", SSL.encrypt_conn(h, (String) c[0], (Integer) c[1]) == null);
    }

    static boolean sameState(SSL.State a, SSL.State b) {
        return a.keylen == b.keylen && a.pos == b.pos && Arrays.equals(a.k, b.k) && Arrays.equals(a.r, b.r)
                && Arrays.equals(a.s0, b.s0) && Arrays.equals(a.s1, b.s1) && Arrays.equals(a.s2, b.s2)
                && Arrays.equals(a.s3, b.s3) && Arrays.equals(a.keystream, b.keystream);
    }

    static void initKeyCases() {
        byte[] key = SSL.getKey("k");
        SSL.State a = new SSL.State(), b = new SSL.State();
        SSL.init_key(a, b, key);
        check("init_key: both states equal", sameState(a, b));
        check("init_key: pos 0, keylen 8", a.pos == 0 && a.keylen == 8);
        check("init_key: a keystream block", !Arrays.equals(a.keystream, new byte[340]));
        expectThrows("init_key with 31 bytes", IllegalArgumentException.class,
                () -> SSL.init_key(new SSL.State(), new SSL.State(), new byte[31]));
        SSL.State bad = new SSL.State();
        bad.r = new int[3];
        expectThrows("init_key into a short register", IllegalArgumentException.class,
                () -> SSL.init_key(new SSL.State(), bad, key));
    }

    static void bufferCases() {
        byte[] key = SSL.getKey("buff");
        SSL.State w = new SSL.State(), r = new SSL.State();
        SSL.init_key(w, r, key);
        byte[] first = w.keystream.clone();
        byte[] data = new byte[3401];
        byte[] out = SSL.encrypt_decrypt_buff(w, data, data.length);
        check("buff: result length", out != null && out.length == 3401);
        boolean tenfold = true;
        for (int i = 0; i < 3060; i++) tenfold &= out[i] == out[i + 340];
        check("buff: one block serves 3400 bytes", tenfold && out[0] == first[0]);
        check("buff: a new block from byte 3400", out[3400] == w.keystream[0] && !Arrays.equals(first, w.keystream));
        check("buff: pos 1 afterwards", w.pos == 1);
        check("buff: the input array holds the result", Arrays.equals(out, data));
        byte[] c1 = Arrays.copyOfRange(out, 0, 1000), c2 = Arrays.copyOfRange(out, 1000, 3401);
        byte[] p1 = SSL.encrypt_decrypt_buff(r, c1, 1000), p2 = SSL.encrypt_decrypt_buff(r, c2, 2401);
        check("buff: deciphered in two calls", Arrays.equals(p1, new byte[1000]) && Arrays.equals(p2, new byte[2401]));
        check("buff: both directions at the same place", sameState(w, r));
        byte[] small = new byte[10];
        int[] badLens = {-1, 11, Integer.MAX_VALUE};
        for (int len : badLens)
            expectThrows("buff len " + len, IllegalArgumentException.class,
                    () -> SSL.encrypt_decrypt_buff(r, small, len));
        SSL.State badPos = new SSL.State();
        SSL.init_key(badPos, new SSL.State(), key);
        badPos.pos = 3400;
        expectThrows("buff pos 3400", IllegalArgumentException.class, () -> SSL.encrypt_decrypt_buff(badPos, small, 10));
        check("buff: zero length", SSL.encrypt_decrypt_buff(r, small, 0).length == 0);
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("no-random")) {
            // No random source on the machine: getKey refuses, the JVM lives on.
            expectThrows("getKey without a random source", IllegalStateException.class, () -> SSL.getKey("pw"));
            System.out.println(passed + " passed, " + failed + " failed");
            System.exit(failed == 0 ? 0 : 1);
        }
        getKeyCases();
        encryptConnCases();
        initKeyCases();
        bufferCases();
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
