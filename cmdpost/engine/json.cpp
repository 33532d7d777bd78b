// The JSON answer of a command run with -j.
#include "engine/output.h"

#include "jsontext.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

// Texts from outside the unit (a drive's INQUIRY data, a cartridge's attributes, a host's name) may hold bytes that
// are not UTF-8: they are written as the replacement character (kg::Utf8Text) instead of ending the program.
// Control characters are escaped by JSON itself.
template <typename Doc> void PrintDoc(PCLIDATA pThis, const Doc &doc)
{
    const std::string text = kg::JsonText(doc, 4);
    pThis->SrlPrintf("%s\r\n", text.c_str());
}

} // namespace

void CLIPrintJson(PCLIDATA pThis, const nlohmann::json &doc) { PrintDoc(pThis, doc); }

void CLIPrintJson(PCLIDATA pThis, const nlohmann::ordered_json &doc) { PrintDoc(pThis, doc); }
