# Run by CPack on the installed (and stripped) tree before it is packed: Debian keeps manual
# pages and changelogs compressed (gzip -9n, so that the same input gives the same bytes),
# wants a copyright file and a changelog in /usr/share/doc/<package>, and strips programs of
# the compiler's version notes as well, as its own packaging tools do.

set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file} failed: ${status}")
  endif()
endfunction()

execute_process(COMMAND ${CPACK_TOLVEX_OBJCOPY} --remove-section=.comment ${usr}/bin/tolvex
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "removing the .comment section of ${usr}/bin/tolvex failed: ${status}")
endif()

gzip_in_place(${usr}/share/man/man1/tolvex.1)

file(MAKE_DIRECTORY ${doc})
file(CHMOD ${usr}/share/doc ${doc} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(name copyright changelog)
  file(COPY_FILE ${CPACK_TOLVEX_PACKAGE_DIR}/${name} ${doc}/${name})
  file(CHMOD ${doc}/${name} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
gzip_in_place(${doc}/changelog)
