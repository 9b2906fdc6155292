#pragma once
// The game's commands in one table. Each row names a command as the client sends it, says how
// it is executed, which parameters it needs and of what form, whether it names a game, and
// which handler answers it. The wire looks a request up here by the command name the envelope
// decoded (never by the raw request text), and runs it on the executor its row names.

#include <cstddef>
#include <span>
#include <string_view>

#include "server/core/Params.h"
#include "server/core/Service.h"

namespace velmora::server {

struct ServiceState;
struct Step;

enum class Execution {
  loop,   // answered on the connection's event loop, from memory or one read
  write,  // checked on the event loop, then a unit of work through the store, answered once durable
  slow,   // spends tens of milliseconds on the password hash: run on the hashing pool
};

// "loop", "write" or "slow", for the log, the metrics and the tests.
std::string_view executionName(Execution execution);

using CommandHandler = Step (*)(ServiceState& state, const CommandRequest& request, const Params& params);

struct CommandRow {
  std::string_view name;
  Execution execution;
  std::span<const ParamRule> params;  // checked in this order before the handler runs
  const char* gameParam;              // the parameter naming the game it concerns, or null
  CommandHandler handler;
};

// How many commands the table holds (for those who keep something per command, such as the
// metrics' counters, in arrays of a fixed size).
inline constexpr std::size_t kCommandCount = 13;

// Every command, in the order of the client's flow.
std::span<const CommandRow> commandTable();

// The row of a decoded command name; null for a name that is not a command.
const CommandRow* findCommand(std::string_view name);

}  // namespace velmora::server
