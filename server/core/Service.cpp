#include "server/core/Service.h"

#include <fstream>
#include <stdexcept>

#include "server/core/Store.h"

namespace velmora::server {

struct Service::Impl {
  std::unique_ptr<Store> store;
  ServiceConfig config;
  Clock clock;
};

Service::Service(std::unique_ptr<Store> store, ServiceConfig config, Clock clock)
    : impl_(std::make_unique<Impl>()) {
  impl_->store = std::move(store);
  impl_->config = std::move(config);
  impl_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

Service::~Service() = default;

CommandResponse Service::handle(const CommandRequest&) {
  CommandResponse response;
  response.status = 400;
  response.outcome = "bad_request";
  response.body = R"({"error_message":"Unknown command."})";
  return response;
}

bool Service::healthy() { return impl_->store && impl_->store->ping(); }
Gauges Service::gauges() { return {}; }
void Service::maintain() {}

namespace {
class NullStore final : public Store {
 public:
  bool ping() override { return true; }
};
}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string&) { return std::make_unique<NullStore>(); }

std::string loadOrCreateSecret(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read the token secret");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::server
