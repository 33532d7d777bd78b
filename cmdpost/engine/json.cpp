// The JSON answer of a command run with -j.
#include "engine/output.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

template <typename Doc> void PrintDoc(PCLIDATA pThis, const Doc &doc)
{
    const std::string text = doc.dump(4);
    pThis->SrlPrintf("%s\r\n", text.c_str());
}

} // namespace

void CLIPrintJson(PCLIDATA pThis, const nlohmann::json &doc) { PrintDoc(pThis, doc); }

void CLIPrintJson(PCLIDATA pThis, const nlohmann::ordered_json &doc) { PrintDoc(pThis, doc); }
