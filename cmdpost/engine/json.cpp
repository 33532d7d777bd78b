// The JSON answer of a command run with -j.
#include "engine/output.h"

#include <nlohmann/json.hpp>

#include <string>

void CLIPrintJson(PCLIDATA pThis, const nlohmann::json &doc)
{
    const std::string text = doc.dump(4);
    pThis->SrlPrintf("%s\r\n", text.c_str());
}
