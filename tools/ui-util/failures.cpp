// failures.cpp - the failure records shown as faillock --user shows them.
#include "failures.h"
#include "login_lock_codec.h"

namespace orvex::tool {

namespace {

std::string or_dash(const std::string &text) { return text.empty() ? "-" : printable(text); }

} // namespace

const store::UserFailures *failures_of(const store::FailuresAnswer &answer, const std::string &user)
{
    // Stored names end at this length, so a longer name is cut alike before comparing; whole, it
    // would match no line. Names sharing those bytes share one record.
    const std::string key = user.substr(0, store::kKeyNameBytes);
    for (const store::UserFailures &u : answer.users)
        if (u.user == key)
            return &u;
    return nullptr;
}

std::string failure_source(const store::Failure &f)
{
    // The host wins when both are set; host "" with tty "tty1" gives "tty1", and both empty give
    // "-".
    return or_dash(f.source.host.empty() ? f.source.tty : f.source.host);
}

std::vector<std::string> failure_table(const std::vector<store::Failure> &failures)
{
    std::vector<std::vector<std::string>> rows{{"When", "Service", "Source", "Terminal"}};
    // Rows keep the order given; no failures leaves the heading alone.
    for (const store::Failure &f : failures)
        rows.push_back({iso8601_utc(f.time), or_dash(f.source.service), or_dash(f.source.host), or_dash(f.source.tty)});
    return aligned(rows);
}

// Writes members only: the caller opens and closes the object around them, as run_list does.
void failure_json(Json &j, const store::Failure &f)
{
    j.key("time").string(iso8601_utc(f.time)).key("epoch").number(f.time);
    j.key("service").string(f.source.service).key("host").string(f.source.host).key("tty").string(f.source.tty);
}

} // namespace orvex::tool
