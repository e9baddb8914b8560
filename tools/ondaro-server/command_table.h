#pragma once
// The SCPI commands the server answers, each with the exports it calls: the
// one table that the executor runs, `ondaro-server --commands` prints and the
// manual page is held to.

#include <span>
#include <string_view>

namespace server {

class InstrumentSession;
struct Call;

struct CommandEntry {
  std::string_view header;   // "[SOURce:]ARBitrary:RELoad", a query ending in '?'
  std::string_view exports;  // the exports it calls; empty when it answers from the server's state
  std::string_view summary;
  void (InstrumentSession::*run)(Call&);
};

std::span<const CommandEntry> command_table();

}  // namespace server
