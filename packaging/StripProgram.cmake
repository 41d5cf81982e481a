# Run by CPack after it has installed the package's files into its staging
# folder and before it packs them: strips the program as Debian's own tools
# do, dropping the symbols and the compiler's .comment and .note sections,
# with the build's own strip (CPACK_HALVERN_STRIP, cmake/Packaging.cmake).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  execute_process(
    COMMAND ${CPACK_HALVERN_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
