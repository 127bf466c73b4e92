# Runs at install time: writes the desktop entry with the installed program's
# full path, since the prefix's bin folder need not be on the desktop
# session's PATH, and rebuilds the desktop database so velm:// links reach it.
set(bin_dir "${VELMORA_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${bin_dir}")
  set(bin_dir "${CMAKE_INSTALL_PREFIX}/${bin_dir}")
endif()
set(data_dir "${VELMORA_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${data_dir}")
  set(data_dir "${CMAKE_INSTALL_PREFIX}/${data_dir}")
endif()
set(apps "${data_dir}/applications")

# Exec names the program unquoted unless its path holds a character the
# Desktop Entry rules reserve: openers that split Exec at blanks (xdg-open's
# generic one) would keep the quotes as part of the name. A quoted argument
# escapes \ " ` $ with a backslash; % is %% either way; the backslashes are
# then doubled once more by the entry's own string escaping.
set(program "${bin_dir}/velmora")
set(reserved FALSE)
foreach(c " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "`" "(" ")")
  string(FIND "${program}" "${c}" at)
  if(NOT at EQUAL -1)
    set(reserved TRUE)
  endif()
endforeach()
if(reserved)
  string(REPLACE "\\" "\\\\" program "${program}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" program "${program}")
  endforeach()
  string(REPLACE "%" "%%" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
else()
  string(REPLACE "%" "%%" program "${program}")
endif()

file(READ "${VELMORA_DESKTOP_SOURCE}" entry)
string(REPLACE "\nExec=velmora " "\nExec=${program} " entry "${entry}")
file(WRITE "${VELMORA_STAGING}/velmora.desktop" "${entry}")
file(INSTALL "${VELMORA_STAGING}/velmora.desktop" DESTINATION "${apps}")

# A staged install (DESTDIR) leaves the database to the package's triggers.
if(DEFINED ENV{DESTDIR})
  return()
endif()
find_program(update_desktop_database update-desktop-database)
if(NOT update_desktop_database)
  message(STATUS "update-desktop-database (desktop-file-utils) not found: velm:// links reach the program once the desktop database of ${apps} is rebuilt")
  return()
endif()
execute_process(COMMAND "${update_desktop_database}" "${apps}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(WARNING "update-desktop-database ${apps} failed (${status}); velm:// links may not reach the program")
endif()
