// event_tags.cpp - the event tag-list table, exported data of the
// interface, generated from ui_util_events.def (the emitting functions,
// from the same file, are events.cpp).
#include "events.h"
#include "orvex-ui-util.h"
#include "platform/event_logging.h"

#include <string_view>
#include <syslog.h>

namespace {

// The texts of the tag lists; lists that name the same argument share the
// same text.
const char tag_flag_128[] = "FLAG_128";
const char tag_flag_384[] = "FLAG_384";
const char tag_username[] = "username";
const char tag_permission_name[] = "permission-name";
const char tag_function_name[] = "function-name";
const char tag_permission_type[] = "permission-type";
const char tag_permission_bits[] = "permission-bits";

#define ORVEX_EVENT(fn, slot, prio, tag, text, tags, params, args) tag,
constexpr std::string_view event_tags[] = {
#include "ui_util_events.def"
};
#undef ORVEX_EVENT

constexpr bool tags_ascend()
{
    for (size_t i = 1; i < std::size(event_tags); ++i)
        if (!(event_tags[i - 1] < event_tags[i]))
            return false;
    return true;
}
static_assert(tags_ascend(), "event slots follow the byte order of their tags");

} // namespace

// The exported data of the interface.
#pragma GCC visibility push(default)
extern "C" {

const char *const errmsg_orvex_ui_util_tags_0[1] = {nullptr};
#define ORVEX_EVENT(fn, slot, prio, tag, text, tags, params, args) \
    const char *errmsg_orvex_ui_util_tags_##slot[] = {ORVEX_UNPACK tags, nullptr};
#include "ui_util_events.def"
#undef ORVEX_EVENT
const char *errmsg_orvex_ui_util_tags_8[1];

const char *const *errmsg_orvex_ui_util_tags[9] = {
    errmsg_orvex_ui_util_tags_0, errmsg_orvex_ui_util_tags_1, errmsg_orvex_ui_util_tags_2,
    errmsg_orvex_ui_util_tags_3, errmsg_orvex_ui_util_tags_4, errmsg_orvex_ui_util_tags_5,
    errmsg_orvex_ui_util_tags_6, errmsg_orvex_ui_util_tags_7, errmsg_orvex_ui_util_tags_8,
};

} // extern "C"
#pragma GCC visibility pop

