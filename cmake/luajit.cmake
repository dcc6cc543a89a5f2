if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/luajit_win32.cmake)
    return()
endif()

# The module's own LuaJIT: built once from Debian's source package by
# scripts/build-luajit.sh into VELOCITRAK_LUAJIT_DIR (shared by every build preset),
# then linked statically into the module.
set(VELOCITRAK_LUAJIT_DIR "${CMAKE_SOURCE_DIR}/build/luajit" CACHE PATH "Where the module's LuaJIT is built")
execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-luajit.sh" "${VELOCITRAK_LUAJIT_DIR}"
    RESULT_VARIABLE luajit_result)
if(NOT luajit_result EQUAL 0)
    message(FATAL_ERROR "building the module's LuaJIT failed")
endif()
add_library(module_luajit STATIC IMPORTED GLOBAL)
set_target_properties(module_luajit PROPERTIES
    IMPORTED_LOCATION "${VELOCITRAK_LUAJIT_DIR}/lib/libluajit-pic.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VELOCITRAK_LUAJIT_DIR}/include"
    INTERFACE_LINK_LIBRARIES "dl;m")

# The game's own Lua in the emulated host: Debian's shared LuaJIT, a separate copy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HOST_LUAJIT REQUIRED IMPORTED_TARGET GLOBAL luajit)
add_library(host_luajit INTERFACE)
target_link_libraries(host_luajit INTERFACE PkgConfig::HOST_LUAJIT)
