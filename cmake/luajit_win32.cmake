# The Windows target's two LuaJITs, built by scripts/build-luajit-win32.sh into
# VELOCITRAK_LUAJIT_WIN32_DIR: the module's static library, linked into the DLL,
# and the emulated host's lua51.dll, a separate copy as the game has its own.
set(VELOCITRAK_LUAJIT_WIN32_DIR "${CMAKE_BINARY_DIR}/luajit" CACHE PATH "Where the Windows LuaJITs are built")
set(luajit_dir "${VELOCITRAK_LUAJIT_WIN32_DIR}")
execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-luajit-win32.sh" "${luajit_dir}"
    RESULT_VARIABLE luajit_result)
if(NOT luajit_result EQUAL 0)
    message(FATAL_ERROR "building the Windows LuaJITs failed")
endif()

add_library(module_luajit STATIC IMPORTED GLOBAL)
set_target_properties(module_luajit PROPERTIES
    IMPORTED_LOCATION "${luajit_dir}/module/lib/libluajit.a"
    INTERFACE_INCLUDE_DIRECTORIES "${luajit_dir}/module/include")

add_library(host_luajit SHARED IMPORTED GLOBAL)
set_target_properties(host_luajit PROPERTIES
    IMPORTED_LOCATION "${luajit_dir}/host/bin/lua51.dll"
    IMPORTED_IMPLIB "${luajit_dir}/host/lib/libluajit-5.1.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${luajit_dir}/host/include")
# Programs find lua51.dll beside themselves: the host program and the tests.
file(COPY "${luajit_dir}/host/bin/lua51.dll" DESTINATION "${CMAKE_BINARY_DIR}")
file(COPY "${luajit_dir}/host/bin/lua51.dll" DESTINATION "${CMAKE_BINARY_DIR}/tests")
