# Makes the lock-out store's folder /var/db (mode 0755) at install time for
# a system prefix, under DESTDIR; a scratch prefix gets none (the module
# makes /var/db itself when it is missing).
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr(/local)?)?/?$")
  set(store_dir "$ENV{DESTDIR}/var/db")
  if(NOT EXISTS "${store_dir}")
    message(STATUS "Creating: ${store_dir}")
    file(MAKE_DIRECTORY "${store_dir}")
    file(CHMOD "${store_dir}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endif()
