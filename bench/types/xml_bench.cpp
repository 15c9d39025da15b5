// XML: EXTRACT of one path over a 10 KB document per call (parse, compile,
// evaluate, serialise) beside evaluating the same compiled path on a DOM
// parsed once, which is what parsing per call costs; and the
// well-formedness check over a 1 MB document in MB/s beside a bare parse
// with the library's default settings.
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

#include "bench/bench_support.h"
#include "memory/memctx.h"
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
    terminate_xerces();
    return 0;
}
