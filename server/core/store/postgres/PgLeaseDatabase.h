#pragma once
// The statements of the view leases (ViewLeases::Database) on one PostgreSQL connection of their
// own, outside the store's pool: the renewer has one, and the writers share another for their
// revocations and their waits, so that neither a busy pool nor a pool that cannot connect fails
// a renewal or holds a batch. Every time in the statements is the database's own clock.
// One statement at a time (a mutex); a connection that fails is made anew for the next one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/core/store/postgres/ViewLeases.h"

namespace velmora::server {

class PgConnection;

class PgLeaseDatabase final : public ViewLeases::Database {
 public:
  // connect makes a new connection (throws StoreError); it outlives this.
  explicit PgLeaseDatabase(std::function<std::unique_ptr<PgConnection>()> connect);
  ~PgLeaseDatabase() override;
  PgLeaseDatabase(const PgLeaseDatabase&) = delete;
  PgLeaseDatabase& operator=(const PgLeaseDatabase&) = delete;

  void registerHolder(const std::string& holder, std::int64_t leaseMs) override;
  std::optional<std::vector<ViewLeases::Revocation>> renew(const std::string& holder,
                                                           std::int64_t leaseMs) override;
  void forget(const std::vector<std::int64_t>& revocations) override;
  std::optional<std::int64_t> revoke(const std::string& holder, std::int64_t game) override;
  bool expired(const std::string& holder) override;
  bool revocationGone(std::int64_t id) override;
  // Ends holder's lease now and deletes what was sent to it (a store that stops cleanly).
  void endHolder(const std::string& holder);

 private:
  // Runs work on the connection, made first when there is none or it failed.
  void with(const std::function<void(PgConnection&)>& work);

  std::function<std::unique_ptr<PgConnection>()> connect_;
  std::mutex mutex_;
  std::unique_ptr<PgConnection> connection_;
};

}  // namespace velmora::server
