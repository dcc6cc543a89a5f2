# Linux servers run on older C libraries than the build machine's.  What is built to
# run there (the module, velocitrak-check) asks for old symbol versions in every
# object (support/glibc_pins.h), takes the C++ library in statically, and names the
# C library's own files as the old ones split it (pthread and dl functions lived in
# libpthread and libdl), so it needs nothing beyond them (and libgcc_s, for the
# module).  Sanitized builds keep the shared C++ library: their runtimes need it, and
# a static copy's exception pool would stay behind as a leak when the module is
# unloaded.

# velocitrak_old_glibc_objects(TARGET...): the targets' own objects ask for old versions.
function(velocitrak_old_glibc_objects)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/support/glibc_pins.h)
    endforeach()
endfunction()

# velocitrak_old_glibc_link(TARGET [PROGRAM]): the link rules above.  A PROGRAM also
# gets support/glibc_program.cpp, for its start-up and the parts of the static C++
# library it uses, and drops unused code, whose references would ask for new symbols.
function(velocitrak_old_glibc_link target)
    target_link_options(${target} PRIVATE
        -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -l:libdl.so.2 -Wl,--pop-state)
    if(VELOCITRAK_SANITIZE)
        return()
    endif()
    target_link_options(${target} PRIVATE -static-libstdc++)
    if("PROGRAM" IN_LIST ARGN)
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/support/glibc_program.cpp)
        target_link_options(${target} PRIVATE -Wl,--gc-sections
            -Wl,--wrap=__libc_start_main -Wl,--wrap=__libc_single_threaded -Wl,--wrap=stat -Wl,--wrap=stat64 -Wl,--wrap=lstat -Wl,--wrap=lstat64)
    endif()
endfunction()
