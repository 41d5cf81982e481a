# Run by CPack after it has installed the package's files into its staging
# folder and before it packs them: strips the program and its modules as
# Debian's own tools do, dropping the symbols (a module keeps the dynamic ones
# it is called by) and the compiler's .comment and .note sections, with the
# build's own strip (CPACK_HALVERN_STRIP, cmake/Packaging.cmake).
# One folder per package (component) below the staging folder.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/usr/bin/[^/]+$|/usr/lib/halvern/.*\\.so$")
foreach(program ${programs})
  execute_process(
    COMMAND ${CPACK_HALVERN_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
