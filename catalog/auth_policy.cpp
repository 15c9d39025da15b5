// The password policy: the complexity rule of a new or changed password by
// pass_mode, and in mode 4 the user-name and weak-password dictionary checks.
//
// Character classes are decided per byte (every byte of a multi-byte
// character is special) and the length is in bytes; case folding is ASCII.
// The dictionary (weak_pass_dictionary.txt beside the server executable) is
// read anew on every check, one word per line, opened read-only: a check
// never changes the file. When the dictionary check is on and the file
// cannot be read, the password is refused (18065) rather than let through
// unchecked.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

namespace {

enum { E_IDENT_TOO_LONG = 586, WORD_MAX = 128 };

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

void upper_copy(const char* s, char* out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = upper(s[i]);
    out[n] = 0;
}

// A buffered byte reader over a descriptor; EINTR is retried.
struct ByteReader {
    int fd;
    char buf[4096];
    ssize_t len = 0, pos = 0;
    bool failed = false;
    // The next byte, or -1 at the end (or after a read error).
    int get() {
        if (pos == len) {
            for (;;) {
                len = read(fd, buf, sizeof buf);
                if (len < 0 && errno == EINTR) continue;
                break;
            }
            pos = 0;
            if (len <= 0) {
                if (len < 0) failed = true;
                len = 0;
                return -1;
            }
        }
        return (unsigned char)buf[pos++];
    }
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool password_username_check(const char* password, const char* user) {
    if (!password || !user) return false;
    size_t un = strlen(user), pn = strlen(password);
    if (un > PASS_MAX_LEN) lm_raise(3, E_IDENT_TOO_LONG, 128);
    if (pn > PASS_MAX_LEN) lm_raise(3, ERR_PASS_LENGTH_EXCEED, PASS_MAX_LEN);
    char p[PASS_MAX_LEN + 1], u[PASS_MAX_LEN + 1], r[PASS_MAX_LEN + 1];
    upper_copy(password, p, pn);
    upper_copy(user, u, un);
    for (size_t i = 0; i < un; i++) r[i] = u[un - 1 - i];
    r[un] = 0;
    bool ok = !strstr(p, u) && !strstr(p, r);
    explicit_bzero(p, sizeof p);
    return ok;
}

bool password_dictionary_check(const char* password) {
    if (!weak_pass_dictionary) return true;
    char path[1200];
    snprintf(path, sizeof path, "%s/weak_pass_dictionary.txt", install_dir[0] ? install_dir : ".");
    Fd f{open(path, O_RDONLY | O_CLOEXEC | O_NOATIME)};
    if (f.fd < 0 && errno == EPERM) f.fd = open(path, O_RDONLY | O_CLOEXEC);  // O_NOATIME needs the owner
    if (f.fd < 0) lm_raise(3, ERR_READ_DICTIONARY_FILE);
    size_t pn = strlen(password);
    if (pn > PASS_MAX_LEN) lm_raise(3, ERR_PASS_LENGTH_EXCEED, PASS_MAX_LEN);
    char p[PASS_MAX_LEN + 1];
    upper_copy(password, p, pn);
    struct Wipe {
        char* p;
        ~Wipe() { explicit_bzero(p, PASS_MAX_LEN + 1); }
    } wipe{p};
    ByteReader in{f.fd};
    // A byte-order mark at the start is skipped; anything else is the
    // first line's start.
    int first[3], got = 0;
    for (; got < 3; got++)
        if ((first[got] = in.get()) < 0) break;
    int start = 0;
    if (got == 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF) start = 3;
    char word[WORD_MAX + 1];
    size_t wn = 0;
    bool too_long = false;
    auto end_line = [&]() {
        if (!too_long && wn > 0) {
            word[wn] = 0;
            if (strstr(p, word)) lm_raise(3, ERR_MACTH_DICTIONARY_FILE);
        }
        wn = 0;
        too_long = false;
    };
    auto put = [&](int c) {
        if (c == '\n' || c == 0) {
            end_line();
        } else if (c == '\r') {
            // a CR before the LF belongs to the line end; elsewhere it is kept out of the word too
        } else if (wn < WORD_MAX) {
            word[wn++] = upper((char)c);
        } else {
            too_long = true;
        }
    };
    for (int i = start; i < got; i++) put(first[i]);
    if (got == 3)
        for (int c; (c = in.get()) >= 0;) put(c);
    if (in.failed) lm_raise(3, ERR_READ_DICTIONARY_FILE);
    end_line();
    return true;
}

bool validate_password_complexity(const char* password, const char* user) {
    if (!password) return false;
    int32_t up = 0, low = 0, dig = 0, spec = 0;
    size_t n = strlen(password);
    bool same = true;
    for (size_t i = 0; i < n; i++) {
        char c = password[i];
        if (c >= 'A' && c <= 'Z') up++;
        else if (c >= 'a' && c <= 'z') low++;
        else if (c >= '0' && c <= '9') dig++;
        else spec++;
        if (c != password[0]) same = false;
    }
    if (pass_mode <= 3) {
        int classes = (up + low > 0) + (dig > 0) + (spec > 0);
        return (int64_t)n >= min_pass_len && !same && classes >= pass_mode;
    }
    if (pass_mode == 4) {
        if (pass_username_check && !password_username_check(password, user)) lm_raise(3, ERR_PASS_USERNAME_CHECK);
        bool r = (int64_t)n >= min_pass_len && up >= min_pass_mixed_case && low >= min_pass_mixed_case &&
                 dig >= min_pass_number && spec >= min_pass_special_char;
        password_dictionary_check(password);
        return r;
    }
    return true;
}
