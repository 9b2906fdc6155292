#pragma once
// Everything an operator can set on velmora-server: each setting is a flag with an environment
// fallback (--db or VELMORA_DB; a flag wins over the environment). Parsing is a plain function
// over the arguments and an environment lookup, so it is tested without starting a server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/core/Service.h"
#include "server/wire/Logger.h"
#include "server/wire/TrustedProxies.h"

namespace velmora::server::wire {

struct ServerConfig {
  std::string listenAddress = "0.0.0.0";  // an IP address, v4 or v6
  std::uint16_t listenPort = 8080;        // 0: any free port, reported in the log
  unsigned threads = 1;                   // worker threads; the default is the number of cores
  std::string dbPath;  // a SQLite file, or a PostgreSQL connection URI (see dbIsUri)
  bool dbIsUri = false;
  std::size_t dbPoolSize = 0;  // PostgreSQL connections per instance; 0 until parsed
  std::size_t dbWriters = 4;  // PostgreSQL writer threads, each with a connection of its own
  // How long a lease on a running game's view in memory lasts on PostgreSQL; 0: no views.
  std::chrono::milliseconds dbViewLease{1500};
  std::string secretFile;
  Definitions definitions;
  std::chrono::seconds lobbyLiveness{30};
  std::chrono::seconds tokenLifetime{std::chrono::hours(24 * 30)};
  std::chrono::seconds readTimeout{30};  // an idle or slow connection is closed after this long
  std::chrono::seconds shutdownGrace{10};  // how long a stop waits for the requests in flight
  // Open connections at most; when a new one comes, the longest idle keep-alive connection is
  // closed. 0: as many as the open-file limit leaves room for.
  std::size_t maxConnections = 0;
  // Polls of live games answered from memory (SQLite only; see SqliteStoreOptions::viewCache).
  bool pollCache = true;
  // How long a poll whose answer the device already has waits for its game to change; 0: not
  // at all. Off whatever it says where the server cannot hear every change of its games (a
  // SQLite file shared with other servers, PostgreSQL without views in memory).
  std::chrono::milliseconds pollHold{3000};
  bool delayStateWaitingOpponentSet = false;  // else its default follows the hold
  LogLevel logLevel = LogLevel::info;
  std::string webRoot;  // empty: no files are served
  // HTTPS instead of plain HTTP on the same port when both are given (never one alone).
  std::string tlsCert;
  std::string tlsKey;
  // The fronts (load balancers) whose X-Forwarded-For names a request's client; none by
  // default: the header is never trusted.
  TrustedProxies trustedProxies;
};

struct ConfigOutcome {
  enum class Kind { run, help, error };
  Kind kind = Kind::run;
  ServerConfig config;  // filled when kind is run
  std::string message;  // the reason when kind is error
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// args excludes the program name. Flags take their value as "--flag VALUE" or "--flag=VALUE".
// The database path defaults to $XDG_DATA_HOME/velmora-server/velmora.db (else
// ~/.local/share/velmora-server/velmora.db) and the secret file to the database path plus
// ".secret" (a PostgreSQL URI has no such default: the fleet's instances must share one file,
// so it is named explicitly); the pool of PostgreSQL connections defaults to the number of
// worker threads plus two (maintenance and /metrics). The lookup supplies XDG_DATA_HOME and HOME as
// well as the VELMORA_ fallbacks.
ConfigOutcome parseServerConfig(const std::vector<std::string>& args, const EnvironmentLookup& environment);

// The text of --help: every flag, its environment variable, its default and what it does.
std::string helpText();

}  // namespace velmora::server::wire
