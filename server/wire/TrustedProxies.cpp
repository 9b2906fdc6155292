#include "server/wire/TrustedProxies.h"

#include <algorithm>

#include "server/wire/HttpText.h"

namespace velmora::server::wire {

namespace {

namespace ip = boost::asio::ip;

// IPv4-mapped IPv6 addresses (a dual-stack socket's view of an IPv4 peer) as IPv4.
ip::address canonical(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::optional<ip::address> parseAddress(std::string_view text) {
  boost::system::error_code error;
  ip::address address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return canonical(address);
}

}  // namespace

TrustedProxies::TrustedProxies(std::vector<ip::address> fronts) {
  for (const ip::address& front : fronts) fronts_.push_back(canonical(front));
}

std::optional<TrustedProxies> TrustedProxies::parse(std::string_view list) {
  std::vector<ip::address> fronts;
  while (true) {
    const std::size_t comma = list.find(',');
    std::optional<ip::address> address = parseAddress(trimmedField(list.substr(0, comma)));
    if (!address) return std::nullopt;
    fronts.push_back(*address);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return TrustedProxies(std::move(fronts));
}

bool TrustedProxies::trusts(const ip::address& peer) const {
  if (fronts_.empty()) return false;
  return std::find(fronts_.begin(), fronts_.end(), canonical(peer)) != fronts_.end();
}

std::string TrustedProxies::sourceOf(const boost::beast::http::fields& fields, const Peer& peer) const {
  if (!peer.trusted) return peer.source;
  // The front appends its own entry last: to the last field when the client sent some, or as
  // a field of its own after them. Whatever comes before it is the client's to write.
  std::string_view last;
  bool found = false;
  for (auto range = fields.equal_range(kForwardedFor); range.first != range.second;
       ++range.first) {
    last = std::string_view(range.first->value().data(), range.first->value().size());
    found = true;
  }
  if (!found) return peer.source;
  const std::size_t comma = last.rfind(',');
  if (comma != std::string_view::npos) last.remove_prefix(comma + 1);
  std::optional<ip::address> client = parseAddress(trimmedField(last));
  return client ? sourceKey(*client) : peer.source;
}

std::string TrustedProxies::sourceKey(const ip::address& address) {
  const ip::address a = canonical(address);
  if (a.is_unspecified()) return {};
  if (a.is_v4() || a.is_loopback()) return a.to_string();
  ip::address_v6::bytes_type bytes = a.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
  return ip::make_address_v6(bytes).to_string() + "/64";
}

}  // namespace velmora::server::wire
