# The target's LuaJITs, built by scripts/build-luajit.sh from one source:
#   module_luajit   the module's own, linked statically into it;
#   host_luajit     the emulated game host's, a separate copy as the game has its own
#                   (Debian's shared libluajit-5.1 on the machine's own target);
#   VELOCITRAK_LUAJIT_INTERPRETER  an interpreter made of the module's LuaJIT objects.
# The machine's own target's is shared by every build preset (build/luajit); the
# other targets build theirs inside their build directory.
if(VELOCITRAK_NATIVE_TARGET)
    set(luajit_default_dir "${CMAKE_SOURCE_DIR}/build/luajit")
else()
    set(luajit_default_dir "${CMAKE_BINARY_DIR}/luajit")
endif()
set(VELOCITRAK_LUAJIT_DIR "${luajit_default_dir}" CACHE PATH "Where the target's LuaJITs are built")
set(luajit_dir "${VELOCITRAK_LUAJIT_DIR}")
execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-luajit.sh" ${VELOCITRAK_PLATFORM} "${luajit_dir}"
    RESULT_VARIABLE luajit_result)
if(NOT luajit_result EQUAL 0)
    message(FATAL_ERROR "building the target's LuaJITs failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/scripts/build-luajit.sh" "${CMAKE_SOURCE_DIR}/support/glibc_pins.h"
    "${CMAKE_SOURCE_DIR}/scripts/targets")

add_library(module_luajit STATIC IMPORTED GLOBAL)
set_target_properties(module_luajit PROPERTIES
    IMPORTED_LOCATION "${luajit_dir}/module/lib/libluajit-module.a"
    INTERFACE_INCLUDE_DIRECTORIES "${luajit_dir}/module/include")
if(WIN32)
    set(VELOCITRAK_LUAJIT_INTERPRETER "${luajit_dir}/bin/luajit.exe")
else()
    set_target_properties(module_luajit PROPERTIES INTERFACE_LINK_LIBRARIES "dl;m")
    set(VELOCITRAK_LUAJIT_INTERPRETER "${luajit_dir}/bin/luajit")
endif()

if(VELOCITRAK_NATIVE_TARGET)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HOST_LUAJIT REQUIRED IMPORTED_TARGET GLOBAL luajit)
    add_library(host_luajit INTERFACE)
    target_link_libraries(host_luajit INTERFACE PkgConfig::HOST_LUAJIT)
    set(VELOCITRAK_HOST_LUAJIT_FILE "libluajit-5.1.so.2")
elseif(WIN32)
    add_library(host_luajit SHARED IMPORTED GLOBAL)
    set_target_properties(host_luajit PROPERTIES
        IMPORTED_LOCATION "${luajit_dir}/host/bin/lua51.dll"
        IMPORTED_IMPLIB "${luajit_dir}/host/lib/libluajit-5.1.dll.a"
        INTERFACE_INCLUDE_DIRECTORIES "${luajit_dir}/host/include")
    # Programs find lua51.dll beside themselves: the host program and the tests.
    file(COPY "${luajit_dir}/host/bin/lua51.dll" DESTINATION "${CMAKE_BINARY_DIR}")
    file(COPY "${luajit_dir}/host/bin/lua51.dll" DESTINATION "${CMAKE_BINARY_DIR}/tests")
    set(VELOCITRAK_HOST_LUAJIT_FILE "lua51.dll")
else()
    add_library(host_luajit SHARED IMPORTED GLOBAL)
    set_target_properties(host_luajit PROPERTIES
        IMPORTED_LOCATION "${luajit_dir}/host/lib/libluajit-5.1.so.2"
        IMPORTED_SONAME "libluajit-5.1.so.2"
        INTERFACE_INCLUDE_DIRECTORIES "${luajit_dir}/host/include")
    set(VELOCITRAK_HOST_LUAJIT_FILE "${luajit_dir}/host/lib/libluajit-5.1.so.2")
endif()
