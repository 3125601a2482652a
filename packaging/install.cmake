# What `cmake --install` (and `make install`, and the Debian package) puts
# where, in the GNU install directories under the prefix:
#   bin/                              kelvarin and the tools
#   share/man/man1/                   the manual pages
#   share/doc/kelvarin/               README.md, the copyright and the changelog
#   share/doc/kelvarin/docs/          the two guides and the README's picture,
#                                     where the README's links find them
#   share/doc/kelvarin/sample-board/  the sample board, ready to run
#   share/doc/kelvarin/examples/      the host wiring, laid out as in the source
# The README's table of installed files names each of them; the
# install_table test holds the two together.
include(GNUInstallDirs)

install(TARGETS kelvarin kelvarin-hostfile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool kelvarin-screenshot kelvarin-spy)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(KELVARIN_MAN_PAGES)
  install(FILES ${KELVARIN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The changelog compressed as Debian's policy wants it; the copyright as it is.
set(kelvarin_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${kelvarin_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${kelvarin_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${kelvarin_changelog})
install(FILES README.md packaging/copyright ${kelvarin_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/sysop-guide.md docs/developer-guide.md docs/sample-board.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The sample board with its host files already made, so that
# `cp -r .../sample-board board && cd board && kelvarin -L` shows the screen;
# the descriptions and scripts it was made from beside them.
set(kelvarin_board ${CMAKE_BINARY_DIR}/sample-board)
set(kelvarin_board_files ${kelvarin_board}/data/Express.CF ${kelvarin_board}/data/LASTCALL.DAT
    ${kelvarin_board}/data/bbs.dat)
# A node configuration for each node the door's -N switch can name.
foreach(node RANGE 9)
  list(APPEND kelvarin_board_files ${kelvarin_board}/data/Express.CF${node})
endforeach()
add_custom_command(OUTPUT ${kelvarin_board_files}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kelvarin_board}
  COMMAND ${PROJECT_SOURCE_DIR}/examples/make-board $<TARGET_FILE:kelvarin-hostfile> ${kelvarin_board}
  DEPENDS kelvarin-hostfile ${PROJECT_SOURCE_DIR}/examples/express.cf.txt
          ${PROJECT_SOURCE_DIR}/examples/lastcall.dat.txt ${PROJECT_SOURCE_DIR}/examples/bbs.dat.txt
  VERBATIM)
add_custom_target(sample-board ALL DEPENDS ${kelvarin_board_files})
set(board_dir ${CMAKE_INSTALL_DOCDIR}/sample-board)
install(FILES examples/kelvarin.ans examples/kelvarin.cfg examples/README.md
              examples/express.cf.txt examples/lastcall.dat.txt examples/bbs.dat.txt
        DESTINATION ${board_dir})
install(PROGRAMS examples/make-board examples/make_template.py DESTINATION ${board_dir})
install(FILES ${kelvarin_board_files} DESTINATION ${board_dir}/data)

install(PROGRAMS examples/host-wrapper examples/guest-door
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/inetd.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/systemd/kelvarin-guest.socket examples/systemd/kelvarin-guest@.service
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
