# Run by `cmake --install` before anything is installed: a prefix the
# desktop entry cannot name, or that CMake's own file installation reads
# otherwise (a backslash), is refused before any file is written.

if(CMAKE_INSTALL_PREFIX MATCHES "[\n\r\t\\]")
  message(FATAL_ERROR "The install prefix holds a line end, a tab or a backslash: ${CMAKE_INSTALL_PREFIX}")
endif()
