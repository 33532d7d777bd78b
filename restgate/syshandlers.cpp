// The device's own resources: the system document with e-mail settings and temperatures, the e-mail change,
// the diagnostics report and firmware upload.
#include "email.h"
#include "listener.h"
#include "runner.h"
#include "service.h"
#include "servicehelpers.h"
#include "storage.h"
#include "textutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

namespace restgate {

namespace {
// A JSON reply, or a status entry with cmdpost's text.
Json JsonReplyOf(const std::string &command, JsonData &data)
{
    RunResult r = CliRunJson(command);
    auto doc = r.ok() ? ParseJsonReply(r.out) : std::nullopt;
    if (!doc) {
        data.addSts(r.out);
        return Json::object();
    }
    return *doc;
}

// The archive open on the descriptor is a gzip-compressed tar archive that holds at least one file and reads to its
// end: tar reads that very file (the descriptor passed on as its 3), never a name in the SFTP account's folder,
// which its owner could meanwhile make a FIFO or a link.
bool ArchiveIsWhole(int fd)
{
    const PassedFd archive{fd, 3, "KG_ARCHIVE_FD"};
    const std::vector<std::string> argv{"/usr/bin/tar", "-tzf", "/dev/fd/3"};
    RunResult list = RunPrograms(std::span(&argv, 1), "/", std::chrono::seconds(60), &archive).front();
    return list.ok() && !list.out.empty();
}

// How a request's wait for a turn (the diagnostics', the upload's) ended.
enum class TurnWait { had, crowded, timedOut, gone };

constexpr std::chrono::milliseconds kTurnLook{100}; // how often a waiting request looks at its client

// Waits at most `limit` for a turn that `take(wait)` has, or tries to have within `wait`. Only `most` requests wait
// at once (counted in `waiting`): a further one is answered at once. A request whose client has gone gives up, and
// is not run once it has the turn: nobody would read its reply.
TurnWait WaitTurn(std::atomic<std::size_t> &waiting, std::size_t most, std::chrono::milliseconds limit,
                  const std::function<bool(std::chrono::milliseconds)> &take)
{
    if (!take(std::chrono::milliseconds(0))) {
        if (waiting.fetch_add(1) >= most) {
            --waiting;
            return TurnWait::crowded;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool had = false;
        while (!had && !RequestClientGone()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            had = take(std::min(left, kTurnLook));
        }
        --waiting;
        if (!had) {
            return RequestClientGone() ? TurnWait::gone : TurnWait::timedOut;
        }
    }
    return RequestClientGone() ? TurnWait::gone : TurnWait::had;
}

} // namespace

// The diagnostics' turn for a run of this request: the archive and the diagnostics' work files have fixed names, and
// every diagnostics run takes the same turn, a report's, a Diag of the command resource and any Diag of a session
// or a direct command. A request that does not get it within the time one run may take, that finds the few waiting
// places taken, or whose client has gone, gets none: nothing is run for it. (Without a lock file to take, the run
// goes on as cmdpost's Diag does.) A run removes the newest archive, which a report's reply may still be reading:
// while the most archives are held open by their replies, the turn is not taken.
std::optional<kg::DiagTurn> RestService::diagTurn()
{
    kg::DiagTurn turn;
    const TurnWait wait = WaitTurn(m_diagWaiting, m_config.turnWaiters, m_config.reportLimit, [&](auto within) {
        if (archivesHeld() >= m_config.archivesRead) {
            std::this_thread::sleep_for(within);
            return false;
        }
        turn = kg::DiagTurnTake(within, m_config.diagTurnFile);
        // (Held while this turn was waited for: only this service's runs make archives, and they take the turn.)
        if ((turn || !turn.bTimedOut) && archivesHeld() >= m_config.archivesRead) {
            turn = kg::DiagTurn();
            return false;
        }
        return turn || !turn.bTimedOut;
    });
    if (wait != TurnWait::had) {
        return std::nullopt;
    }
    return turn;
}

// The report archives still held open by their replies (the files of those removed stay on /home until then).
std::size_t RestService::archivesHeld()
{
    std::lock_guard lock(m_archivesMutex);
    std::erase_if(m_archives, [](const auto &a) { return a.expired(); });
    return m_archives.size();
}

// A diagnostics run of cmdpost with the turn handed down to it, within the time one run may take.
RunResult RestService::runDiagnostics(const std::vector<std::string> &args, const kg::DiagTurn &turn)
{
    const PassedFd handedDown{turn.fd.get(), kg::kDiagTurnChildFd, kg::kDiagTurnFdVar};
    return cliExec(args, m_config.reportLimit, handedDown);
}

namespace {

Json WithStatus(const JsonData &data, Json doc)
{
    if (!data.hasAnySts()) {
        return doc;
    }
    Json out = Json::object();
    out["Status"] = data.toJson()["Status"];
    for (auto &[k, v] : doc.items()) {
        out[k] = std::move(v);
    }
    return out;
}
} // namespace

void RestService::initSystem()
{
    m_facts.controllerName = CliGetVal("get;controllername");
    m_facts.serial = CliGetVal("get;sn");
    m_facts.vendor = CliGetVal("get;VendorID");
    m_facts.product = CliGetVal("get;ProductID");
    m_facts.model = CliGetVal("get;ModelNumber");
    if (RunResult modes = CliRun("get;iSCSIMappingMode"); modes.ok()) {
        std::tie(m_facts.mappingMode, m_facts.reservationMode) = ParseMappingModes(modes.out);
    }
    m_facts.sasConfiguration = ConnConfigDescription(CliGetVal("get;connconfig").value_or(""));
    if (RunResult version = cliExec({"-v", "all"}); version.ok()) {
        m_facts.version = ParseVersionReport(version.out);
    }
    std::ifstream osRelease("/etc/os-release");
    m_facts.os = ParseOsRelease(std::string((std::istreambuf_iterator<char>(osRelease)), {}));
}

JsonEmailMgt RestService::getEmailMgt(const std::string &url, std::vector<RecipientSlot> *slots)
{
    EmailFacts facts;
    for (const auto &get : EmailGetCommands()) {
        facts.values.emplace_back(get.key, get.keyValue ? CliGetVal(get.command).value_or("") : CliGetText(get.command));
    }
    if (RunResult r = CliRun("get;emailnotifyaddress"); r.ok()) {
        facts.recipients = ParseRecipients(r.out);
    }
    if (slots) {
        *slots = facts.recipients;
    }
    return BuildEmailMgt(url, facts);
}

Reply RestService::getSystemInfo(const RequestView &req)
{
    auto segs = Segments(req.path);
    SystemDocInput in;
    in.base = "/api/" + segs.at(1);
    in.id = m_sysId;
    in.facts = &m_facts;
    in.emailMgt = getEmailMgt(in.base + "/Systems/" + m_sysId + "/EmailManagement");
    if (RunResult t = CliRun("get;temperature"); t.ok()) {
        in.temps = ParseTemperatures(t.out);
    }
    RunResult up = shellExec("/usr/bin/uptime", {"-p"}, "/", std::chrono::seconds(5));
    in.upTime = up.ok() ? removePrefix(up.out, "up ") : "unknown";
    std::ifstream uptime("/proc/uptime");
    double seconds = -1;
    if (uptime >> seconds && seconds >= 0) {
        in.upTimeSeconds = static_cast<long>(seconds);
    }
    RunResult date = shellExec("/usr/bin/date", {}, "/", std::chrono::seconds(5));
    in.date = date.ok() ? date.out : "unknown";
    in.flash = FlashState();
    for (const char *name : kInterfaceIds) {
        in.interfaces.emplace_back(name);
    }
    JsonEmbSystem doc = BuildSystemDoc(in);
    doc.queryParams = req.query;
    return restRspOk(req, doc.toJson());
}

Reply RestService::setEmailMgt(const RequestView &req)
{
    auto body = ParseBody(req.body);
    std::string why;
    auto change = body ? JsonEmailMgt::fromJson(*body, why) : std::nullopt;
    if (!change) {
        return restRspErrorStr(req, "Invalid Input Type");
    }
    // Checked before anything runs; the recipients the unit holds are read only for a change it takes.
    auto checked = CheckEmailChange(*change, why);
    if (!checked) {
        return restRspErrorStr(req, why);
    }
    // A client that has gone starts nothing more: what ran stays, nothing further is run for it.
    if (RequestClientGone()) {
        return restRspErrorStr(req, "Invalid Input Type");
    }
    std::vector<RecipientSlot> current;
    getEmailMgt(req.path, &current);
    JsonData data;
    for (const auto &[failure, command] : PlanEmailChange(*checked, current)) {
        if (RequestClientGone()) {
            return restRspErrorStr(req, "Invalid Input Type");
        }
        RunResult r = CliRun(command);
        if (!r.ok()) {
            data.addSts(failure + ":\n" + r.out);
        }
    }
    if (RequestClientGone()) {
        return restRspErrorStr(req, "Invalid Input Type");
    }
    JsonEmailMgt doc = getEmailMgt(req.path);
    doc.queryParams = req.query;
    return restRspOf(req, data, WithStatus(data, doc.toJson()));
}

Reply RestService::getFlashInfo(const RequestView &req)
{
    auto [state, progress] = FlashState();
    JsonFlashMgt flash;
    flash.url = req.path;
    flash.queryParams = req.query;
    flash.commands = {JsonActionCmd::upload, JsonActionCmd::status};
    Json out = flash.toJson();
    out["FlashStatus"] = state;
    putIfSet(out, "FlashProgress", progress);
    return restRspOk(req, std::move(out));
}

Reply RestService::getSystemFile(const RequestView &req)
{
    auto body = ParseBody(req.body);
    std::string why;
    auto file = body ? JsonSystemFile::fromJson(*body, why) : std::nullopt;
    if (!file) {
        return restRspErrorStr(req, "Invalid input data.");
    }
    if (file->format != "tgz") {
        return restRspErrorStr(req, "Invalid command.");
    }
    // The turn is handed down to the report's own run, and held until its archive is open: the next run removes
    // the archive, but the reply goes on from the file it opened.
    std::optional<kg::DiagTurn> turn = diagTurn();
    if (!turn) {
        return restRspErrorStr(req, "Diagnostic file does not exist.");
    }
    // An old archive goes first, so that a failed run never sends a stale one. Its folder is the SFTP account's: the
    // archive is removed, and then opened, through the folder's descriptor.
    if (const kg::InFolder old = kg::OpenIn(m_config.reportFile)) {
        unlinkat(old.dir.get(), old.name.c_str(), 0);
    }
    RunResult r = runDiagnostics({"-n", "Diag"}, *turn);
    if (!r.ok()) {
        return restRspErrorStr(req, "CLI error " + r.out);
    }
    // Only an archive that the run made is sent: a regular file of this service's own account, with no other name (a
    // file the folder's owner put in its place is not one). It is opened once, through the folder's descriptor, and
    // everything else is done on that descriptor.
    auto archive = std::make_shared<FileBody>();
    const kg::InFolder in = kg::OpenIn(m_config.reportFile);
    kg::UniqueFd fd = in ? kg::OpenReadAt(in.dir.get(), in.name) : kg::UniqueFd();
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid() || st.st_nlink != 1) {
        return restRspErrorStr(req, "Diagnostic file does not exist.");
    }
    // The diagnostics never fail: where they could not write (a full /home) the archive holds nothing, or part of a
    // file. Only an archive that lists its files to the end is one.
    if (!ArchiveIsWhole(fd.get())) {
        return restRspErrorStr(req, "Diagnostic file does not exist.");
    }
    archive->fd = std::make_shared<const kg::UniqueFd>(std::move(fd));
    archive->size = static_cast<std::size_t>(st.st_size);
    {
        // Counted before the turn goes: the next run removes it.
        std::lock_guard lock(m_archivesMutex);
        m_archives.push_back(archive->fd);
    }
    Reply reply{200, "", httpHdrCors(methodsOf(req.path), req.origin, req.host), "application/gzip"};
    reply.file = std::move(archive);
    return reply;
}

Reply RestService::postFlashInfo(const RequestView &req)
{
    const HttpFormElement *json = restJsonData(req.parts);
    const HttpFormElement *image = restDataFile(req.parts);
    if (req.formBroken || json == nullptr || image == nullptr || image->content.empty()) {
        return restRspErrorStr(req, "Invalid firmware file");
    }
    auto body = ParseBody(json->asString());
    std::string why;
    auto flash = body ? JsonFlashMgt::fromJson(*body, why) : std::nullopt;
    if (!flash) {
        return restRspErrorStr(req, "Invalid Input Type");
    }
    if (flash->command && *flash->command != JsonActionCmd::upload && *flash->command != JsonActionCmd::update) {
        return restRspErrorStr(req, "Unsupported command");
    }
    // The image is handed on under a fixed name: one upload at a time, each within the time one copy may take; a
    // few wait for their turn, and one whose client has gone is not handed on.
    std::unique_lock turn(m_uploadTurn, std::defer_lock);
    if (WaitTurn(m_uploadsWaiting, m_config.turnWaiters, m_config.uploadLimit,
                 [&turn](auto within) { return turn.try_lock_for(within); }) != TurnWait::had) {
        return restRspErrorStr(req, "Failed to save firmware file for update.");
    }
    if (FileExists(m_config.fwUpdating.c_str())) {
        return restRspErrorStr(req, "Busy");
    }
    // The image is written into a private folder (fileat.h), the copy program copies it within that folder, and the
    // copy is moved into the SFTP account's folder through that folder's descriptor: no name that the administrator
    // or the SFTP account could swap for a link is ever written through.
    const std::string failed = "Failed to save firmware file for update.";
    const kg::PrivateFolder work = kg::PrivateFolder::Make(m_config.workRoot, "upload.");
    const kg::UniqueFd copies = work ? kg::MakeFolder(work / "sftp", 0755) : kg::UniqueFd();
    if (!copies) {
        return restRspErrorStr(req, failed);
    }
    {
        const kg::UniqueFd out = kg::CreateAt(work.fd(), "newFw.zbd", 0644);
        if (!out || !kg::WriteAll(out.get(), image->content)) {
            return restRspErrorStr(req, failed);
        }
    }
    RunResult copied = shellExec(m_config.fwCopy, {"newFw.zbd", work / "sftp/"}, work.path(), m_config.uploadLimit);
    unlinkat(work.fd(), "newFw.zbd", 0);
    const kg::UniqueFd dest = kg::OpenFolder(m_config.fwDestDir);
    if (!copied.ok() || !dest || !kg::MoveAt(copies.get(), "newFw.zbd", dest.get(), "newFw.zbd")) {
        return restRspErrorStr(req, failed);
    }
    return getFlashInfo(req);
}


Reply RestService::getStorageDevices(const RequestView &req)
{
    JsonData data;
    Json reply = JsonReplyOf("showdevices", data);
    JsonCommandRunner run = [](const std::string &command) { return CliRunJson(command); };
    Json doc = StorageDevicesOf(reply, req.path, run, data);
    return restRspOf(req, data, WithStatus(data, std::move(doc)));
}

Reply RestService::getiSCSITargets(const RequestView &req)
{
    JsonData data;
    Json maps = JsonReplyOf("iSCSIShowMaps", data);
    Json logins = JsonReplyOf("iSCSILogins", data);
    JsonCommandRunner run = [](const std::string &command) { return CliRunJson(command); };
    Json doc = StorageTargetsOf(maps, logins, req.path, run, data);
    return restRspOf(req, data, WithStatus(data, std::move(doc)));
}

} // namespace restgate
