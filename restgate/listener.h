// The HTTPS listener of one address, and the time limits of its connections. The HTTP library limits each single
// read only, so a client sending one byte every few seconds could hold a worker for as long as it likes; here the
// listener runs each connection itself and every read carries a deadline of the part it belongs to:
//   - the TLS handshake, from the connection's start (the server's read timeout);
//   - a request head, from its first byte;
//   - a request body, from the end of its head, by its announced size;
//   - the wait for the next request, from the end of the last reply (the server's keep-alive time).
// A connection past its deadline is closed without a further reply. A request whose announced body was not read
// (refused before it, or a GET with a body) ends its connection after the reply, unless the service drops the body
// first (DropRequestBody), so the bytes of a body are never taken for a request of their own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace restgate {

// The deadlines of a request's parts. The handshake and any single wait for the client take the server's read
// timeout, the wait for the next request its keep-alive time, any single wait to write its write timeout.
struct ConnectionLimits {
    std::chrono::milliseconds head{10000}; // a request head, from its first byte
    std::chrono::milliseconds body{10000}; // a request body: this, plus a second for each `bodyRate` bytes announced
    std::size_t bodyRate = 64 * 1024;
};

class TlsListener : public httplib::SSLServer {
public:
    TlsListener(X509 *cert, EVP_PKEY *key, ConnectionLimits limits = {});

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits m_limits;
};

// Whether the HTTP library reads a request's body itself once the request is routed (it reads one of no announced
// length to the end); other methods' bodies are left to the service.
bool LibraryReadsBody(const std::string &method);

// Called by the service from its handlers, on the thread serving the request; no effect outside a TlsListener.
// The head of the current request is read: its body's deadline starts now.
void RequestHeadRead(const httplib::Request &req);
// Reads and drops the current request's announced body (up to `maxBytes`); a body it cannot drop (larger, of no
// announced length, or too slow) ends the connection after the reply instead.
void DropRequestBody(std::size_t maxBytes);
// The connection ends once the current reply is written.
void CloseAfterReply();

} // namespace restgate
