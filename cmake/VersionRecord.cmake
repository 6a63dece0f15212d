# Computes the values of the version record from the build environment and
# writes them as C string macros.  SOURCE_DATE_EPOCH, when set, fixes the
# build date (string(TIMESTAMP) honours it), so that two builds of one commit
# in the same place are byte-identical.

function(orvex_c_string out value max)
  string(SUBSTRING "${value}" 0 ${max} value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" " " value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(orvex_version_record header)
  string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
  execute_process(COMMAND id -un OUTPUT_VARIABLE account
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(account STREQUAL "")
    set(account "$ENV{USER}")
  endif()
  cmake_host_system_information(RESULT host QUERY HOSTNAME)
  orvex_c_string(ORVEX_VR_RELEASE "${ORVEX_RELEASE}" 127)
  orvex_c_string(ORVEX_VR_KIND "${ORVEX_BUILD_KIND}" 31)
  orvex_c_string(ORVEX_VR_ACCOUNT "${account}" 15)
  orvex_c_string(ORVEX_VR_DATE "${date}" 31)
  orvex_c_string(ORVEX_VR_HOST "${host}" 31)
  orvex_c_string(ORVEX_VR_DIR "${CMAKE_BINARY_DIR}" 255)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_record_values.h.in ${header} @ONLY)
endfunction()
