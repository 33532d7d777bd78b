// CLIPrintf: printf-style output through the session's printer, one conversion at a time, plus %q (a value quoted
// when it holds an inner blank). Each conversion's flags, width, precision and length modifier are read so that
// every argument is fetched with its own type; %n is never honoured (its pointer is taken and nothing written).
#include "engine/cli.h"
#include "util/general.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

std::string CLIFormatV(const char *pcFmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, pcFmt, ap2);
    va_end(ap2);
    if (n <= 0)
        return {};
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), pcFmt, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

namespace {

constexpr size_t kQuotedMax = 255;

std::string Format(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    std::string s = CLIFormatV(pcFmt, ap);
    va_end(ap);
    return s;
}

// Appends literal text, a doubled "%%" counting as one '%'.
void AppendLiteral(std::string &out, const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        out += p[i];
        if (p[i] == '%' && i + 1 < n && p[i + 1] == '%')
            ++i;
    }
}

struct Conversion {
    std::string lead;   // '%', flags, width, precision: everything but the length and the letter
    std::string length; // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
    int stars = 0;
    char letter = '\0';
    size_t size = 0;    // characters of the whole conversion
};

// Reads the conversion starting at p ('%'); letter stays '\0' when the text ends inside it.
Conversion ReadConversion(const char *p)
{
    Conversion c;
    const char *q = p + 1;
    while (*q && std::strchr("-+ #0'", *q))
        ++q;
    auto digitsOrStar = [&] {
        if (*q == '*') {
            ++c.stars;
            ++q;
        } else {
            while (*q >= '0' && *q <= '9')
                ++q;
        }
    };
    digitsOrStar();
    if (*q == '.') {
        ++q;
        digitsOrStar();
    }
    c.lead.assign(p, static_cast<size_t>(q - p));
    const char *len = q;
    while (*q && std::strchr("hljztL", *q))
        ++q;
    c.length.assign(len, static_cast<size_t>(q - len));
    if (*q) {
        c.letter = *q++;
    }
    c.size = static_cast<size_t>(q - p);
    return c;
}

// Formats one conversion with its own argument type.
std::string Convert(const Conversion &c, va_list &ap)
{
    int star[2] = {0, 0};
    for (int i = 0; i < c.stars && i < 2; ++i)
        star[i] = va_arg(ap, int);
    auto withStars = [&](const std::string &fmt, auto value) {
        switch (c.stars) {
        case 0: return Format(fmt.c_str(), value);
        case 1: return Format(fmt.c_str(), star[0], value);
        default: return Format(fmt.c_str(), star[0], star[1], value);
        }
    };
    const std::string &L = c.length;
    switch (c.letter) {
    case 'd': case 'i': {
        std::string fmt = c.lead + L + c.letter;
        if (L == "l") return withStars(fmt, va_arg(ap, long));
        if (L == "ll") return withStars(fmt, va_arg(ap, long long));
        if (L == "j") return withStars(fmt, va_arg(ap, intmax_t));
        if (L == "z") return withStars(fmt, va_arg(ap, ptrdiff_t));
        if (L == "t") return withStars(fmt, va_arg(ap, ptrdiff_t));
        return withStars(fmt, va_arg(ap, int)); // hh and h arrive promoted to int
    }
    case 'o': case 'u': case 'x': case 'X': {
        std::string fmt = c.lead + L + c.letter;
        if (L == "l") return withStars(fmt, va_arg(ap, unsigned long));
        if (L == "ll") return withStars(fmt, va_arg(ap, unsigned long long));
        if (L == "j") return withStars(fmt, va_arg(ap, uintmax_t));
        if (L == "z") return withStars(fmt, va_arg(ap, size_t));
        if (L == "t") return withStars(fmt, va_arg(ap, size_t));
        return withStars(fmt, va_arg(ap, unsigned int));
    }
    case 'c':
        return withStars(c.lead + 'c', va_arg(ap, int));
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (L == "L")
            return withStars(c.lead + 'L' + c.letter, va_arg(ap, long double));
        return withStars(c.lead + c.letter, va_arg(ap, double));
    case 's': {
        const char *s = va_arg(ap, const char *);
        return withStars(c.lead + 's', s ? s : "(null)");
    }
    case 'p':
        return withStars(c.lead + 'p', va_arg(ap, void *));
    case 'n':
        (void)va_arg(ap, void *); // never written through
        return {};
    default:
        return {}; // an unknown letter drops its conversion and takes no argument
    }
}

std::string Quote(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    bool need = first == std::string::npos;
    if (!need) {
        const size_t last = text.find_last_not_of(' ');
        need = text.find(' ', first) < last;
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (need && i == (first == std::string::npos ? 0 : first))
            out += '"';
        if (text[i] == '"')
            out += '\\';
        out += text[i];
    }
    if (need && text.empty())
        out += '"';
    if (need)
        out += '"';
    if (out.size() > kQuotedMax)
        out.resize(kQuotedMax);
    return out;
}

} // namespace

void CLIPrintQuotedString(PCLIDATA pThis, const char *pcText)
{
    pThis->SrlPrintf("%s", Quote(pcText ? pcText : "").c_str());
}

namespace {

// The first '%' at or after p that starts a conversion (a doubled "%%" is text); nullptr when there is none.
const char *NextConversion(const char *p)
{
    const char *pct = std::strchr(p, '%');
    while (pct && pct[1] == '%')
        pct = std::strchr(pct + 2, '%');
    return pct;
}

} // namespace

size_t CLILengthOfNextFmt(const char *pcFmt)
{
    const char *pct = NextConversion(pcFmt);
    if (pct == nullptr)
        return 0;
    const Conversion c = ReadConversion(pct);
    return c.letter == '\0' ? 0 : static_cast<size_t>(pct - pcFmt) + c.size;
}

size_t CLIGetFormatStart(const char *pcPiece, size_t len)
{
    while (len > 0 && pcPiece[len - 1] != '%')
        --len;
    return len > 0 ? len - 1 : 0;
}

int CLINumStarArgs(const char *pcText)
{
    int n = 0;
    for (const char *p = pcText; *p; ++p)
        n += *p == '*';
    return n;
}

void CLIPrintf(PCLIDATA pThis, const char *pcFmt, ...)
{
    if (pcFmt == nullptr)
        return;
    va_list ap;
    va_start(ap, pcFmt);
    std::string pending;
    const char *p = pcFmt;
    // Piece by piece: the text up to and through the next conversion.
    for (size_t n = CLILengthOfNextFmt(p); n != 0; p += n, n = CLILengthOfNextFmt(p)) {
        const size_t start = CLIGetFormatStart(p, n);
        AppendLiteral(pending, p, start);
        Conversion c = ReadConversion(p + start);
        c.stars = CLINumStarArgs(c.lead.c_str());
        if (c.letter == 'q') {
            Conversion s = c;
            s.letter = 's';
            s.length.clear();
            pThis->SrlPrintf("%s", pending.c_str());
            pending.clear();
            CLIPrintQuotedString(pThis, Convert(s, ap).c_str());
        } else {
            pending += Convert(c, ap);
            pThis->SrlPrintf("%s", pending.c_str());
            pending.clear();
        }
    }
    // The rest is text; a conversion the text ends inside is not printed.
    const char *pct = NextConversion(p);
    AppendLiteral(pending, p, pct ? static_cast<size_t>(pct - p) : std::strlen(p));
    if (!pending.empty())
        pThis->SrlPrintf("%s", pending.c_str());
    va_end(ap);
}

void CLIPrintIPv4ByteString(PCLIDATA pThis, const BYTE *pbyAddress)
{
    for (int i = 0; i < 3; ++i)
        pThis->SrlPrintf("%d.", pbyAddress[i]);
    pThis->SrlPrintf("%d", pbyAddress[3]);
}

char *CLIFormatPerformanceValue(char *pcBuf, DWORD dwSize, QWORD qwValue, QWORD qwDivisor)
{
    if (pcBuf == nullptr || dwSize == 0)
        return pcBuf;
    // In thousandths, then rounded at the third decimal.
    QWORD qwMilli = 0;
    if (qwDivisor >= 1000)
        qwMilli = qwValue / (qwDivisor / 1000);
    else if (qwDivisor != 0)
        qwMilli = qwValue * (1000 / qwDivisor);
    if (qwMilli % 10 >= 5)
        qwMilli += 10;
    char acWhole[24];
    QwordToAscii(qwMilli / 1000, acWhole, sizeof acWhole, 0);
    snprintf(pcBuf, dwSize, "%s.%02lu", acWhole, static_cast<unsigned long>(qwMilli / 10 % 100));
    return pcBuf;
}
