#pragma once
// The address a request comes from, as the rules count it (CommandRequest::source): the
// connection's peer, or, when the peer is one of the fronts named with --trusted-proxy, the
// address that front appended to X-Forwarded-For. From any other peer the header is ignored,
// since a client may send one of its own.

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::wire {

// A connection's peer as sourceOf counts it, worked out once when the connection opens: the
// peer stays the same for the connection's life, and so do its key and whether it is a front.
struct Peer {
  std::string source;    // sourceKey of its address; empty when none is known
  bool trusted = false;  // one of the fronts: its X-Forwarded-For names the client
};

class TrustedProxies {
 public:
  static constexpr boost::beast::string_view kForwardedFor{"X-Forwarded-For"};

  TrustedProxies() = default;
  explicit TrustedProxies(std::vector<boost::asio::ip::address> fronts);

  // "ADDRESS[,ADDRESS...]" of IP addresses, v4 or v6; nothing when one is not an address.
  static std::optional<TrustedProxies> parse(std::string_view list);

  bool trusts(const boost::asio::ip::address& peer) const;
  // The peer of a connection from address (unspecified: none known, as for a request handed
  // over without a connection).
  Peer peer(const boost::asio::ip::address& address) const {
    return {sourceKey(address), trusts(address)};
  }
  // The source of a request with these header fields that came from peer.
  std::string sourceOf(const boost::beast::http::fields& fields, const Peer& peer) const;
  // How the rules name an address: IPv4 (an IPv4-mapped IPv6 address too) in dotted form,
  // IPv6's loopback as "::1", any other IPv6 address as its /64 network ("2001:db8:1:2::/64"),
  // since one client holds a whole /64; empty for the unspecified address.
  static std::string sourceKey(const boost::asio::ip::address& address);

 private:
  std::vector<boost::asio::ip::address> fronts_;  // as sourceKey's canonical form compares them
};

}  // namespace velmora::server::wire
