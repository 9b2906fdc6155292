#pragma once
// The bounds that keep one client from guessing passwords, filling the lobby or farming the
// score table, with the reasons for their numbers (the operator's guide lists them too). A
// source is the client's address as the wire gives it (see CommandRequest::source).

#include <cstdint>
#include <string_view>

namespace velmora::server::limits {

// Failed log-ins for one nickname from one source within a minute; past them that source is
// refused for that nickname until the minute has passed. Another source is not: a guesser
// cannot lock a player out of their own account.
constexpr int kLoginFailuresPerNickname = 10;
constexpr std::int64_t kLoginFailureWindowMs = 60'000;
// Failed log-ins from one source within ten minutes, whatever the nicknames: a school's or a
// café's players mistype far fewer, while a guesser going through nicknames gets 4,320 tries a
// day instead of a hundred a second.
constexpr int kLoginFailuresPerSource = 30;
constexpr std::int64_t kSourceFailureWindowMs = 10 * 60'000;
// Log-ins from one source within a minute, right or wrong: a class logging in together at the
// start of a lesson fits, and each try costs an argon2id hash (tens of milliseconds of a core),
// so one source holds about one core's twentieth at most.
constexpr int kLoginsPerSource = 60;
constexpr std::int64_t kLoginRateWindowMs = 60'000;
// Registrations from one source within an hour: a class registering together fits; a stock of
// accounts for playing oneself grows by 720 a day at most.
constexpr int kRegistrationsPerSource = 30;
constexpr std::int64_t kRegistrationWindowMs = 3'600'000;
// Open games listed in the lobby that one source has created: the lobby shows 50, so it takes
// ten sources to fill it, while players behind one address still have games of their own open
// for the others to join.
constexpr int kOpenGamesPerSource = 5;
// Results between the same two players that count within a day: an evening of games between
// friends counts, a stream of quick wins between two accounts of one client stops counting.
constexpr int kResultsPerPair = 20;
constexpr std::int64_t kPairWindowMs = 24 * 3'600'000;

// False for the sources that these bounds leave alone: none known (the rules called without a
// transport, by tests and tools) and this host's own loopback addresses (tools, benchmarks and
// tests on the server's machine; a front on the same host is named with --trusted-proxy, so
// that its clients' own addresses are the sources).
inline bool boundedSource(std::string_view source) {
  return !source.empty() && source.substr(0, 4) != "127." && source != "::1";
}

}  // namespace velmora::server::limits
