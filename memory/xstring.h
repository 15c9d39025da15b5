// XString: a text builder that grows in 1 KiB chunks and never moves what it
// has written. Chunks come from the current context at the moment of growth;
// the chunk pointers sit in pages of 256 under a directory of page pointers.
// Byte k of the text is in chunk k / 1024 at k % 1024; chunk c is on page
// c / 256, slot c % 256. The text is kept without a terminator: tostr gives a
// terminated copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct XString {
    char*** dir = nullptr;   // page pointers; null while empty
    int32_t capacity = 0;    // chunk slots in the pages (a multiple of 256)
    int32_t chunks = 0;      // 1,024-byte chunks in use
    int32_t length = 0;      // text bytes held
    int32_t room = 0;        // chunks * 1,024

    XString() = default;
    XString(const XString&) = delete;  // owns its chunks
    XString& operator=(const XString&) = delete;
    ~XString();

    // Appends a NUL-terminated text.
    XString& operator+=(const char* text);
    // Appends n bytes (zero bytes included).
    XString& append(const char* text, size_t n);
    // A NUL-terminated copy of the whole text from the current context.
    char* tostr() const;

private:
    void add_chunk();
};
