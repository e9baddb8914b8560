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
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    if (end == std::string_view::npos) return fallback;
    host = host.substr(1, end - 1);
  } else if (const auto colon = host.find(':');
             colon != std::string_view::npos &&
             host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253) return fallback;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    if (!allowed) return fallback;
  }
  return std::string(host);
}

Page identification(const Request& request) {
  const ServedInstrument& instrument = request.instruments.front();
  return {MHD_HTTP_OK, "text/xml; charset=utf-8",
          lxi_identification(instrument, request.instruments, request.host, request.http_port)};
}

Page welcome(const Request& request) {
  return {MHD_HTTP_OK, "text/html; charset=utf-8",
          welcome_page(request.instruments, request.host, request.http_port, request.listening)};
}

struct Route {
  std::string_view path;
  Page (*answer)(const Request&);
};
constexpr Route routes[] = {
    {"/", welcome},
    {"/lxi/identification", identification},
};

class Http final : public Transport {
 public:
  Http(std::vector<ServedInstrument>& instruments, const ServerOptions& options)
      : instruments_(instruments) {
    for (const std::string& address : options.listen) {
      const int listener = open_listener(address, port_ != 0 ? port_ : options.http_port);
      port_ = bound_port(listener);
      listening_.push_back(address);
      MHD_Daemon* daemon = MHD_start_daemon(
          MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
          &Http::answer, this, MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT, 16u,
          MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
      if (daemon == nullptr) {
        close(listener);
        stop();
        throw std::runtime_error("cannot serve HTTP on " + address_text(address, port_));
      }
      daemons_.push_back(daemon);
      log_line("HTTP on " + address_text(address, port_));
    }
  }
  ~Http() override { stop(); }

 private:
  void stop() {
    for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
    daemons_.clear();
  }

  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, std::size_t* upload_size,
                           void** state) {
    // The first call only announces the request; a body is not taken.
    if (*state == nullptr) {
      static int announced;
      *state = &announced;
      return MHD_YES;
    }
    if (*upload_size != 0) return MHD_NO;
    auto& http = *static_cast<Http*>(self);
    Page page{MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n"};
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      page = {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "only GET\n"};
    } else {
      for (const Route& route : routes) {
        if (route.path == url) {
          const Request request{
              http.instruments_,
              host_of(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"),
                      http.listening_.front()),
              http.port_, http.listening_};
          page = route.answer(request);
        }
      }
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(page.body.size(), page.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", page.content_type.c_str());
    const MHD_Result queued = MHD_queue_response(connection, page.status, response);
    MHD_destroy_response(response);
    return queued;
  }

  std::vector<ServedInstrument>& instruments_;
  std::vector<std::string> listening_;
  std::uint16_t port_ = 0;
  std::vector<MHD_Daemon*> daemons_;
};

}  // namespace

std::unique_ptr<Transport> start_http(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options) {
  return std::make_unique<Http>(instruments, options);
}

}  // namespace server
