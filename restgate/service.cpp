#include "service.h"

#include "email.h"
#include "jsonbody.h"
#include "jsontext.h"
#include "listener.h"
#include "runner.h"
#include "servicehelpers.h"
#include "staticfiles.h"
#include "textutil.h"
#include "validate.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <tuple>
#include <ctime>

namespace restgate {

namespace {


// Routes as templates: "{}" stands for one path segment.
const std::string kRootRoute = "/api/{}";
const std::string kAuthGrantRoute = "/api/{}/AuthGrant";
const std::string kNetIfcRoute = "/api/{}/EthernetInterfaces/{}";
const std::string kSystemRoute = "/api/{}/Systems/{}";
const std::string kCliRoute = kSystemRoute + "/CliCommand";
const std::string kRebootRoute = kSystemRoute + "/Reboot";
const std::string kEmailRoute = kSystemRoute + "/EmailManagement";
const std::string kFlashRoute = kSystemRoute + "/FlashManagement";
const std::string kReportRoute = kSystemRoute + "/Report";
const std::string kDevicesRoute = kSystemRoute + "/StorageDevices";
const std::string kTargetsRoute = kSystemRoute + "/StorageTargets";

// Every route with its method and handler, in registration order: the methods text of each route (pre-flight
// replies, CORS) and the router are both made from this one list.
struct RouteEntry {
    const std::string &route;
    const char *method;
    Reply (*handle)(RestService &, const RequestView &);
};

std::string InterfaceOf(const RequestView &req) { return Segments(req.path).at(3); }

const RouteEntry kRoutes[] = {
    {kRootRoute, "GET", [](RestService &s, const RequestView &r) { return s.getRoot(r); }},
    {kAuthGrantRoute, "GET", [](RestService &s, const RequestView &r) { return s.getAuthGrant(r); }},
    {kSystemRoute, "GET", [](RestService &s, const RequestView &r) { return s.getSystemInfo(r); }},
    {kFlashRoute, "GET", [](RestService &s, const RequestView &r) { return s.getFlashInfo(r); }},
    {kFlashRoute, "POST", [](RestService &s, const RequestView &r) { return s.postFlashInfo(r); }},
    {kRebootRoute, "POST", [](RestService &s, const RequestView &r) { return s.postReboot(r); }},
    {kCliRoute, "POST", [](RestService &s, const RequestView &r) { return s.postCliCommand(r); }},
    {kReportRoute, "POST", [](RestService &s, const RequestView &r) { return s.getSystemFile(r); }},
    {kDevicesRoute, "GET", [](RestService &s, const RequestView &r) { return s.getStorageDevices(r); }},
    {kTargetsRoute, "GET", [](RestService &s, const RequestView &r) { return s.getiSCSITargets(r); }},
    {kEmailRoute, "POST", [](RestService &s, const RequestView &r) { return s.setEmailMgt(r); }},
    {kNetIfcRoute, "GET", [](RestService &s, const RequestView &r) { return s.getNetIfcInfo(r, InterfaceOf(r)); }},
    {kNetIfcRoute, "PATCH", [](RestService &s, const RequestView &r) { return s.setNetIfcInfo(r, InterfaceOf(r)); }},
};

// The entry for a method and a path, by their segments ("{}" matches any one).
const RouteEntry *FindRoute(std::string_view method, std::string_view path)
{
    static const std::vector<std::vector<std::string>> templates = [] {
        std::vector<std::vector<std::string>> out;
        for (const auto &entry : kRoutes) {
            out.push_back(Segments(entry.route));
        }
        return out;
    }();
    auto segs = SegmentViews(path);
    for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
        const auto &t = templates[r];
        bool match = method == kRoutes[r].method && t.size() == segs.size();
        for (std::size_t i = 0; match && i < t.size(); ++i) {
            match = t[i] == "{}" || t[i] == segs[i];
        }
        if (match) {
            return &kRoutes[r];
        }
    }
    return nullptr;
}

// The router's pattern of a template; a trailing slash is allowed.
std::string RoutePattern(const std::string &route)
{
    std::string out;
    for (std::size_t i = 0; i < route.size(); ++i) {
        if (route.compare(i, 2, "{}") == 0) {
            out += "([^/]+)";
            ++i;
        } else {
            out += route[i];
        }
    }
    return out + "/?";
}

// The token grant's requests pass without credentials (nothing of this service answers them).
bool PassesWithoutCredentials(const RequestView &req)
{
    auto segs = SegmentViews(req.path);
    bool authGrant = segs.size() == 3 && segs[2] == "AuthGrant";
    bool registerClient = segs.size() >= 3 && segs[2] == "RegisterClient";
    return (authGrant && req.method == "POST") || registerClient;
}

bool VersionSupported(const std::string &text)
{
    if (text.empty() || text.size() > 16) {
        return false;
    }
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && v >= 1.0 && v <= 1.0;
}

// A failed command's status: the first line of its output, at most kStatusLine bytes of it (cut before a UTF-8
// character, never inside one). The output itself is the reply's Stdout, once.
std::string StatusLineOf(std::string_view out)
{
    std::size_t end = std::min({out.find('\r'), out.find('\n'), out.size()});
    if (end > kStatusLine) {
        end = kStatusLine;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xc0) == 0x80) {
            --end;
        }
    }
    return std::string(out.substr(0, end));
}

} // namespace

std::optional<Json> ParseBody(std::string_view body)
{
    // The memory is taken before the document is made: the most such a body can take, within the bound of one;
    // what the document does not hold once it is made is given back at once.
    const JsonBodyLimits bounds;
    const std::size_t most = MostReckoned(body, bounds);
    if (!RequestHoldForBody(most)) {
        return std::nullopt;
    }
    JsonBody parsed = ParseJsonBody(body, {bounds.depth, most});
    RequestGiveForBody(parsed.value ? most - parsed.held : most);
    // No more work is done for a client that has gone.
    if (!parsed.value || RequestClientGone(false)) {
        return std::nullopt;
    }
    return std::move(parsed.value);
}

Headers httpHdrCors(const std::string &methods, const std::string &origin, const std::string &host)
{
    std::string own = host.empty() ? std::string("null") : "https://" + host;
    bool same = !origin.empty() && origin == own;
    return {{"access-control-allow-origin", same ? origin : own},
            {"access-control-allow-methods", methods},
            {"access-control-allow-headers", "origin, content-type, authorization"},
            {"access-control-allow-credentials", same ? "true" : "false"}};
}

Deferred::Deferred() : m_thread([this] { loop(); }) {}

Deferred::~Deferred()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Deferred::after(std::string key, std::chrono::milliseconds delay, std::string command, std::function<void()> then)
{
    {
        std::lock_guard lock(m_mutex);
        Task task{std::move(key), std::chrono::steady_clock::now() + delay, std::move(command), std::move(then)};
        auto same = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const Task &t) { return t.key == task.key; });
        if (same != m_tasks.end()) {
            *same = std::move(task);
        } else {
            m_tasks.push_back(std::move(task));
        }
    }
    m_cv.notify_all();
}

std::size_t Deferred::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size() + (m_running ? 1 : 0);
}

void Deferred::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_tasks.empty()) {
            m_cv.wait(lock);
            continue;
        }
        auto next = std::min_element(m_tasks.begin(), m_tasks.end(),
                                     [](const Task &a, const Task &b) { return a.due < b.due; });
        // (A copy: the wait lets go of the list, which a task given meanwhile may move.)
        const auto due = next->due;
        if (std::chrono::steady_clock::now() < due) {
            m_cv.wait_until(lock, due);
            continue; // woken early, by a new task or by the end: look again
        }
        Task task = std::move(*next);
        m_tasks.erase(next);
        m_running = true;
        lock.unlock();
        try {
            CliRun(task.command); // nobody waits for the outcome: the next read shows the real state
            if (task.then) {
                task.then();
            }
        } catch (const std::exception &e) {
            // One task that failed leaves the thread to the next.
            std::fprintf(stderr, "restgate: deferred %s: %s\n", kg::VisibleText(task.command).c_str(),
                         kg::VisibleText(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "restgate: deferred %s failed\n", kg::VisibleText(task.command).c_str());
        }
        lock.lock();
        m_running = false;
    }
}

RestService::RestService(ServiceConfig config)
    : m_config(std::move(config)), m_tokenKey(m_config.tokenKeyFile, m_config.shadowFile),
      m_logins(m_config.password.reads, m_config.loginMemory), m_gate(m_config.failureWait)
{
    for (const char *name : kInterfaceIds) {
        m_ifcs.push_back({name, {}});
    }
    for (const auto &entry : kRoutes) {
        _addMethod(entry.route, entry.method);
    }
}

void RestService::_addMethod(const std::string &pattern, const std::string &method)
{
    for (auto &[route, methods] : m_routes) {
        if (route == pattern) {
            methods += ", " + method;
            return;
        }
    }
    m_routes.emplace_back(pattern, "OPTIONS, " + method);
    m_routeSegments.push_back(Segments(pattern));
}

std::string RestService::methodsOf(const std::string &path) const
{
    auto wanted = SegmentViews(path);
    for (std::size_t r = 0; r < m_routes.size(); ++r) {
        const auto &pattern = m_routeSegments[r];
        bool match = pattern.size() == wanted.size();
        for (std::size_t i = 0; match && i < pattern.size(); ++i) {
            match = pattern[i] == "{}" || pattern[i] == wanted[i];
        }
        if (match) {
            return m_routes[r].second;
        }
    }
    return "OPTIONS";
}

void RestService::initNetInterface()
{
    {
        std::lock_guard lock(m_ifcMutex);
        for (auto &[name, facts] : m_ifcs) {
            facts.first = CliGetVal("get;ethhwaddr;" + name).value_or("");
        }
    }
    _refreshIpAddresses();
}

void RestService::_refreshIpAddresses()
{
    // Read without holding the map, so that a GET meanwhile is not held up by the cmdpost runs.
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_ifcMutex);
        for (const auto &entry : m_ifcs) {
            names.push_back(entry.first);
        }
    }
    std::vector<std::string> addresses;
    for (const auto &name : names) {
        auto value = CliGetVal("get;ipaddress;" + name);
        addresses.push_back(value ? ParseAddressValue(*value).value_or("") : "");
    }
    std::lock_guard lock(m_ifcMutex);
    for (size_t i = 0; i < names.size(); ++i) {
        for (auto &[name, facts] : m_ifcs) {
            if (name == names[i]) {
                facts.second = addresses[i];
            }
        }
    }
}

std::vector<std::string> RestService::netIpAddresses() const
{
    std::lock_guard lock(m_ifcMutex);
    std::vector<std::string> out;
    for (const auto &[name, facts] : m_ifcs) {
        if (!facts.second.empty()) {
            out.push_back(facts.second);
        }
    }
    return out;
}

Reply RestService::restRspOk(const RequestView &req, Json body) const
{
    return {200, kg::JsonText(std::move(body)), httpHdrCors(methodsOf(req.path), req.origin, req.host),
            "application/json"};
}

Reply RestService::restRspOf(const RequestView &req, const JsonData &data, Json body) const
{
    Reply r = restRspOk(req, std::move(body));
    if (data.hasAnySts()) {
        r.status = 500;
    }
    return r;
}

Reply RestService::restRspErrorStr(const RequestView &req, const std::string &message,
                                   std::optional<JsonStsId> id) const
{
    JsonData data = restStsCreate(message, id);
    return restRspOf(req, data, data.toJson());
}

std::optional<Reply> RestService::_validateRequest(const RequestView &req) const
{
    auto segs = Segments(req.path);
    if (segs.size() < 2 || segs[0] != "api") {
        return std::nullopt; // the router answers "Route not found"
    }
    if (!VersionSupported(segs[1])) {
        return restRspErrorStr(req, "API version " + segs[1] + " is not supported.", JsonStsId::apiNotFound);
    }
    if (segs.size() >= 4 && segs[2] == "Systems" && segs[3] != m_sysId) {
        return restRspErrorStr(req, segs[3] + " was not found.", JsonStsId::sysNotFound);
    }
    if (segs.size() >= 4 && segs[2] == "EthernetInterfaces" && !IsInterfaceId(segs[3])) {
        return restRspErrorStr(req, segs[3] + " was not found.", JsonStsId::devNotFound);
    }
    return std::nullopt;
}

std::optional<Reply> RestService::_validateAuthHdr(const RequestView &req, const std::string &client,
                                                   const std::string &authHeader, const std::string &clientId)
{
    if (PassesWithoutCredentials(req)) {
        return std::nullopt;
    }
    auto refusal = [&] { return Reply{401, "", httpHdrCors(methodsOf(req.path), req.origin, req.host), "text/plain"}; };
    if (authHeader.empty()) {
        Reply r = refusal();
        r.headers.emplace_back("www-authenticate", AuthChallenge());
        return r;
    }
    auto creds = _parseAuthHdr(authHeader);
    if (creds && creds->scheme == "basic" && MayBeChecked(creds->user, creds->password)) {
        return checkPassword(req, creds->user, creds->password, client, refusal());
    }
    Reply r = refusal();
    if (creds && creds->scheme == "bearer" && m_tokenKey.loaded()) {
        switch (m_tokenKey.verify(creds->token, clientId, static_cast<long>(std::time(nullptr)))) {
        case BearerResult::accepted:
            return std::nullopt;
        case BearerResult::invalidToken:
            r.body = Json{{"error", "invalid_token"}}.dump();
            r.contentType = "application/json";
            break;
        case BearerResult::refused:
            break;
        }
    }
    return r;
}

std::optional<Reply> RestService::checkPassword(const RequestView &req, const std::string &user,
                                                const std::string &password, const std::string &client, Reply refusal)
{
    auto now = LoginMemory::Clock::now();
    if (m_logins.accepted(user, password, now)) {
        return std::nullopt;
    }
    const std::string key = client + '\n' + Lower(user);
    bool holds = false;
    if (auto wait = m_gate.enter(key, now, holds)) {
        // This user's password is being guessed from this address: one check at a time, each failure held back.
        refusal.status = 429;
        refusal.headers.emplace_back("retry-after", std::to_string(wait->count()));
        return refusal;
    }
    std::vector<FileStamp> before = StampsOf(m_logins.files());
    switch (validateCredentials(m_config.password, user, password)) {
    case PasswordVerdict::accepted:
        m_logins.remember(user, password, std::move(before), LoginMemory::Clock::now());
        m_gate.succeeded(key);
        return std::nullopt;
    case PasswordVerdict::unavailable: {
        // Nothing was said of the password: no failure is counted, and the client may try again.
        if (holds) {
            m_gate.leave(key);
        }
        Reply unavailable = restRspErrorStr(req, kPasswordUnavailable);
        unavailable.status = 503;
        return unavailable;
    }
    case PasswordVerdict::refused:
        break;
    }
    std::this_thread::sleep_for(m_gate.failed(key, FailureGate::Clock::now()));
    if (holds) {
        m_gate.leave(key);
    }
    return refusal;
}

Reply RestService::getRoot(const RequestView &req)
{
    // The document never changes while the service runs: it is made once per version text of the path (and anew
    // for a request with query parameters, which it carries).
    std::string version(SegmentViews(req.path).at(1));
    const bool cached = req.query.empty();
    if (cached) {
        std::shared_lock lock(m_rootMutex);
        if (auto it = m_rootDocs.find(version); it != m_rootDocs.end()) {
            return {200, it->second, httpHdrCors(methodsOf(req.path), req.origin, req.host), "application/json"};
        }
    }
    std::string base = "/api/" + version;
    JsonRoot root;
    root.url = base;
    root.name = kProductTitle;
    JsonSystemCollection systems;
    systems.url = base + "/Systems";
    JsonSystemRsrc sys;
    sys.url = base + "/Systems/" + m_sysId;
    sys.id = m_sysId;
    systems.members.push_back(std::move(sys));
    root.systems = std::move(systems);
    root.queryParams = req.query;
    root.minimize();
    Json out = root.toJson();
    // The interfaces are listed beside the systems.
    JsonNetIfcCollection ifcs;
    ifcs.url = base + "/EthernetInterfaces";
    for (const char *name : kInterfaceIds) {
        JsonNetIfc ifc;
        ifc.url = *ifcs.url + "/" + name;
        ifc.id = name;
        ifcs.members.push_back(std::move(ifc));
    }
    out["EthernetInterfaces"] = ifcs.toJson();
    Reply reply = restRspOk(req, std::move(out));
    std::unique_lock lock(m_rootMutex);
    if (cached && m_rootDocs.size() < 8) { // "1", "1.0", ...: a few texts at most are worth keeping
        m_rootDocs.emplace(version, reply.body);
    }
    return reply;
}

Reply RestService::getAuthGrant(const RequestView &req) { return restRspOk(req, JsonData{}.toJson()); }

Reply RestService::getNetIfcInfo(const RequestView &req, const std::string &ifc)
{
    if (!IsInterfaceId(ifc)) {
        return restRspErrorStr(req, ifc + " was not found.", JsonStsId::devNotFound);
    }
    NetIfcFacts facts;
    {
        std::lock_guard lock(m_ifcMutex);
        for (const auto &[name, f] : m_ifcs) {
            if (name == ifc) {
                facts.mac = f.first;
                facts.address = f.second;
            }
        }
    }
    // The five reads do not depend on each other: their cmdpost runs go side by side.
    const std::string reads[] = {"get;ipdhcp;" + ifc, "get;ipsubnetmask;" + ifc, "get;ipgateway;" + ifc,
                                 "get;ethmtu;all", "get;ethport"};
    std::vector<RunResult> runs = CliRunAll(reads);
    facts.dhcp = ValueOf(runs[0]).value_or("");
    facts.mask = ValueOf(runs[1]).value_or("");
    facts.gateway = ValueOf(runs[2]).value_or("");
    if (runs[3].ok()) {
        if (auto text = PortValueOfAll(runs[3].out, ifc)) {
            if (auto n = intTryParseInt(*text)) {
                facts.mtu = static_cast<int>(*n);
            }
        }
    }
    if (auto link = PortLinkOf(TextOf(runs[4]), ifc)) {
        std::tie(facts.linkStatus, facts.linkSpeed) = *link;
    }
    JsonNetIfc doc = BuildNetIfc(ifc, req.path, facts);
    doc.queryParams = req.query;
    return restRspOk(req, doc.toJson());
}

Reply RestService::setNetIfcInfo(const RequestView &req, const std::string &ifc)
{
    auto body = ParseBody(req.body);
    std::string why;
    std::optional<JsonNetIfc> change = body ? JsonNetIfc::fromJson(*body, why) : std::nullopt;
    if (!change) {
        return restRspErrorStr(req, "Invalid input data.");
    }
    auto plan = PlanNetIfcChange(ifc, *change, why);
    if (!plan) {
        return restRspErrorStr(req, why);
    }
    JsonData data;
    for (const auto &step : *plan) {
        // A client that has gone starts nothing more: what ran stays, nothing further is run or queued for it.
        if (RequestClientGone()) {
            return restRspErrorStr(req, "Invalid input data.");
        }
        if (step.deferred) {
            // Answered over the old address; the change follows once the reply is out.
            std::string address = step.command.substr(step.command.rfind(';') + 1);
            {
                std::lock_guard lock(m_ifcMutex);
                for (auto &[name, f] : m_ifcs) {
                    if (name == ifc) {
                        f.second = address;
                    }
                }
            }
            // The map then holds what the unit took: the old address when cmdpost refused the change.
            m_deferred.after(ifc, m_config.deferDelay, step.command, [this] { _refreshIpAddresses(); });
            continue;
        }
        RunResult r = CliRun(step.command);
        if (!r.ok()) {
            data.addSts("Failed to set " + step.parmKey + " on " + ifc + ":\n" + r.out);
        }
    }
    if (data.hasAnySts()) {
        return restRspOf(req, data, data.toJson());
    }
    if (RequestClientGone()) {
        return restRspErrorStr(req, "Invalid input data."); // nobody reads the document read again
    }
    return getNetIfcInfo(req, ifc);
}

Reply RestService::postCliCommand(const RequestView &req)
{
    auto body = ParseBody(req.body);
    std::string why;
    auto cmd = body ? JsonCliCommand::fromJson(*body, why) : std::nullopt;
    if (!cmd) {
        return restRspErrorStr(req, "Invalid input data.");
    }
    if (!cmd->arguments || cmd->arguments->empty()) {
        return restRspErrorStr(req, "No arguments specified.");
    }
    if (!IsDirectCommandForm(*cmd->arguments)) {
        return restRspErrorStr(req, "Only direct commands (-n, optionally with -j) are accepted.");
    }
    // A diagnostics run waits for the diagnostics' turn as a report does; one that gets none runs nothing and is
    // answered as a run out of time.
    RunResult r{-3, ""};
    if (RunsDiagnostics(*cmd->arguments)) {
        if (std::optional<kg::DiagTurn> turn = diagTurn()) {
            r = runDiagnostics(*cmd->arguments, *turn);
        }
    } else {
        r = cliExec(*cmd->arguments);
    }
    JsonCliCommand reply;
    reply.url = req.path;
    reply.queryParams = req.query;
    reply.commands = {JsonActionCmd::exec};
    reply.tool = "cmdpost";
    reply.arguments = cmd->arguments;
    reply.exitCode = r.code;
    JsonData data;
    if (!r.ok()) {
        data.addSts(StatusLineOf(r.out));
        reply.status = data.status;
    }
    reply.stdoutText = std::move(r.out);
    return restRspOf(req, data, reply.toJson());
}

Reply RestService::postReboot(const RequestView &req)
{
    auto body = ParseBody(req.body);
    std::string why;
    if (!body || !JsonAction::fromJson(*body, why)) {
        return restRspErrorStr(req, "Invalid input data.");
    }
    if (!cliExecOk({"-n", "FirmwareRestart;check"})) {
        return restRspErrorStr(req, "Restart not allowed");
    }
    m_deferred.after("FirmwareRestart", m_config.deferDelay, "FirmwareRestart");
    return restRspOk(req, JsonData{}.toJson());
}

namespace {
// Where a multipart request's content type is kept once it is set aside (below).
constexpr const char *kFormTypeHeader = "x-restgate-form-type";

bool IsMultipartForm(const std::optional<MediaType> &type)
{
    return type && type->type == "multipart" && type->subtype == "form-data";
}

// The HTTP library splits a multipart body itself, with a reading of Content-Disposition that takes only a quoted
// name and keeps its escapes. Such a request's content type is set aside before the library reads the body, which
// then reaches the service as it came and is split by the form's own parser (ViewOf). The request is the library's
// own, modifiable where it lives; only the routing hook sees it as const.
void SetFormTypeAside(const httplib::Request &constReq)
{
    if (!IsMultipartForm(ParseMediaType(constReq.get_header_value("content-type")))) {
        return;
    }
    auto &req = const_cast<httplib::Request &>(constReq);
    std::string type = req.get_header_value("content-type");
    req.headers.erase("content-type"); // every one of them: the library's header map ignores case
    req.headers.emplace(kFormTypeHeader, std::move(type));
}

// What a handler sees of the request. The body moves into the view; a form's parts are views into the body, which
// stays in the request, for as long as the handler runs.
RequestView ViewOf(const httplib::Request &constReq)
{
    auto &req = const_cast<httplib::Request &>(constReq);
    RequestView view{req.method, req.path, req.get_header_value("origin"), req.get_header_value("host"), {}, {},
                     QueryParamsOf(req.target)};
    auto form = ParseMediaType(req.get_header_value(kFormTypeHeader));
    if (!IsMultipartForm(form)) {
        view.body = std::move(req.body);
        return view;
    }
    std::string why;
    auto boundary = form->params.find("boundary");
    auto parts = boundary == form->params.end() ? std::nullopt : httpGetFormData(req.body, boundary->second, why);
    if (parts) {
        view.parts = std::move(*parts);
    } else {
        view.formBroken = true;
    }
    return view;
}

// The most of a request's body that is read: firmware uploads have a limit of their own.
std::size_t BodyLimit(const httplib::Request &req)
{
    return req.method == "POST" && req.path.ends_with("/FlashManagement") ? kMaxUpload : kMaxBody;
}

// The body's announced length is over the limit. Chunks are held to it as they come (RequestBody).
bool TooLarge(const httplib::Request &req)
{
    auto length = intTryParseInt(req.get_header_value("content-length"));
    return length && static_cast<std::size_t>(*length) > BodyLimit(req);
}

void Send(httplib::Response &res, const Reply &reply)
{
    res.status = reply.status;
    for (const auto &[name, value] : reply.headers) {
        res.set_header(name, value);
    }
    if (!reply.file) {
        res.set_content(reply.body, reply.contentType);
        return;
    }
    // The head says the file's length; the body follows from the file once the head is out.
    res.set_header("Content-Type", reply.contentType);
    res.set_header("Content-Length", std::to_string(reply.file->size));
    ReplyFromFile(reply.file->fd, reply.file->size);
}

// A reply the library writes without adding its length (one given in place of a 100 Continue): its own.
void SetLength(httplib::Response &res) noexcept
{
    try {
        res.set_header("Content-Length", std::to_string(res.body.size()));
    } catch (...) {
        res.status = 500; // out of memory: the connection ends after it anyway
    }
}

// A static file of the browser interface (GET or HEAD), its body sent from the file.
bool SendStaticFile(const std::string &webDir, const httplib::Request &req, httplib::Response &res)
{
    std::optional<StaticFile> file = OpenStaticFile(webDir, req.path);
    if (!file) {
        return false;
    }
    // (The whole file, whatever range was asked for: SettleHead.)
    res.status = 200;
    res.set_header("Content-Type", file->contentType);
    res.set_header("Content-Length", std::to_string(file->size));
    if (req.method != "HEAD") {
        ReplyFromFile(std::make_shared<const kg::UniqueFd>(std::move(file->fd)), file->size);
    }
    return true;
}
} // namespace

void AnswerFailure(const httplib::Request &req, httplib::Response &res, const std::string &methods,
                   const std::exception_ptr &failure) noexcept
{
    try {
        std::string what = "not a standard exception";
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "restgate: %s %s: %s\n", kg::VisibleText(req.method).c_str(),
                     kg::VisibleText(req.path).c_str(), kg::VisibleText(what).c_str());
        // Whatever the request's handling had put into the reply goes.
        res.headers.clear();
        res.location.clear();
        res.status = 500;
        for (const auto &[name, value] :
             httpHdrCors(methods, req.get_header_value("origin"), req.get_header_value("host"))) {
            res.set_header(name, value);
        }
        res.set_header("Connection", "close");
        res.set_content(kg::JsonText(restStsCreate("Internal Error").toJson()), "application/json");
    } catch (...) {
        // Out of memory: the status alone, and the connection ends.
        res.status = 500;
    }
    CloseAfterReply();
}

void RestService::install(httplib::Server &server)
{
    // A request that goes no further: its reply, after which its connection ends.
    auto refuse = [](httplib::Response &res, const Reply &reply) {
        Send(res, reply);
        res.set_header("Connection", "close");
        CloseAfterReply();
    };
    auto tooLarge = [this](const RequestView &view) {
        Reply reply = restRspErrorStr(view, "Request body too large.");
        reply.status = 413;
        return reply;
    };
    // The checks of a REST request before anything runs for it (API version and resource, then credentials): the
    // reply of the first that refuses it.
    auto refusal = [this](const httplib::Request &req, const RequestView &view) {
        std::optional<Reply> stop = _validateRequest(view);
        if (!stop) {
            stop = _validateAuthHdr(view, req.remote_addr, req.get_header_value("authorization"),
                                    req.get_header_value("vexo-client-id"));
        }
        return stop;
    };
    const bool statics = FileExists(m_config.webDir.c_str());
    server.set_pre_routing_handler([this, refuse, tooLarge, refusal, statics](const httplib::Request &req,
                                                                               httplib::Response &res) {
        SetFormTypeAside(req);
        // A body the library would not read (GET, OPTIONS ...) is dropped here, before anything is answered; until
        // the request has shown valid credentials only what has come of it, so that nobody holds a worker by
        // sending a body slowly.
        const bool bodyReadLater = LibraryReadsBody(req.method);
        if (!StartsWith(req.path, "/api/") || req.method == "OPTIONS") {
            DropRequestBody(kMaxBody);
            if ((req.method == "GET" || req.method == "HEAD") && statics && SendStaticFile(m_config.webDir, req, res)) {
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!bodyReadLater) {
                return httplib::Server::HandlerResponse::Unhandled; // pre-flight; a file that is not there
            }
            res.status = 404; // "Route not found" (the error handler), without reading a body that nothing takes
            return httplib::Server::HandlerResponse::Handled;
        }
        RequestView view = ViewOf(req);
        // The body is not read yet: its announced length decides.
        if (TooLarge(req)) {
            refuse(res, tooLarge(view));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (std::optional<Reply> stop = refusal(req, view)) {
            if (stop->status == 401 || stop->status == 429 || stop->status == 503) {
                // A client that does not authenticate keeps no thread waiting for its next request.
                refuse(res, *stop);
            } else {
                Send(res, *stop);
                DropRequestBody(kMaxBody);
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!PassesWithoutCredentials(view)) {
            RequestAuthenticated();
            // Nothing runs before the whole body has come: until it has, the connection waits for the rest without
            // a worker, and the request then comes here again.
            switch (RequestBody(BodyLimit(req))) {
            case Connection::Body::putBack:
                return httplib::Server::HandlerResponse::Handled;
            case Connection::Body::tooLarge:
                refuse(res, tooLarge(view));
                return httplib::Server::HandlerResponse::Handled;
            case Connection::Body::here:
                break;
            }
        }
        if (!bodyReadLater) {
            DropRequestBody(kMaxBody);
        }
        // A request without a body is answered here: the REST routes come before the static files. Requests
        // with a body go on to the router, which reads the body first.
        if (req.method == "GET" || req.method == "HEAD") {
            if (const RouteEntry *route = FindRoute("GET", req.path)) {
                Send(res, route->handle(*this, view));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // An exception from the checks before routing or from a handler (the library calls both under its own guard)
    // is answered with the error envelope; so is one from the hooks the library calls outside that guard (the
    // early refusal of a request that waits for leave to send its body, the not-found reply), which would otherwise
    // end the worker's thread.
    auto methodsFor = [this](const std::string &path) noexcept -> std::string {
        try {
            return methodsOf(path);
        } catch (...) {
            return "OPTIONS"; // held in the text itself: nothing to allocate
        }
    };
    server.set_exception_handler(
        [methodsFor](const httplib::Request &req, httplib::Response &res, std::exception_ptr failure) {
            AnswerFailure(req, res, methodsFor(req.path), failure);
        });
    // A client that waits for leave to send its body gets no leave for a request that would be refused (over the
    // limit, not admitted): it gets the refusal instead, and no 100 Continue before it.
    server.set_expect_100_continue_handler([refuse, tooLarge, refusal, methodsFor](const httplib::Request &req,
                                                                                  httplib::Response &res) {
        try {
            RequestView view = ViewOf(req);
            std::optional<Reply> stop;
            if (TooLarge(req)) {
                stop = tooLarge(view);
            } else if (StartsWith(req.path, "/api/") && req.method != "OPTIONS") {
                stop = refusal(req, view);
            }
            if (!stop) {
                return 100;
            }
            refuse(res, *stop);
            SetLength(res); // the library writes this reply as it is, without adding the length
            return stop->status;
        } catch (...) {
            AnswerFailure(req, res, methodsFor(req.path), std::current_exception());
            SetLength(res);
            return 500;
        }
    });
    for (const auto &[route, methods] : m_routes) {
        server.Options(RoutePattern(route), [this, methods = methods](const httplib::Request &req, httplib::Response &res) {
            Reply r{200, "", httpHdrCors(methods, req.get_header_value("origin"), req.get_header_value("host"))};
            r.headers.insert(r.headers.begin(), {"allow", methods});
            for (const auto &[name, value] : r.headers) {
                res.set_header(name, value);
            }
            res.status = 200;
        });
    }
    for (const auto &entry : kRoutes) {
        // The body is read once, into the request, at its announced length.
        auto handler = [this, handle = entry.handle](const httplib::Request &req, httplib::Response &res,
                                                     const httplib::ContentReader &reader) {
            auto &body = const_cast<httplib::Request &>(req).body;
            if (auto length = intTryParseInt(req.get_header_value("content-length")); length && *length > 0) {
                body.reserve(static_cast<std::size_t>(*length));
            }
            reader([&body](const char *data, std::size_t size) {
                body.append(data, size);
                return true;
            });
            Send(res, handle(*this, ViewOf(req)));
        };
        std::string_view method = entry.method;
        std::string pattern = RoutePattern(entry.route);
        if (method == "POST") {
            server.Post(pattern, handler);
        } else if (method == "PATCH") {
            server.Patch(pattern, handler);
        } // GET routes are answered before routing (above)
    }
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this, methodsFor](const httplib::Request &req, httplib::Response &res) {
        try {
            if (res.status == 404 && res.body.empty()) {
                for (const auto &[name, value] :
                     httpHdrCors(methodsOf(req.path), req.get_header_value("origin"), req.get_header_value("host"))) {
                    res.set_header(name, value);
                }
                res.set_content("Route not found", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
        } catch (...) {
            AnswerFailure(req, res, methodsFor(req.path), std::current_exception());
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    server.set_payload_max_length(kMaxUpload); // the listeners hold the connections' limits and deadlines
}

} // namespace restgate
