// The XML family's registration: XML and XML[], XMLTYPE, the query
// functions, the constructors, XMLAGG and the casts. Changing a table here
// changes method and aggregate numbers: update the golden order file of
// tests/types/core with it.
#include "types/core/registry.h"
#include "types/xml/xml.h"

namespace {

#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}

const TypeMaker xml_makers[] = {
    make_type_xml,
    make_type_xml_array,
};

const MethodDef xml_methods[] = {
    M("XMLTYPE", "XML", 1, "CHAR", xmltype),
    M("EXTRACT", "CHAR", 2, "XML,CHAR", xml_extract),
    M("EXTRACTVALUE", "CHAR", 2, "XML,CHAR", xml_extractvalue),
    M("XMLQUERY", "CHAR", 2, "CHAR,XML", xml_query),
    M("XMLEXISTS", "BOOLEAN", 2, "CHAR,XML", xml_exists),
    M("XMLELEMENT", "CHAR", -1, "", xml_element),
    M("XMLATTRIBUTES", "CHAR", -1, "", xml_attributes),
    M("XMLFOREST", "CHAR", -1, "", xml_forest),
};

const AggreDef xml_aggrs[] = {
    {"XMLAGG", "CHAR", "CHAR", xmlagg_ini, xml_agg, xmlagg_final, xmlagg_concat2var, xmlagg_merge,
     xmlagg_result, 32, AGGR_PLAIN, 0, 0, nullptr, 0},
};

const CastEntry xml_casts[] = {
    {TYPE_CHAR, TYPE_XML, str_to_xml, 0},
    {TYPE_CLOB, TYPE_XML, clob_to_xml, 0},
    {TYPE_XML, TYPE_CHAR, xml_to_char, 0},
    {TYPE_XML, TYPE_CLOB, xml_to_clob, 0},
};

// Text to XML[] (`to` is the element type).
const CastEntry xml_arr_casts[] = {
    {TYPE_CHAR, TYPE_XML, cast_str_to_xml_array, 1},
};

}  // namespace

extern const TypeFamily xml_family = {
    "xml",
    xml_makers, N(xml_makers),
    xml_methods, N(xml_methods),
    nullptr, 0,
    xml_aggrs, N(xml_aggrs),
    xml_casts, N(xml_casts),
    xml_arr_casts, N(xml_arr_casts),
};
