#pragma once
// Announces services by mDNS/DNS-SD through the host's avahi-daemon (Avahi's
// client library), for as long as the object lives. No daemon is no failure:
// the announcer says so once and announces when a daemon appears.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace discovery {

struct Service {
  std::string name;  // the instance name, as browsers show it (at most 63 bytes)
  std::string type;  // "_scpi-raw._tcp"...
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" records
};

class MdnsAnnouncer {
 public:
  using Log = std::function<void(std::string_view)>;
  MdnsAnnouncer(std::vector<Service> services, Log log);
  ~MdnsAnnouncer();
  MdnsAnnouncer(const MdnsAnnouncer&) = delete;
  MdnsAnnouncer& operator=(const MdnsAnnouncer&) = delete;

 private:
  // A client of the daemon, announcing once the daemon runs; false when none
  // can be made.
  bool connect();
  // On the poll's thread, from Avahi's callbacks.
  void client_changed(AvahiClient* client, int state);
  void group_changed(AvahiEntryGroup* group, int state);
  void announce(AvahiClient* client);
  void rename_after_collision();

  std::vector<Service> services_;
  Log log_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool warned_ = false;
};

}  // namespace discovery
