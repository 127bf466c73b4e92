# What `cmake --install <build> --prefix ~/.local` puts in place: the program,
# its icons in the hicolor theme and the desktop entry that hands velm:// links
# to it. The program registers nothing itself; this is the installer's work.
include(GNUInstallDirs)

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
