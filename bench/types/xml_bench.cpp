// XML: EXTRACT of one path over a 10 KB document per call (parse, compile,
// evaluate, serialise) beside evaluating the same compiled path on a DOM
// parsed once, which is what parsing per call costs; and the
// well-formedness check over a 1 MB document in MB/s beside a bare parse
// with the library's default settings; and the CPU that nested descendant
// steps (count(//*//*//*//*)) take over a 2,100-byte document nested 100,
// 200 and 300 deep, unbounded and under the default xml_xpath_work.
#include <cstdio>
#include <cstring>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xalanc/XPath/ElementPrefixResolverProxy.hpp>
#include <xalanc/XPath/XObject.hpp>
#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XalanDOM/XalanDocument.hpp>
#include <xalanc/XalanDOM/XalanElement.hpp>
#include <xalanc/XercesParserLiaison/XercesDOMSupport.hpp>
#include <xalanc/XercesParserLiaison/XercesParserLiaison.hpp>

#include <ctime>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "types/xml/xml.h"

namespace {

std::string make_doc(size_t size) {
    std::string s = "<r>";
    char buf[160];
    for (int i = 0; s.size() < size; i++) {
        snprintf(buf, sizeof buf, "<i id=\"%d\"><n>%d</n><s>item %d &amp; more</s><!-- c --></i>", i, i, i);
        s += buf;
    }
    return s + "</r>";
}

volatile size_t sink;

// Elements nested depth deep, padded with text to 2,100 bytes.
std::string nested_doc(int depth) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "<a>";
    size_t pad = 2100 > s.size() * 7 / 3 ? 2100 - s.size() * 7 / 3 : 0;
    s += std::string(pad, 'x');
    for (int i = 0; i < depth; i++) s += "</a>";
    return s;
}

double cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The CPU seconds of one nested query, and its answer or refusal.
void nested_steps(int depth, int32_t work) {
    std::string doc = nested_doc(depth);
    int32_t was = xml_xpath_work;
    xml_xpath_work = work;
    double t0 = cpu_s();
    std::string got;
    try {
        int n = 0;
        char* p = lm_extract(doc.data(), doc.size(), "count(//*//*//*//*)", &n);
        got = p ? std::string(p, (size_t)n) : "NULL";
        mc_free(p);
    } catch (LMEx&) {
        got = "refused";
    }
    double t = cpu_s() - t0;
    xml_xpath_work = was;
    char what[96];
    snprintf(what, sizeof what, "depth %d, %zu B, xml_xpath_work %d (%s)", depth, doc.size(), (int)work, got.c_str());
    printf("%-46s %8.2f s CPU\n", what, t);
}

}  // namespace

int main() {
    bench_init();
    init_xerces();
    const char* path = "/r/i[40]/s";
    std::string doc = make_doc(10 * 1024);
    enum { CALLS = 2000 };

    int64_t t0 = bench_now_ns();
    for (int i = 0; i < CALLS; i++) {
        int n = 0;
        char* p = lm_extract(doc.data(), doc.size(), path, &n);
        sink = (size_t)n;
        mc_free(p);
    }
    double per_call = (double)(bench_now_ns() - t0) / 1e3 / CALLS;
    printf("%-46s %8.1f us/call\n", "EXTRACT over 10 KB (parse each call)", per_call);

    {
        namespace X = xercesc;
        namespace XA = xalanc;
        X::XercesDOMParser parser;
        X::MemBufInputSource src((const XMLByte*)doc.data(), doc.size(), "bench", false);
        parser.parse(src);
        XA::XercesParserLiaison liaison;
        XA::XercesDOMSupport support(liaison);
        XA::XalanDocument* xdoc = liaison.createDocument(parser.getDocument(), false, true, false);
        XA::ElementPrefixResolverProxy pr(xdoc->getDocumentElement(), XA::XalanMemMgrs::getDefaultXercesMemMgr());
        XA::XPathEvaluator ev;
        std::u16string q(path, path + strlen(path));
        XA::XPath* xp = ev.createXPath(q.c_str(), pr);
        t0 = bench_now_ns();
        for (int i = 0; i < CALLS; i++) {
            XA::XObjectPtr r = ev.evaluate(support, xdoc, *xp, pr);
            sink = r->nodeset().getLength();
        }
        double pre = (double)(bench_now_ns() - t0) / 1e3 / CALLS;
        printf("%-46s %8.1f us/call\n", "same path on a DOM parsed once", pre);
    }

    std::string big = make_doc(1 << 20);
    double mb = (double)big.size() / 1e6;
    enum { ROUNDS = 10 };
    t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) sink = is_vaild_xmlstr(big.data(), big.size());
    double s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-46s %8.1f MB/s\n", "well-formedness check (1 MB)", mb * ROUNDS / s);
    t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        xercesc::XercesDOMParser parser;
        xercesc::MemBufInputSource src((const XMLByte*)big.data(), big.size(), "bench", false);
        parser.parse(src);
        sink = parser.getDocument() != nullptr;
    }
    s = (double)(bench_now_ns() - t0) / 1e9;
    printf("%-46s %8.1f MB/s\n", "bare DOM parse, library defaults (1 MB)", mb * ROUNDS / s);
    const int32_t bound = xml_xpath_work;
    for (int depth : {100, 200, 300}) {
        nested_steps(depth, 0);
        nested_steps(depth, bound);
    }
    terminate_xerces();
    return 0;
}
