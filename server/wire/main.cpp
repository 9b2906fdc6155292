// velmora-server: reads its configuration, opens the store, serves HTTP until SIGTERM or
// SIGINT, then closes the store. Exit status: 0 after a clean stop, 1 when it cannot start,
// 2 for a bad flag or environment value.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "server/core/store/postgres/PostgresStore.h"
#include "server/core/SecretFile.h"
#include "server/core/Service.h"
#include "server/core/store/sqlite/SqliteStore.h"
#include "server/core/Store.h"
#include "server/wire/HttpServer.h"
#include "server/wire/Logger.h"
#include "server/wire/Metrics.h"
#include "server/wire/OpenFileLimit.h"
#include "server/wire/RequestHandler.h"
#include "server/wire/ServerConfig.h"
#include "server/wire/StaticFiles.h"
#include "server/wire/TlsContext.h"

namespace {

using namespace velmora::server;
using namespace velmora::server::wire;

// Creates the folder that holds path; a folder made here is private to the user, since it may
// hold the token secret.
void ensureParentFolder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty() || std::filesystem::exists(folder)) return;
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// A database file left readable by others (made under a looser umask, or by an older
// server) is made the user's alone, with the log and index files beside it: it holds the
// players' password hashes and e-mail addresses. Files of another user are left as they are.
void restrictDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::chmod(file.c_str(), status.st_mode & S_IRWXU);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the server creates (the database, its log and index files, the lock, the
  // secret) is for its own user alone, whatever umask it was started with.
  ::umask(S_IRWXG | S_IRWXO);
  std::vector<std::string> args(argv + 1, argv + argc);
  ConfigOutcome parsed = parseServerConfig(args, [](const char* name) { return std::getenv(name); });
  if (parsed.kind == ConfigOutcome::Kind::help) {
    std::cout << helpText();
    return 0;
  }
  if (parsed.kind == ConfigOutcome::Kind::error) {
    std::cerr << "velmora-server: " << parsed.message << "\n";
    return 2;
  }
  const ServerConfig& config = parsed.config;
  Logger logger(config.logLevel);

  // Only the redacted form of a URI reaches the log: it may carry a password.
  const std::string storeName =
      config.dbIsUri ? PostgresStore::redacted(config.dbPath) : config.dbPath;
  std::unique_ptr<Service> service;
  try {
    if (!config.dbIsUri) {
      ensureParentFolder(config.dbPath);
      restrictDatabaseFiles(config.dbPath);
    }
    ensureParentFolder(config.secretFile);
    ServiceConfig serviceConfig;
    serviceConfig.definitions = config.definitions;
    serviceConfig.tokenSecret = loadOrCreateSecret(config.secretFile);
    serviceConfig.tokenLifetime = config.tokenLifetime;
    serviceConfig.lobbyLiveness = config.lobbyLiveness;
    serviceConfig.pollHold = config.pollHold;
    if (config.dbIsUri) {
      PostgresStore::Options storeOptions;
      storeOptions.uri = config.dbPath;
      storeOptions.poolSize = config.dbPoolSize;
      storeOptions.viewLease = config.dbViewLease;
      storeOptions.writers = config.dbWriters;
      auto store = std::make_unique<PostgresStore>(storeOptions);
      // Every instance of a fleet decides deadlines, abandonment and lobby liveness on the
      // database's clock, so that the verdict does not depend on which instance decides.
      PostgresStore* database = store.get();
      Clock clock = [database] {
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(database->databaseNowMs()));
      };
      service =
          std::make_unique<Service>(std::move(store), std::move(serviceConfig), std::move(clock));
    } else {
      // The poll cache belongs to one process that writes the file alone; on PostgreSQL, where
      // several instances share the database, a game's view is kept in memory only while the
      // game's row names this instance as its holder and the instance's lease lasts (see
      // PostgresStore).
      service = std::make_unique<Service>(
          std::make_unique<SqliteStore>(config.dbPath, SqliteStoreOptions{config.pollCache}),
          std::move(serviceConfig));
    }
  } catch (const std::exception& error) {
    logger.error(std::string("cannot open the store: ") + error.what());
    return 1;
  }
  logger.always("store open: " + storeName +
                (config.dbIsUri
                     ? " with at most " + std::to_string(config.dbPoolSize) + " connection(s)"
                     : ""));

  std::unique_ptr<StaticFiles> webRoot;
  if (!config.webRoot.empty()) {
    try {
      webRoot = std::make_unique<StaticFiles>(config.webRoot);
    } catch (const std::exception& error) {
      logger.error(std::string("cannot serve files: ") + error.what());
      return 1;
    }
    logger.always("serving the files of " + config.webRoot + " at /");
  }

  std::shared_ptr<boost::asio::ssl::context> tls;
  if (!config.tlsCert.empty()) {
    try {
      tls = makeServerTlsContext({config.tlsCert, config.tlsKey});
    } catch (const std::exception& error) {
      logger.error(std::string("cannot serve HTTPS: ") + error.what());
      return 1;
    }
    TlsSummary certificate = describeCertificate(*tls);
    std::string line = "HTTPS with the certificate " + certificate.subject + ", valid until " +
                       certificate.notAfter;
    if (certificate.expired) {
      logger.warn(line + ": it has expired, so clients will refuse it");
    } else {
      logger.always(line);
    }
  }

  int status = 0;
  {
    Metrics metrics;
    HttpServerOptions options;
    options.address = config.listenAddress;
    options.port = config.listenPort;
    options.threads = config.threads;
    options.readTimeout = config.readTimeout;
    options.shutdownGrace = config.shutdownGrace;
    options.tls = tls;
    // A stop answers the held polls at once, rather than wait for their games or their time.
    options.onStop = [&service] { service->releaseHeldPolls(); };
    // Log-ins and registrations spend a while hashing their passwords, on threads of their own
    // beside the event loops, on either store; the timed rules run there too.
    options.storeThreads = std::max(4u, 2 * config.threads);
    // Every connection is a descriptor: the usual soft limit would stop the server at a few
    // hundred clients, so it is raised to the hard limit, and connections are bounded below it.
    const OpenFileLimit fileLimit = raiseOpenFileLimit();
    options.maxConnections = config.maxConnections > 0
                                 ? config.maxConnections
                                 : connectionsWithin(fileLimit, config.threads);
    RequestHandler handler(*service, metrics, logger, options.targetLimit, webRoot.get(), tls != nullptr);
    handler.trustProxies(config.trustedProxies);
    HttpServer server(options, handler, logger, [&service] { service->queueMaintenance(); });
    try {
      std::string bound = server.listen();
      logger.always("listening on " + bound + (tls ? " (HTTPS)" : "") + " with " + std::to_string(config.threads) +
                    " worker thread(s), open-file limit " + std::to_string(fileLimit.soft) +
                    " (hard " + std::to_string(fileLimit.hard) + "), at most " +
                    std::to_string(options.maxConnections) + " connections");
      server.run();
    } catch (const std::exception& error) {
      logger.error(error.what());
      status = 1;
    }
  }
  service.reset();  // closes the store after the last request has been answered
  if (status == 0) logger.always("stopped; store closed");
  return status;
}
