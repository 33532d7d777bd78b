/*
 * JSON documents as text, whatever bytes their texts hold. A document carries outside text (a value a user stored,
 * a drive's INQUIRY data, a cartridge's barcode, an initiator's name, a request's query): each of its texts, member
 * names included, is written as Utf8Text makes it, so that writing a document never fails and every reader can
 * parse it. Shared by cmdpost (its -j answers) and restgate (every reply).
 */
#ifndef JSONTEXT_H
#define JSONTEXT_H

#include "textcheck.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace kg {

/* Makes every text of the document well-formed UTF-8 (Utf8Text), in place. Two member names of one object that
 * become the same name this way keep the first member. */
template <typename Doc> void MakeUtf8(Doc &doc)
{
    if (doc.is_string()) {
        auto &text = doc.template get_ref<typename Doc::string_t &>();
        if (!IsUtf8(text))
            text = Utf8Text(text);
    } else if (doc.is_array()) {
        for (auto &element : doc)
            MakeUtf8(element);
    } else if (doc.is_object()) {
        bool bNamesUtf8 = true;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            MakeUtf8(it.value());
            bNamesUtf8 = bNamesUtf8 && IsUtf8(it.key());
        }
        if (!bNamesUtf8) {
            Doc renamed = Doc::object();
            for (auto it = doc.begin(); it != doc.end(); ++it)
                renamed.emplace(Utf8Text(it.key()), std::move(it.value()));
            doc = std::move(renamed);
        }
    }
}

/* The document as JSON text: compact, or pretty-printed with `indent` blanks per level; its texts as MakeUtf8
 * leaves them (so this never throws for the bytes a text holds). */
template <typename Doc> std::string JsonText(Doc doc, int indent = -1)
{
    MakeUtf8(doc);
    return doc.dump(indent);
}

} // namespace kg
#endif
