# The one place that names the module's platform, the suffix of its file name
# (gmsv_velocitrak_<platform>.dll) as the game searches for it: linux, linux64,
# win32 or win64.  The emulated host gets it as VELOCITRAK_PLATFORM.
if(WIN32)
    set(platform_os win)
else()
    set(platform_os linux)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELOCITRAK_PLATFORM ${platform_os}64)
elseif(WIN32)
    set(VELOCITRAK_PLATFORM win32)
else()
    set(VELOCITRAK_PLATFORM linux)
endif()
add_compile_definitions(VELOCITRAK_PLATFORM="${VELOCITRAK_PLATFORM}")
message(STATUS "velocitrak: target ${VELOCITRAK_PLATFORM}")
