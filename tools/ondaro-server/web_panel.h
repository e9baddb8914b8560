#pragma once
// The web front panel: the welcome page at / grown into an editor that
// previews and plays a waveform, and the JSON routes under /panel/ that it
// calls. Shapes and sample files are read by ondactl's own code; what goes to
// an instrument goes as SCPI through a link of the panel's own, so it meets the
// same checks as any client's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport.h"

namespace server {

// The header that carries the password of --web-password-file: a custom header
// rather than Basic (which a browser keeps for the whole origin and offers no
// way to log out of) or a cookie (which a browser sends with another site's
// forms): a cross-site page cannot set it without the server's leave.
inline constexpr const char* password_header = "X-Ondaro-Password";

struct PanelRequest {
  std::string_view method;
  std::string_view path;
  std::string_view body;
  // A query argument, or nullptr without one.
  std::function<const char*(const char*)> argument;
  const char* password;  // the header's value, or nullptr
  std::string host;      // as the client reached the server, for the VISA strings
  std::uint16_t http_port;
  const std::vector<std::string>& listening;  // the addresses HTTP listens on
};

struct PanelReply {
  unsigned status;
  std::string content_type;
  std::string body;
  std::string disposition;  // Content-Disposition, when a download
};

class WebPanel {
 public:
  // Without a password every change is refused: the page is read-only.
  WebPanel(std::vector<ServedInstrument>& instruments, std::optional<std::string> password);
  ~WebPanel();
  WebPanel(const WebPanel&) = delete;
  WebPanel& operator=(const WebPanel&) = delete;

  // The reply for the panel's paths, nullopt for any other.
  std::optional<PanelReply> answer(const PanelRequest& request);

  // The longest request body taken: the most samples of any model as text,
  // or a sample file or WAV of them, with room to spare.
  static std::size_t largest_body();

 private:
  struct PanelLink {
    std::mutex mutex;
    std::optional<LinkId> link;
    std::string last_error = "0,\"No error\"";
  };

  PanelReply state(ServedInstrument& instrument, PanelLink& panel, const std::string& host);
  PanelReply change(ServedInstrument& instrument, PanelLink& panel, const PanelRequest& request);
  // Executes `message` on the panel's link, then reads the first error it
  // caused (the queue is read empty): the error, or nullopt when none.
  std::optional<std::string> run(ServedInstrument& instrument, PanelLink& panel,
                                 const std::string& message, std::string* reply);
  bool password_matches(const char* given) const;

  std::vector<ServedInstrument>& instruments_;
  const std::optional<std::string> password_;
  std::vector<PanelLink> links_;
};

}  // namespace server
