// etcd_gateway.cpp - requests to etcd's v3 JSON gateway over libcurl.
#include "etcd_gateway.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace orvex::fleet {

namespace {

size_t append_body(char *data, size_t size, size_t count, void *out)
{
    // Far more than any answer of the fleet's requests: a member that
    // sends more is not followed.
    constexpr size_t kMaxBody = 4 << 20;
    auto *body = static_cast<std::string *>(out);
    if (body->size() + size * count > kMaxBody)
        return 0;
    body->append(data, size * count);
    return size * count;
}

// Whether a member's answer says that another member may answer better
// (it has no leader, is stopping, or is overloaded), rather than that the
// request itself is wrong.
bool worth_another_member(long status) { return status >= 500 || status == 429; }

} // namespace

struct Gateway::Curl {
    CURL *handle = nullptr;
    ~Curl()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

Gateway::Gateway(std::vector<std::string> endpoints, TlsFiles tls, size_t first, std::string &why)
    : curl_(std::make_unique<Curl>()), endpoints_(std::move(endpoints)), tls_(std::move(tls)),
      current_(endpoints_.empty() ? 0 : first % endpoints_.size()), deadline_(std::chrono::steady_clock::now())
{
    // curl_global_init is not safe to race with itself; the PAM module may
    // be called from several threads of one program.
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) {
        why = std::string("libcurl cannot start: ") + curl_easy_strerror(global);
        return;
    }
    if (endpoints_.empty()) {
        why = "no endpoint is configured";
        return;
    }
    curl_->handle = curl_easy_init();
    if (!curl_->handle)
        why = "libcurl cannot make a handle";
}

Gateway::~Gateway() = default;

void Gateway::arm(long milliseconds) { deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds); }

Reply Gateway::post(const char *path, const nlohmann::json &request)
{
    Reply reply;
    const std::string payload = request.dump();
    CURL *h = curl_->handle;
    for (size_t tried = 0; tried < endpoints_.size(); ++tried) {
        const std::string &endpoint = endpoints_[(current_ + tried) % endpoints_.size()];
        reply.endpoint = endpoint;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            reply.why = tried == 0 ? "no time left within the time limit" : reply.why + "; then no time was left";
            return reply;
        }
        // A member that takes a connection and then never answers (hung,
        // or slowed past the limit) may have only half of what is left, so
        // that the others are still asked in time; the last one asked has
        // all of it.
        const long long allowed = tried + 1 < endpoints_.size() && left > 1 ? left / 2 : left;
        std::string body;
        const std::string url = endpoint + path;
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Only the fleet's own schemes; no redirect is followed, no proxy
        // of the environment is used, no signal is raised (the caller is a
        // login program, perhaps with threads).
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(allowed));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(allowed));
        // etcd serves its gateway and its gRPC on one port, told apart
        // by the protocol: HTTP/1.1 goes to the gateway without the
        // connection preface and settings of HTTP/2.
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        if (!tls_.ca.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, tls_.ca.c_str());
        if (!tls_.cert.empty())
            curl_easy_setopt(h, CURLOPT_SSLCERT, tls_.cert.c_str());
        if (!tls_.key.empty())
            curl_easy_setopt(h, CURLOPT_SSLKEY, tls_.key.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(h);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) {
            reply.why = curl_easy_strerror(rc);
            continue;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        if (status != 200) {
            std::string message = parsed.is_object() && parsed.contains("message") && parsed["message"].is_string()
                                      ? parsed["message"].get<std::string>()
                                      : std::string("no message");
            reply.why = "HTTP status " + std::to_string(status) + ": " + message.substr(0, 160);
            if (worth_another_member(status))
                continue;
            return reply;
        }
        if (!parsed.is_object()) {
            reply.why = "the answer is not a JSON object";
            continue;
        }
        current_ = (current_ + tried) % endpoints_.size();
        reply.ok = true;
        reply.body = std::move(parsed);
        return reply;
    }
    return reply;
}

std::string base64(const std::string &bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

std::string unbase64(const std::string &text)
{
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        const int d = digit(c);
        if (d < 0)
            break; // '=' or anything else ends the value
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

std::string prefix_end(std::string prefix)
{
    // The prefix's last byte that can be raised is raised, and what follows
    // it dropped; a prefix of 0xff bytes only has no end ("\0": every key).
    while (!prefix.empty()) {
        unsigned char &last = reinterpret_cast<unsigned char &>(prefix.back());
        if (last < 0xff) {
            ++last;
            return prefix;
        }
        prefix.pop_back();
    }
    return std::string(1, '\0');
}

long long int64_of(const nlohmann::json &object, const char *name)
{
    if (!object.is_object() || !object.contains(name))
        return 0;
    const nlohmann::json &v = object[name];
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_string())
        return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

} // namespace orvex::fleet
