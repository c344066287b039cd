find_program(SDX_GZIP gzip)

# sdx_install_compressed(FILE DESTINATION): installs FILE (made in the build tree) compressed with
# gzip -9n, as Debian keeps manual pages and changelogs: no name or time stamp inside, so the same
# text always gives the same bytes. Without gzip the file is installed as it is.
function(sdx_install_compressed file destination)
  if(NOT SDX_GZIP)
    install(FILES ${file} DESTINATION ${destination})
    return()
  endif()
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
                     COMMAND ${SDX_GZIP} -9n --keep --force ${file}
                     DEPENDS ${file} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(sdx_compress_${target} ALL DEPENDS ${file}.gz)
  install(FILES ${file}.gz DESTINATION ${destination})
endfunction()
