// JSON: normalising a 1 MB document (read into a tree, written compact) in
// MB/s beside RapidJSON's own reader and writer on the same text, and the
// type's comparison of two stored values per pair (two parses and a walk),
// and JSON_EXTRACT of one path per row over a million stored rows (the
// row's text parsed, the path parsed and applied, the result written).
#include <cstdio>
#include <cstring>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"

namespace {

// About 1 MB of records: objects with strings, integers, doubles, arrays.
std::string make_doc() {
    std::string s = "[";
    char buf[256];
    for (int i = 0; s.size() < (1u << 20); i++) {
        snprintf(buf, sizeof buf,
                 "%s{\"id\":%d,\"name\":\"customer %d\",\"score\":%d.%03d,\"tags\":[\"a\",\"bb\",\"ccc\"],"
                 "\"active\":%s,\"address\":{\"city\":\"Town %d\",\"zip\":\"%05d\"}}",
                 i ? "," : "", i, i, i % 1000, i % 997, i % 2 ? "true" : "false", i % 50, i % 99999);
        s += buf;
    }
    return s + "]";
}

volatile size_t sink;

}  // namespace

int main() {
    bench_init();
    std::string doc = make_doc();
    double mb = (double)doc.size() / 1e6;
    enum { ROUNDS = 20 };

    int64_t t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        JsonDomPtr d = JsonDom::parse(doc.data(), doc.size(), json_parse_error_handler, json_depth_error_handler);
        JsonWrapper w(d.release(), false);
        LMStdString out;
        w.to_string(&out, true, json_depth_error_handler);
        sink = out.size();
    }
    double s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-40s %8.1f MB/s\n", "normalise (parse + write)", mb * ROUNDS / s);

    t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        JsonDomPtr d = JsonDom::parse(doc.data(), doc.size(), json_parse_error_handler, json_depth_error_handler);
        sink = d->depth();
    }
    s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-40s %8.1f MB/s\n", "parse into the tree", mb * ROUNDS / s);

    t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        rapidjson::Document d;
        d.Parse(doc.data(), doc.size());
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> wr(sb);
        d.Accept(wr);
        sink = sb.GetSize();
    }
    s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-40s %8.1f MB/s\n", "rapidjson Document parse + Writer", mb * ROUNDS / s);

    // Comparison of two stored values, as sorting a JSON column does it.
    const char* a_text = R"({"id": 17, "name": "customer 17", "tags": ["a", "bb"], "score": 17.5})";
    const char* b_text = R"({"id": 17, "name": "customer 17", "tags": ["a", "bb"], "score": 17.25})";
    LMVar a{}, b{};
    json_str_to_json(a_text, strlen(a_text), &a);
    json_str_to_json(b_text, strlen(b_text), &b);
    enum { PAIRS = 200000 };
    t0 = bench_now_ns();
    int acc = 0;
    for (int i = 0; i < PAIRS; i++) acc += json_compare(var_data(&a), 16, var_data(&b), 16);
    sink = (size_t)acc;
    printf("%-40s %8.0f ns/pair\n", "json_compare (small objects)", (double)(bench_now_ns() - t0) / PAIRS);

    // JSON_EXTRACT(v, '$.address.city') over 1,000,000 rows of 1,000 values.
    enum { VALUES = 1000, ROWS = 1000000 };
    LMVar* rows = new LMVar[VALUES]();
    char buf[256];
    for (int i = 0; i < VALUES; i++) {
        int n = snprintf(buf, sizeof buf,
                         "{\"id\": %d, \"name\": \"customer %d\", \"tags\": [\"a\", \"bb\"], \"active\": true, "
                         "\"address\": {\"zip\": \"%05d\", \"city\": \"Town %d\"}}",
                         i, i, i * 7 % 99999, i % 50);
        json_str_to_json(buf, (size_t)n, &rows[i]);
    }
    const char* path = "$.address.city";
    TypeID types[2] = {TYPE_JSON, TYPE_CHAR};
    size_t total = 0;
    t0 = bench_now_ns();
    for (int i = 0; i < ROWS; i++) {
        LMVar args[2] = {rows[i % VALUES], {}};
        SetRef(&args[1], path, (uint32_t)strlen(path));
        LMVar r{};
        json_extract(args, &r, 2, types, true);
        total += r.len;
        ReleaseVar(&r);
    }
    sink = total;
    s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-40s %8.0f rows/s (%.0f ns/row)\n", "JSON_EXTRACT one path per row", ROWS / s, s * 1e9 / ROWS);
    delete[] rows;
    return 0;
}
