// events.cpp - the emitting functions, generated from ui_util_events.def;
// each hands the library's tag list of its event (event_tags.cpp) to the
// event logger.  Part of the store's static library, which emits most of
// the events.
#include "events.h"
#include "orvex-ui-util.h"
#include "platform/event_logging.h"
#include "write_limits.h"

#include <syslog.h>

namespace orvex::event {

// Puts a comma before a non-empty argument list, nothing before an empty one.
#define ORVEX_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

#define ORVEX_EVENT(fn, slot, prio, tag, text, tags, params, args)                          \
    void fn(ORVEX_UNPACK params) noexcept                                                   \
    {                                                                                       \
        store::DescriptorLimit::room_for_log(); /* the log's socket */                      \
        logging_event(prio, tag, errmsg_orvex_ui_util_tags[slot],                           \
                      tag ": " text ORVEX_COMMA_ARGS args);                                 \
    }
#include "ui_util_events.def"
#undef ORVEX_EVENT

} // namespace orvex::event
