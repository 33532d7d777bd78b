// The REST service: request checks, authentication, the resource handlers and their replies. Handlers produce a
// Reply so that they can be driven without a network; Install() wires them into an HTTP(S) server.
#pragma once

#include "auth.h"
#include "diagturn.h"
#include "email.h"
#include "fileat.h"
#include "jsonmodel.h"
#include "multipart.h"
#include "netifc.h"
#include "runner.h"
#include "system.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace restgate {

inline constexpr const char *kWebDir = "/home/admin/apps/webgui/web";
inline constexpr std::size_t kMaxBody = 1 << 20;          // JSON request bodies
inline constexpr std::size_t kMaxUpload = 128u << 20;     // firmware images
inline constexpr std::size_t kStatusLine = 256;           // of a failed command's output, in its status
inline constexpr const char *kFwUpdating = "/home/admin/ftp/fwupdating";
inline constexpr const char *kPasswordUnavailable = "Password check unavailable."; // a 503's message

using Headers = std::vector<std::pair<std::string, std::string>>;

// A reply's body sent from a file (a report's archive): the first `size` bytes of it, piece by piece. Its readers
// share the one descriptor.
struct FileBody {
    std::shared_ptr<const kg::UniqueFd> fd;
    std::size_t size = 0;
};

struct Reply {
    int status = 200;
    std::string body;
    Headers headers;
    std::string contentType = "text/plain";
    std::shared_ptr<const FileBody> file; // in place of `body`
};

// What a handler sees of a request.
struct RequestView {
    std::string method;
    std::string path;
    std::string origin; // "origin" header
    std::string host;   // "host" header
    std::string body;
    HttpForm parts; // multipart forms only (their body is not copied into `body`)
    QueryParams query;           // the query parameters of the request's target
    bool formBroken = false;     // a multipart body that could not be split into its parts
};

// The four CORS headers. Only the unit's own origin is echoed and only it gets credentials; any other origin
// is answered with the unit's own, which a browser does not accept for a foreign page.
Headers httpHdrCors(const std::string &methods, const std::string &origin, const std::string &host);

// The reply to a request whose handling raised `failure` (a handler, a check before it, the writing of its reply):
// the error envelope with the fixed message "Internal Error", status 500, the CORS headers of `methods`; the
// connection ends after it. What the exception says goes to the service's log, never into a reply. Throws nothing.
void AnswerFailure(const httplib::Request &req, httplib::Response &res, const std::string &methods,
                   const std::exception_ptr &failure) noexcept;

// Runs commands after a delay on one thread of its own (restart after the reply, deferred address change), one
// after another. Each task has a key (the interface whose address it changes, the restart): a task given while one
// of its key waits takes that one's place, due its own delay from now, so at most one task waits per key and the
// tasks that wait are no more than the keys.
class Deferred {
public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred &) = delete;
    Deferred &operator=(const Deferred &) = delete;
    // Runs the command once the delay has passed, then `then` (when given) whatever the command's outcome.
    void after(std::string key, std::chrono::milliseconds delay, std::string command, std::function<void()> then = {});
    // The tasks waiting or running.
    std::size_t pending() const;

private:
    struct Task {
        std::string key;
        std::chrono::steady_clock::time_point due;
        std::string command;
        std::function<void()> then;
    };
    void loop();
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Task> m_tasks; // one per key
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
};

struct ServiceConfig {
    PasswordCheck password;
    std::chrono::seconds loginMemory{300};                 // how long an accepted Basic login is remembered
    std::chrono::milliseconds failureWait = FailureGate::kFirstWait; // the first wait after the free failures
    std::string tokenKeyFile = kTokenKeyFile;
    std::string shadowFile = "/etc/shadow"; // the administrator's password, which the token key is bound to
    std::string webDir = kWebDir;
    std::chrono::milliseconds deferDelay{4000};
    std::string reportFile = "/home/sftp/sftp/diag.tgz";
    std::chrono::milliseconds reportLimit{600000}; // a diagnostics run collects a full configuration dump
    std::string diagTurnFile = kg::kDiagTurnFile;  // the diagnostics' turn, shared with cmdpost's Diag
    std::chrono::milliseconds uploadLimit{120000}; // copying an image on
    std::size_t turnWaiters = 3; // diagnostics runs (reports, Diags of the command resource), or uploads, that wait for their turn at once
    // Report archives held open by their replies at most: a diagnostics run (which removes the newest archive) waits
    // for its turn while this many are, so /home holds at most this many archives, all but one removed ones still
    // being read.
    std::size_t archivesRead = 4;
    std::string workRoot = kg::kPrivateRoot; // where an upload's private folder is made (fileat.h)
    std::string fwCopy = "/usr/bin/cp";      // the program that copies an image on
    std::string fwDestDir = "/home/sftp/sftp/";
    std::string fwUpdating = kFwUpdating;
};

class RestService {
public:
    explicit RestService(ServiceConfig config = {});

    // Start-up facts read through cmdpost.
    void initNetInterface();
    void initSystem();
    std::vector<std::string> netIpAddresses() const;
    void setSystemId(std::string id) { m_sysId = std::move(id); } // before the first request
    const std::string &systemId() const { return m_sysId; }
    // The address changes and the restart that wait for their time, or run.
    std::size_t deferredPending() const { return m_deferred.pending(); }

    // The routes, the method text of each ("OPTIONS, GET, ..."), in registration order.
    const std::vector<std::pair<std::string, std::string>> &routes() const { return m_routes; }

    // Request checks before any handler: API version, system id; a reply when the request stops here.
    std::optional<Reply> _validateRequest(const RequestView &req) const;
    // Authentication; `client` is the peer address, `authHeader`/`clientId` the request's headers.
    std::optional<Reply> _validateAuthHdr(const RequestView &req, const std::string &client,
                                          const std::string &authHeader, const std::string &clientId);

    Reply getRoot(const RequestView &req);
    Reply getAuthGrant(const RequestView &req);
    Reply getNetIfcInfo(const RequestView &req, const std::string &ifc);
    Reply setNetIfcInfo(const RequestView &req, const std::string &ifc);
    Reply postCliCommand(const RequestView &req);
    Reply postReboot(const RequestView &req);
    Reply getSystemInfo(const RequestView &req);
    Reply setEmailMgt(const RequestView &req);
    Reply getFlashInfo(const RequestView &req);
    Reply getSystemFile(const RequestView &req);
    Reply postFlashInfo(const RequestView &req);
    Reply getStorageDevices(const RequestView &req);
    Reply getiSCSITargets(const RequestView &req);

    void install(httplib::Server &server);

    std::string methodsOf(const std::string &path) const;

private:
    // The body is written by kg::JsonText: texts that are not UTF-8 never keep a document from being written.
    Reply restRspOk(const RequestView &req, Json body) const;
    Reply restRspErrorStr(const RequestView &req, const std::string &message,
                          std::optional<JsonStsId> id = std::nullopt) const;
    Reply restRspOf(const RequestView &req, const JsonData &data, Json body) const;
    void _addMethod(const std::string &pattern, const std::string &method);
    // Reads every interface's address again into the interface map (after a change, refused or not); takes
    // m_ifcMutex itself.
    void _refreshIpAddresses();
    JsonEmailMgt getEmailMgt(const std::string &url, std::vector<RecipientSlot> *slots = nullptr);
    std::optional<kg::DiagTurn> diagTurn();
    std::size_t archivesHeld();
    RunResult runDiagnostics(const std::vector<std::string> &args, const kg::DiagTurn &turn);
    // The Basic login checked: nothing when admitted; `refusal` (401, or 429 while the user's password is guessed
    // from the client's address); 503 with the route's error when the check could not run.
    std::optional<Reply> checkPassword(const RequestView &req, const std::string &user, const std::string &password,
                                       const std::string &client, Reply refusal);

    ServiceConfig m_config;
    std::string m_sysId = "0";
    SystemFacts m_facts;
    TokenKey m_tokenKey;
    LoginMemory m_logins;
    FailureGate m_gate;
    mutable std::mutex m_ifcMutex;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> m_ifcs; // name -> (mac, address)
    std::vector<std::pair<std::string, std::string>> m_routes;
    std::vector<std::vector<std::string>> m_routeSegments; // of each route, for methodsOf()
    std::shared_mutex m_rootMutex;
    std::map<std::string, std::string> m_rootDocs; // version text of the path -> root document
    // The firmware upload works on fixed file names: one at a time. (The report takes the diagnostics' turn.)
    std::timed_mutex m_uploadTurn;
    // The requests waiting for either turn.
    std::atomic<std::size_t> m_diagWaiting{0};
    // The archives of reports, held open while their replies read them.
    std::mutex m_archivesMutex;
    std::vector<std::weak_ptr<const kg::UniqueFd>> m_archives;
    std::atomic<std::size_t> m_uploadsWaiting{0};
    Deferred m_deferred;
};

} // namespace restgate
