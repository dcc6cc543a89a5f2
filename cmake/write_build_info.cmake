# Run at every build: writes build_info.h with the build date in the form
# "Mmm dd yyyy" (day padded with a space, as C's __DATE__), in UTC.
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH, so builds can be reproducible.
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP year "%Y" UTC)
string(REGEX REPLACE "^0" " " day "${day}")
set(content "#pragma once\n#define VELOCITRAK_BUILD_DATE \"${month} ${day} ${year}\"\n#define VELOCITRAK_VERSION \"${VERSION}\"\n")
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${content}")
file(COPY_FILE "${tmp}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
