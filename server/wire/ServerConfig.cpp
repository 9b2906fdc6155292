#include "server/wire/ServerConfig.h"

#include <boost/asio/ip/address.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace velmora::server::wire {

namespace {

using Setter = std::function<std::optional<std::string>(ServerConfig&, const std::string&)>;

struct Flag {
  std::string name;         // without the leading dashes
  std::string placeholder;  // empty for a switch without a value
  std::string defaultText;
  std::string description;
  Setter set;
};

std::string environmentName(const std::string& flag) {
  std::string name = "VELMORA_";
  for (char c : flag) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<long long> parseInteger(const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "90", "90s", "15m", "12h", "30d".
std::optional<std::chrono::seconds> parseDuration(std::string text) {
  long long unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's': unit = 1; text.pop_back(); break;
      case 'm': unit = 60; text.pop_back(); break;
      case 'h': unit = 3600; text.pop_back(); break;
      case 'd': unit = 86400; text.pop_back(); break;
      default: break;
    }
  }
  std::optional<long long> count = parseInteger(text);
  if (!count || *count < 0 || *count > 10LL * 365 * 86400 / unit) return std::nullopt;
  return std::chrono::seconds(*count * unit);
}

Setter delaySetter(double Definitions::*field) {
  return [field](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
    std::optional<double> value = parseNumber(text);
    if (!value || *value <= 0 || *value > 3600) return "expects a number of seconds above 0 and at most 3600";
    config.definitions.*field = *value;
    return std::nullopt;
  };
}

Setter limitSetter(int Definitions::*field) {
  return [field](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
    std::optional<long long> value = parseInteger(text);
    if (!value || *value < 1 || *value > 1000000) return "expects a whole number of timer ticks from 1 to 1000000";
    config.definitions.*field = static_cast<int>(*value);
    return std::nullopt;
  };
}

Setter durationSetter(std::chrono::seconds ServerConfig::*field, std::chrono::seconds minimum) {
  return [field, minimum](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
    std::optional<std::chrono::seconds> value = parseDuration(text);
    if (!value || *value < minimum) {
      return "expects a duration of at least " + std::to_string(minimum.count()) +
             " s: a whole number with an optional unit s, m, h or d (\"90\", \"15m\", \"30d\")";
    }
    config.*field = *value;
    return std::nullopt;
  };
}

// A count from low to high.
Setter countSetter(std::size_t ServerConfig::*field, long long low, long long high) {
  return [field, low, high](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
    std::optional<long long> value = parseInteger(text);
    if (!value || *value < low || *value > high) {
      return "expects a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    config.*field = static_cast<std::size_t>(*value);
    return std::nullopt;
  };
}

// A path that must not be empty; what it names is checked where it is opened.
Setter pathSetter(std::string ServerConfig::*field, const char* expected) {
  return [field, expected](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return expected;
    config.*field = text;
    return std::nullopt;
  };
}

std::optional<std::string> setListen(ServerConfig& config, const std::string& text) {
  const std::string expected = "expects ADDRESS:PORT with an IP address, for example 0.0.0.0:8080 or [::1]:8080";
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return expected;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return expected;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  boost::system::error_code error;
  boost::asio::ip::make_address(host, error);
  std::optional<long long> number = parseInteger(port);
  if (error || !number || *number < 0 || *number > 65535) return expected;
  config.listenAddress = host;
  config.listenPort = static_cast<std::uint16_t>(*number);
  return std::nullopt;
}

const std::vector<Flag>& flags() {
  static const std::vector<Flag> table = {
      {"listen", "ADDRESS:PORT", "0.0.0.0:8080",
       "address and port to serve HTTP on; port 0 picks a free port and logs it", setListen},
      {"threads", "N", "the number of cores",
       "worker threads (event loops); each answers requests and never waits on the database",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         std::optional<long long> value = parseInteger(text);
         if (!value || *value < 1 || *value > 1024) return "expects a whole number from 1 to 1024";
         config.threads = static_cast<unsigned>(*value);
         return std::nullopt;
       }},
      {"db", "PATH|URI", "$XDG_DATA_HOME/velmora-server/velmora.db",
       "the database: a SQLite file (created with its folder when absent), or a PostgreSQL "
       "connection URI, postgresql://USER:PASSWORD@HOST:PORT/DBNAME (a Unix socket as "
       "postgresql:///DBNAME?host=/run/postgresql), that several instances may share",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         if (text.empty()) return "expects a file path or a postgresql:// URI";
         config.dbPath = text;
         config.dbIsUri = text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
         return std::nullopt;
       }},
      {"db-pool-size", "N", "the worker threads plus 2",
       "PostgreSQL connections this instance opens at most; a request that finds them all busy "
       "for 2 s is answered 503",
       countSetter(&ServerConfig::dbPoolSize, 1, 1000)},
      {"db-writers", "N", "4",
       "PostgreSQL writer threads, each with a connection of its own besides the pool, that run "
       "the writes in batches (a game's always on the same one)",
       countSetter(&ServerConfig::dbWriters, 1, 64)},
      {"db-view-lease", "MS", "1500",
       "PostgreSQL: how long this instance's lease on its views of running games in memory "
       "lasts, in milliseconds (one lease for all of them, renewed while the instance runs); a "
       "write on another instance waits up to this long plus 200 ms for the holder to let its "
       "view go. 0 reads every poll from the database",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         std::optional<long long> value = parseInteger(text);
         // The wait, margin included, stays under the writers' 2 s bound.
         if (!value || *value < 0 || *value > 1700) return "expects a whole number of milliseconds from 0 to 1700";
         config.dbViewLease = std::chrono::milliseconds(*value);
         return std::nullopt;
       }},
      {"secret-file", "PATH", "the database path plus \".secret\" (required with a PostgreSQL URI)",
       "key that signs session tokens; generated with mode 0600 when absent. Servers sharing one "
       "database must share it",
       pathSetter(&ServerConfig::secretFile, "expects a file path")},
      {"web-root", "DIR", "none",
       "serve the files of DIR (the browser build of the client) at / on the same port, GET and "
       "HEAD only",
       pathSetter(&ServerConfig::webRoot, "expects a folder")},
      {"tls-cert", "FILE", "none",
       "serve HTTPS instead of HTTP on the same port with this PEM certificate (then any "
       "intermediates); needs --tls-key",
       pathSetter(&ServerConfig::tlsCert, "expects a file")},
      {"tls-key", "FILE", "none",
       "the PEM private key of --tls-cert, without a passphrase; keep it readable by the server "
       "alone",
       pathSetter(&ServerConfig::tlsKey, "expects a file")},
      {"trusted-proxy", "ADDRESS[,ADDRESS...]", "none",
       "the IP addresses of the fronts (load balancers) in front of the server: from them, a game "
       "request's client is the last address of X-Forwarded-For; from any other peer the header "
       "is ignored. The per-address bounds count that client",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         std::optional<TrustedProxies> fronts = TrustedProxies::parse(text);
         if (!fronts) return "expects IP addresses separated by commas, for example 10.0.0.2,10.0.0.3";
         config.trustedProxies = std::move(*fronts);
         return std::nullopt;
       }},
      {"delay-load-opponent-list", "SECONDS", "2.0", "clients' lobby reload interval",
       delaySetter(&Definitions::delayLoadOpponentList)},
      {"delay-state-waiting-opponent", "SECONDS", "0.1 while polls are held (--poll-hold), else 2.0",
       "clients' game-state poll interval: the pause between a poll's answer and the next poll",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         config.delayStateWaitingOpponentSet = true;
         return delaySetter(&Definitions::delayStateWaitingOpponent)(config, text);
       }},
      {"delay-4-my-timer", "SECONDS", "1.0", "tick of a player's own move timer",
       delaySetter(&Definitions::delay4MyTimer)},
      {"delay-4-opponent-timer", "SECONDS", "1.0", "tick of the opponent's move timer",
       delaySetter(&Definitions::delay4OpponentTimer)},
      {"my-timer-limit", "TICKS", "10", "ticks a player has for a move",
       limitSetter(&Definitions::myTimerLimit)},
      {"opponent-timer-limit", "TICKS", "15",
       "ticks the waiting player grants the opponent; the server cancels a game whose player to "
       "move "
       "stays silent for this time plus one second",
       limitSetter(&Definitions::opponentTimerLimit)},
      {"lobby-liveness", "DURATION", "30",
       "an open game whose creator has not polled for this long leaves the lobby",
       durationSetter(&ServerConfig::lobbyLiveness, std::chrono::seconds(1))},
      {"token-lifetime", "DURATION", "30d", "how long a session token stays valid",
       durationSetter(&ServerConfig::tokenLifetime, std::chrono::seconds(1))},
      {"read-timeout", "DURATION", "30",
       "an idle keep-alive connection, or one that sends a request too slowly, is closed after "
       "this long",
       durationSetter(&ServerConfig::readTimeout, std::chrono::seconds(1))},
      {"shutdown-grace", "DURATION", "10",
       "on SIGTERM or SIGINT, how long requests already being received may take to finish",
       durationSetter(&ServerConfig::shutdownGrace, std::chrono::seconds(0))},
      {"max-connections", "N", "the open-file limit less a reserve",
       "connections held open at most; a new one beyond closes the longest idle keep-alive "
       "connection",
       countSetter(&ServerConfig::maxConnections, 1, 100000000)},
      {"poll-hold", "MS", "3000",
       "a poll of a game whose answer the device already has waits up to this many milliseconds "
       "for the game to change, then answers; 0 answers every poll at once. Off on a SQLite "
       "database with --poll-cache off, and on PostgreSQL with --db-view-lease 0",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         std::optional<long long> value = parseInteger(text);
         // Well inside the client's 5 s read time-out, with room for the answer's way back.
         if (!value || *value < 0 || *value > 4000) return "expects a whole number of milliseconds from 0 to 4000";
         config.pollHold = std::chrono::milliseconds(*value);
         return std::nullopt;
       }},
      {"poll-cache", "on|off", "on",
       "answer polls of live games from memory; the server then keeps the database to itself "
       "(servers that share one SQLite database run with off)",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         if (text == "on" || text == "1" || text == "true" || text == "yes") {
           config.pollCache = true;
         } else if (text == "off" || text == "0" || text == "false" || text == "no") {
           config.pollCache = false;
         } else {
           return "expects on or off";
         }
         return std::nullopt;
       }},
      {"log-level", "LEVEL", "info", "error, warn, info (one line per game request) or debug",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         if (!parseLogLevel(text, config.logLevel)) return "expects error, warn, info or debug";
         return std::nullopt;
       }},
      {"quiet", "", "off", "the same as --log-level warn",
       [](ServerConfig& config, const std::string& text) -> std::optional<std::string> {
         if (text == "1" || text == "true" || text == "yes" || text == "on") {
           config.logLevel = LogLevel::warn;
         } else if (!(text == "0" || text == "false" || text == "no" || text == "off" || text.empty())) {
           return "expects 1, true, yes or on (0, false, no, off to keep the log level)";
         }
         return std::nullopt;
       }},
  };
  return table;
}

const Flag* findFlag(const std::string& name) {
  for (const Flag& flag : flags()) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

ConfigOutcome fail(std::string message) {
  ConfigOutcome outcome;
  outcome.kind = ConfigOutcome::Kind::error;
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

ConfigOutcome parseServerConfig(const std::vector<std::string>& args, const EnvironmentLookup& environment) {
  ConfigOutcome outcome;
  ServerConfig& config = outcome.config;
  unsigned cores = std::thread::hardware_concurrency();
  config.threads = cores == 0 ? 1 : cores;

  // Environment first, so that a flag given on the command line wins.
  for (const Flag& flag : flags()) {
    std::string variable = environmentName(flag.name);
    const char* value = environment(variable.c_str());
    if (value == nullptr) continue;
    if (std::optional<std::string> error = flag.set(config, value)) {
      return fail(variable + "=\"" + value + "\": --" + flag.name + " " + *error + ".");
    }
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      outcome.kind = ConfigOutcome::Kind::help;
      return outcome;
    }
    if (arg.rfind("--", 0) != 0) return fail("unexpected argument \"" + arg + "\" (see --help).");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* flag = findFlag(name);
    if (flag == nullptr) return fail("unknown flag --" + name + " (see --help).");
    if (flag->placeholder.empty()) {
      if (!value) value = "1";
    } else if (!value) {
      if (i + 1 >= args.size()) return fail("--" + name + " needs a value: " + flag->placeholder + ".");
      value = args[++i];
    }
    if (std::optional<std::string> error = flag->set(config, *value)) {
      return fail("--" + name + " \"" + *value + "\": " + *error + ".");
    }
  }

  if (config.tlsCert.empty() != config.tlsKey.empty()) {
    return fail(config.tlsCert.empty() ? "--tls-key needs --tls-cert (VELMORA_TLS_CERT) too."
                                       : "--tls-cert needs --tls-key (VELMORA_TLS_KEY) too.");
  }
  if (config.dbPath.empty()) {
    const char* dataHome = environment("XDG_DATA_HOME");
    const char* home = environment("HOME");
    std::string folder;
    if (dataHome != nullptr && dataHome[0] == '/') {
      folder = std::string(dataHome) + "/velmora-server";
    } else if (home != nullptr && home[0] != '\0') {
      folder = std::string(home) + "/.local/share/velmora-server";
    } else {
      return fail("neither XDG_DATA_HOME nor HOME is set: choose the database with --db PATH.");
    }
    config.dbPath = folder + "/velmora.db";
  }
  if (config.secretFile.empty()) {
    if (config.dbIsUri) {
      return fail(
          "with a PostgreSQL --db, name the secret file that every instance shares with "
          "--secret-file PATH.");
    }
    config.secretFile = config.dbPath + ".secret";
  }
  if (config.dbPoolSize == 0) config.dbPoolSize = config.threads + 2;
  // A poll may wait only where every change of its game reaches this server: with the poll
  // cache (the file is this server's alone), or with views in memory on PostgreSQL.
  if ((!config.dbIsUri && !config.pollCache) || (config.dbIsUri && config.dbViewLease.count() == 0)) {
    config.pollHold = std::chrono::milliseconds(0);
  }
  // Held, a waiting device's poll is answered when the game changes, so its next one may
  // follow the answer at once; answered at once, it repeats every two seconds, as it always did.
  if (!config.delayStateWaitingOpponentSet) {
    config.definitions.delayStateWaitingOpponent = config.pollHold.count() > 0 ? 0.1 : 2.0;
  }
  return outcome;
}

std::string helpText() {
  std::ostringstream out;
  out << "Usage: velmora-server [FLAGS]\n"
         "The Velmora game server: HTTP on GET /QuorvixServer/hola.data, /healthz and /metrics\n"
         "(and the files of --web-root at / when given); HTTPS with --tls-cert and --tls-key.\n"
         "Every flag can also be set through the environment variable shown beside it; a flag\n"
         "on the command line wins. SIGTERM or SIGINT stops the server cleanly.\n\n"
         "Flags:\n";
  for (const Flag& flag : flags()) {
    std::string head = "  --" + flag.name + (flag.placeholder.empty() ? "" : " " + flag.placeholder);
    out << head << "\n      " << flag.description << ".\n      default: " << flag.defaultText
        << "; environment: " << environmentName(flag.name) << "\n";
  }
  out << "  --help\n      print this text and exit.\n";
  return out.str();
}

}  // namespace velmora::server::wire
