/*
 * Serves HTTP with one libmicrohttpd daemon for each listening address, all on the same port and
 * with a thread for each connection. The library calls answer several times for a request: first
 * to set up an Upload, then with pieces of the body, and last to get the reply. The web panel is
 * offered the request first; what it declines goes to the route table, and what no route matches
 * gets a 404. When the request ends, completed frees the Upload.
 */
#include "http_server.h"

#include <microhttpd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "listeners.h"
#include "log.h"
#include "markup.h"
#include "web_panel.h"

namespace server {
namespace {

struct Page {
  unsigned status;
  std::string content_type;
  std::string body;
};

// What a route sees of a request: the served instruments, and the host the
// client reached the server by, for the VISA strings.
struct Request {
  std::vector<ServedInstrument>& instruments;
  std::string host;
  std::uint16_t http_port;
  const std::vector<std::string>& listening;  // the --listen addresses
};

// The address part of a Host header, when it is a plain name or address; else
// the listening address.
std::string host_of(const char* header, const std::string& fallback) {
  if (header == nullptr) return fallback;
  std::string_view host = header;
  // A bracketed IPv6 address loses its brackets and port: in "[::1]:8080" the bracket closes at 4,
  // and substr(1, 3) gives "::1". Otherwise a single colon starts a port, so "box:8080" gives
  // "box", while a bare "::1" has two colons and stays whole.
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    if (end == std::string_view::npos) return fallback;
    host = host.substr(1, end - 1);
  } else if (const auto colon = host.find(':');
             colon != std::string_view::npos &&
             host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  // The header is the client's own text and ends up in the identification document, so an odd one
  // is replaced rather than escaped: "[fe80::1%eth0]" falls back because of its '%', "[]" because
  // it is empty.
  if (host.empty() || host.size() > 253) return fallback;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    if (!allowed) return fallback;
  }
  return std::string(host);
}

// Needs at least one served instrument: the first describes the device, and the whole list goes
// along.
Page identification(const Request& request) {
  const ServedInstrument& instrument = request.instruments.front();
  return {MHD_HTTP_OK, "text/xml; charset=utf-8",
          lxi_identification(instrument, request.instruments, request.host, request.http_port)};
}

struct Route {
  std::string_view path;
  Page (*answer)(const Request&);
};
// A path must match exactly, and a route is reached only by GET or HEAD once the panel has
// declined the request.
constexpr Route routes[] = {
    {"/lxi/identification", identification},
};

// A request's body as it arrives, up to the panel's largest; beyond that it
// is dropped and the request refused.
struct Upload {
  std::string body;
  bool too_large = false;
};

class Http final : public Transport {
 public:
  Http(std::vector<ServedInstrument>& instruments, const ServerOptions& options)
      : instruments_(instruments), panel_(instruments, options.web_password) {
    for (const std::string& address : options.listen) {
      // The first listener settles the port for the rest. With an http_port of 0 and a first
      // listener bound to 40123, the second address is opened on 40123 too.
      const int listener = open_listener(address, port_ != 0 ? port_ : options.http_port);
      port_ = bound_port(listener);
      listening_.push_back(address);
      // A request may block for as long as an instrument's upload takes, so each connection has
      // its own thread. The limit of 16 connections holds for each address; the timeout is 10
      // seconds without activity.
      MHD_Daemon* daemon = MHD_start_daemon(
          MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
          &Http::answer, this, MHD_OPTION_NOTIFY_COMPLETED, &Http::completed, nullptr,
          MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT, 16u,
          MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
      if (daemon == nullptr) {
        close(listener);
        // A constructor that throws gets no destructor call, so the daemons started for earlier
        // addresses are stopped here.
        stop();
        throw std::runtime_error("cannot serve HTTP on " + address_text(address, port_));
      }
      daemons_.push_back(daemon);
      log_line("HTTP on " + address_text(address, port_));
    }
  }
  ~Http() override { stop(); }

 private:
  // MHD_stop_daemon waits for the daemon's threads, so this must run before the members that
  // answer uses are destroyed.
  void stop() {
    for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
    daemons_.clear();
  }

  // Runs however the request ended, so an upload broken off halfway is freed too.
  static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Upload*>(*state);
    *state = nullptr;
  }

  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload_data,
                           std::size_t* upload_size, void** state) {
    // The first call only announces the request; the body comes in pieces.
    if (*state == nullptr) {
      *state = new Upload;
      return MHD_YES;
    }
    auto& upload = *static_cast<Upload*>(*state);
    if (*upload_size != 0) {
      // Once set, the flag stays: with a limit of 12 and 10 bytes kept, a piece of 3 is dropped
      // whole, and so is a later piece of 1. Pieces are still taken to the end, and the refusal is
      // sent after them.
      if (upload.body.size() + *upload_size > WebPanel::largest_body()) upload.too_large = true;
      if (!upload.too_large) upload.body.append(upload_data, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    auto& http = *static_cast<Http*>(self);
    Page page{MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n"};
    std::string disposition;
    const std::string host = host_of(
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"), http.listening_.front());
    const PanelRequest panel_request{
        method,
        url,
        upload.body,
        [connection](const char* name) {
          return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
        },
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, password_header),
        host,
        http.port_,
        http.listening_};
    if (upload.too_large) {
      page = {MHD_HTTP_CONTENT_TOO_LARGE, "text/plain; charset=utf-8",
              "the body is longer than " + std::to_string(WebPanel::largest_body()) + " bytes\n"};
    } else if (auto reply = http.panel_.answer(panel_request)) {
      page = {reply->status, std::move(reply->content_type), std::move(reply->body)};
      disposition = std::move(reply->disposition);
    } else if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      page = {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "only GET\n"};
    } else {
      for (const Route& route : routes) {
        if (route.path == url) {
          const Request request{http.instruments_, host, http.port_, http.listening_};
          page = route.answer(request);
        }
      }
    }
    // The page dies with this call while the response may be sent later, hence the copy.
    MHD_Response* response =
        MHD_create_response_from_buffer(page.body.size(), page.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", page.content_type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    if (!disposition.empty())
      MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
    const MHD_Result queued = MHD_queue_response(connection, page.status, response);
    // Drops this function's reference; a queued response is kept by the connection until it is
    // sent.
    MHD_destroy_response(response);
    return queued;
  }

  std::vector<ServedInstrument>& instruments_;
  WebPanel panel_;
  std::vector<std::string> listening_;
  std::uint16_t port_ = 0;
  std::vector<MHD_Daemon*> daemons_;
};

}  // namespace

// Keeps a reference to the instruments, which must outlive the returned transport. Throws when an
// address cannot be served.
std::unique_ptr<Transport> start_http(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options) {
  return std::make_unique<Http>(instruments, options);
}

}  // namespace server
