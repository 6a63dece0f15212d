// version.h - the tool's --version: what the library's version record says.
#ifndef ORVEX_TOOL_VERSION_H
#define ORVEX_TOOL_VERSION_H

#include <string>

namespace orvex::tool {

// "ui-util RELEASE" and a second line with the library's release, build
// kind and build date, read from the library's exported version record
// (fields cut at their ends, whatever the record holds).
std::string version_text();

} // namespace orvex::tool

#endif
