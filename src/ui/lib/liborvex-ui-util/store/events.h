// events.h - emitting the library's structured events.
//
// One function per event of ui_util_events.def; each hands priority, tag,
// tag list, message format and arguments to the event logger.  The logger's
// result is not used.
#ifndef ORVEX_UI_UTIL_EVENTS_H
#define ORVEX_UI_UTIL_EVENTS_H

#include <cstdint>

namespace orvex::event {

#define ORVEX_UNPACK(...) __VA_ARGS__
#define ORVEX_EVENT(fn, slot, prio, tag, text, tags, params, args) \
    void fn(ORVEX_UNPACK params) noexcept;
#include "ui_util_events.def"
#undef ORVEX_EVENT

// The syslog priorities of the two UI_PERMS_DEBUG sites.
inline constexpr int kPermsDebugRemote = (4 << 3) | 7; // LOG_AUTH | LOG_DEBUG
inline constexpr int kPermsDebugLocal = 7;             // LOG_DEBUG alone

} // namespace orvex::event

#endif
