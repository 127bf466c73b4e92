# What `cmake --install <build> --prefix ~/.local` puts in place: the program,
# its icons in the hicolor theme and the desktop entry that hands velm:// links
# to it. The program registers nothing itself; this is the installer's work.
include(GNUInstallDirs)
if(VELMORA_TEST_BUILD)
  set(VELMORA_FLAVOUR test)
else()
  set(VELMORA_FLAVOUR release)
endif()

# An install before the build would otherwise fail on a missing file.
install(CODE "
  if(NOT EXISTS \"$<TARGET_FILE:velmora>\")
    message(FATAL_ERROR \"nothing to install yet: build the program first (./scripts/build.sh ${VELMORA_FLAVOUR} velmora, or cmake --build ${CMAKE_BINARY_DIR})\")
  endif()
")
install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256" "icon.png;512x512")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${file}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
    RENAME velmora.png)
endforeach()

# The desktop entry is written at install time, when the prefix is known.
install(CODE "
  set(VELMORA_DESKTOP_SOURCE \"${PROJECT_SOURCE_DIR}/icons/velmora.desktop\")
  set(VELMORA_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VELMORA_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VELMORA_STAGING \"${CMAKE_CURRENT_BINARY_DIR}\")
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake")
