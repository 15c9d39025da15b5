// JSON Schema validation: JSON_SCHEMA_VALID and
// JSON_SCHEMA_VALIDATION_REPORT over RapidJSON's schema validator.
//
// A schema may refer only to its own parts: any reference to another
// document reaches our remote provider, which fetches nothing and marks the
// validation refused (1308), so no file, URL or other document is ever read
// on a schema's behalf. The schema is parsed and built anew for each call;
// everything lives in the calling thread's current memory context.
#include <cstring>
#include <exception>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/lob_internal.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "types/json/json_rj.h"

namespace {

enum { ERR_FUNC_UNKNOWN = 1314 };

typedef rapidjson::MemoryPoolAllocator<LMRjAllocator> PoolAllocator;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, PoolAllocator, LMRjAllocator> SchemaText;
typedef rapidjson::GenericValue<rapidjson::UTF8<>, PoolAllocator> SchemaValue;
typedef rapidjson::GenericSchemaDocument<SchemaValue, LMRjAllocator> SchemaDocument;
typedef rapidjson::GenericSchemaValidator<SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>, void>,
                                          LMRjAllocator>
    SchemaValidator;
typedef rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, LMRjAllocator> Reader;
typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>, LMRjAllocator> Buffer;

// Answers every request for another schema document with none, and
// remembers that one was asked for.
class LMRemoteSchemaDocumentProvider : public rapidjson::IGenericRemoteSchemaDocumentProvider<SchemaDocument> {
public:
    bool used = false;
    const SchemaDocument* GetRemoteDocument(const char*, rapidjson::SizeType) override {
        used = true;
        return nullptr;
    }
};

struct JsonSchemaValidationReport {
    LMStdString schema_location, failed_keyword, document_location;
    LMStdString human_readable_reason() const {
        LMStdString s;
        s.append("The JSON document location '");
        s.append(document_location.data(), document_location.size());
        s.append("' failed requirement '");
        s.append(failed_keyword.data(), failed_keyword.size());
        s.append("' at JSON Schema location '");
        s.append(schema_location.data(), schema_location.size());
        s.append("'");
        return s;
    }
};

template <class Pointer>
void uri_fragment(const Pointer& p, LMStdString& out) {
    Buffer b;
    p.StringifyUriFragment(b);
    out.clear();
    out.append(b.GetString(), b.GetSize());
    if (out.empty()) out.append("#");
}

class JsonSchemaValidator {
public:
    explicit JsonSchemaValidator(const SchemaValue& schema) : doc_(schema, &provider_, &alloc_) {}

    bool is_valid_json_schema(const char* text, size_t length, const char* function, bool& valid,
                              JsonSchemaValidationReport* report) const {
        try {
            SchemaValidator v(doc_);
            Reader reader;
            rapidjson::MemoryStream ms(text, length);
            reader.Parse(ms, v);
            valid = v.IsValid();
            if (provider_.used) lm_raise(3, ERR_UNSUPPORTED_OP, "references in JSON Schema");
            if (!valid && report) {
                uri_fragment(v.GetInvalidSchemaPointer(), report->schema_location);
                report->failed_keyword.clear();
                report->failed_keyword.append(v.GetInvalidSchemaKeyword());
                uri_fragment(v.GetInvalidDocumentPointer(), report->document_location);
            }
        } catch (const std::exception& e) {
            lm_raise(3, ERR_FUNC_UNKNOWN, function, e.what());
        }
        return false;
    }

private:
    LMRemoteSchemaDocumentProvider provider_;
    LMRjAllocator alloc_;
    SchemaDocument doc_;
};

}  // namespace

bool is_valid_json_schema(const char* doc, size_t doc_length, const char* schema, size_t schema_length,
                          const char* function, bool& valid, JsonSchemaValidationReport* report) {
    if (schema_length >= 3 && !memcmp(schema, "\xEF\xBB\xBF", 3)) schema += 3, schema_length -= 3;
    LMRjAllocator base;
    PoolAllocator pool(65536, &base);
    SchemaText parsed(&pool, 1024, &base);
    parsed.Parse<rapidjson::kParseDefaultFlags>(schema, schema_length);
    if (parsed.HasParseError() || !parsed.IsObject()) lm_raise(3, ERR_INVALID_JSON_TYPE, "object");
    JsonSchemaValidator validator(parsed);
    return validator.is_valid_json_schema(doc, doc_length, function, valid, report);
}

namespace {

void json_schema_validation(SysFuncArgs* a, LMVar* r, bool report) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return report ? set_lob_null(r) : SetNull(r);
    LMStdString schema, doc;
    json_cell_text(&a->args[0], schema);
    json_cell_text(&a->args[1], doc);
    bool valid = false;
    JsonSchemaValidationReport rep;
    is_valid_json_schema(doc.data(), doc.size(), schema.data(), schema.size(),
                         report ? "JSON_SCHEMA_VALIDATION_REPORT" : "JSON_SCHEMA_VALID", valid, report ? &rep : nullptr);
    if (!report) return set_i4(r, valid ? 1 : 0);
    auto* obj = new JsonObject();
    JsonWrapper out(obj, false);
    bool failed = obj->add_alias("valid", 5, new JsonBoolean(valid));
    if (!valid) {
        LMStdString reason = rep.human_readable_reason();
        failed = failed || obj->add_alias("reason", 6, new JsonString(reason));
        failed = failed || obj->add_alias("schema-location", 15, new JsonString(rep.schema_location));
        failed = failed || obj->add_alias("schema-failed-keyword", 21, new JsonString(rep.failed_keyword));
        failed = failed || obj->add_alias("document-location", 17, new JsonString(rep.document_location));
    }
    if (failed) return set_lob_null(r);
    json_wrapper_result(out, r);
}

}  // namespace

void json_schema_validation_integer(SysFuncArgs* a, LMVar* r) { json_schema_validation(a, r, false); }
void json_schema_validation_report(SysFuncArgs* a, LMVar* r) { json_schema_validation(a, r, true); }
