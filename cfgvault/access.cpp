// Reading and writing one parameter, and all classifiers of a key.
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace cfgvault {

namespace {

// Each query reads a script column and its four parameter columns for one key and classifier,
// bound as ?1 and ?2.
constexpr const char *kGetCommandSql =
    "SELECT getscript, getparam1, getparam2, getparam3, getparam4 FROM nvrdb WHERE key = ?1 AND classifier = ?2";
constexpr const char *kSetCommandSql =
    "SELECT setscript, setparam1, setparam2, setparam3, setparam4 FROM nvrdb WHERE key = ?1 AND classifier = ?2";

using Words = std::vector<std::optional<std::string>>;

// The five command columns (script, then its four words) of one row; nullopt when there is no row.
std::optional<Words> CommandColumns(sqlite3 *pDb, const char *pcSql, const char *pcKey, const std::string &cls)
{
    // A failed prepare and a missing row both give nullopt, so callers cannot tell them apart.
    Stmt stmt = Prepare(pDb, pcSql);
    if (!stmt) {
        return std::nullopt;
    }
    BindText(stmt.get(), 1, pcKey);
    BindText(stmt.get(), 2, cls.c_str());
    if (StepDone(stmt.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    Words words;
    for (int i = 0; i < 5; ++i) {
        words.push_back(NVRDBCopyString(stmt.get(), i));
    }
    return words;
}

// A read's result: a 4096-byte buffer holding the value, ending in a line feed.
char *ValueBuffer(const std::string &value)
{
    // calloc zero-fills, so the copied text, at most NVR_VALUE_LEN-1 bytes, is already terminated.
    char *pc = static_cast<char *>(calloc(NVR_VALUE_LEN, 1));
    if (pc == nullptr) {
        return nullptr;
    }
    size_t n = std::min(value.size(), static_cast<size_t>(NVR_VALUE_LEN - 1));
    memcpy(pc, value.data(), n);
    // strchr and strlen stop at the first NUL, so a value with an embedded NUL is cut there. Text
    // already holding a line feed anywhere is returned as is. Otherwise the text is cut to
    // NVR_VALUE_LEN-2 bytes so that a line feed and the terminator fit after it.
    if (strchr(pc, '\n') == nullptr) {
        n = std::min(strlen(pc), static_cast<size_t>(NVR_VALUE_LEN - 2)); // room for the line feed
        pc[n] = '\n';
        pc[n + 1] = '\0';
    }
    return pc;
}

char *GetStrFailed(const char *pcKey, const char *pcClassifier)
{
    EventRetrieveFailed(pcKey, pcClassifier);
    Log(1, "Get String Error");
    return nullptr;
}

VSTAT SetStrFailed(const char *pcKey, const char *pcClassifier)
{
    EventStoreFailed(pcKey, pcClassifier);
    return FAILURE;
}

// Appends a piece to the caller's buffer when it fits with its terminator.
bool Append(char *pcBuf, int iLen, int &iPos, std::string_view piece)
{
    // Room is iLen-1-iPos, with one byte kept for the terminator. With iLen 10 and iPos 5, a
    // 4-byte piece fits, and a 5-byte one is refused and leaves the buffer unchanged.
    if (static_cast<size_t>(iLen - 1 - iPos) < piece.size()) {
        return false;
    }
    memcpy(pcBuf + iPos, piece.data(), piece.size());
    iPos += static_cast<int>(piece.size());
    pcBuf[iPos] = '\0';
    return true;
}

} // namespace

} // namespace cfgvault

using namespace cfgvault;

extern "C" char *NVRDBGetStr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcClassifier);
    Log(4, "entering getstr");
    // A result of -1 means the key has no flags, and unlike the later failures this raises no
    // retrieve-failed event.
    int iFlags = NVRDBGetFlags(pDb, pcKey);
    Log(4, "Flags returned %d", iFlags);
    if (iFlags == -1) {
        Log(1, "NVRDBGetStr() Key:%s Class:%s, no flags", pcKey, pcClassifier);
        return nullptr;
    }
    std::string cls = LookupClassifier(pcClassifier, iFlags);

    // Keys kept in the table answer from the stored value first and fall back to the get script
    // only when none is stored.
    if (iFlags & NVR_FLAG_IN_TABLE) {
        if (std::optional<std::string> value = GetColumn(pDb, "paramvalue", pcKey, cls.c_str())) {
            return ValueBuffer(*value);
        }
        Log(1, "Warning NVRDBGetStr(), Unable to get param value for %s, %s. Cheking for get script", pcKey,
            cls.c_str());
    }

    std::optional<Words> words = CommandColumns(pDb, kGetCommandSql, pcKey, cls);
    if (!words) {
        Log(1, "NVRDBGetStr() != SQLITE_ROW, key = %s, sub=%s", pcKey, cls.c_str());
        return nullptr;
    }
    // The row exists, but its get script is NULL.
    if (!(*words)[0]) {
        Log(0, "ERROR NVRDBGetStr() Database entry name = %s, classifier = %s has neither a paramvalue nor a getscript!",
            pcKey, cls.c_str());
        return GetStrFailed(pcKey, pcClassifier);
    }
    std::string cmd = JoinWords(*words);
    // Commands longer than kCmdMax are refused rather than truncated.
    if (cmd.size() > kCmdMax) {
        Log(1, "ERROR NVRDBGetStr() command of %s, %s is too long", pcKey, cls.c_str());
        return GetStrFailed(pcKey, pcClassifier);
    }
    Log(4, "Executing: %s", cmd.c_str());
    CmdResult res = RunCommand(cmd, true);
    if (!res.bStarted) {
        return GetStrFailed(pcKey, pcClassifier);
    }
    // The exit status is not examined: whatever the command printed is the value.
    return ValueBuffer(res.out);
}

// Cuts the value at its first line feed, which ValueBuffer adds when the text had none.
extern "C" char *NVRDBGetStrNoCr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier)
{
    char *pc = NVRDBGetStr(pDb, pcKey, pcClassifier);
    if (pc != nullptr) {
        if (char *pcEnd = strchr(pc, '\n')) {
            *pcEnd = '\0';
        }
    }
    return pc;
}

// The set script runs first and must exit 0, and only then is the value stored, for keys kept in
// the table. A key with no set script that is not kept in the table does nothing and returns
// SUCCESS. When the script succeeds but storing fails, the script's effect stays.
extern "C" VSTAT NVRDBSetStr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcClassifier);
    NVR_REQUIRE(pcValue);
    Log(1, "%s - Key:%s, Value:%s", "NVRDBSetStr", pcKey, Shown(pcKey, pcValue));
    Log(4, "entering setstr %s", pcKey);
    int iFlags = NVRDBGetFlags(pDb, pcKey);
    if (iFlags == -1) {
        Log(1, "ERROR NVRDBSetStr(), %s unable to get flags", pcKey);
        return SetStrFailed(pcKey, pcClassifier);
    }
    std::string cls = LookupClassifier(pcClassifier, iFlags);
    std::optional<Words> words = CommandColumns(pDb, kSetCommandSql, pcKey, cls);
    if (!words) {
        Log(1, "ERROR NVRDBSetStr() did not return value.name = %s, classifier = %s", pcKey, cls.c_str());
        return SetStrFailed(pcKey, pcClassifier);
    }
    for (size_t i = 0; i < words->size() && (*words)[i]; ++i) {
        Log(4, "Param %zu:[%s]", i, (*words)[i]->c_str());
    }

    // With NVR_NO_ARG the script runs without the value word, yet the table still stores that text
    // itself.
    const bool bNoArg = strcmp(pcValue, NVR_NO_ARG) == 0;
    // The value as given: stored so, and handed to the set command as one word.
    const std::string value = pcValue;
    if (!(*words)[0]) {
        Log(4, "No setscript for this entry");
    } else {
        std::string cmd = JoinWords(*words);
        if (!bNoArg) {
            cmd += ShellQuote(value);
        }
        if (cmd.size() > kCmdMax) {
            Log(1, "ERROR NVRDBSetStr() command of %s, %s is too long", pcKey, cls.c_str());
            return SetStrFailed(pcKey, pcClassifier);
        }
        // For secret keys only the key name is logged, never the command holding the value.
        if (IsSecretKey(pcKey)) {
            Log(3, "Executing command with Key [%s]", pcKey);
        } else {
            Log(3, "%s - Executing [%s]", "NVRDBSetStr", cmd.c_str());
        }
        CmdResult res = RunCommand(cmd, false);
        if (!res.bStarted) {
            Log(1, "ERROR could not execute command");
            return SetStrFailed(pcKey, pcClassifier);
        }
        // Unlike a read, a nonzero exit counts as failure here.
        if (res.iStatus != 0) {
            Log(1, "ERROR set %s returned %d", pcKey, res.iStatus);
            return SetStrFailed(pcKey, pcClassifier);
        }
    }

    if ((iFlags & NVR_FLAG_IN_TABLE) && NVRDBSetParamVal(pDb, pcKey, cls.c_str(), value.c_str()) != SUCCESS) {
        Log(1, "ERROR NVRDBSetStr(), Unable to set param value %s for %s, %s", Shown(pcKey, value.c_str()), pcKey,
            cls.c_str());
        return SetStrFailed(pcKey, pcClassifier);
    }
    return SUCCESS;
}

extern "C" VSTAT NVRDBSetAll(sqlite3 *pDb, const char *pcKey, const char *pcValue)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcValue);
    Log(3, "entering SetAll for %s", pcKey);
    // The classifiers are collected first, so that no read is open on the table while the writes run.
    std::vector<std::optional<std::string>> classifiers;
    Stmt stmt = Prepare(pDb, "SELECT classifier, getscript, getparam1, getparam2, getparam3, getparam4 FROM nvrdb "
                             "WHERE key = ?1");
    if (!stmt) {
        return FAILURE;
    }
    BindText(stmt.get(), 1, pcKey);
    // The loop ends on the first result that is not a row, an error included, without reporting
    // it.
    for (int rc = StepDone(stmt.get()); rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) {
        classifiers.push_back(NVRDBCopyString(stmt.get(), 0));
    }
    stmt.reset();

    VSTAT result = SUCCESS;
    std::string last;
    // Stops at the first failure and leaves classifiers already written as they are. A key with no
    // rows returns SUCCESS having written nothing.
    for (const auto &cls : classifiers) {
        if (!cls) {
            result = FAILURE; // a row without classifier cannot be written
            break;
        }
        last = *cls;
        Log(3, "Calling set with %s %s %s", pcKey, cls->c_str(), Shown(pcKey, pcValue));
        if (NVRDBSetStr(pDb, pcKey, cls->c_str(), pcValue) != SUCCESS) {
            result = FAILURE;
            break;
        }
    }
    // last names the last classifier tried, which is the failing one when a set failed.
    Log(3, "Classifier returning %s", last.c_str());
    return result;
}

extern "C" int NVRDBGetAllBuf(sqlite3 *pDb, const char *pcKey, const char *pcPrefix, char *pcBuf, int iLen)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcBuf);
    // A non-positive length returns 0 without touching the buffer.
    if (iLen <= 0) {
        return 0;
    }
    pcBuf[0] = '\0';
    struct Row {
        std::optional<std::string> cls;
        Words words;
    };
    std::vector<Row> rows;
    Stmt stmt = Prepare(pDb, "SELECT classifier, getscript, getparam1, getparam2, getparam3, getparam4 FROM nvrdb "
                             "WHERE key = ?1");
    if (!stmt) {
        return 0;
    }
    BindText(stmt.get(), 1, pcKey);
    for (int rc = StepDone(stmt.get()); rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) {
        // Column 0 is the classifier, and columns 1 to 5 are the get script and its four
        // parameters.
        Row row{NVRDBCopyString(stmt.get(), 0), {}};
        for (int i = 1; i <= 5; ++i) {
            row.words.push_back(NVRDBCopyString(stmt.get(), i));
        }
        rows.push_back(std::move(row));
    }
    stmt.reset();

    int iPos = 0;
    // Each row adds prefix, classifier and two spaces, then the command output and a carriage
    // return. A line feed follows only if the output had none, so prefix p, classifier a and
    // output x give pa, two spaces, x, carriage return, line feed. The first problem stops the
    // walk and keeps all text appended so far, including the header of a row whose command then
    // failed.
    for (const Row &row : rows) {
        if (!row.cls) {
            Log(1, "Column text failed");
            break;
        }
        if (!row.words[0]) {
            Log(0, "ERROR NVRDBGetAllBuf() Database entry name = %s has no paramvalue", pcKey);
            break;
        }
        if (!Append(pcBuf, iLen, iPos, std::string(pcPrefix ? pcPrefix : "") + *row.cls + "  ")) {
            Log(1, "accumulator exceeded iLen 1");
            break;
        }
        std::string cmd = JoinWords(row.words);
        if (cmd.size() > kCmdMax) {
            Log(1, "accumulator exceeded iLen 2");
            break;
        }
        // The exit status is ignored, as in NVRDBGetStr.
        CmdResult res = RunCommand(cmd, true);
        if (!res.bStarted) {
            Log(1, "popen failed!");
            break;
        }
        if (!Append(pcBuf, iLen, iPos, res.out)) {
            Log(1, "accumulator exceeded iLen 3");
            break;
        }
        if (!Append(pcBuf, iLen, iPos, "\r")) {
            Log(1, "accumulator exceeded iLen 4");
            break;
        }
        if (res.out.find('\n') == std::string::npos && !Append(pcBuf, iLen, iPos, "\n")) {
            Log(1, "accumulator exceeded iLen 5");
            break;
        }
    }
    // The count includes the terminator, so 12 characters written give 13, and nothing written
    // gives 0.
    return iPos > 0 ? iPos + 1 : 0;
}

extern "C" char *NVRDBGetAll(sqlite3 *pDb, const char *pcKey, const char *pcPrefix)
{
    char *pc = static_cast<char *>(calloc(NVR_GETALL_LEN, 1));
    if (pc == nullptr) {
        return nullptr;
    }
    int n = NVRDBGetAllBuf(pDb, pcKey, pcPrefix, pc, NVR_GETALL_LEN);
    if (n == 0) {
        // The result is null when nothing was gathered, which includes a key without rows.
        free(pc);
        return nullptr;
    }
    // A full count means the text reached the last byte, so later rows may have been dropped,
    // though it can also be an exact fit.
    if (n == NVR_GETALL_LEN) {
        Log(1, "May have truncated output. Consider pre allocating.");
    }
    return pc;
}
