package com.lumo.tarnajdbc;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;

/**
 * A client that logs in over "~ssl~" with lmssl doing all the cryptography,
 * as the JDBC driver does: SELECT 1, a SELECT of 100 KB, and a wrong
 * password. Arguments: port, password. Prints "N passed, M failed".
 */
public final class SSLLogin {
    static int passed, failed;

    static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    /** The deciphering side of a connection. */
    static final class Reader {
        final InputStream in;
        final SSL.State state;

        Reader(InputStream in, SSL.State state) {
            this.in = in;
            this.state = state;
        }

        byte[] read(int n) throws IOException {
            byte[] b = new byte[n];
            new DataInputStream(in).readFully(b);
            return SSL.encrypt_decrypt_buff(state, b, n);
        }

        int int32() throws IOException {
            byte[] b = read(4);
            return (b[0] & 0xFF) << 24 | (b[1] & 0xFF) << 16 | (b[2] & 0xFF) << 8 | (b[3] & 0xFF);
        }

        byte[] counted() throws IOException {
            return read(int32());
        }
    }

    static final class Conn implements AutoCloseable {
        final Socket s = new Socket();
        final SSL.State send = new SSL.State(), recv = new SSL.State();
        Reader in;
        OutputStream out;
        char reply;
        String error = "";

        Conn(int port, String user, String password) throws IOException {
            s.connect(new InetSocketAddress("127.0.0.1", port), 30000);
            s.setSoTimeout(60000);  // every read has a deadline
            out = s.getOutputStream();
            out.write("~ssl~".getBytes(StandardCharsets.US_ASCII));
            out.flush();
            byte[] pub = new byte[64];
            new DataInputStream(s.getInputStream()).readFully(pub);
            SSL.Key h = new SSL.Key();
            h.key = SSL.getKey(password);
            h.public_key = java.util.Arrays.copyOfRange(pub, 0, 32);
            h.trail_key = java.util.Arrays.copyOfRange(pub, 32, 64);
            String text = "login database = SYSTEM user='" + user + "' password='" + password + "' version = '201'";
            byte[] packet = SSL.encrypt_conn(h, text, text.getBytes(StandardCharsets.UTF_8).length);
            out.write(packet);
            out.flush();
            SSL.init_key(send, recv, h.key);
            in = new Reader(s.getInputStream(), recv);
            reply = (char) in.read(1)[0];
            if (reply == 'F') error = new String(in.counted(), StandardCharsets.UTF_8);
        }

        /** Sends a statement; returns the first column of each row. */
        java.util.List<byte[]> query(String sql) throws IOException {
            byte[] t = sql.getBytes(StandardCharsets.UTF_8);
            ByteArrayOutputStream req = new ByteArrayOutputStream();
            req.write('?');
            req.write(be32(t.length));
            req.write(t);
            req.write(0);
            req.write(be32(0));
            byte[] plain = req.toByteArray();
            out.write(SSL.encrypt_decrypt_buff(send, plain, plain.length));
            out.flush();
            java.util.List<byte[]> rows = new java.util.ArrayList<>();
            int cols = 0;
            for (;;) {
                char tag = (char) in.read(1)[0];
                switch (tag) {
                    case 'A':
                        cols = in.int32();
                        for (int i = 0; i < cols; i++) {
                            in.counted();
                            in.read(12);
                        }
                        break;
                    case 'R':
                        for (int i = 0; i < cols; i++) {
                            byte[] v = in.counted();
                            if (i == 0) rows.add(v);
                        }
                        break;
                    case 'E': case 'F': case 'I':
                        error = new String(in.counted(), StandardCharsets.UTF_8);
                        break;
                    case 'K':
                        return rows;
                    default:
                        throw new IOException("unexpected reply tag " + (int) tag);
                }
            }
        }

        public void close() throws IOException {
            s.close();
        }
    }

    static byte[] be32(int v) {
        return new byte[] {(byte) (v >>> 24), (byte) (v >>> 16), (byte) (v >>> 8), (byte) v};
    }

    public static void main(String[] args) throws Exception {
        int port = Integer.parseInt(args[0]);
        String password = args[1];
        try (Conn c = new Conn(port, "SYSDBA", password)) {
            check("login answers K (" + c.reply + " " + c.error + ")", c.reply == 'K');
            if (c.reply == 'K') {
                java.util.List<byte[]> one = c.query("SELECT 1");
                byte[] v = one.isEmpty() ? new byte[0] : one.get(0);
                // An integer comes as its big-endian bytes.
                long value = 0;
                for (byte b : v) value = value << 8 | (b & 0xFF);
                check("SELECT 1 gives one row of 1 (" + c.error + " " + java.util.HexFormat.of().formatHex(v) + ")",
                        one.size() == 1 && v.length > 0 && v.length <= 8 && value == 1);
                String big = "x".repeat(100 * 1024);
                java.util.List<byte[]> rows = c.query("SELECT '" + big + "' AS V");
                check("SELECT of 100 KB comes back whole (" + c.error + ")",
                        rows.size() == 1 && new String(rows.get(0), StandardCharsets.UTF_8).equals(big));
                check("the stream stays in step", c.query("SELECT 1").size() == 1);
            }
        }
        try (Conn c = new Conn(port, "SYSDBA", password + "-wrong")) {
            check("a wrong password gets F Illegal user. (" + c.reply + " " + c.error + ")",
                    c.reply == 'F' && c.error.equals("Illegal user."));
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
