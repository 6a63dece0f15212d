# Chooses the folder of the pam-auth-update profile at install time: the
# one that program reads (/usr/share/pam-configs) for a system prefix, else
# the prefix's own share/pam-configs.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr(/local)?)?/?$")
  file(RELATIVE_PATH ORVEX_PAM_CONFIGS_DEST "${CMAKE_INSTALL_PREFIX}" "/usr/share/pam-configs")
else()
  set(ORVEX_PAM_CONFIGS_DEST "${ORVEX_DATADIR}/pam-configs")
endif()
