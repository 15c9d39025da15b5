package com.lumo.tarnajdbc;

/** encrypt_decrypt_buff from Java: MB/s for 1 KB and 64 KB buffers. */
public final class SSLBench {
    public static void main(String[] args) {
        SSL.State st = new SSL.State(), other = new SSL.State();
        SSL.init_key(st, other, SSL.getKey("bench"));
        for (int size : new int[] {1024, 65536}) {
            byte[] buf = new byte[size];
            long total = 256L << 20;
            for (int i = 0; i < 2000; i++) SSL.encrypt_decrypt_buff(st, buf, size);  // warm-up
            long t0 = System.nanoTime();
            for (long done = 0; done < total; done += size) SSL.encrypt_decrypt_buff(st, buf, size);
            double s = (System.nanoTime() - t0) / 1e9;
            System.out.printf("encrypt_decrypt_buff from Java, %5d-byte buffers: %8.1f MB/s%n", size, total / s / 1e6);
        }
    }
}
