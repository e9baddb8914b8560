/*
 * Publishes a list of services through avahi-daemon and keeps them published while daemons and
 * names change. The constructor makes the poll and a client, then starts the poll's thread; after
 * that the work is done in Avahi's callbacks on that thread. A running client leads to announce,
 * which fills and commits one entry group; a name collision leads to a rename and another
 * announce, a lost daemon to a new client.
 */
#include "mdns_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace discovery {
namespace {

std::string why(AvahiClient* client) { return avahi_strerror(avahi_client_errno(client)); }

}  // namespace

MdnsAnnouncer::MdnsAnnouncer(std::vector<Service> services, Log log)
    : services_(std::move(services)), log_(std::move(log)) {
  poll_ = avahi_threaded_poll_new();
  if (!poll_) {
    if (log_) log_("mdns: cannot start Avahi's event loop: the instruments are not announced");
    return;
  }
  // The thread starts after the client is made, so connect needs no poll lock here.
  if (connect()) avahi_threaded_poll_start(poll_);
}

bool MdnsAnnouncer::connect() {
  int failure = 0;
  // NO_FAIL: without a daemon the client waits for one rather than failing.
  client_ = avahi_client_new(
      avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* client, AvahiClientState state, void* self) {
        // Avahi may call this before avahi_client_new returns, while client_ is still null, so the
        // client is handed on as an argument.
        static_cast<MdnsAnnouncer*>(self)->client_changed(client, state);
      },
      this, &failure);
  if (!client_ && log_) {
    log_(std::string("mdns: ") + avahi_strerror(failure) + ": the instruments are not announced");
  }
  return client_ != nullptr;
}

MdnsAnnouncer::~MdnsAnnouncer() {
  if (!poll_) return;
  // With the thread stopped no callback can run while the client is freed; the poll goes last
  // because the client uses it.
  avahi_threaded_poll_stop(poll_);
  if (client_) avahi_client_free(client_);  // and its entry group: the names are withdrawn
  avahi_threaded_poll_free(poll_);
}

void MdnsAnnouncer::client_changed(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      announce(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host's own name is being settled: announce again once it is.
      if (group_) avahi_entry_group_reset(group_);
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (!warned_ && log_) {
        log_("mdns: no avahi-daemon runs: the instruments are announced once one does");
      }
      warned_ = true;
      break;
    // A failure reported from inside avahi_client_new comes before client_ is set, so the
    // comparison fails and it is logged without freeing the client.
    case AVAHI_CLIENT_FAILURE:
      // A daemon that went away (restarted, say) is waited for again: its
      // client, and the client's entry group, are of no use now.
      if (client == client_ && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        if (log_)
          log_("mdns: avahi-daemon went away: the instruments are announced once it is back");
        avahi_client_free(client_);
        client_ = nullptr;
        // Left set, the freed group would be reused by announce instead of a new one being made.
        group_ = nullptr;
        warned_ = true;
        connect();
      } else if (log_) {
        log_("mdns: Avahi failed: " + why(client) + ": the instruments are not announced");
      }
      break;
    default:
      break;
  }
}

void MdnsAnnouncer::group_changed(AvahiEntryGroup* group, int state) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    rename_after_collision();
    announce(avahi_entry_group_get_client(group));
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE && log_) {
    log_("mdns: announcing failed: " + why(avahi_entry_group_get_client(group)));
  } else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED && log_) {
    log_("mdns: announced " + std::to_string(services_.size()) + " services");
  }
}

// Renames every service, not just the one that collided, so that services sharing a name go on
// sharing it: "Scope" becomes "Scope #2" for each, then "Scope #3" after another collision.
void MdnsAnnouncer::rename_after_collision() {
  for (Service& service : services_) {
    char* other = avahi_alternative_service_name(service.name.c_str());
    service.name = other;
    avahi_free(other);
  }
}

void MdnsAnnouncer::announce(AvahiClient* client) {
  if (!group_) {
    group_ = avahi_entry_group_new(
        client,
        [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
          static_cast<MdnsAnnouncer*>(self)->group_changed(group, state);
        },
        this);
    if (!group_) {
      if (log_) log_("mdns: " + why(client) + ": the instruments are not announced");
      return;
    }
  }
  // Empties the group first, so that a repeated announce does not add the services twice.
  avahi_entry_group_reset(group_);
  for (const Service& service : services_) {
    AvahiStringList* txt = nullptr;
    for (const std::string& record : service.txt) txt = avahi_string_list_add(txt, record.c_str());
    const int added = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, service.name.c_str(),
        service.type.c_str(), nullptr, nullptr, service.port, txt);
    avahi_string_list_free(txt);
    // The nested call resets the group, which discards the services added so far under their old
    // names.
    if (added == AVAHI_ERR_COLLISION) {
      rename_after_collision();
      announce(client);
      return;
    }
    // The group stays uncommitted, so the services already added are not published either.
    if (added < 0) {
      if (log_) log_("mdns: cannot announce " + service.name + ": " + avahi_strerror(added));
      return;
    }
  }
  if (const int committed = avahi_entry_group_commit(group_); committed < 0 && log_) {
    log_(std::string("mdns: cannot announce: ") + avahi_strerror(committed));
  }
}

}  // namespace discovery
