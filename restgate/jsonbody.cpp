#include "jsonbody.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace restgate {

namespace {

// Builds the document from the parser's events, on a stack of its open arrays and objects (never by recursion).
class Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(const JsonBodyLimits &limits) : m_limits(limits) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool val) override { return put(Json(val)); }
    bool number_integer(number_integer_t val) override { return put(Json(val)); }
    bool number_unsigned(number_unsigned_t val) override { return put(Json(val)); }
    bool number_float(number_float_t val, const string_t &) override { return put(Json(val)); }
    bool string(string_t &val) override
    {
        // (The text's buffer is the library's, moved into the document.)
        return reckon(kValueBytes + TextBytes(val.size())) && place(Json(std::move(val)));
    }
    bool binary(binary_t &) override { return refuse(JsonBodyFault::syntax); } // JSON text has none

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t &val) override
    {
        if (!reckon(TextBytes(val.size()))) {
            return false;
        }
        m_open.back().key = std::move(val);
        return true;
    }
    bool end_object() override
    {
        Json object = Json::object();
        MembersInto(m_open.back().members, object.get_ref<Json::object_t &>());
        m_open.pop_back();
        return place(std::move(object));
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override
    {
        Json array = Json::array();
        array.get_ref<Json::array_t &>() = std::move(m_open.back().items);
        m_open.pop_back();
        return place(std::move(array));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return refuse(JsonBodyFault::syntax);
    }

    // Before the parse: the library's reading, kReadTimes for each byte of the longest stretch it reads at once,
    // and the stack of open arrays and objects, as deep as they may go.
    bool beforeParse(std::size_t stretch)
    {
        if (!reckon(kReadTimes * stretch + kReadBytes + StackBytes(m_limits.depth))) {
            return false;
        }
        m_beside = m_reckoned;
        m_open.reserve(m_limits.depth);
        return true;
    }

    static std::size_t StackBytes(std::size_t depth) { return depth * sizeof(Open) + 16; }

    JsonBody refused(JsonBodyFault fault)
    {
        refuse(fault);
        return result(false);
    }

    JsonBody result(bool parsed)
    {
        JsonBody out;
        out.reckoned = m_reckoned;
        out.held = m_reckoned - m_beside;
        out.fault = parsed ? JsonBodyFault::none : m_fault == JsonBodyFault::none ? JsonBodyFault::syntax : m_fault;
        if (parsed) {
            out.value = std::move(m_root);
        }
        return out;
    }

private:
    struct Open {
        bool object = false;
        Json::array_t items;
        std::vector<std::pair<std::string, Json>> members;
        std::string key; // of the member whose value comes next
    };

    // A key given twice keeps the place of its first and the value of its last. The keys are sorted (their places
    // kept among equals) rather than looked up one by one: no quadratic step, whatever the object holds.
    static void MembersInto(std::vector<std::pair<std::string, Json>> &members, Json::object_t &object)
    {
        std::vector<bool> dropped(members.size(), false);
        if (members.size() > 1) {
            std::vector<std::uint32_t> order(members.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = static_cast<std::uint32_t>(i);
            }
            std::stable_sort(order.begin(), order.end(),
                             [&members](std::uint32_t a, std::uint32_t b) { return members[a].first < members[b].first; });
            for (std::size_t i = 0; i < order.size();) {
                std::size_t last = i;
                while (last + 1 < order.size() && members[order[last + 1]].first == members[order[i]].first) {
                    dropped[order[++last]] = true;
                }
                if (last != i) {
                    members[order[i]].second = std::move(members[order[last]].second);
                }
                i = last + 1;
            }
        }
        object.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!dropped[i]) {
                object.Json::object_t::Container::emplace_back(std::move(members[i].first), std::move(members[i].second));
            }
        }
    }

    bool refuse(JsonBodyFault fault)
    {
        if (m_fault == JsonBodyFault::none) {
            m_fault = fault;
        }
        return false;
    }

    bool reckon(std::size_t bytes)
    {
        m_reckoned += bytes;
        return m_reckoned <= m_limits.memory || refuse(JsonBodyFault::tooLarge);
    }

    bool open(bool object)
    {
        if (m_open.size() >= m_limits.depth) {
            return refuse(JsonBodyFault::tooDeep);
        }
        if (!reckon(kValueBytes + kContainerBytes)) {
            return false;
        }
        m_open.emplace_back().object = object;
        return true;
    }

    // A scalar: reckoned, then placed.
    bool put(Json value) { return reckon(kValueBytes) && place(std::move(value)); }

    // A value made (a container was reckoned when it opened) goes into the container open around it.
    bool place(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
        } else if (Open &top = m_open.back(); top.object) {
            top.members.emplace_back(std::move(top.key), std::move(value));
        } else {
            top.items.push_back(std::move(value));
        }
        return true;
    }

    const JsonBodyLimits &m_limits;
    std::vector<Open> m_open;
    Json m_root;
    std::size_t m_reckoned = 0;
    std::size_t m_beside = 0; // of m_reckoned: the library's reading and the stack, given back as the parse ends
    JsonBodyFault m_fault = JsonBodyFault::none;
};

// What is seen of a body before it is parsed: the longest stretch the library reads at once (what it keeps from
// where a text, a number or a literal begins, the brackets, braces, separators and blanks after it among it, to where
// the next one begins), and how deep its arrays and objects go.
struct Look {
    std::size_t stretch = 0;
    std::size_t depth = 0;
};

// A body without the blanks before and after its value, which the library would keep as it reads them and which
// change nothing of the document.
std::string_view WithoutBlanksAround(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

Look LookAt(std::string_view text)
{
    Look look;
    std::size_t from = 0;
    std::size_t depth = 0;
    bool inText = false;
    bool inScalar = false; // a number or a literal
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inText = false;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            look.depth = std::max(look.depth, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        const bool structural = c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':' || c == ' ' ||
                                c == '\t' || c == '\r' || c == '\n';
        if (c == '"' || (!structural && !inScalar)) {
            look.stretch = std::max(look.stretch, i - from);
            from = i;
            inText = c == '"';
        }
        inScalar = !structural && c != '"';
    }
    look.stretch = std::max(look.stretch, text.size() - from);
    return look;
}

} // namespace

std::size_t MostReckoned(std::string_view body, const JsonBodyLimits &limits)
{
    body = WithoutBlanksAround(body);
    const std::size_t values = (body.size() + 1) / 2 * (kValueBytes + kContainerBytes);
    const std::size_t texts = 4 * body.size();
    const std::size_t most =
        kReadTimes * LookAt(body).stretch + kReadBytes + Builder::StackBytes(limits.depth) + values + texts;
    return std::min(most, limits.memory);
}

JsonBody ParseJsonBody(std::string_view text, const JsonBodyLimits &limits)
{
    Builder builder(limits);
    text = WithoutBlanksAround(text);
    // A body too deep is refused as such before anything is taken for it (its parse would refuse it as it opens).
    const Look look = LookAt(text);
    if (look.depth > limits.depth) {
        return builder.refused(JsonBodyFault::tooDeep);
    }
    if (!builder.beforeParse(look.stretch)) {
        return builder.result(false);
    }
    const bool parsed = Json::sax_parse(text, &builder);
    return builder.result(parsed);
}

} // namespace restgate
