// fleet_client.cpp - the fleet's lock-out operations over etcd (the keys
// and their leases are drawn in fleet_abi.h), and the object's one exported
// table.  Each operation is one transaction of the gateway, or a lease's
// grant and then one transaction: an attempt is counted by putting its own
// key and counting the user's keys in the same transaction, never by a
// read and then a write, so parallel attempts on any hosts get distinct
// counts.
#include "etcd_gateway.h"
#include "fleet_abi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace orvex::fleet {

namespace {

using nlohmann::json;

// Gateway can be neither copied nor moved, so new_client builds it in place inside this aggregate;
// the order of the fields is the order of that initializer.
struct Client {
    Gateway gateway;
    std::string prefix;
    std::string host;
};

// Cuts text to fit and always ends it with a NUL when there is room for one: the 256-byte why
// takes at most 255 bytes of a longer message. It allocates nothing, so it can also report a
// failed allocation.
void copy_text(char *to, size_t size, std::string_view text)
{
    if (size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// A name that makes one key and one only: no '/', which would put it
// inside another user's range, and no control byte.
bool usable_name(const char *name)
{
    if (!name || !*name || std::strlen(name) > 256)
        return false;
    // Read as unsigned bytes, since with a signed char every byte from 0x80 up would be negative
    // and fall under the 0x20 test; as it is, UTF-8 names pass.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '/')
            return false;
    return true;
}

// For a request that was sent or tried: the reply brings the member last asked along with the
// reason. The state returned is 0, so a caller can test the result as a truth value.
int cannot_tell(orvex_fleet_answer *a, const Reply &reply)
{
    a->state = ORVEX_FLEET_CANNOT_TELL;
    copy_text(a->endpoint, sizeof a->endpoint, reply.endpoint);
    copy_text(a->why, sizeof a->why, reply.why);
    return a->state;
}

// For refusals made before a reply is at hand; endpoint stays as guarded cleared it, empty.
int cannot_tell(orvex_fleet_answer *a, const std::string &why)
{
    a->state = ORVEX_FLEET_CANNOT_TELL;
    copy_text(a->why, sizeof a->why, why);
    return a->state;
}

int told(orvex_fleet_answer *a, const Reply &reply)
{
    a->state = ORVEX_FLEET_OK;
    copy_text(a->endpoint, sizeof a->endpoint, reply.endpoint);
    a->why[0] = '\0';
    return a->state;
}

// The closing '/' keeps one user's range apart from another's: the range of ".../attempts/bob/"
// ends at ".../attempts/bob0" ('/' raised by one), so the keys of "bobby" fall outside it.
std::string attempts_prefix(const Client &c, const char *user) { return c.prefix + "/attempts/" + user + "/"; }
std::string lock_key(const Client &c, const char *user) { return c.prefix + "/lock/" + user; }
std::string copy_key(const Client &c, const char *user) { return c.prefix + "/copy/" + user + "/" + c.host; }

json put(const std::string &key, const std::string &value, long long lease)
{
    // Keys and values go as base64 and the lease as a decimal string, the JSON form of a 64-bit
    // integer. With lease 0 the field is left out, and the key stays until something deletes it.
    json p = {{"key", base64(key)}, {"value", base64(value)}};
    if (lease != 0)
        p["lease"] = std::to_string(lease);
    return {{"request_put", p}};
}

json count_range(const std::string &prefix)
{
    // With count_only the answer carries a number and no kvs, so its size does not grow with the
    // attempts.
    return {{"request_range", {{"key", base64(prefix)}, {"range_end", base64(prefix_end(prefix))}, {"count_only", true}}}};
}

// Without a range_end the request is for exactly this key; a missing key is no error but an answer
// without kvs, which has_kvs turns into false.
json get(const std::string &key) { return {{"request_range", {{"key", base64(key)}}}}; }

json delete_range(const std::string &prefix)
{
    return {{"request_delete_range", {{"key", base64(prefix)}, {"range_end", base64(prefix_end(prefix))}}}};
}

// One key only, unlike delete_range: a lock key has no closing '/', so deleting by prefix would
// take the lock of "bobby" along with that of "bob".
json delete_key(const std::string &key) { return {{"request_delete_range", {{"key", base64(key)}}}}; }

// The compare that holds while `key` does not exist.
json absent(const std::string &key)
{
    // etcd gives a key that does not exist the create revision 0, and a live key a greater one.
    return {{"key", base64(key)}, {"target", "CREATE"}, {"result", "EQUAL"}, {"create_revision", "0"}};
}

// The range answer at `index` of a transaction's answers.
const json &range_at(const json &body, size_t index)
{
    // Static because a reference to it is returned. The other return refers into the body passed
    // in, so the caller's Reply must outlive the result.
    static const json none = json::object();
    if (!body.contains("responses") || !body["responses"].is_array() || body["responses"].size() <= index)
        return none;
    // The index is the request's place in the transaction's list, puts and deletes included: in
    // op_count the put is 0, the count 1 and the lock 2. Reordering a list means changing the
    // indexes that read it.
    const json &r = body["responses"][index];
    if (r.contains("response_range"))
        return r["response_range"];
    return none;
}

bool has_kvs(const json &range)
{
    return range.contains("kvs") && range["kvs"].is_array() && !range["kvs"].empty();
}

// A missing key and an empty value both give an empty string; a caller that must tell them apart
// asks has_kvs first, as op_copy_state does.
std::string first_value(const json &range)
{
    if (!has_kvs(range))
        return {};
    const json &kv = range["kvs"][0];
    return kv.contains("value") && kv["value"].is_string() ? unbase64(kv["value"].get<std::string>()) : std::string();
}

// The gateway's JSON leaves out fields that are false, so a missing "succeeded" is the usual sign
// that the compare failed.
bool succeeded(const json &body) { return body.contains("succeeded") && body["succeeded"].is_boolean() && body["succeeded"].get<bool>(); }

// A lease of `seconds`, or 0 with the answer set to cannot tell.
long long grant(Client &c, long long seconds, orvex_fleet_answer *a)
{
    const Reply r = c.gateway.post("/v3/lease/grant", json{{"TTL", std::to_string(seconds)}});
    if (!r.ok) {
        cannot_tell(a, r);
        return 0;
    }
    // 0 serves as the failure mark here, which is why an answer without an ID must also set the
    // reason: callers return a->state at once on 0.
    const long long id = int64_of(r.body, "ID");
    if (id == 0) {
        // Copied so that the answer still names the member that gave the odd reply.
        Reply bad = r;
        bad.why = "the lease's grant gave no lease";
        cannot_tell(a, bad);
    }
    return id;
}

// ---- the operations ------------------------------------------------------

// The process's client: kept here, in the object that stays loaded, so that
// a PAM module unloaded and loaded again by each pam_end() and pam_start()
// of a long-lived program finds its client and connection again instead of
// leaving one behind each time.  A client opened by the parent of a fork is
// never used (nor closed: its connection is the parent's).
struct Cache {
    // Guards the three fields below while open and close look at them. The operations do not take
    // it, so it does not keep two calls of one client apart.
    std::mutex mutex;
    std::string key;
    pid_t pid = 0;
    Client *client = nullptr;
};

Cache &cache()
{
    static Cache *c = new Cache; // never destroyed: an exit must not race a call
    return *c;
}

std::string key_of(const orvex_fleet_conf *conf)
{
    std::string key;
    // Each part ends with a newline so that shifting text between neighbours changes the key:
    // "ab","c" and "a","bc" would otherwise join to the same string.
    for (const char *part : {conf->endpoints, conf->ca_file, conf->cert_file, conf->key_file, conf->prefix, conf->host})
        key += std::string(part ? part : "") + '\n';
    return key;
}

Client *new_client(const orvex_fleet_conf *conf, std::string &problem)
{
    std::vector<std::string> endpoints;
    std::string_view list = conf->endpoints ? conf->endpoints : "";
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (!one.empty() && one.back() == '/')
            one.remove_suffix(1);
        if (!one.empty())
            endpoints.emplace_back(one);
    }
    const std::string host = conf->host ? conf->host : "";
    // The hash of the host's name picks the first endpoint, so one host starts at the same member
    // each time while different hosts spread out. Gateway's constructor reports through problem,
    // which the checks below read.
    auto *c = new Client{Gateway(std::move(endpoints),
                                 TlsFiles{conf->ca_file ? conf->ca_file : "", conf->cert_file ? conf->cert_file : "",
                                          conf->key_file ? conf->key_file : ""},
                                 std::hash<std::string>{}(host), problem),
                         conf->prefix ? conf->prefix : "", host};
    // The host is a component of the copy keys and so follows the rule for user names; an empty
    // one is refused too. An earlier problem is kept rather than replaced.
    if (problem.empty() && !usable_name(c->host.c_str()))
        problem = "this host's name cannot make a key";
    if (!problem.empty()) {
        delete c;
        return nullptr;
    }
    return c;
}

orvex_fleet_client *op_open(const orvex_fleet_conf *conf, char *why, size_t why_size)
{
    try {
        if (!conf) {
            copy_text(why, why_size, "no configuration");
            return nullptr;
        }
        Cache &cached = cache();
        const std::lock_guard<std::mutex> hold(cached.mutex);
        const std::string key = key_of(conf);
        // The process id is part of the match because a forked child inherits this cache, with a
        // client whose connection belongs to the parent.
        if (cached.client && cached.key == key && cached.pid == ::getpid())
            return reinterpret_cast<orvex_fleet_client *>(cached.client);
        std::string problem;
        // Made before the cached one is touched, so a configuration that gives no client leaves
        // the present one in place.
        Client *c = new_client(conf, problem);
        if (!c) {
            copy_text(why, why_size, problem);
            return nullptr;
        }
        if (cached.client && cached.pid == ::getpid())
            delete cached.client; // another configuration's, in this process
        cached.key = key;
        cached.pid = ::getpid();
        cached.client = c;
        return reinterpret_cast<orvex_fleet_client *>(c);
    } catch (...) {
        copy_text(why, why_size, "out of memory");
        return nullptr;
    }
}

Client &of(orvex_fleet_client *client) { return *reinterpret_cast<Client *>(client); }

// The process's client stays for its later logins; any other goes.
void op_close(orvex_fleet_client *client)
{
    Cache &cached = cache();
    const std::lock_guard<std::mutex> hold(cached.mutex);
    if (reinterpret_cast<Client *>(client) == cached.client)
        return;
    delete reinterpret_cast<Client *>(client);
}

// A new client's deadline is the moment of its making, so without this call its requests end with
// no time left. The deadline is shared: a lease's grant and the transaction after it draw on the
// same allowance.
void op_arm(orvex_fleet_client *client, long milliseconds) { of(client).gateway.arm(milliseconds); }

// Runs `body` with the answer cleared; an exception (out of memory) is a
// cannot tell.
template <class F> int guarded(orvex_fleet_answer *a, const char *user, F body) noexcept
{
    *a = orvex_fleet_answer{};
    try {
        // op_list passes a null user, having no single name to check.
        if (user && !usable_name(user))
            return cannot_tell(a, "the user name cannot make a key");
        return body();
    } catch (...) {
        return cannot_tell(a, "out of memory");
    }
}

int op_count(orvex_fleet_client *client, const char *user, const char *attempt_id, long long fail_interval,
             orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        if (!usable_name(attempt_id))
            return cannot_tell(a, "the attempt's id cannot make a key");
        // The lease must exist before the put can name it. A retry with the same attempt_id gets a
        // new lease but writes the same key, so the count does not rise.
        const long long lease = grant(c, fail_interval, a);
        if (lease == 0)
            return a->state;
        const std::string attempts = attempts_prefix(c, user);
        // etcd applies the list in order and later entries see earlier ones, so the count includes
        // the key just put. With two attempts present, this one reads 3.
        const json txn = {{"success", json::array({put(attempts + attempt_id, c.host, lease), count_range(attempts),
                                                   get(lock_key(c, user))})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        a->count = int64_of(range_at(r.body, 1), "count");
        a->locked = has_kvs(range_at(r.body, 2));
        // The user's own attempt was just put, so a sound answer is at least 1; passing on 0 would
        // look like a user without failures.
        if (a->count <= 0) {
            Reply bad = r;
            bad.why = "the transaction's count is missing";
            return cannot_tell(a, bad);
        }
        return told(a, r);
    });
}

int op_read(orvex_fleet_client *client, const char *user, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        const json txn = {{"success", json::array({count_range(attempts_prefix(c, user)), get(lock_key(c, user))})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        // Nothing was put here, so 0 is a proper result: the gateway omits a zero count and
        // int64_of reads that as 0.
        a->count = int64_of(range_at(r.body, 0), "count");
        a->locked = has_kvs(range_at(r.body, 1));
        return told(a, r);
    });
}

int op_lock(orvex_fleet_client *client, const char *user, long long seconds, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        long long lease = 0;
        // Only a positive time needs a lease; otherwise lease stays 0 and the lock has no end.
        if (seconds > 0 && (lease = grant(c, seconds, a)) == 0)
            return a->state;
        const long long now = static_cast<long long>(std::time(nullptr));
        // The lock's start and end by this host's clock: 600 seconds from 1000 gives "1000 1600",
        // and no end gives "1000 -1". op_list reads the second number; expiry itself is the
        // lease's work.
        const std::string value = std::to_string(now) + " " + (seconds > 0 ? std::to_string(now + seconds) : "-1");
        const std::string key = lock_key(c, user);
        // The put happens only where no lock exists, so a second host neither extends nor replaces
        // the first one's lock. Its own lease then holds no key and simply runs out.
        const json txn = {{"compare", json::array({absent(key)})},
                          {"success", json::array({put(key, value, lease)})},
                          {"failure", json::array({get(key)})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        a->locked = 1;
        return told(a, r);
    });
}

int op_forget(orvex_fleet_client *client, const char *user, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        const std::string key = lock_key(c, user);
        // Testing the lock and deleting the attempts in one transaction leaves no gap in which
        // another host's lock could appear between the two.
        const json txn = {{"compare", json::array({absent(key)})},
                          {"success", json::array({delete_range(attempts_prefix(c, user))})},
                          {"failure", json::array({get(key)})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        // The compare fails exactly when the lock key exists, so the branch taken tells the lock's
        // state without reading the failure branch's answer.
        a->locked = !succeeded(r.body);
        return told(a, r);
    });
}

int op_unlock(orvex_fleet_client *client, const char *user, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        // The two reads stand before the deletes because etcd runs the list in order; after them
        // they would find nothing to report.
        const json txn = {{"success", json::array({get(lock_key(c, user)), count_range(attempts_prefix(c, user)),
                                                   delete_key(lock_key(c, user)), delete_range(attempts_prefix(c, user))})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        // What there was before: the lock, and the attempts forgotten.
        a->locked = has_kvs(range_at(r.body, 0));
        a->count = int64_of(range_at(r.body, 1), "count");
        return told(a, r);
    });
}

int op_mark_copy(orvex_fleet_client *client, const char *user, const char *value, long long seconds,
                 orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        long long lease = 0;
        if (seconds > 0 && (lease = grant(c, seconds, a)) == 0)
            return a->state;
        // There is no compare, so a newer copy replaces the value and lease of an older one.
        const json txn = {{"success", json::array({put(copy_key(c, user), value ? value : "", lease)})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        return told(a, r);
    });
}

int op_copy_state(orvex_fleet_client *client, const char *user, const char *value, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        const json txn = {{"success", json::array({get(copy_key(c, user)), get(lock_key(c, user))})}};
        const Reply r = c.gateway.post("/v3/kv/txn", txn);
        if (!r.ok)
            return cannot_tell(a, r);
        const json &copy = range_at(r.body, 0);
        // The has_kvs test comes first so that a missing copy key never matches an empty value.
        a->copy_matches = has_kvs(copy) && first_value(copy) == (value ? value : "");
        a->locked = has_kvs(range_at(r.body, 1));
        return told(a, r);
    });
}

int op_drop_copy(orvex_fleet_client *client, const char *user, orvex_fleet_answer *a)
{
    return guarded(a, user, [&] {
        Client &c = of(client);
        // Deleting a key that is not there succeeds as well, so the call can be repeated.
        const Reply r = c.gateway.post("/v3/kv/txn", json{{"success", json::array({delete_key(copy_key(c, user))})}});
        if (!r.ok)
            return cannot_tell(a, r);
        return told(a, r);
    });
}

// The user part of `key` after `prefix` (up to the next '/').
std::string user_of(const std::string &key, const std::string &prefix)
{
    if (key.compare(0, prefix.size(), prefix) != 0)
        return {};
    // For an attempt, "bob/id7" gives "bob"; a lock key has no further '/', so find returns npos
    // and the whole rest is the name.
    const std::string rest = key.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

int op_list(orvex_fleet_client *client, orvex_fleet_visit visit, void *arg, orvex_fleet_answer *a)
{
    return guarded(a, nullptr, [&] {
        Client &c = of(client);
        const std::string attempts = c.prefix + "/attempts/", locks = c.prefix + "/lock/";
        // Attempts are only counted, so their values are left out of the answer; the locks' values
        // are needed for their end times.
        auto keys = [](const std::string &p, bool values) {
            json range = {{"key", base64(p)}, {"range_end", base64(prefix_end(p))}};
            if (!values)
                range["keys_only"] = true;
            return json{{"request_range", range}};
        };
        // Both ranges in one transaction show the same moment, so a user's attempts and lock
        // belong together.
        const Reply r = c.gateway.post("/v3/kv/txn", json{{"success", json::array({keys(attempts, false), keys(locks, true)})}});
        if (!r.ok)
            return cannot_tell(a, r);
        // users in key order, with their attempts and lock.
        std::vector<std::pair<std::string, std::pair<long long, long long>>> users;
        // Finds the user's pair or adds one of zeros. The reference holds only until the next
        // push_back, so it is used at once and not kept.
        auto entry = [&](const std::string &user) -> std::pair<long long, long long> & {
            for (auto &u : users)
                if (u.first == user)
                    return u.second;
            users.push_back({user, {0, 0}});
            return users.back().second;
        };
        for (size_t i = 0; i < 2; ++i) {
            const json &range = range_at(r.body, i);
            if (!has_kvs(range))
                continue;
            for (const json &kv : range["kvs"]) {
                if (!kv.contains("key") || !kv["key"].is_string())
                    continue;
                const std::string key = unbase64(kv["key"].get<std::string>());
                const std::string user = user_of(key, i == 0 ? attempts : locks);
                if (user.empty())
                    continue;
                if (i == 0) {
                    ++entry(user).first;
                } else {
                    const std::string value = kv.contains("value") && kv["value"].is_string()
                                                  ? unbase64(kv["value"].get<std::string>()) : std::string();
                    const size_t space = value.find(' ');
                    long long until = space == std::string::npos ? -1 : std::strtoll(value.c_str() + space + 1, nullptr, 10);
                    // To the visitor 0 means not locked, but this key exists, so an end that does
                    // not parse becomes -1, as does a value without a space. "1000 1600" gives
                    // 1600.
                    entry(user).second = until == 0 ? -1 : until;
                }
            }
        }
        // Users with only a lock were appended after those with attempts, so the two runs must be
        // merged into one order by name.
        std::sort(users.begin(), users.end());
        for (const auto &u : users)
            visit(u.first.c_str(), u.second.first, u.second.second, arg);
        return told(a, r);
    });
}

// Filled by position, in the order of orvex_fleet_ops. op_read, op_forget, op_unlock and
// op_drop_copy share one signature, so swapping them would compile and run the wrong operation.
constexpr orvex_fleet_ops kOps = {
    ORVEX_FLEET_ABI_VERSION, op_open, op_close, op_arm, op_count, op_read, op_lock, op_forget, op_unlock,
    op_mark_copy, op_copy_state, op_drop_copy, op_list,
};

} // namespace

} // namespace orvex::fleet

// C linkage keeps the name equal to ORVEX_FLEET_OPS_SYMBOL for a lookup by name, and the attribute
// exports it even when the object is built with hidden visibility.
extern "C" __attribute__((visibility("default"))) const orvex_fleet_ops *orvex_fleet_table(void)
{
    // The table is static, so the pointer holds for as long as the object stays loaded.
    return &orvex::fleet::kOps;
}
