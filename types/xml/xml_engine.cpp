// The query routines over Xerces-C (DOM parser) and Xalan-C (XPath 1.0), and
// the well-formedness check. The only file that includes the libraries'
// headers.
//
// Every call parses the document again into a Xerces DOM, bridges it to
// Xalan's node interface and evaluates the query with the document node as
// context (the row node for XMLTABLE's columns); results are serialised by
// our own writer below. Each call compiles and evaluates with contexts of
// its own: one that a library failure left part-way through an evaluation
// must not be used again (its next reset crashes). The process-wide library
// start happens once.
//
// Parsing is hardened the same way everywhere (DomParse): no external DTD
// is loaded, every external entity or parameter entity resolves to empty
// input, entity expansions are capped by the library's security manager,
// and documents nested deeper than XML_MAX_DEPTH or with an element of more
// than XML_MAX_ATTRS attributes are refused (error 1308 naming the bound).
// No XPath 1.0 core function loads a document, and no extension function
// is installed.
//
// Work is bounded and can be stopped: the library's parser and evaluator
// have no cancel point of their own and a small input can cost minutes
// (nested predicates, a start tag of 100,000 attributes, a very deep
// document), so every routine runs under a Watch. The parse is
// progressive (one token per step) and the evaluation goes through an
// execution context of ours whose node-list and context-list operations,
// taken at every step and predicate, poll the watch: every 256th poll reads
// the thread's interrupt word (a kill, a closed or lost session: error
// 19001 at level 4), the XML time limit (xml_time_limit seconds, 1308) and
// the client's cancel (poll_client_cancel, rate-limited itself: 19001 at
// level 3, the statement fails and the session goes on). A tripped
// poll throws a private exception through the library, the call's library
// objects are dropped with it, and the error is raised afterwards. Start
// tags are counted before the library sees the text (count_attrs), since
// the parser's scan of one start tag grows with the square of its
// attributes and has no step inside it.
//
// Library code runs inside try blocks that contain no call of ours that can
// raise: a library failure becomes the empty answer, our errors (1308) are
// raised after the library objects are gone. Libraries that failed to start
// make every routine answer "not supported".
#define LM_CALL_UP  // poll_client_cancel: absent where no SQL layer is linked
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xalanc/Include/PlatformDefinitions.hpp>
#include <xalanc/Include/XalanMemoryManagement.hpp>
#include <xalanc/DOMSupport/DOMServices.hpp>
#include <xalanc/XPath/ElementPrefixResolverProxy.hpp>
#include <xalanc/XPath/NodeRefListBase.hpp>
#include <xalanc/XPath/XObject.hpp>
#include <xalanc/XPath/XPath.hpp>
#include <xalanc/XPath/XPathConstructionContextDefault.hpp>
#include <xalanc/XPath/XObjectFactoryDefault.hpp>
#include <xalanc/XPath/XPathEnvSupportDefault.hpp>
#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XPath/XPathExecutionContextDefault.hpp>
#include <xalanc/XPath/XPathProcessorImpl.hpp>
#include <xalanc/XalanDOM/XalanDocument.hpp>
#include <xalanc/XalanDOM/XalanElement.hpp>
#include <xalanc/XalanDOM/XalanNamedNodeMap.hpp>
#include <xalanc/XalanDOM/XalanNode.hpp>
#include <xalanc/XercesParserLiaison/XercesDOMSupport.hpp>
#include <xalanc/XercesParserLiaison/XercesParserLiaison.hpp>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "transaction/lock.h"
#include "types/xml/xml.h"

namespace X = xercesc;
namespace XA = xalanc;

namespace {

// ---- start and stop --------------------------------------------------------------

std::once_flag g_init_once;
// Set while the libraries are up; thread-local evaluators left when they
// are terminated are abandoned rather than destroyed after the fact.
std::atomic<bool> g_lib_up{false};

void lib_start() {
    // The library's start sets the process locale from the environment;
    // the server reads and prints text without the locale, so the locale
    // it had is put back (our transcoding never uses the library's).
    const char* was = setlocale(LC_ALL, nullptr);
    std::string keep = was ? was : "C";
    try {
        X::XMLPlatformUtils::Initialize("en_US");
        XA::XPathEvaluator::initialize();
        g_lib_up = true;
    } catch (...) {
        // Left down: every XML routine then answers "not supported".
    }
    setlocale(LC_ALL, keep.c_str());
}

bool lib_ready() {
    std::call_once(g_init_once, lib_start);
    return g_lib_up;
}

// Every XML routine starts here: without the libraries the routine is not
// supported, rather than an empty answer that reads as a format error.
void need_lib() {
    if (!lib_ready()) lm_raise(3, ERR_NO_SUPPORT);
}

// ---- text ------------------------------------------------------------------------

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string to_utf16(const char* s, size_t n) {
    std::u16string out;
    out.reserve(n);
    const unsigned char* p = (const unsigned char*)s;
    size_t i = 0;
    while (i < n) {
        uint32_t c = p[i];
        int k = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (k < 0 || i + (size_t)k >= n + (k ? 0 : 1)) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        if (k) c &= 0x3F >> k;
        bool bad = false;
        for (int j = 1; j <= k; j++) {
            if (i + (size_t)j >= n || (p[i + j] & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            c = (c << 6) | (p[i + j] & 0x3F);
        }
        if (bad) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        i += (size_t)k + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((char16_t)c);
        }
    }
    return out;
}

void put_utf8(std::string& o, const XMLCh* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            o.push_back((char)c);
        } else if (c < 0x800) {
            o.push_back((char)(0xC0 | (c >> 6)));
            o.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            o.push_back((char)(0xE0 | (c >> 12)));
            o.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            o.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            o.push_back((char)(0xF0 | (c >> 18)));
            o.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            o.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            o.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
}

void put_utf8(std::string& o, const XA::XalanDOMString& s) { put_utf8(o, s.c_str(), s.length()); }


// ---- bounds and stops ------------------------------------------------------------

// Why a routine's work was stopped, raised once the library objects are gone.
enum class StopWhy { NONE, KILLED, CANCELLED, TIME, DEPTH, ATTRS, WORK };

// The stop state of the routine running on this thread.
struct Watch {
    std::chrono::steady_clock::time_point deadline;
    bool timed = false;
    uint32_t polls = 0;
    // The evaluation steps taken so far and the bound on them
    // (xml_xpath_work, 0 none).
    int64_t work = 0, work_limit = 0;
    StopWhy why = StopWhy::NONE;
};
thread_local Watch* t_watch = nullptr;

// Thrown out of library code by a tripped poll; caught with the library's
// own failures, told apart by the watch.
struct Stopped {};

// Whether the running routine must stop; reads the interrupt word and the
// clock on every 256th call only.
bool tripped() {
    Watch* w = t_watch;
    if (!w) return false;
    if (w->why != StopWhy::NONE) return true;
    if (++w->polls & 255) return false;
    Thd* t = curr_thd();
    if (t && __atomic_load_n(&t->intr_code, __ATOMIC_SEQ_CST) == INTR_ABORT) {
        w->why = StopWhy::KILLED;
    } else if (w->timed && std::chrono::steady_clock::now() > w->deadline) {
        w->why = StopWhy::TIME;
    } else if (poll_client_cancel && t && poll_client_cancel(t)) {
        // The client's cancel ('.'), read where the statement's own input
        // is not streaming; a program without the SQL layer has no client.
        w->why = StopWhy::CANCELLED;
    }
    return w->why != StopWhy::NONE;
}

void poll_stop() {
    if (tripped()) throw Stopped{};
}

// One step of an evaluation (a node list taken, a context pushed, two nodes
// put in document order): the time limit alone lets a few requests hold
// every core for a minute each, as the evaluator's cost grows with a power
// of the document's depth per step of the query.
void spend_step() {
    Watch* w = t_watch;
    if (w && w->work_limit > 0 && ++w->work > w->work_limit) {
        if (w->why == StopWhy::NONE) w->why = StopWhy::WORK;
        throw Stopped{};
    }
    poll_stop();
}

// One routine's watch: set up on entry, and finish() raises the error of a
// stop once the routine's library objects are gone. Routines do not nest.
class WatchScope {
public:
    WatchScope() {
        if (xml_time_limit > 0) {
            w_.timed = true;
            w_.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(xml_time_limit);
        }
        w_.work_limit = xml_xpath_work;
        prev_ = t_watch;
        t_watch = &w_;
    }
    ~WatchScope() { t_watch = prev_; }
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;
    void finish() {
        StopWhy why = w_.why;
        t_watch = prev_;
        if (why == StopWhy::NONE) return;
        if (why == StopWhy::KILLED) {
            // Taken, as the scans take it.
            if (Thd* t = curr_thd()) __atomic_store_n(&t->intr_code, 0, __ATOMIC_SEQ_CST);
            lm_raise(4, ERR_ABORT);
        }
        // The failed statement's rule, as the scans answer a cancel.
        if (why == StopWhy::CANCELLED) lm_raise(3, ERR_ABORT);
        char what[96];
        if (why == StopWhy::TIME)
            snprintf(what, sizeof what, "XML work beyond xml_time_limit (%d s)", (int)xml_time_limit);
        else if (why == StopWhy::WORK)
            snprintf(what, sizeof what, "XPath evaluation beyond xml_xpath_work (%lld steps)", (long long)w_.work_limit);
        else if (why == StopWhy::DEPTH)
            snprintf(what, sizeof what, "XML document nested deeper than %d elements", XML_MAX_DEPTH);
        else
            snprintf(what, sizeof what, "XML element with more than %d attributes", XML_MAX_ATTRS);
        lm_raise(3, ERR_UNSUPPORTED_OP, what);
    }

private:
    Watch w_;
    Watch* prev_ = nullptr;
};

void stop_for(StopWhy why) {
    if (t_watch && t_watch->why == StopWhy::NONE) t_watch->why = why;
}

// Whether some start tag of the text has more than XML_MAX_ATTRS
// attributes, counted as '=' outside quoted values between '<' and '>'.
// Comments, CDATA sections and processing instructions are skipped; in a
// document type declaration every quoted literal and every '=' inside one
// counts towards one bound for the whole declaration, as its entity values
// and attribute defaults may each bring an attribute. An over-count only
// refuses what is past the bound anyway; malformed text is left to the
// parser. Polls the watch every 64 KiB.
bool too_many_attrs(const char* p, size_t n) {
    size_t i = 0, next_poll = 65536;
    auto find = [&](const char* what, size_t from) {
        size_t k = strlen(what);
        for (size_t j = from; j + k <= n; j++)
            if (memcmp(p + j, what, k) == 0) return j + k;
        return n;
    };
    while (i < n) {
        if (i >= next_poll) {
            next_poll = i + 65536;
            if (tripped()) return false;
        }
        if (p[i] != '<') {
            i++;
            continue;
        }
        if (n - i >= 4 && memcmp(p + i, "<!--", 4) == 0) {
            i = find("-->", i + 4);
        } else if (n - i >= 9 && memcmp(p + i, "<![CDATA[", 9) == 0) {
            i = find("]]>", i + 9);
        } else if (n - i >= 2 && p[i + 1] == '?') {
            i = find("?>", i + 2);
        } else if (n - i >= 2 && p[i + 1] == '!') {
            // A declaration: brackets nest, quoted literals are opaque.
            long literals = 0;
            int depth = 0;
            for (i += 2; i < n; i++) {
                char c = p[i];
                if (c == '"' || c == '\'') {
                    literals++;
                    size_t e = i + 1;
                    while (e < n && p[e] != c) literals += p[e++] == '=';
                    i = e;
                } else if (c == '[') {
                    depth++;
                } else if (c == ']') {
                    depth--;
                } else if (c == '>' && depth <= 0) {
                    break;
                }
                if (literals > XML_MAX_ATTRS) return true;
                if (i >= next_poll) {
                    next_poll = i + 65536;
                    if (tripped()) return false;
                }
            }
            i++;
        } else {
            long attrs = 0;
            for (i++; i < n && p[i] != '>'; i++) {
                char c = p[i];
                if (c == '"' || c == '\'') {
                    size_t e = i + 1;
                    while (e < n && p[e] != c) e++;
                    i = e;
                } else if (c == '=' && ++attrs > XML_MAX_ATTRS) {
                    return true;
                }
            }
            i++;
        }
    }
    return false;
}

// ---- parsing ---------------------------------------------------------------------

// Every external entity, DTD or parameter entity is read as empty input.
class NoExternalResolver : public X::EntityResolver {
public:
    X::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
        static const XMLByte nothing[1] = {0};
        return new X::MemBufInputSource(nothing, 0, "none", false);
    }
};

// The DOM parser with the bounds checked as elements start: the depth and
// the attribute count of each element (those a document type declaration
// or an entity brings included). A start past a bound marks the parse
// refused; the progressive loop stops at the token that did it.
class BoundedParser : public X::XercesDOMParser {
public:
    int depth = 0;
    StopWhy refused = StopWhy::NONE;

    void startElement(const X::XMLElementDecl& decl, const unsigned int url, const XMLCh* const prefix,
                      const X::RefVectorOf<X::XMLAttr>& attrs, const XMLSize_t count, const bool empty,
                      const bool root) override {
        if (refused != StopWhy::NONE) return;
        if (count > (XMLSize_t)XML_MAX_ATTRS) {
            refused = StopWhy::ATTRS;
            return;
        }
        if (++depth > XML_MAX_DEPTH) {
            refused = StopWhy::DEPTH;
            return;
        }
        X::XercesDOMParser::startElement(decl, url, prefix, attrs, count, empty, root);
        if (empty) depth--;
    }
    void endElement(const X::XMLElementDecl& decl, const unsigned int url, const bool root,
                    const XMLCh* const prefix) override {
        if (refused != StopWhy::NONE) return;
        depth--;
        X::XercesDOMParser::endElement(decl, url, root, prefix);
    }
};

// One parse: the parser owns the document.
struct DomParse {
    X::HandlerBase errors;  // fatal errors throw; errors and warnings are ignored
    NoExternalResolver resolver;
    X::SecurityManager security;
    BoundedParser parser;
    X::DOMDocument* doc = nullptr;

    explicit DomParse(bool namespaces) {
        parser.setValidationScheme(X::XercesDOMParser::Val_Never);
        parser.setDoNamespaces(namespaces);
        parser.setDoSchema(false);
        parser.setLoadSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setSkipDTDValidation(true);
        parser.setDisableDefaultEntityResolution(true);
        parser.setEntityResolver(&resolver);
        parser.setCreateEntityReferenceNodes(false);
        parser.setCreateCommentNodes(true);
        parser.setErrorHandler(&errors);
        security.setEntityExpansionLimit(XML_MAX_ENTITY_EXPANSIONS);
        parser.setSecurityManager(&security);
    }

    // False when the bytes are not one well-formed document within bounds,
    // or when the watch stopped the parse (a bound passed is recorded on
    // the watch). Library exceptions stay inside. The parse goes one token
    // at a time, polling the watch between tokens.
    bool parse(const char* text, size_t n) {
        if (too_many_attrs(text, n)) {
            stop_for(StopWhy::ATTRS);
            return false;
        }
        if (tripped()) return false;
        bool stopped = false;
        try {
            X::MemBufInputSource src((const XMLByte*)text, (XMLSize_t)n, "lumo.xml", false);
            X::XMLPScanToken token;
            bool more = parser.parseFirst(src, token);
            while (more) {
                if (parser.refused != StopWhy::NONE || tripped()) {
                    stopped = true;
                    parser.parseReset(token);
                    break;
                }
                more = parser.parseNext(token);
            }
            doc = stopped || parser.getErrorCount() ? nullptr : parser.getDocument();
        } catch (...) {
            doc = nullptr;
        }
        if (parser.refused != StopWhy::NONE) stop_for(parser.refused);
        if (!doc || !doc->getDocumentElement()) {
            doc = nullptr;
            return false;
        }
        return depth_ok();
    }

    bool depth_ok() const {
        int depth = 0;
        X::DOMNode* n = doc->getDocumentElement();
        while (n) {
            if (X::DOMNode* c = n->getFirstChild()) {
                if (++depth > XML_MAX_DEPTH) {
                    stop_for(StopWhy::DEPTH);
                    return false;
                }
                n = c;
                continue;
            }
            while (n && !n->getNextSibling()) {
                n = n->getParentNode();
                depth--;
                if (n == doc) return true;
            }
            if (n) n = n->getNextSibling();
        }
        return true;
    }
};

// ---- serialising result items ----------------------------------------------------

const XMLCh XMLNS[] = {'x', 'm', 'l', 'n', 's', 0};

void put_escaped(std::string& o, const XA::XalanDOMString& s, bool attr) {
    std::string u;
    put_utf8(u, s);
    for (char c : u) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>':
            if (attr) o.push_back(c);
            else o += "&gt;";
            break;
        case '"':
            if (attr) o += "&quot;";
            else o.push_back(c);
            break;
        default: o.push_back(c);
        }
    }
}

// The prefix an attribute named name declares ("" for xmlns itself), or
// false when it is no namespace declaration.
bool declared_prefix(const XA::XalanDOMString& name, XA::XalanDOMString& prefix) {
    const XMLCh* s = name.c_str();
    size_t n = name.length();
    if (n < 5 || memcmp(s, XMLNS, 5 * sizeof(XMLCh)) != 0) return false;
    if (n == 5) {
        prefix.clear();
        return true;
    }
    if (s[5] != ':') return false;
    prefix.assign(s + 6, n - 6);
    return true;
}

bool declares(const XA::XalanNode* e, const XA::XalanDOMString& prefix) {
    const XA::XalanNamedNodeMap* attrs = e->getAttributes();
    if (!attrs) return false;
    XA::XalanDOMString p;
    for (XA::XalanSize_t i = 0; i < attrs->getLength(); i++)
        if (declared_prefix(attrs->item(i)->getNodeName(), p) && p == prefix) return true;
    return false;
}

// The prefixes that the names under (and of) top use with a namespace.
void used_prefixes(const XA::XalanNode* top, std::vector<XA::XalanDOMString>& out) {
    auto add = [&out](const XA::XalanDOMString& p) {
        for (auto& x : out)
            if (x == p) return;
        out.push_back(p);
    };
    const XA::XalanNode* n = top;
    while (n) {
        if (n->getNodeType() == XA::XalanNode::ELEMENT_NODE) {
            if (n->getNamespaceURI().length()) add(n->getPrefix());
            const XA::XalanNamedNodeMap* attrs = n->getAttributes();
            XA::XalanDOMString p;
            for (XA::XalanSize_t i = 0; attrs && i < attrs->getLength(); i++) {
                const XA::XalanNode* a = attrs->item(i);
                if (!declared_prefix(a->getNodeName(), p) && a->getPrefix().length()) add(a->getPrefix());
            }
            if (n->getFirstChild()) {
                n = n->getFirstChild();
                continue;
            }
        }
        while (n && n != top && !n->getNextSibling()) n = n->getParentNode();
        if (!n || n == top) break;
        n = n->getNextSibling();
    }
}

// The declarations that an element taken out of its document needs: those
// of its ancestors for the prefixes its subtree uses and does not declare.
void inherited_decls(std::string& o, const XA::XalanNode* e) {
    std::vector<XA::XalanDOMString> used;
    used_prefixes(e, used);
    XA::XalanDOMString p;
    for (auto& want : used) {
        if (declares(e, want)) continue;
        for (const XA::XalanNode* a = e->getParentNode(); a && a->getNodeType() == XA::XalanNode::ELEMENT_NODE;
             a = a->getParentNode()) {
            const XA::XalanNamedNodeMap* attrs = a->getAttributes();
            bool found = false;
            for (XA::XalanSize_t i = 0; attrs && i < attrs->getLength(); i++) {
                const XA::XalanNode* at = attrs->item(i);
                if (!declared_prefix(at->getNodeName(), p) || !(p == want)) continue;
                o.push_back(' ');
                put_utf8(o, at->getNodeName());
                o += "=\"";
                put_escaped(o, at->getNodeValue(), true);
                o.push_back('"');
                found = true;
                break;
            }
            if (found) break;
        }
    }
}

void open_tag(std::string& o, const XA::XalanNode* e, bool top) {
    o.push_back('<');
    put_utf8(o, e->getNodeName());
    const XA::XalanNamedNodeMap* attrs = e->getAttributes();
    for (XA::XalanSize_t i = 0; attrs && i < attrs->getLength(); i++) {
        const XA::XalanNode* a = attrs->item(i);
        o.push_back(' ');
        put_utf8(o, a->getNodeName());
        o += "=\"";
        put_escaped(o, a->getNodeValue(), true);
        o.push_back('"');
    }
    if (top) inherited_decls(o, e);
}

// Markup of one node in document order, without recursion (documents may
// be XML_MAX_DEPTH deep).
void serialise_tree(std::string& o, const XA::XalanNode* top) {
    const XA::XalanNode* n = top;
    bool first = true;
    while (n) {
        bool descend = false;
        switch (n->getNodeType()) {
        case XA::XalanNode::ELEMENT_NODE:
            open_tag(o, n, first);
            if (n->getFirstChild()) {
                o.push_back('>');
                descend = true;
            } else {
                o += "/>";
            }
            break;
        case XA::XalanNode::TEXT_NODE: put_escaped(o, n->getNodeValue(), false); break;
        case XA::XalanNode::CDATA_SECTION_NODE:
            o += "<![CDATA[";
            put_utf8(o, n->getNodeValue());
            o += "]]>";
            break;
        case XA::XalanNode::COMMENT_NODE:
            o += "<!--";
            put_utf8(o, n->getNodeValue());
            o += "-->";
            break;
        case XA::XalanNode::PROCESSING_INSTRUCTION_NODE:
            o += "<?";
            put_utf8(o, n->getNodeName());
            if (n->getNodeValue().length()) {
                o.push_back(' ');
                put_utf8(o, n->getNodeValue());
            }
            o += "?>";
            break;
        case XA::XalanNode::DOCUMENT_NODE:
        case XA::XalanNode::DOCUMENT_FRAGMENT_NODE:
        case XA::XalanNode::ENTITY_REFERENCE_NODE: descend = n->getFirstChild() != nullptr; break;
        default: break;
        }
        first = false;
        if (descend) {
            n = n->getFirstChild();
            continue;
        }
        // Up until a next sibling, closing the elements left.
        while (n != top && !n->getNextSibling()) {
            n = n->getParentNode();
            if (n->getNodeType() == XA::XalanNode::ELEMENT_NODE) {
                o += "</";
                put_utf8(o, n->getNodeName());
                o.push_back('>');
            }
        }
        if (n == top) break;
        n = n->getNextSibling();
    }
}

// One result item as text: markup for element, document, comment and
// processing-instruction nodes; name="value" for an attribute; the value of
// a text node.
void serialise_node(std::string& o, const XA::XalanNode* n) {
    switch (n->getNodeType()) {
    case XA::XalanNode::ATTRIBUTE_NODE:
        put_utf8(o, n->getNodeName());
        o += "=\"";
        put_escaped(o, n->getNodeValue(), true);
        o.push_back('"');
        return;
    case XA::XalanNode::TEXT_NODE:
    case XA::XalanNode::CDATA_SECTION_NODE: put_utf8(o, n->getNodeValue()); return;
    default: serialise_tree(o, n); return;
    }
}

// ---- what the evaluator refuses --------------------------------------------------

struct Tok {
    enum Kind { NAME, VAR, NUM, STR, PUNCT } kind;
    std::string text;
};

bool name_start(unsigned char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::vector<Tok> tokenize(const char* q) {
    std::vector<Tok> out;
    const unsigned char* p = (const unsigned char*)q;
    while (*p) {
        unsigned char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            p++;
            continue;
        }
        if (c == '(' && p[1] == ':') {  // an XQuery comment: skipped, it says nothing
            const unsigned char* e = (const unsigned char*)strstr((const char*)p + 2, ":)");
            p = e ? e + 2 : p + strlen((const char*)p);
            continue;
        }
        if (c == '"' || c == '\'') {
            const unsigned char* e = p + 1;
            while (*e && *e != c) e++;
            out.push_back({Tok::STR, std::string((const char*)p, (size_t)(e - p))});
            p = *e ? e + 1 : e;
            continue;
        }
        if ((c >= '0' && c <= '9') || (c == '.' && p[1] >= '0' && p[1] <= '9')) {
            const unsigned char* e = p;
            while ((*e >= '0' && *e <= '9') || *e == '.') e++;
            out.push_back({Tok::NUM, std::string((const char*)p, (size_t)(e - p))});
            p = e;
            continue;
        }
        if (c == '$' || name_start(c)) {
            const unsigned char* e = c == '$' ? p + 1 : p;
            while (name_char(*e) || (*e == ':' && name_start(e[1]))) e++;
            if (c == '$') out.push_back({Tok::VAR, std::string((const char*)p + 1, (size_t)(e - p - 1))});
            else out.push_back({Tok::NAME, std::string((const char*)p, (size_t)(e - p))});
            p = e;
            continue;
        }
        static const char* two[] = {"<<", ">>", "!=", "<=", ">=", "//", "..", "::", ":=", nullptr};
        int w = 1;
        for (int i = 0; two[i]; i++)
            if (p[0] == (unsigned char)two[i][0] && p[1] == (unsigned char)two[i][1]) w = 2;
        out.push_back({Tok::PUNCT, std::string((const char*)p, (size_t)w)});
        p += w;
    }
    return out;
}

bool is(const Tok& t, const char* s) { return (t.kind == Tok::NAME || t.kind == Tok::PUNCT) && t.text == s; }

// Whether the token ends an operand, so that a name after it is an operator.
bool ends_operand(const Tok& t) {
    return t.kind == Tok::VAR || t.kind == Tok::NUM || t.kind == Tok::STR ||
           (t.kind == Tok::NAME) || is(t, ")") || is(t, "]") || is(t, "*") || is(t, ".") || is(t, "..");
}

const char* const xpath1_functions[] = {
    "last", "position", "count", "id", "local-name", "namespace-uri", "name", "string", "concat",
    "starts-with", "contains", "substring-before", "substring-after", "substring", "string-length",
    "normalize-space", "translate", "boolean", "not", "true", "false", "lang", "number", "sum", "floor",
    "ceiling", "round",
    // node tests read like calls
    "node", "text", "comment", "processing-instruction", nullptr};

bool xpath1_function(const std::string& n) {
    for (int i = 0; xpath1_functions[i]; i++)
        if (n == xpath1_functions[i]) return true;
    return false;
}

// The XQuery or XPath 2 construct in a query that did not compile, as the
// text of error 1308; empty when there is none.
std::string xquery_construct(const char* q) {
    std::vector<Tok> t = tokenize(q);
    size_t n = t.size();
    auto at = [&](size_t i) -> const Tok* { return i < n ? &t[i] : nullptr; };
    if (n && (is(t[0], "declare") || is(t[0], "import") || is(t[0], "module") ||
              (is(t[0], "xquery") && at(1) && is(*at(1), "version"))))
        return "XQuery prolog '" + t[0].text + "'";
    int depth = 0;
    for (size_t i = 0; i < n; i++) {
        const Tok& k = t[i];
        const Tok* nx = at(i + 1);
        bool after_operand = i > 0 && ends_operand(t[i - 1]) && !is(t[i - 1], "::") && !is(t[i - 1], "@");
        if (k.kind == Tok::PUNCT) {
            if (k.text == "(" || k.text == "[") depth++;
            if (k.text == ")" || k.text == "]") depth--;
            if (k.text == "{" || k.text == "}") return "XQuery enclosed expression '{'";
            if (k.text == "," && depth == 0) return "XQuery sequence ','";
            if (k.text == "<<" || k.text == ">>") return "XQuery node comparison '" + k.text + "'";
            if (k.text == ":=") return "XQuery FLWOR 'let'";
            if (k.text == "<" && nx && nx->kind == Tok::NAME &&
                (i == 0 || is(t[i - 1], "(") || is(t[i - 1], ",") || is(t[i - 1], "return") || is(t[i - 1], "then") ||
                 is(t[i - 1], "else")))
                return "XQuery element constructor '<" + nx->text + "'";
            continue;
        }
        if (k.kind != Tok::NAME) continue;
        const std::string& w = k.text;
        if ((w == "for" || w == "let" || w == "some" || w == "every") && nx && nx->kind == Tok::VAR)
            return (w == "some" || w == "every") ? "XQuery quantified expression '" + w + "'"
                                                 : "XQuery FLWOR '" + w + "'";
        if (after_operand) {
            if (w == "return" || w == "where" || w == "satisfies") return "XQuery '" + w + "'";
            if (w == "order" && nx && is(*nx, "by")) return "XQuery FLWOR 'order by'";
            if ((w == "instance" && nx && is(*nx, "of")) || (w == "cast" && nx && is(*nx, "as")) ||
                (w == "castable" && nx && is(*nx, "as")) || (w == "treat" && nx && is(*nx, "as")))
                return "XQuery '" + w + " " + nx->text + "'";
            if (w == "to" || w == "intersect" || w == "except" || w == "eq" || w == "ne" || w == "lt" || w == "le" ||
                w == "gt" || w == "ge" || w == "is" || w == "union")
                if (w != "union") return "XQuery operator '" + w + "'";
        }
        if (w == "if" && nx && is(*nx, "(")) return "XQuery conditional 'if'";
        if ((w == "element" || w == "attribute" || w == "document" || w == "text" || w == "comment") && nx &&
            (is(*nx, "{") || (nx->kind == Tok::NAME && at(i + 2) && is(*at(i + 2), "{"))))
            return "XQuery constructor '" + w + "'";
        if (nx && is(*nx, "(") && !(i > 0 && (is(t[i - 1], "::") || is(t[i - 1], "@")))) {
            if (w.compare(0, 3, "xs:") == 0) return "XQuery constructor function " + w + "()";
            if (!xpath1_function(w) && !after_operand) return "XQuery function " + w + "()";
        }
    }
    return std::string();
}

// Error 1308 for a query that does not compile.
[[noreturn]] void refuse_query(const char* q) {
    std::string what = xquery_construct(q);
    if (what.empty()) {
        for (const Tok& t : tokenize(q))
            if (t.kind == Tok::VAR) {
                what = "XPath variable $" + t.text + " (no variable is bound)";
                break;
            }
    }
    if (what.empty()) {
        // The start of the query, cut at a character boundary.
        size_t n = strlen(q), cut = 0, chars = 0;
        while (cut < n && chars < 40) {
            cut++;
            while (cut < n && ((unsigned char)q[cut] & 0xC0) == 0x80) cut++;
            chars++;
        }
        what = "XPath 1.0 expression " + std::string(q, cut) + (cut < n ? "..." : "");
    }
    lm_raise(3, ERR_UNSUPPORTED_OP, what.c_str());
    __builtin_unreachable();
}

// ---- evaluation ------------------------------------------------------------------

// A parsed document bridged to the evaluator's nodes.
struct XDoc {
    DomParse dom;
    XA::XercesParserLiaison liaison;
    XA::XercesDOMSupport support;
    XA::XalanDocument* xdoc = nullptr;
    XA::XalanElement* root = nullptr;

    explicit XDoc(bool namespaces) : dom(namespaces), support(liaison) {}
    bool load(const char* text, size_t n) {
        if (!dom.parse(text, n)) return false;
        xdoc = liaison.createDocument(dom.doc, false, true, false);
        root = xdoc ? xdoc->getDocumentElement() : nullptr;
        return root != nullptr;
    }
};

// A construction context that keeps the parser's complaints to itself (the
// default one prints them on the console); the parser throws all the same.
class QuietConstruction : public XA::XPathConstructionContextDefault {
public:
    QuietConstruction() : XA::XPathConstructionContextDefault(XA::XalanMemMgrs::getDefaultXercesMemMgr()) {}
    void problem(eSource, eClassification, const XA::XalanDOMString&, const XA::Locator*,
                 const XA::XalanNode*) override {}
    void problem(eSource, eClassification, const XA::XalanDOMString&, const XA::XalanNode*) override {}
};

XA::MemoryManager& mm() { return XA::XalanMemMgrs::getDefaultXercesMemMgr(); }

// One compiled query. The compiled form refers to strings pooled in its
// construction context, so both live together.
struct Query {
    QuietConstruction cc;
    XA::XPathProcessorImpl proc;
    XA::XPath xp;
    Query() : proc(mm()), xp(mm()) {}

    // Whether the text is XPath 1.0 that can run here: it parses, and it
    // names no variable (none is ever bound) and no key() (that needs a
    // stylesheet). Prefixes resolve against the document's root element.
    bool compile(const char* text, const XA::PrefixResolver& pr) {
        std::u16string q = to_utf16(text, strlen(text));
        try {
            proc.initXPath(xp, cc, XA::XalanDOMString(q.c_str(), mm()), pr, nullptr, false, false);
            return true;
        } catch (...) {
            return false;
        }
    }
};

// An execution context that polls the watch where the evaluator takes a
// node list or pushes a context list: at every location step and every
// predicate, so the evaluation of a nested query stops between steps.
class WatchedContext : public XA::XPathExecutionContextDefault {
public:
    using XA::XPathExecutionContextDefault::XPathExecutionContextDefault;
    void pushContextNodeList(const XA::NodeRefListBase& list) override {
        spend_step();
        XA::XPathExecutionContextDefault::pushContextNodeList(list);
    }
    XA::MutableNodeRefList* borrowMutableNodeRefList() override {
        spend_step();
        return XA::XPathExecutionContextDefault::borrowMutableNodeRefList();
    }
    XA::MutableNodeRefList* createMutableNodeRefList(XA::MemoryManager& m) const override {
        spend_step();
        return XA::XPathExecutionContextDefault::createMutableNodeRefList(m);
    }
    XA::XalanDOMString& getCachedString() override {
        spend_step();
        return XA::XPathExecutionContextDefault::getCachedString();
    }
    // Taken for each node merged into a node set in document order, where
    // the cost of nested descendant steps lies.
    bool isNodeAfter(const XA::XalanNode& a, const XA::XalanNode& b) const override {
        spend_step();
        return XA::XPathExecutionContextDefault::isNodeAfter(a, b);
    }
};

// The evaluation state of one call, made and dropped with it: a library
// failure part-way through an evaluation leaves an execution context that
// must not be used again.
struct Exec {
    XA::XPathEnvSupportDefault env;
    XA::XObjectFactoryDefault factory;
    WatchedContext ec;
    Exec(XA::DOMSupport& ds, const XA::PrefixResolver& pr) : env(mm()), factory(mm()), ec(env, ds, factory, nullptr, nullptr, &pr) {}
};

enum class Outcome { OK, NO_DOC, NO_COMPILE, FAILED };

// Evaluates query over text and hands each result item (as a node, or as
// the text of an atomic value) to take, which returns false to stop.
template <class Take>
Outcome run_query_in(const char* text, size_t n, const char* query, bool namespaces, Take take) {
    XDoc d(namespaces);
    bool loaded;
    try {
        loaded = d.load(text, n);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) return Outcome::NO_DOC;
    XA::ElementPrefixResolverProxy pr(d.root, mm());
    Query q;
    if (!q.compile(query, pr)) return Outcome::NO_COMPILE;
    Outcome r = Outcome::OK;
    try {
        Exec ex(d.support, pr);
        XA::XObjectPtr res = q.xp.execute(d.xdoc, pr, ex.ec);
        if (res.null()) {
            r = Outcome::OK;
        } else if (res->getType() == XA::XObject::eTypeNodeSet) {
            const XA::NodeRefListBase& nl = res->nodeset();
            for (XA::NodeRefListBase::size_type i = 0; i < nl.getLength(); i++) {
                poll_stop();
                if (!take(nl.item(i), nullptr)) break;
            }
        } else {
            std::string s;
            put_utf8(s, res->str(ex.ec));
            take(nullptr, &s);
        }
    } catch (...) {
        r = Outcome::FAILED;
    }
    return r;
}

// run_query under a watch of its own: a stop raises once the document and
// the evaluator are gone.
template <class Take>
Outcome run_query(const char* text, size_t n, const char* query, bool namespaces, Take take) {
    need_lib();
    WatchScope watch;
    Outcome r = run_query_in(text, n, query, namespaces, take);
    watch.finish();
    return r;
}

char* to_mem(const std::string& s, int* out_length) {
    *out_length = 0;
    if (s.empty()) return nullptr;
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)s.size() + 1);
    memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    *out_length = (int)s.size();
    return p;
}

SeqItem* new_item(const std::string& s) {
    auto* it = (SeqItem*)mc_alloc0(curr_mem(), sizeof(SeqItem));
    it->len = (int32_t)s.size();
    if (!s.empty()) {
        it->data = (char*)mc_alloc(curr_mem(), (uint32_t)s.size());
        memcpy(it->data, s.data(), s.size());
    }
    return it;
}

char* concat_items(const char* text, size_t n, const char* query, int* out_length) {
    *out_length = 0;
    if (!query) return nullptr;
    std::string out;
    Outcome r = run_query(text, n, query, true, [&out](const XA::XalanNode* node, const std::string* s) {
        if (node) serialise_node(out, node);
        else out += *s;
        return true;
    });
    if (r == Outcome::NO_COMPILE) refuse_query(query);
    if (r != Outcome::OK) return nullptr;
    return to_mem(out, out_length);
}

}  // namespace

// ---- the interface ---------------------------------------------------------------

void init_xerces() { lib_ready(); }

void terminate_xerces() {
    if (!g_lib_up.exchange(false)) return;
    try {
        XA::XPathEvaluator::terminate();
        X::XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}

bool is_vaild_xmlstr(const char* text, size_t length) {
    need_lib();
    WatchScope watch;
    bool ok;
    try {
        DomParse d(true);
        ok = d.parse(text, length);
    } catch (...) {
        ok = false;
    }
    watch.finish();
    return ok;
}

char* lm_extract(const char* text, size_t length, const char* query, int* out_length) {
    return concat_items(text, length, query, out_length);
}

char* lm_xquery(const char* text, size_t length, const char* query, int* out_length) {
    return concat_items(text, length, query, out_length);
}

bool isNodeExists(const char* text, size_t length, const char* query) {
    if (!query) return false;
    bool any = false;
    Outcome r = run_query(text, length, query, true, [&any](const XA::XalanNode*, const std::string*) {
        any = true;
        return false;
    });
    if (r == Outcome::NO_COMPILE) refuse_query(query);
    return r == Outcome::OK && any;
}

SeqItem* lm_sequence(const char* text, size_t length, const char* query) {
    std::vector<std::string> items;
    Outcome r = run_query(text, length, query, true, [&items](const XA::XalanNode* node, const std::string* s) {
        items.emplace_back();
        if (node) serialise_node(items.back(), node);
        else items.back() = *s;
        return true;
    });
    if (r == Outcome::NO_COMPILE) refuse_query(query);
    if (r != Outcome::OK) return nullptr;
    SeqItem *head = nullptr, **tail = &head;
    for (auto& s : items) {
        *tail = new_item(s);
        tail = &(*tail)->next;
    }
    return head;
}

SeqItem* lm_table(const char* text, size_t length, const char* row_query, SeqList* columns) {
    if (!columns || !row_query) return nullptr;
    std::vector<std::string> paths;
    for (SeqList* c = columns; c; c = c->next) paths.push_back(std::string("string(") + (c->path ? c->path : "") + ")");
    size_t width = paths.size();
    std::vector<std::string> texts;
    const char* bad_query = nullptr;
    need_lib();
    WatchScope watch;
    do {
        XDoc d(true);
        bool loaded;
        try {
            loaded = d.load(text, length);
        } catch (...) {
            loaded = false;
        }
        if (!loaded) break;
        XA::ElementPrefixResolverProxy pr(d.root, mm());
        Query rowq;
        if (!rowq.compile(row_query, pr)) {
            bad_query = row_query;
            break;
        }
        std::vector<Query> cols(width);
        SeqList* c = columns;
        for (size_t i = 0; i < width && !bad_query; i++, c = c->next)
            if (!cols[i].compile(paths[i].c_str(), pr)) bad_query = c->path ? c->path : "";
        if (bad_query) break;
        try {
            Exec ex(d.support, pr);
            // The row nodes are copied out of the row query's result, which
            // is released before the columns are evaluated.
            std::vector<XA::XalanNode*> rows;
            {
                XA::XObjectPtr res = rowq.xp.execute(d.xdoc, pr, ex.ec);
                if (!res.null() && res->getType() == XA::XObject::eTypeNodeSet) {
                    const XA::NodeRefListBase& nl = res->nodeset();
                    for (XA::NodeRefListBase::size_type i = 0; i < nl.getLength(); i++) rows.push_back(nl.item(i));
                }
            }
            for (XA::XalanNode* row : rows) {
                poll_stop();
                for (size_t i = 0; i < width; i++) {
                    XA::XObjectPtr v = cols[i].xp.execute(row, pr, ex.ec);
                    texts.emplace_back();
                    if (!v.null()) put_utf8(texts.back(), v->str(ex.ec));
                }
            }
        } catch (...) {
            // A row cut short is no row.
            texts.resize(texts.size() - texts.size() % width);
        }
    } while (false);
    watch.finish();
    if (bad_query) refuse_query(bad_query);
    SeqItem *head = nullptr, **tail = &head;
    for (auto& s : texts) {
        *tail = new_item(s);
        tail = &(*tail)->next;
    }
    return head;
}

char* lm_extractvalue(const char* text, size_t length, const char* expression, int* out_length) {
    *out_length = 0;
    if (!expression) return nullptr;
    std::string out;
    bool first = true;
    // Names are matched as written (no namespace processing), so a default
    // namespace on the document does not hide its elements from a plain path.
    Outcome r = run_query(text, length, expression, false,
                          [&out, &first](const XA::XalanNode* node, const std::string* s) {
                              if (!first) return false;
                              first = false;
                              if (node) {
                                  XA::XalanDOMString v;
                                  XA::DOMServices::getNodeData(*node, v);
                                  put_utf8(out, v);
                              } else {
                                  out = *s;
                              }
                              return false;
                          });
    if (r == Outcome::NO_COMPILE) refuse_query(expression);
    if (r != Outcome::OK) return nullptr;
    return to_mem(out, out_length);
}

char* lm_cast(const char* text) {
    std::string out;
    need_lib();
    WatchScope watch;
    {
        try {
            DomParse d(true);
            if (d.parse(text, strlen(text))) {
                X::DOMNode* top = d.doc->getDocumentElement();
                X::DOMNode* n = top;
                while (n) {
                    if (n->getNodeType() == X::DOMNode::TEXT_NODE) {
                        const XMLCh* v = n->getNodeValue();
                        put_utf8(out, v, v ? X::XMLString::stringLen(v) : 0);
                    }
                    if (n->getFirstChild()) {
                        n = n->getFirstChild();
                        continue;
                    }
                    while (n && n != top && !n->getNextSibling()) n = n->getParentNode();
                    if (!n || n == top) break;
                    n = n->getNextSibling();
                }
            }
        } catch (...) {
            out.clear();
        }
    }
    watch.finish();
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)out.size() + 1);
    memcpy(p, out.data(), out.size());
    p[out.size()] = 0;
    return p;
}
