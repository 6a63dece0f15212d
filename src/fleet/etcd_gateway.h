// etcd_gateway.h - one client of etcd's v3 JSON gateway: POSTs of JSON to
// the cluster's members over HTTPS with a client certificate (libcurl), each
// bounded by the client's deadline, moving on to the next member when one
// cannot be reached.  Every request the fleet sends is idempotent (an
// attempt's key is made once by the caller), so a request that may have
// reached a member before its answer was lost can be sent again safely.
#ifndef ORVEX_FLEET_ETCD_GATEWAY_H
#define ORVEX_FLEET_ETCD_GATEWAY_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvex::fleet {

struct TlsFiles {
    std::string ca, cert, key;
};

// The answer of one request: the JSON body of a 200, or why there is none.
struct Reply {
    bool ok = false;
    nlohmann::json body;
    std::string endpoint; // the member last asked
    std::string why;      // !ok: the transport's error, the HTTP status or etcd's message
};

class Gateway {
public:
    // An empty `why` after the call when the client can be used.  The
    // first request goes to the endpoint `first` (modulo their number), so
    // that the hosts of a fleet spread over the members.
    Gateway(std::vector<std::string> endpoints, TlsFiles tls, size_t first, std::string &why);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Later requests end `milliseconds` from now at the latest.
    void arm(long milliseconds);
    // POSTs `request` to `path` (e.g. "/v3/kv/txn") at the members in turn,
    // from the last one that answered, until one answers or the deadline.
    Reply post(const char *path, const nlohmann::json &request);

private:
    struct Curl;
    std::unique_ptr<Curl> curl_;
    std::vector<std::string> endpoints_;
    TlsFiles tls_;
    size_t current_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

// etcd's keys and values travel as base64 in the gateway's JSON.
std::string base64(const std::string &bytes);
std::string unbase64(const std::string &text);
// The end of the range of every key that starts with `prefix`.
std::string prefix_end(std::string prefix);
// An int64 of the gateway's JSON (a string there, absent when 0).
long long int64_of(const nlohmann::json &object, const char *name);

} // namespace orvex::fleet

#endif
