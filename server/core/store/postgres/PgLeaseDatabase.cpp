#include "server/core/store/postgres/PgLeaseDatabase.h"

#include "server/core/store/postgres/PgConnection.h"

namespace velmora::server {

namespace {

// The database's now, in milliseconds since the Unix epoch: the clock every lease is kept on.
#define VELMORA_PG_LEASE_NOW "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::bigint"

// A holder whose lease ended this long ago is forgotten (with what was sent to it) by the next
// instance that takes a lease.
constexpr std::int64_t kForgetHolderMs = 3600 * 1000;

std::string bigintArray(const std::vector<std::int64_t>& values) {
  std::string text = "{";
  for (std::int64_t v : values) text += (text.size() > 1 ? "," : "") + std::to_string(v);
  return text + '}';
}

}  // namespace

PgLeaseDatabase::PgLeaseDatabase(std::function<std::unique_ptr<PgConnection>()> connect)
    : connect_(std::move(connect)) {}

PgLeaseDatabase::~PgLeaseDatabase() = default;

void PgLeaseDatabase::with(const std::function<void(PgConnection&)>& work) {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->unusable()) connection_.reset();
  if (!connection_) connection_ = connect_();
  try {
    work(*connection_);
  } catch (...) {
    if (connection_->unusable()) connection_.reset();
    throw;
  }
}

void PgLeaseDatabase::registerHolder(const std::string& holder, std::int64_t leaseMs) {
  with([&](PgConnection& c) {
    c.run("WITH gone AS (DELETE FROM view_holders WHERE until < " VELMORA_PG_LEASE_NOW
          " - $3 AND holder <> $1 RETURNING holder), "
          "done AS (DELETE FROM view_revocations WHERE holder = $1 OR holder IN (SELECT holder "
          "FROM gone)) "
          "INSERT INTO view_holders (holder, until) VALUES ($1, " VELMORA_PG_LEASE_NOW
          " + $2) "
          "ON CONFLICT (holder) DO UPDATE SET until = EXCLUDED.until",
          PgValues().add(holder).add(leaseMs).add(kForgetHolderMs));
  });
}

std::optional<std::vector<ViewLeases::Revocation>> PgLeaseDatabase::renew(const std::string& holder,
                                                                          std::int64_t leaseMs) {
  std::optional<std::vector<ViewLeases::Revocation>> out;
  with([&](PgConnection& c) {
    // One statement: the renewal, only while the lease has not run out, and the revocations
    // sent before it (a row with id 0 says the lease was renewed).
    PgResult q = c.run("WITH h AS (UPDATE view_holders SET until = " VELMORA_PG_LEASE_NOW
                       " + $2 WHERE holder = $1 "
                       "AND until >= " VELMORA_PG_LEASE_NOW
                       " RETURNING 1) "
                       "SELECT r.id, r.game_id FROM view_revocations r, h WHERE r.holder = $1 "
                       "UNION ALL SELECT 0, 0 FROM h",
                       PgValues().add(holder).add(leaseMs));
    out.reset();
    std::vector<ViewLeases::Revocation> revocations;
    bool renewed = false;
    for (int i = 0; i < q.rows(); ++i) {
      if (q.int64(i, 0) == 0) {
        renewed = true;
        continue;
      }
      revocations.push_back({q.int64(i, 0), q.int64(i, 1)});
    }
    if (renewed) out = std::move(revocations);
  });
  return out;
}

void PgLeaseDatabase::forget(const std::vector<std::int64_t>& revocations) {
  with([&](PgConnection& c) {
    c.run("DELETE FROM view_revocations WHERE id = ANY($1::bigint[])",
          PgValues().add(bigintArray(revocations)));
  });
}

std::optional<std::int64_t> PgLeaseDatabase::revoke(const std::string& holder, std::int64_t game) {
  std::optional<std::int64_t> revocation;
  with([&](PgConnection& c) {
    PgResult q = c.run(
        "WITH h AS (SELECT 1 FROM view_holders WHERE holder = $1 AND until >= " VELMORA_PG_LEASE_NOW
        "), "
        "r AS (INSERT INTO view_revocations (holder, game_id) SELECT $1, $2 FROM h RETURNING id) "
        "SELECT id FROM r",
        PgValues().add(holder).add(game));
    revocation.reset();
    if (q.rows() > 0) revocation = q.int64(0, 0);
  });
  return revocation;
}

bool PgLeaseDatabase::expired(const std::string& holder) {
  bool gone = false;
  with([&](PgConnection& c) {
    gone = !c.run(
                 "SELECT EXISTS (SELECT 1 FROM view_holders WHERE holder = $1 AND until "
                 ">= " VELMORA_PG_LEASE_NOW ")",
                 PgValues().add(holder))
                .boolean(0, 0);
  });
  return gone;
}

bool PgLeaseDatabase::revocationGone(std::int64_t id) {
  bool gone = false;
  with([&](PgConnection& c) {
    gone =
        !c.run("SELECT EXISTS (SELECT 1 FROM view_revocations WHERE id = $1)", PgValues().add(id))
             .boolean(0, 0);
  });
  return gone;
}

void PgLeaseDatabase::endHolder(const std::string& holder) {
  with([&](PgConnection& c) {
    c.run(
        "WITH done AS (DELETE FROM view_revocations WHERE holder = $1) DELETE FROM view_holders "
        "WHERE holder = $1",
        PgValues().add(holder));
  });
}

}  // namespace velmora::server
