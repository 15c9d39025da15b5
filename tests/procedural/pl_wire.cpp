/*
 * Runs blocks and statements on a client connection and turns what comes back into plain strings a
 * test can compare. Two helpers go through the client library and shorten a failed reply to its
 * code; a third bypasses it and reads the connection byte by byte, so it must be called while a
 * reply is still unread. Failures of the connection are caught and become part of the returned
 * text, except in first_text, which catches nothing.
 */
#include "tests/procedural/pl_wire.h"

#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

// The search stops at the first "]" or space, so "[E19212] text" gives end 7 and the six
// characters "E19212". Null becomes "?".
std::string error_code(const char* text) {
    std::string e = text ? text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

Reply run_block(RDBC* r, const std::string& block, std::vector<DlParam> extra) {
    std::vector<DlParam> ps;
    DlParam out{};
    out.type = 30;
    out.kind = 1;
    out.name = (char*)"r";
    ps.push_back(out);
    for (auto& p : extra) ps.push_back(p);
    // The record's command and parameters belong to the client library's
    // context: copies, freed by dl_clr_command.
    r->command = mc_strdup(curr_mem(), block.c_str());
    r->param_num = (int32_t)ps.size();
    r->param_groups = 0;
    DlParam** arr = (DlParam**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DlParam*) * ps.size()));
    for (size_t i = 0; i < ps.size(); i++) {
        arr[i] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        *arr[i] = ps[i];
        arr[i]->name = ps[i].name ? mc_strdup(curr_mem(), ps[i].name) : nullptr;
        if (ps[i].len > 0) {
            arr[i]->data = (char*)mc_alloc(curr_mem(), (uint32_t)ps[i].len);
            memcpy(arr[i]->data, ps[i].data, (size_t)ps[i].len);
        }
    }
    r->params = arr;
    Reply rep;
    DBLkResult* res;
    try {
        res = dl_execute(r);
    } catch (LMEx& e) {
        // The connection failed: the server ended or broke the reply.
        dl_clr_command(r);
        clear_thd_error();
        rep.answer = "connection lost " + std::to_string(e.idx) + " " + curr_thd()->err_text;
        return rep;
    }
    dl_clr_command(r);
    rep.res = res;
    // Messages are gathered before the ok check, so a failed block still hands over those it sent.
    for (int i = 0; i < res->msg_num; i++) rep.msgs.push_back(res->msgs[i]);
    if (!res->ok) {
        rep.error = res->err_text ? res->err_text : "";
        rep.answer = error_code(res->err_text);
        return rep;
    }
    int32_t type = 0;
    LMVar* v = dl_get_out_param(res, 0, &type);
    if (!v) rep.answer = "";
    else if (var_is_null(v)) rep.answer = "-";
    else rep.answer.assign(var_data(v), v->len);
    return rep;
}

std::string first_text(RDBC* r, const char* sql) {
    DBLkResult* res = dl_direct_execute(r, sql);
    if (!res->ok) return error_code(res->err_text);
    std::string out;
    bool first = true;
    // Reads on past the first row, so that an error raised by a later row shows in res->ok below.
    // A NULL first value gives "", as no rows do.
    for (Record* row; (row = dl_next_record(res)); first = false) {
        LMVar* c = &rec_cells(row)[0];
        if (first && !var_is_null(c)) out.assign(var_data(c), c->len);
    }
    if (!res->ok) return error_code(res->err_text);
    return out;
}

std::string call_reply_bytes(RDBC* r) {
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        if (n) r->read(r, s.data(), (int)n);
        return s;
    };
    auto be = [](const std::string& s, size_t at) {
        // Highest byte first: 00 00 01 02 gives 258. The uint8_t casts keep bytes from 0x80 up
        // from being sign-extended.
        return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
               (uint8_t)s[at + 3];
    };
    std::string out;
    // A counted value onto out; false for a length no reply of these tests
    // reaches (the reader lost step).
    auto counted = [&] {
        std::string n = bytes(4);
        // Added before the check, so a refused length still shows in the result ahead of the "?".
        out += n;
        if (be(n, 0) > (1u << 20)) return false;
        out += bytes(be(n, 0));
        return true;
    };
    try {
        for (;;) {
            std::string tag = bytes(1);
            out += tag;
            if (tag == "K") return out;
            if (tag == "O") out += bytes(4);
            // An error does not end the reply; reading goes on until K.
            if (tag == "E" || tag == "W" || tag == "O") {
                if (!counted()) return out + "?";
                continue;
            }
            if (tag != "P") return out + "?";
            std::string head = bytes(8);
            out += head;
            uint32_t type = be(head, 4);
            bool value = (type >= 2 && type <= 27) || type == 30 || type == 32 || type == 33 || type == 34 ||
                         type == 45 || type == 47 || type == 62 || type == 63 || type == 64 || type == 1008;
            if (value && !counted()) return out + "?";
        }
    } catch (LMEx&) {
        // A read that throws adds nothing, so out holds completed reads only.
        clear_thd_error();
        return out + "!";
    }
}

std::string hex_of(const std::string& s) {
    std::string h;
    char b[4];
    // With a signed char, 0x80 would print as ffffff80 and be cut to fit b.
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}
