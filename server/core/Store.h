#pragma once
// Persistence for the game server, behind an interface so the rules never see SQL.
// Fleshed out below; this first version only carries what the service needs to link.

#include <memory>
#include <string>

namespace velmora::server {

class Store {
 public:
  virtual ~Store() = default;
  virtual bool ping() = 0;
};

}  // namespace velmora::server
