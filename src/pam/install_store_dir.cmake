# Makes the lock-out store's folder at install time: /var/db (mode 0755)
# for a system prefix, <prefix>/var/db for any other, under DESTDIR.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr(/local)?)?/?$")
  set(store_dir "$ENV{DESTDIR}/var/db")
else()
  set(store_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/var/db")
endif()
if(NOT EXISTS "${store_dir}")
  message(STATUS "Creating: ${store_dir}")
  file(MAKE_DIRECTORY "${store_dir}")
  file(CHMOD "${store_dir}" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
