# Run by `cmake --install`: writes the desktop entry for the prefix being
# installed into (known only now) and installs it, with the links in bin/.
# SAVRUN_DESKTOP_TEMPLATE and SAVRUN_INSTALL_STAGING come from the install
# rules in CMakeLists.txt.

# The prefix was checked before anything was installed
# (install_prefix_check.cmake).
set(program "${CMAKE_INSTALL_PREFIX}/bin/savrun")
# Exec's one argument, quoted as the desktop-entry format asks: inside the
# quotes '"', '`', '$' and '\' take a backslash and '%' is "%%"; then the
# value's own escape doubles every '\'.
set(exec "${program}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" SAVRUN_DESKTOP_EXEC "${exec}")

# A staging folder per prefix, so that installs into two prefixes at once
# never hand each other their entry.
string(SHA256 prefix_key "${CMAKE_INSTALL_PREFIX}")
set(SAVRUN_INSTALL_STAGING "${SAVRUN_INSTALL_STAGING}/${prefix_key}")
file(MAKE_DIRECTORY "${SAVRUN_INSTALL_STAGING}/bin")
configure_file("${SAVRUN_DESKTOP_TEMPLATE}" "${SAVRUN_INSTALL_STAGING}/savrun.desktop" @ONLY)
# A link at the entry's place would be taken for the entry ("Up-to-date")
# and the menu would show whatever file it names: it is replaced.
set(entry "${CMAKE_INSTALL_PREFIX}/share/applications/savrun.desktop")
if(IS_SYMLINK "${entry}")
  file(REMOVE "${entry}")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES
  "${SAVRUN_INSTALL_STAGING}/savrun.desktop")

# bin/ holds links into the program's own folder: the program finds the
# speech runtime beside itself there, and an update swaps that folder
# alone, never the shared bin/.
foreach(name savrun savrun-bridge)
  file(CREATE_LINK "../lib/savrun/${name}" "${SAVRUN_INSTALL_STAGING}/bin/${name}" SYMBOLIC)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM FILES "${SAVRUN_INSTALL_STAGING}/bin/${name}")
endforeach()
