// version.cpp - reading the library's version record for --version.  The
// record is a fixed layout of NUL-padded texts; a field that fills its
// whole width is taken up to its end, never read past.
#include "version.h"

#include "orvex-ui-util.h"
#include "output.h"

#include <cstring>
#include <string_view>

namespace orvex::tool {

namespace {

// Offsets and widths in the record (a layout shared with the system's
// version-reporting tools).
struct Field {
    size_t offset, width;
};
constexpr Field kMagic{0, 5};
constexpr Field kRelease{10, 128};
constexpr Field kBuildKind{138, 32};
constexpr Field kDate{186, 32};

std::string_view field(Field f)
{
    static_assert(kDate.offset + kDate.width <= ORVEX_SW_VERSION_SIZE);
    const auto *at = reinterpret_cast<const char *>(orvex_eba83027_liborvex_ui_util_sw_version) + f.offset;
    return std::string_view(at, strnlen(at, f.width));
}

} // namespace

std::string version_text()
{
    if (field(kMagic) != "@VYKR")
        return "ui-util (liborvex-ui-util: no version record)";
    const std::string release = printable(field(kRelease));
    return "ui-util " + release + "\nliborvex-ui-util " + release + ", " + printable(field(kBuildKind)) +
           ", built " + printable(field(kDate));
}

} // namespace orvex::tool
