package com.lumo.tarnajdbc;

/** The natives of lmssl, as the JDBC driver declares them (test tooling). */
public final class SSL {
    /** The key holder passed to encrypt_conn. */
    public static final class Key {
        public byte[] key;          // the session key of getKey
        public byte[] public_key;   // the server's exponent, 32 bytes little-endian
        public byte[] trail_key;    // the server's modulus, 32 bytes little-endian
    }

    /** One direction's cipher state, kept for the life of a connection. */
    public static final class State {
        public int keylen;
        public int[] k = new int[8];
        public int[] r = new int[17];
        public int[] s0 = new int[256];
        public int[] s1 = new int[256];
        public int[] s2 = new int[256];
        public int[] s3 = new int[256];
        public int pos;
        public byte[] keystream = new byte[340];
    }

    static {
        System.loadLibrary("lmssl");
    }

    public static native byte[] getKey(String password);
    public static native byte[] encrypt_conn(Key holder, String text, int len);
    public static native void init_key(State send, State recv, byte[] key);
    public static native byte[] encrypt_decrypt_buff(State state, byte[] data, int len);

    private SSL() {}
}
